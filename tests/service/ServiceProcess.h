#pragma once
// Runs the real quillmarch-service on a free loopback port for a test, with a data folder of
// its own (or a given one), and stops it with SIGTERM.
//
// Engines: with QM_TEST_ENGINE=postgresql in the environment, each data folder gets a database
// of its own in the PostgreSQL cluster QM_TEST_POSTGRES names (a URI, as scripts/pg-cluster.sh
// prints it), made at the folder's first start and dropped at the end of the test program; the
// service runs with --database. Otherwise the service keeps DIR/service.db (SQLite).
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QTemporaryDir>
#include <memory>

class ServiceProcess {
public:
    // The demo account's password in every test service (set through QUILLMARCH_DEMO_PASSWORD).
    static QString demoPassword();
    static QString programPath();
    // The engine the test runs against (QM_TEST_ENGINE).
    static bool usesPostgres();
    // The --database URI of a data folder's PostgreSQL database; made when missing. Empty on SQLite.
    static QString databaseOf(const QString& dataDir);

    ServiceProcess();
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts with --listen 127.0.0.1:0 --data <dataDir> --demo plus `extraArguments` and waits
    // for its "listening" line. `environment` defaults to the test's own, with the demo password.
    bool start(const QStringList& extraArguments = {}, const QString& dataDir = {},
        const QProcessEnvironment& environment = defaultEnvironment());
    static QProcessEnvironment defaultEnvironment();

    // The demo account comes without a client book unless asked for (tests start from empty).
    void setDemoBook(bool seed) { m_demoBook = seed; }
    // Companies of the generated directory (small by default, so every test starts fast).
    void setDirectorySize(int companies) { m_directorySize = companies; }
    // Runs on SQLite whatever the test's engine (a service to copy from).
    void useSqlite() { m_sqlite = true; }

    // Moves the service's clock forward (every test service runs with --test-clock): sessions
    // expire and days pass without the test waiting. False when the service refused.
    bool advanceClock(int seconds);

    // SIGTERM and wait; true when it stopped by itself with status 0.
    bool stop();
    bool isRunning() const;
    // SIGKILL: the process ends at once, wherever it was, as in a crash.
    void killHard();
    // Stops and continues the process (SIGSTOP / SIGCONT): a service that accepts connections
    // but answers nothing meanwhile.
    void pause();
    void resume();

    QString address() const { return m_address; } // "127.0.0.1:<port>"
    qint64 pid() const { return m_process.processId(); }
    QString dataDir() const { return m_dataDir; }
    QString output(); // everything it printed so far

private:
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QProcess m_process;
    QString m_address;
    QString m_dataDir;
    QByteArray m_output;
    bool m_demoBook = false;
    int m_directorySize = 3000;
    bool m_sqlite = false;
};

// One value read from the service database of `dataDir` (its own connection, closed again);
// invalid when the database or the statement fails.
QVariant serviceValue(const QString& dataDir, const QString& sql);
// A Qt connection `name` to the service database of `dataDir`, whichever the engine (not opened).
QSqlDatabase addServiceDatabase(const QString& dataDir, const QString& name);

// Skips a test that reads or writes what only the SQLite engine has (the file itself).
#define QM_SQLITE_ONLY()                                                                                \
    do {                                                                                               \
        if (ServiceProcess::usesPostgres())                                                            \
            QSKIP("reads the SQLite engine's own file");                                               \
    } while (false)
