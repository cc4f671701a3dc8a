#pragma once
// Sends one contact change to the service on a thread of its own. Reading the row, writing the
// reply and refreshing the frame happen on the UI thread, which owns the frame's connection.
#include "ClientDetails.h"

#include <QPointer>
#include <QThread>

class ClientContactsPanel;

class ContactUpload : public QThread {
    Q_OBJECT
public:
    // Starts at once and deletes itself when done.
    ContactUpload(ClientContactsPanel* frame, const QString& contactId, ContactOperation operation);
    ~ContactUpload() override;

    // Waits (keeping the UI thread's events flowing) until no contact upload of this module runs.
    // False when some still run after `timeoutMs`.
    static bool waitForAll(int timeoutMs);
    static int runningCount();

protected:
    void run() override;

private:
    void buildRequest(QString* request);
    // True when the service acknowledged the change and the reply was written.
    bool applyReply(const QString& reply);
    void markPending();

    QPointer<ClientContactsPanel> m_frame;
    QString m_contactId;
    ContactOperation m_operation;
    int m_mode;
    QByteArray m_sentDigest; // what the row carried as it was sent
};
