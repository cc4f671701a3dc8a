#pragma once
// One test's world: a program folder, the real reference service, a user database of the demo
// account and a logged-in session.
#include "ScriptedDialogs.h"
#include "ServiceProcess.h"
#include "TestHome.h"
#include "db/LocalDatabase.h"
#include "notify/Notifier.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QStringList>
#include <memory>

// Collects the synchronisation's messages and progress instead of showing them.
class RecordingNotifier : public Notifier {
public:
    RecordingNotifier()
        : m_previous(&notifier())
    {
        setNotifier(this);
    }
    ~RecordingNotifier() override { setNotifier(m_previous); }
    int message(const QString& text, int kind) override;
    void busyStarted(const QString&) override { }
    void busyEnded() override { }
    void progress(const QString& text) override;
    QStringList messages() const;
    QStringList progressTexts() const;
    void clear();

private:
    Notifier* m_previous;
    mutable QMutex m_lock;
    QStringList m_messages;
    QStringList m_progress;
};

// A user database of its own (folder under the test's home) on a connection of this thread.
class LocalDb {
public:
    explicit LocalDb(const TestHome& home, const QString& folderName);
    QSqlDatabase db() const { return m_connection->db(); }
    QString folder() const { return m_folder; }
    int exec(const QString& sql, const QVariantList& values = {}) const;
    QVariant value(const QString& sql, const QVariantList& values = {}) const;
    int count(const QString& table, const QString& where = QStringLiteral("1 = 1"), const QVariantList& values = {}) const;

private:
    QString m_folder;
    std::unique_ptr<DbConnection> m_connection;
};

class SyncFixture {
public:
    // Starts the service (with `environment` additions) and logs the demo account in.
    bool start(const QStringList& environment = {});
    // Logs the demo account in again (a new session), as a second computer would.
    bool login();
    TestHome home;
    ServiceProcess service;
    ScriptedDialogs dialogs;
    std::unique_ptr<LocalDb> local;
};

// startUpload and wait until that run has ended (processing events meanwhile).
bool runUploadAndWait(const QSqlDatabase& db, int timeoutMs = 120000);
// Waits for the upload-finished flag.
bool waitForUploadFinished(int timeoutMs = 120000);

// Inserts a client / contact / group / membership row the way the client book does.
void addClient(const LocalDb& local, const QString& id, const QString& name, const QString& upload = QStringLiteral("0"));
void addContact(const LocalDb& local, const QString& id, const QString& client, const QString& name);
void addGroup(const LocalDb& local, const QString& id, const QString& name);
void addMembership(const LocalDb& local, const QString& group, const QString& client);
