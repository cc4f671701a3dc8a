/*
 * Starts the service program as a child process, learns its address from its output and controls
 * it with signals. With PostgreSQL, a data folder is mapped to a database created on first
 * request; the map is shared by the whole test program, so a restart on the same folder finds the
 * same data. start() must succeed before the address or the clock can be used. Helpers that read
 * the service's database directly take the same folder and reach the same storage.
 */
#include "ServiceProcess.h"
#include "RawHttp.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QUrlQuery>
#include <QUuid>
#include <libpq-fe.h>
#include <unistd.h>
#include <QRegularExpression>
#include <csignal>
#include <sys/types.h>

QString ServiceProcess::demoPassword()
{
    return QStringLiteral("test-demo-密码");
}

QString ServiceProcess::programPath()
{
    return QStringLiteral(QM_BIN_DIR "/quillmarch-service");
}

namespace {
// The cluster's own URI, split: postgresql:///postgres?host=DIR&port=N&user=U.
struct Cluster {
    QString host;
    int port = 5432;
    QString user;
    bool valid = false;
};

Cluster cluster()
{
    Cluster c;
    const QUrl url(qEnvironmentVariable("QM_TEST_POSTGRES"));
    const QUrlQuery query(url);
    // A "host" in the query wins over the one in the authority part, since a socket directory such
    // as /tmp/pg can only be written in the query.
    c.host = query.hasQueryItem(QStringLiteral("host")) ? query.queryItemValue(QStringLiteral("host")) : url.host();
    c.port = query.hasQueryItem(QStringLiteral("port")) ? query.queryItemValue(QStringLiteral("port")).toInt() : url.port(5432);
    c.user = query.hasQueryItem(QStringLiteral("user")) ? query.queryItemValue(QStringLiteral("user")) : url.userName();
    // An unset variable leaves host and user empty, so it ends up invalid here; the port always
    // has a fallback.
    c.valid = !c.host.isEmpty() && !c.user.isEmpty();
    return c;
}

QString uriOf(const Cluster& c, const QString& database)
{
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4").arg(database, c.host).arg(c.port).arg(c.user);
}

// Runs one statement on the cluster's maintenance database; "" or the error.
QString onCluster(const QString& sql)
{
    const Cluster c = cluster();
    // Connects to "postgres" because the database being created does not exist yet, and one being
    // dropped can't be the one in use.
    PGconn* conn = PQconnectdb(uriOf(c, QStringLiteral("postgres")).toUtf8().constData());
    QString error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = QString::fromUtf8(PQerrorMessage(conn));
    } else {
        PGresult* result = PQexec(conn, sql.toUtf8().constData());
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            error = QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
    }
    // Needed after a failed connection as well: libpq still allocates the object that holds the
    // error text.
    PQfinish(conn);
    return error;
}

// Data folder -> its database, dropped when the test program ends.
struct Databases {
    QMutex lock;
    QHash<QString, QString> names;
    ~Databases()
    {
        // FORCE ends sessions still open on the database, which would otherwise make the drop
        // fail.
        for (const QString& name : std::as_const(names))
            onCluster(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    }
};

Databases& databases()
{
    // Built on first use and destroyed at normal program exit, which is when the databases are
    // dropped. An abort, as from qFatal, skips that.
    static Databases all;
    return all;
}
} // namespace

bool ServiceProcess::usesPostgres()
{
    return qEnvironmentVariable("QM_TEST_ENGINE") == QStringLiteral("postgresql");
}

QString ServiceProcess::databaseOf(const QString& dataDir)
{
    if (!usesPostgres())
        return {};
    const Cluster c = cluster();
    if (!c.valid)
        qFatal("QM_TEST_ENGINE=postgresql needs QM_TEST_POSTGRES (scripts/test.sh starts a cluster)");
    Databases& all = databases();
    // Held while the database is created, so two callers with the same folder can't both create
    // one.
    QMutexLocker guard(&all.lock);
    // A new folder gets an empty name here, which marks the database as still to be made. The key
    // is the path's text, so another spelling of the same folder would get another database.
    QString& name = all.names[dataDir];
    if (name.isEmpty()) {
        // Only lower-case letters, digits and underscores, so the name can stand unquoted in SQL.
        // The process id and 12 random hex digits keep test programs sharing a cluster apart.
        name = QStringLiteral("qm_test_%1_%2").arg(::getpid()).arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        const QString error = onCluster(QStringLiteral("CREATE DATABASE %1").arg(name));
        if (!error.isEmpty())
            qFatal("cannot make a test database: %s", qPrintable(error));
    }
    return uriOf(c, name);
}

QSqlDatabase addServiceDatabase(const QString& dataDir, const QString& name)
{
    if (!ServiceProcess::usesPostgres()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/service.db"));
        return db;
    }
    // Asking for the URI creates the database if the folder has none yet, so this may lead to an
    // empty one.
    const QUrl url(ServiceProcess::databaseOf(dataDir));
    const QUrlQuery query(url);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    // The URI's path is "/" and the name; mid(1) removes the slash.
    db.setDatabaseName(url.path().mid(1));
    db.setHostName(query.queryItemValue(QStringLiteral("host")));
    db.setPort(query.queryItemValue(QStringLiteral("port")).toInt());
    db.setUserName(query.queryItemValue(QStringLiteral("user")));
    return db;
}

QProcessEnvironment ServiceProcess::defaultEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMARCH_DEMO_PASSWORD"), demoPassword());
    return environment;
}

ServiceProcess::ServiceProcess()
{
    // Both output streams arrive as one, so start() finds the "listening on" line whichever stream
    // carries it.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ServiceProcess::~ServiceProcess()
{
    // The process has to be gone before the members are destroyed, because the temporary folder it
    // writes to is removed with them.
    if (isRunning()) {
        stop();
        if (isRunning()) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool ServiceProcess::start(const QStringList& extraArguments, const QString& dataDir, const QProcessEnvironment& environment)
{
    // Old output must go before a restart: its "listening on" line would match at once and give
    // the previous run's port.
    m_output.clear();
    m_address.clear();
    m_dataDir = dataDir;
    if (m_dataDir.isEmpty()) {
        // The folder is made once and kept, so a second start() without a folder continues with
        // the data of the first.
        if (!m_tempDir)
            m_tempDir = std::make_unique<QTemporaryDir>();
        m_dataDir = m_tempDir->filePath(QStringLiteral("service-data"));
    }
    m_process.setProcessEnvironment(environment);
    const QString database = m_sqlite ? QString() : databaseOf(m_dataDir);
    m_process.start(programPath(),
        (database.isEmpty() ? QStringList() : QStringList {QStringLiteral("--database"), database}) +
        QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), m_dataDir,
            QStringLiteral("--demo"), QStringLiteral("--directory-size"), QString::number(m_directorySize),
            QStringLiteral("--test-clock")}
            + (m_demoBook ? QStringList() : QStringList {QStringLiteral("--demo-empty-book")}) + extraArguments);
    if (!m_process.waitForStarted(10000))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on (\\S+)"));
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // Output is checked before the process state, so a line already printed is found first. If
        // the process has ended, the loop gives up without waiting out the 30 seconds.
        const QRegularExpressionMatch match = listening.match(output());
        if (match.hasMatch()) {
            m_address = match.captured(1);
            return true;
        }
        if (m_process.state() != QProcess::Running)
            return false;
        // Returns on new output or after 200 ms; the result doesn't matter, since the loop checks
        // everything again.
        m_process.waitForReadyRead(200);
    }
    return false;
}

bool ServiceProcess::stop()
{
    // For a process that has already ended, this reports how it ended, so a crash before the call
    // gives false.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    resume(); // a paused process would hold the signal back
    m_process.terminate();
    // On a timeout the process is left running; the destructor then kills it.
    if (!m_process.waitForFinished(15000))
        return false;
    // Called for its side effect: it moves the last bytes printed into m_output.
    output();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void ServiceProcess::killHard()
{
    if (!isRunning())
        return;
    resume();
    m_process.kill();
    m_process.waitForFinished(15000);
    output();
}

void ServiceProcess::pause()
{
    // A stopped process has not ended, so isRunning() stays true and stop() must resume it.
    if (isRunning())
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void ServiceProcess::resume()
{
    if (isRunning())
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

bool ServiceProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

QString ServiceProcess::output()
{
    // Bytes are collected and decoded as a whole on each call, so a character split between two
    // reads still comes out right.
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

bool ServiceProcess::advanceClock(int seconds)
{
    const std::string request = "POST /test/clock?advance=" + std::to_string(seconds)
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Without a connection the status is 0, so an unreachable service gives false like a refusal.
    return rawhttp::exchange(m_address, request).status == 200;
}

QVariant serviceValue(const QString& dataDir, const QString& sql)
{
    // Every call uses this one connection name, so calls must not overlap.
    static const QString name = QStringLiteral("service-db");
    QVariant value;
    {
        QSqlDatabase db = addServiceDatabase(dataDir, name);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                value = query.value(0);
        }
        db.close();
    }
    // Qt requires that no connection or query object still uses the name at this point, which is
    // why both live in the inner block.
    QSqlDatabase::removeDatabase(name);
    return value;
}
