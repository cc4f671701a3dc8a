#pragma once
// Sends one contact change to the service on a thread of its own. Reading the row, writing the
// reply and refreshing the frame happen on the UI thread, which owns the frame's connection.
#include "untViewClientInfo.h"

#include <QPointer>
#include <QThread>

class TFrameSearchClientInfo;

class TUpLoadData : public QThread {
    Q_OBJECT
public:
    // Starts at once and deletes itself when done.
    TUpLoadData(TFrameSearchClientInfo* frame, const QString& contactId, TContactOperation operation);
    ~TUpLoadData() override;

    // Waits (keeping the UI thread's events flowing) until no contact upload of this module runs.
    // False when some still run after `timeoutMs`.
    static bool WaitForAll(int timeoutMs);
    static int Running();

protected:
    void run() override;

private:
    void SendContactUpload(QString* request);
    // True when the service acknowledged the change and the reply was written.
    bool ApplyContactReply(const QString& reply);
    void markPending();

    QPointer<TFrameSearchClientInfo> m_frame;
    QString m_contactId;
    TContactOperation m_operation;
    int m_mode;
};
