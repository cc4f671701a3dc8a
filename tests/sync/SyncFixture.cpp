#include "SyncFixture.h"
#include "db/untSession.h"
#include "protocol/untLogin.h"
#include "sync/untUpload.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QTest>

void RecordingReporter::message(const QString& text, int kind)
{
    Q_UNUSED(kind);
    QMutexLocker locker(&m_lock);
    m_messages.append(text);
}

void RecordingReporter::progress(const QString& text)
{
    QMutexLocker locker(&m_lock);
    m_progress.append(text);
}

QStringList RecordingReporter::messages() const
{
    QMutexLocker locker(&m_lock);
    return m_messages;
}

QStringList RecordingReporter::progressTexts() const
{
    QMutexLocker locker(&m_lock);
    return m_progress;
}

void RecordingReporter::clear()
{
    QMutexLocker locker(&m_lock);
    m_messages.clear();
    m_progress.clear();
}

LocalDb::LocalDb(const TestHome& home, const QString& folderName)
    : m_folder(home.createUserDatabase(folderName))
    , m_connection(std::make_unique<TDbConnection>(QStringLiteral("test-") + folderName))
{
    const QString error = TConnectDB(m_connection->db()).Connect(m_folder);
    if (!error.isEmpty())
        qFatal("cannot open the test database");
}

int LocalDb::exec(const QString& sql, const QVariantList& values) const
{
    QSqlQuery query;
    return OpenSql(query, db(), sql, values);
}

QVariant LocalDb::value(const QString& sql, const QVariantList& values) const
{
    QSqlQuery query;
    OpenSql(query, db(), sql, values);
    return query.next() ? query.value(0) : QVariant();
}

int LocalDb::count(const QString& table, const QString& where, const QVariantList& values) const
{
    return value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), values).toInt();
}

bool SyncFixture::start(const QStringList& environment)
{
    QProcessEnvironment env = ServiceProcess::defaultEnvironment();
    for (const QString& pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    if (!service.start({}, {}, env))
        return false;
    local = std::make_unique<LocalDb>(home, QStringLiteral("demo"));
    SetMainConnection(local->db());
    return login();
}

bool SyncFixture::login()
{
    TLoginInfo record;
    const TLoginResult result
        = LoginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false);
    if (!result.ok)
        return false;
    LoginInfo() = record;
    return true;
}

bool RunUploadAndWait(const QSqlDatabase& db, int timeoutMs)
{
    const int before = UploadRunsEnded();
    StartUpload(db);
    const QDeadlineTimer deadline(timeoutMs);
    while (UploadRunsEnded() == before && !deadline.hasExpired())
        QTest::qWait(10);
    return UploadRunsEnded() > before;
}

bool WaitForUploadFinished(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!UploadFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    return UploadFinished();
}

void AddClient(const LocalDb& local, const QString& id, const QString& name, const QString& upload)
{
    local.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, DATA_SOURCE, COMPANY_NAME, PHONE, STATE, IS_UPLOAD)"
                              " VALUES (?, '1', ?, '0532-1234567', '山东', ?)"),
        {id, name, upload});
}

void AddContact(const LocalDb& local, const QString& id, const QString& client, const QString& name)
{
    local.exec(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, LINKMAN, MOBILE) VALUES (?, ?, ?, '13800000000')"),
        {id, client, name});
}

void AddGroup(const LocalDb& local, const QString& id, const QString& name)
{
    local.exec(QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES (?, ?, '1')"), {id, name});
}

void AddMembership(const LocalDb& local, const QString& group, const QString& client)
{
    local.exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES (?, ?)"), {group, client});
}
