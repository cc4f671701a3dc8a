/*
 * Sets up what the synchronisation tests run on: a service process, a user database, a logged-in
 * session, and helpers that insert rows or wait for uploads. SyncFixture::start() goes in a fixed
 * order, service first, then database and main connection, then login. The session and the main
 * connection are process-wide and stay set after a fixture is gone. RecordingNotifier guards its
 * lists with a mutex, so messages may arrive from another thread while the test reads them.
 */
#include "SyncFixture.h"
#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"
#include "sync/UploadWorker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QTest>

int RecordingNotifier::message(const QString& text, int kind)
{
    Q_UNUSED(kind);
    QMutexLocker locker(&m_lock);
    m_messages.append(text);
    // A question is answered with "no" at once, so a synchronisation never waits for a user.
    return kDialogNo;
}

void RecordingNotifier::progress(const QString& text)
{
    QMutexLocker locker(&m_lock);
    m_progress.append(text);
}

QStringList RecordingNotifier::messages() const
{
    QMutexLocker locker(&m_lock);
    return m_messages;
}

QStringList RecordingNotifier::progressTexts() const
{
    QMutexLocker locker(&m_lock);
    return m_progress;
}

void RecordingNotifier::clear()
{
    QMutexLocker locker(&m_lock);
    m_messages.clear();
    m_progress.clear();
}

// The connection name comes from the folder name, "demo" giving "test-demo". Two databases alive
// in one test therefore need different folder names, or they would share a connection name and a
// file.
LocalDb::LocalDb(const TestHome& home, const QString& folderName)
    : m_folder(home.createUserDatabase(folderName))
    , m_connection(std::make_unique<DbConnection>(QStringLiteral("test-") + folderName))
{
    const QString error = DatabaseOpener(m_connection->db()).open(m_folder);
    if (!error.isEmpty())
        qFatal("cannot open the test database");
}

int LocalDb::exec(const QString& sql, const QVariantList& values) const
{
    QSqlQuery query;
    return openSql(query, db(), sql, values);
}

QVariant LocalDb::value(const QString& sql, const QVariantList& values) const
{
    QSqlQuery query;
    openSql(query, db(), sql, values);
    // No row gives an invalid QVariant, which count() would turn into 0.
    return query.next() ? query.value(0) : QVariant();
}

int LocalDb::count(const QString& table, const QString& where, const QVariantList& values) const
{
    // Table and condition become part of the SQL text; only `values` are bound, one for each "?"
    // in the condition.
    return value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), values).toInt();
}

bool SyncFixture::start(const QStringList& environment)
{
    QProcessEnvironment env = ServiceProcess::defaultEnvironment();
    // Splits at the first "=" only: "A=b=c" sets A to "b=c".
    for (const QString& pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    if (!service.start({}, {}, env))
        return false;
    local = std::make_unique<LocalDb>(home, QStringLiteral("demo"));
    setMainConnection(local->db());
    return login();
}

bool SyncFixture::login()
{
    LoginInfo record;
    const LoginResult result
        = loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false);
    if (!result.ok)
        return false;
    // Stored only after success, so a refused login leaves the previous session in place.
    loginInfo() = record;
    return true;
}

bool runUploadAndWait(const QSqlDatabase& db, int timeoutMs)
{
    // Read before the start: a run that ended before the count was taken would go unnoticed and
    // the loop would wait until the deadline.
    const int before = uploadRunsEnded();
    startUpload(db);
    const QDeadlineTimer deadline(timeoutMs);
    while (uploadRunsEnded() == before && !deadline.hasExpired())
        QTest::qWait(10);
    // Asks the counter again, so a run that ended just as the time ran out still counts.
    return uploadRunsEnded() > before;
}

bool waitForUploadFinished(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!uploadFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    return uploadFinished();
}

void addClient(const LocalDb& local, const QString& id, const QString& name, const QString& upload)
{
    // `upload` goes into IS_UPLOAD; the default "0" marks a row not sent yet, which the next
    // upload picks up.
    local.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, DATA_SOURCE, COMPANY_NAME, PHONE, STATE, IS_UPLOAD)"
                              " VALUES (?, '1', ?, '0532-1234567', '山东', ?)"),
        {id, name, upload});
}

void addContact(const LocalDb& local, const QString& id, const QString& client, const QString& name)
{
    local.exec(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, LINKMAN, MOBILE) VALUES (?, ?, ?, '13800000000')"),
        {id, client, name});
}

void addGroup(const LocalDb& local, const QString& id, const QString& name)
{
    local.exec(QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES (?, ?, '1')"), {id, name});
}

void addMembership(const LocalDb& local, const QString& group, const QString& client)
{
    local.exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES (?, ?)"), {group, client});
}
