#include "ServiceProcess.h"
#include "RawHttp.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <QDeadlineTimer>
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

QProcessEnvironment ServiceProcess::defaultEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMARCH_DEMO_PASSWORD"), demoPassword());
    return environment;
}

ServiceProcess::ServiceProcess()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ServiceProcess::~ServiceProcess()
{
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
    m_output.clear();
    m_address.clear();
    m_dataDir = dataDir;
    if (m_dataDir.isEmpty()) {
        if (!m_tempDir)
            m_tempDir = std::make_unique<QTemporaryDir>();
        m_dataDir = m_tempDir->filePath(QStringLiteral("service-data"));
    }
    m_process.setProcessEnvironment(environment);
    m_process.start(programPath(),
        QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), m_dataDir,
            QStringLiteral("--demo"), QStringLiteral("--directory-size"), QString::number(m_directorySize),
            QStringLiteral("--test-clock")}
            + (m_demoBook ? QStringList() : QStringList {QStringLiteral("--demo-empty-book")}) + extraArguments);
    if (!m_process.waitForStarted(10000))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on (\\S+)"));
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const QRegularExpressionMatch match = listening.match(output());
        if (match.hasMatch()) {
            m_address = match.captured(1);
            return true;
        }
        if (m_process.state() != QProcess::Running)
            return false;
        m_process.waitForReadyRead(200);
    }
    return false;
}

bool ServiceProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    resume(); // a paused process would hold the signal back
    m_process.terminate();
    if (!m_process.waitForFinished(15000))
        return false;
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
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

bool ServiceProcess::advanceClock(int seconds)
{
    const std::string request = "POST /test/clock?advance=" + std::to_string(seconds)
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return rawhttp::exchange(m_address, request).status == 200;
}

QVariant serviceValue(const QString& dataDir, const QString& sql)
{
    static const QString name = QStringLiteral("service-db");
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/service.db"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                value = query.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}
