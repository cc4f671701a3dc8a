// Many clients at once against the reference service: logins and 100-row uploads at 1, 4 and 16
// concurrent clients (each its own account), and one account's upload latency while another
// account logs in over and over. Ratios are against the single-client figures of the same run.
// With QM_BENCH_POSTGRES (a cluster's URI, as scripts/pg-cluster.sh start DIR PORT --durable
// prints it) the same is measured once more against two service processes over one PostgreSQL
// database, the clients spread over both as a load balancer would, and the 16-client upload
// figure is set against the SQLite service's of the same run.
// Usage: BenchServiceLoad [service program] [runs]
#include "RawHttp.h"

#include <QCoreApplication>
#include <QFile>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
// Sets the row count of one upload, the spacing of row keys between batches and the units counted
// per request in the rows/s figure.
constexpr int kRowsPerUpload = 100;
// Must not be below the largest entry of kCounts, because client c works as account c + 1. One
// more account, number 17, is created for the logins that disturb the uploader.
constexpr int kAccounts = 16;
// Reaches the service as the demo password through its environment. The bench accounts copy the
// demo account's hash, so the same password logs them in.
const char* const kPassword = "bench-password-1";
// New requests start only within this time. One already under way is finished, so a phase can last
// a little longer.
constexpr std::chrono::milliseconds kPhase {2500};

// Account numbers start at 1 while client numbers start at 0, hence the userOf(c + 1) in the
// callers.
std::string userOf(int i)
{
    return "bench" + std::to_string(i);
}

// Lower-case hex digest, the form in which a login request carries the password.
std::string md5(const char* text)
{
    return QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Md5).toHex().toStdString();
}

// The text put in here is plain ASCII, which has the same bytes in gb2312, so no conversion is
// done. Other characters would have to be encoded first.
std::string document(const std::string& header, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER>" + header + "</HEADER><BODY>" + body
        + "</BODY></QUILLMARCH>";
}

// Gives an empty string when the reply has no opening tag.
std::string sessionOf(const std::string& reply)
{
    const std::string open = "<SESSION_ID>";
    const size_t from = reply.find(open);
    if (from == std::string::npos)
        return {};
    const size_t to = reply.find("</SESSION_ID>", from);
    // `from` is where the opening tag starts, so its length is taken off too. With the tag at 0
    // and the value "ab", the closing tag is at 14 and 14 - 0 - 12 leaves 2 characters.
    return reply.substr(from + open.size(), to - from - open.size());
}

// One service process. Call start() first; address and pid() are of use only once it has returned
// true. Several objects may run one after another on the same data directory, which is how
// prepared data is handed on.
class Service {
public:
    // Blocks until the service prints the address it listens on. Returns false if the process does
    // not start within 10 seconds or prints no such line within 300 seconds.
    bool start(const QString& program, const QString& dataDir, int directorySize = 100, const QString& database = {})
    {
        // With both streams merged, the address is found on either one, and the text printed after
        // a timeout includes the service's error messages.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // setProcessEnvironment replaces the whole environment, so the inherited one is copied and
        // extended.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLMARCH_DEMO_PASSWORD"), QString::fromLatin1(kPassword));
        m_process.setProcessEnvironment(environment);
        // Port 0 lets the system pick a free port, so two services can run side by side. The real
        // port is known only from the output read below.
        m_process.start(program, QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), dataDir,
                                     QStringLiteral("--demo"), QStringLiteral("--demo-empty-book"),
                                     QStringLiteral("--directory-size"), QString::number(directorySize)}
                + (database.isEmpty() ? QStringList() : QStringList {QStringLiteral("--database"), database}));
        if (!m_process.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on (\\S+)"));
        // Collected over the reads, because the expected text may arrive in pieces.
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300000) { // generating a large directory takes a while
            m_process.waitForReadyRead(200);
            output += m_process.readAll();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                address = match.captured(1);
                return true;
            }
        }
        std::fprintf(stderr, "%s\n", output.constData());
        return false;
    }
    void stop()
    {
        // Asks the process to end and waits up to 30 seconds, since callers go on to open the same
        // database or start another service on it.
        m_process.terminate();
        m_process.waitForFinished(30000);
    }
    QString address;
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// %1 becomes a bound "?" for SQLite and a quoted literal for PostgreSQL. The new row is copied
// from the account 'demo', so the service must have run once with --demo before; without that row
// the statement inserts nothing.
const char* const kAddAccount = "INSERT INTO ACCOUNT (USER_ID, PASSWORD_HASH, COMPANY_NAME, AMOUNT, CONFIG_MAIL_PRICE,"
                                " CONFIG_MSG_PRICE, CONFIG_FAX_LOCAL_PRICE, CONFIG_FAX_LONG_PRICE, CREATE_TIME)"
                                " SELECT %1, PASSWORD_HASH, COMPANY_NAME, AMOUNT, CONFIG_MAIL_PRICE, CONFIG_MSG_PRICE,"
                                " CONFIG_FAX_LOCAL_PRICE, CONFIG_FAX_LONG_PRICE, CREATE_TIME FROM ACCOUNT WHERE USER_ID = 'demo'";

// Accounts bench1..bench17 with the demo account's password hash and prices (SQLite file).
bool addAccounts(const QString& dataDir)
{
    bool ok = true;
    {
        // The connection and the query live in an inner block, because Qt wants no object still
        // using a connection when removeDatabase is called on it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-service"));
        db.setDatabaseName(dataDir + QStringLiteral("/service.db"));
        ok = db.open();
        QSqlQuery query(db);
        for (int i = 1; ok && i <= kAccounts + 1; ++i) {
            query.prepare(QString::fromLatin1(kAddAccount).arg(QStringLiteral("?")));
            query.addBindValue(QString::fromStdString(userOf(i)));
            // An INSERT ... SELECT that finds no demo row succeeds with 0 rows, so the row count
            // is checked as well.
            ok = query.exec() && query.numRowsAffected() == 1;
            if (!ok)
                std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
        }
        // Lets go of the prepared statement before the connection is closed.
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-service"));
    return ok;
}

// One statement on a PostgreSQL database; false (and why on stderr) when it fails.
bool onPostgres(const std::string& uri, const std::string& sql)
{
    // libpq hands back an object for a failed connection too. It holds the error text and still
    // has to be freed with PQfinish.
    PGconn* conn = PQconnectdb(uri.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult* result = PQexec(conn, sql.c_str());
        // Accepts only statements that return no rows. A SELECT would end in another status and
        // count as failed.
        ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
    }
    // The message belongs to the connection, so it is printed before PQfinish.
    if (!ok)
        std::fprintf(stderr, "%s\n", PQerrorMessage(conn));
    PQfinish(conn);
    return ok;
}

// The URI of database `name` in the cluster `clusterUri` names.
std::string databaseUri(const std::string& clusterUri, const std::string& name)
{
    QUrl url(QString::fromStdString(clusterUri));
    // Only the path changes, for example /postgres to /qm_bench_42. User, host, port and query
    // options of the cluster's URI stay.
    url.setPath(QLatin1Char('/') + QString::fromStdString(name));
    return url.toString().toStdString();
}

std::string loginRequest(const std::string& user)
{
    return rawhttp::relayRequest(2, document("<USER_ID>" + user + "</USER_ID>",
                                        "<CONDITION><USER_PASSWORD>" + md5(kPassword) + "</USER_PASSWORD></CONDITION>"));
}

// For logins outside the timed phases. A refused login ends the whole program, because the uploads
// that follow need the session.
std::string login(const QString& address, const std::string& user)
{
    const std::string reply = rawhttp::exchange(address, loginRequest(user)).body;
    if (rawhttp::resultFlag(reply) != "SUCCESS") {
        std::fprintf(stderr, "login of %s: %s\n", user.c_str(), reply.c_str());
        std::exit(1);
    }
    return sessionOf(reply);
}

// `batch` keeps row keys apart: batch 3 yields T301 to T400. Callers must pass a new number for
// each request if the rows are to be new.
std::string uploadRequest(const std::string& user, const std::string& session, int batch)
{
    std::string rows;
    // A rough estimate to avoid repeated reallocation; the string still grows if rows are longer.
    rows.reserve(kRowsPerUpload * 200);
    for (int i = 0; i < kRowsPerUpload; ++i) {
        const std::string key = "T" + std::to_string(batch * kRowsPerUpload + i + 1);
        rows += "<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>" + key + "</HEAD_SEQ_NO><COMPANY_NAME>Ningbo Trading " + key
            + "</COMPANY_NAME><PHONE>0574-" + std::to_string(87000000 + i) + "</PHONE><EMAIL>buyer" + key
            + "@example.cn</EMAIL><CITY>Ningbo</CITY></COMPANY_DATA_UPLOAD>";
    }
    return rawhttp::relayRequest(14, document("<USER_ID>" + user + "</USER_ID><SESSION_ID>" + session + "</SESSION_ID>", rows));
}

struct Load {
    double perSecond = 0;     // logins or rows
    double medianMs = 0;      // per request
};

// For an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3. The vector
// is passed by value, so sorting leaves the caller's order alone.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// `clients` threads each repeat `request(client, n)` for the phase; `units` counts per request.
Load runPhase(const std::function<QString(int client)>& addressOf, int clients, int units,
    const std::function<std::string(int client, int n)>& request)
{
    std::atomic<long> done {0};
    // Each thread appends only to its own list and the outer vector keeps its size, so no lock is
    // needed.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<bool> failed {false};
    const auto end = std::chrono::steady_clock::now() + kPhase;
    std::vector<std::thread> threads;
    // Measures the real length of the phase, including requests that finish after the deadline.
    QElapsedTimer clock;
    clock.start();
    for (int c = 0; c < clients; ++c) {
        // `c` is copied because the loop changes it. The rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, c] {
            for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
                // Built before the timer starts, so the latency covers only the exchange.
                const std::string bytes = request(c, n);
                const auto started = std::chrono::steady_clock::now();
                const rawhttp::Answer answer = rawhttp::exchange(addressOf(c), bytes, 60000);
                latencies[size_t(c)].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
                if (rawhttp::resultFlag(answer.body) != "SUCCESS") {
                    std::fprintf(stderr, "request failed: %s\n", answer.body.substr(0, 300).c_str());
                    // This client stops at once, while the others go on to the deadline. The
                    // program exits after the join, so a phase with a failed request never yields
                    // a figure.
                    failed = true;
                    return;
                }
                done += units;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    if (failed)
        std::exit(1);
    std::vector<double> all;
    for (const auto& list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    // Divides by the time really taken, not by kPhase: 300 uploads of 100 rows in 2600 ms give
    // about 11538 rows/s.
    return {double(done) * 1000.0 / double(clock.elapsed()), median(all)};
}

// `values` must not be empty, as front() and back() are read. main ensures this by making at least
// one run.
void print(const char* what, const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-44s min %7.2f  median %7.2f  max %7.2f\n", what, sorted.front(), sorted[sorted.size() / 2], sorted.back());
}
} // namespace

// A memory figure of /proc/PID/status ("VmRSS", "VmHWM") in MiB; -1 when unreadable.
double statusMiB(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just its beginning.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives these figures in kB: "VmRSS: 51200 kB" is cut down to "51200" and
        // becomes 50 MiB.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the present size.
void resetPeak(qint64 pid)
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    // If the file cannot be opened, the old peak stays and the next VmHWM reading may stem from an
    // earlier phase.
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The figures of one service setup over `runs` runs.
struct Figures {
    // Arrays of three are indexed like kCounts; arrays of two hold the ratios for 4 and 16
    // clients. Each vector gets one entry per run, so equal positions belong to the same run.
    std::vector<double> logins[3], uploads[3], loginRatio[2], uploadRatio[2], alone, during, interference;
    std::vector<double> loginPeak[3], peakRatio;
};

// The first entry must stay 1, because the ratios divide by index 0. The array sizes in Figures
// and measure and the labels in printFigures rely on these three values.
constexpr int kCounts[] = {1, 4, 16};

// Clients are spread over `addresses` (client c to address c modulo their count), as a load
// balancer would; `pids` are the processes whose peak memory is measured (the first one).
Figures measure(const std::vector<QString>& addresses, qint64 pid, int runs)
{
    // With two addresses, clients 0 and 2 go to the first and clients 1 and 3 to the second.
    const auto at = [&](int client) { return addresses[size_t(client) % addresses.size()]; };
    // sessions[i] belongs to account i + 1. It is changed only between phases, while no client
    // thread is running, so the threads read it without a lock.
    std::vector<std::string> sessions;
    for (int i = 1; i <= kAccounts; ++i)
        sessions.push_back(login(at(i - 1), userOf(i)));
    // An account no uploader uses: logging in to an uploader's account would end the session it
    // uploads with.
    const std::string otherUser = userOf(kAccounts + 1);
    Figures f;
    // Shared by the client threads and kept across phases and runs, so no upload repeats the row
    // keys of an earlier one within this call.
    std::atomic<int> batch {0};
    for (int run = 0; run < runs; ++run) {
        Load loginLoad[3];
        Load uploadLoad[3];
        for (int k = 0; k < 3; ++k) {
            // Each client logs in to its own account (a login ends that account's session: log
            // in again for the uploads after).
            resetPeak(pid);
            loginLoad[k] = runPhase(at, kCounts[k], 1, [&](int c, int) { return loginRequest(userOf(c + 1)); });
            // Read before the uploads start, so that their memory does not count towards the login
            // peak.
            f.loginPeak[k].push_back(statusMiB(pid, "VmHWM"));
            for (int c = 0; c < kCounts[k]; ++c)
                sessions[size_t(c)] = login(at(c), userOf(c + 1));
            uploadLoad[k] = runPhase(at, kCounts[k], kRowsPerUpload, [&](int c, int) {
                return uploadRequest(userOf(c + 1), sessions[size_t(c)], batch++);
            });
            f.logins[k].push_back(loginLoad[k].perSecond);
            f.uploads[k].push_back(uploadLoad[k].perSecond);
        }
        // back() is the value just added for this run: the peak with 16 clients over the peak with
        // one.
        f.peakRatio.push_back(f.loginPeak[2].back() / f.loginPeak[0].back());
        for (int k = 1; k < 3; ++k) {
            // Example: 400 logins/s with 4 clients against 250 with one gives 1.6.
            f.loginRatio[k - 1].push_back(loginLoad[k].perSecond / loginLoad[0].perSecond);
            f.uploadRatio[k - 1].push_back(uploadLoad[k].perSecond / uploadLoad[0].perSecond);
        }
        // One account uploads alone, then while another account logs in from two clients.
        const Load quiet = runPhase(at, 1, kRowsPerUpload, [&](int, int) {
            return uploadRequest(userOf(1), sessions[0], batch++);
        });
        std::atomic<bool> stop {false};
        std::vector<std::thread> loginThreads;
        for (int t = 0; t < 2; ++t) {
            // The replies are ignored, since these threads only create load. With two addresses,
            // each service gets one of them.
            loginThreads.emplace_back([&, t] {
                while (!stop)
                    rawhttp::exchange(at(t), loginRequest(otherUser), 60000);
            });
        }
        const Load busy = runPhase(at, 1, kRowsPerUpload, [&](int, int) {
            return uploadRequest(userOf(1), sessions[0], batch++);
        });
        // Each login thread finishes its current request before it sees the flag. Joining them
        // keeps their load out of the next run.
        stop = true;
        for (std::thread& thread : loginThreads)
            thread.join();
        f.alone.push_back(quiet.medianMs);
        f.during.push_back(busy.medianMs);
        // Above 1 means the logins slow the uploads down: 30 ms against 20 ms gives 1.5.
        f.interference.push_back(busy.medianMs / quiet.medianMs);
        // Progress goes to stderr, so stdout carries only the results.
        std::fprintf(stderr, "run %d of %d done\n", run + 1, runs);
    }
    return f;
}

void printFigures(const Figures& f, const char* peakOf)
{
    for (int k = 0; k < 3; ++k) {
        print(qPrintable(QStringLiteral("logins/s, %1 clients").arg(kCounts[k])), f.logins[k]);
        print(qPrintable(QStringLiteral("uploaded rows/s, %1 clients").arg(kCounts[k])), f.uploads[k]);
    }
    print("login ratio 4 clients / 1 client", f.loginRatio[0]);
    print("login ratio 16 clients / 1 client", f.loginRatio[1]);
    print("upload ratio 4 clients / 1 client", f.uploadRatio[0]);
    print("upload ratio 16 clients / 1 client (goal >= 2)", f.uploadRatio[1]);
    print("upload latency ms, alone", f.alone);
    print("upload latency ms, other account logging in", f.during);
    print("latency ratio during logins / alone (goal <= 2)", f.interference);
    for (int k = 0; k < 3; ++k)
        print(qPrintable(QStringLiteral("peak MiB of %1 while %2 clients log in").arg(QLatin1String(peakOf)).arg(kCounts[k])),
            f.loginPeak[k]);
    print("peak ratio 16 clients / 1 client", f.peakRatio);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QM_BIN_DIR "/quillmarch-service");
    // atoi gives 0 for text that is not a number, which the lower bound turns into one run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir data;
    {
        // This first start creates the database and the demo account that addAccounts copies. It
        // is stopped before the file is opened from here.
        Service first;
        if (!first.start(program, data.path()))
            qFatal("the service did not start");
        first.stop();
    }
    if (!addAccounts(data.path()))
        qFatal("cannot add the bench accounts");
    Figures sqlite;
    {
        Service service;
        if (!service.start(program, data.path()))
            qFatal("the service did not start");
        sqlite = measure({service.address}, service.pid(), runs);
        service.stop();
    }

    // Two processes over one PostgreSQL database.
    const std::string cluster = qEnvironmentVariable("QM_BENCH_POSTGRES").toStdString();
    // Stays empty when no cluster is given, which decides at the end whether the second table is
    // printed.
    std::optional<Figures> postgres;
    if (!cluster.empty()) {
        // The process id keeps benches running at the same time apart, and the name needs no
        // quoting in SQL.
        const std::string name = "qm_bench_" + std::to_string(QCoreApplication::applicationPid());
        if (!onPostgres(cluster, "CREATE DATABASE " + name))
            qFatal("cannot make the bench database");
        const std::string uri = databaseUri(cluster, name);
        QTemporaryDir files;
        {
            // One process alone sets up the database, so the two measured later find the demo
            // account and the bench accounts in place.
            Service first;
            if (!first.start(program, files.path(), 100, QString::fromStdString(uri)))
                qFatal("the service did not start on PostgreSQL");
            first.stop();
        }
        for (int i = 1; i <= kAccounts + 1; ++i) {
            // The first arg() puts '%1' into the statement and the second fills it, giving
            // 'bench3' for i = 3.
            if (!onPostgres(uri, QString::fromLatin1(kAddAccount).arg(QStringLiteral("'%1'")).arg(QString::fromStdString(userOf(i))).toStdString()))
                qFatal("cannot add the bench accounts");
        }
        {
            Service one;
            Service two;
            // Both processes get the same data directory and the same database, so an account can
            // be served by either.
            if (!one.start(program, files.path(), 100, QString::fromStdString(uri))
                || !two.start(program, files.path(), 100, QString::fromStdString(uri)))
                qFatal("the services did not start on PostgreSQL");
            postgres = measure({one.address, two.address}, one.pid(), runs);
            one.stop();
            two.stop();
        }
        // FORCE closes connections still open, which would otherwise make the server refuse the
        // drop.
        onPostgres(cluster, "DROP DATABASE " + name + " WITH (FORCE)");
    }

    // The demo directory: the service's size once it has generated 200,000 companies, against
    // the same service started again on them (nothing generated).
    double generatedMiB = 0;
    double restartedMiB = 0;
    {
        QTemporaryDir demoData;
        Service generating;
        if (!generating.start(program, demoData.path(), 200000))
            qFatal("the service did not start");
        // VmRSS is the present size, not the peak, read once the service listens and before this
        // program sends it a request.
        generatedMiB = statusMiB(generating.pid(), "VmRSS");
        generating.stop();
        // Uses the same directory, after the first process has been stopped, so the companies are
        // already there.
        Service again;
        if (!again.start(program, demoData.path(), 200000))
            qFatal("the service did not start");
        restartedMiB = statusMiB(again.pid(), "VmRSS");
        again.stop();
    }

    std::printf("reference service under load, %d runs of %lld ms per phase, %d rows per upload\n", runs,
        (long long)kPhase.count(), kRowsPerUpload);
    std::printf("-- SQLite, one process\n");
    printFigures(sqlite, "the service");
    if (postgres) {
        std::printf("-- PostgreSQL, two processes (clients spread over both)\n");
        printFigures(*postgres, "the first process");
        std::vector<double> overSqlite;
        // Pairs the figures run by run: 9000 rows/s against 6000 gives 1.5, which just meets the
        // goal. Both setups were measured with the same number of runs.
        for (size_t run = 0; run < postgres->uploads[2].size(); ++run)
            overSqlite.push_back(postgres->uploads[2][run] / sqlite.uploads[2][run]);
        print("16-client uploads PostgreSQL / SQLite (goal >= 1.5)", overSqlite);
    } else {
        std::printf("(PostgreSQL not measured: QM_BENCH_POSTGRES is not set)\n");
    }
    // A ratio near 1 means that the process which generated the data is about as large as one that
    // only opened it.
    std::printf("%-44s %7.1f MiB, restarted on it %7.1f MiB, ratio %.2f\n", "after generating 200,000 companies",
        generatedMiB, restartedMiB, generatedMiB / restartedMiB);
    return 0;
}
