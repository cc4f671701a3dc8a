// quillmarch-sync downloading 100,000 clients from the reference service (login, pages over the
// real gateway and HTTP, storing, logout), timed as a whole process, against inserting the same
// rows straight into SQLite, one transaction per 500 rows, in the same run: bound through
// QSqlQuery, and prepared sqlite3_bind_* inserts (the native baseline).
// BenchSync [runs] [clients]: prints each run and min/median/max of the ratios (sync rows/s over
// baseline rows/s).
#include "NativeInserts.h"
#include "TemplateFolder.h"

#include "ServiceProcess.h"
#include "db/LocalDatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
constexpr int kPageRows = 500;

// A program folder of its own: the template and the gateway, no user yet.
bool makeHome(const QString& path)
{
    // The folder has to exist before the copy, because QFile::copy creates no directories, and it
    // refuses to overwrite, so the path has to be a fresh one. The copy takes over the template's
    // permissions; owner write access is set afterwards so that a read-only template still gives a
    // usable database. The chain stops at the first step that fails.
    return QDir().mkpath(path + QStringLiteral("/bakdb"))
        && QFile::copy(QStringLiteral(QM_BIN_DIR "/bakdb/Quillmarch.db"), path + QStringLiteral("/bakdb/Quillmarch.db"))
        && QFile::setPermissions(path + QStringLiteral("/bakdb/Quillmarch.db"), QFile::ReadOwner | QFile::WriteOwner)
        && QFile::link(QStringLiteral(QM_BIN_DIR "/Postbridge.so"), path + QStringLiteral("/Postbridge.so"));
}

// Runs quillmarch-sync for the demo account; its wall time in ms, or -1 on failure.
double runSync(const QString& home, const QString& address)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With the variable gone, the folder passed as --home is the only one the child is told about,
    // whatever the calling shell has set.
    environment.remove(QStringLiteral("QUILLMARCH_HOME"));
    environment.insert(QStringLiteral("QUILLMARCH_PASSWORD"), ServiceProcess::demoPassword());
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    // Started before the process, so loading the program and its exit count as well as the
    // transfer.
    timer.start();
    process.start(QStringLiteral(QM_SYNC_PROGRAM),
        {QStringLiteral("--home"), home, QStringLiteral("--address"), address, QStringLiteral("--user"), QStringLiteral("demo")});
    // The limit is 15 minutes. A program that cannot be started fails here too, and the exit
    // status is checked before the exit code because a crash leaves no meaningful code.
    if (!process.waitForFinished(900000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "quillmarch-sync failed:\n%s%s\n", process.readAllStandardOutput().constData(),
            process.readAllStandardError().constData());
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// The clients of the demo account, as a real book holds them: CJK, quotes, many empty fields.
bool seedService(const QString& dataDir, int clients)
{
    // Writes straight into the service's database, so the caller stops the service first. Once a
    // step fails, ok keeps the later ones from running, COMMIT included.
    bool ok = true;
    {
        // The block ends the life of the connection handle and the query before removeDatabase,
        // which must not be called while either is still in use.
        QSqlDatabase db = addServiceDatabase(dataDir, QStringLiteral("bench-service"));
        ok = db.open();
        QSqlQuery query(db);
        // One transaction around all rows; otherwise SQLite would commit each insert by itself and
        // seeding would take far longer.
        ok = ok && query.exec(QStringLiteral("BEGIN"));
        ok = ok
            && query.prepare(QStringLiteral(
                "INSERT INTO SRV_COMPANY_DATA (USER_ID, DATA_SOURCE, DATA_FROM, COMPANY_NAME, EMAIL, FAX, PHONE, STATE,"
                " CITY, REGISTER_ADDRESS, LINKMAN, MOBILE, DEAL_BRAND, IS_VALID, CREATE_TIME, LAST_UPDATE_TIME)"
                " VALUES ('demo', '1', '1', ?, ?, ?, ?, '山东', '青岛市', ?, '张丽', ?, '海产品、冷冻食品、调味品 \"出口\"',"
                " '1', ?, ?)"));
        const QDateTime first(QDate(2026, 12, 1), QTime(8, 0));
        for (int row = 0; ok && row < clients; ++row) {
            // Ten neighbouring rows share one second: rows 0 to 9 get 08:00:00, row 10 gets
            // 08:00:01, and row 99,999 gets 10:46:39.
            const QString stamp = first.addSecs(row / 10).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            query.addBindValue(QStringLiteral("青岛'海韵'食品有限公司第%1分公司").arg(row));
            query.addBindValue(QStringLiteral("sales%1@example.cn").arg(row));
            query.addBindValue(QStringLiteral("0532-%1").arg(80000000 + row));
            query.addBindValue(QStringLiteral("0532-%1").arg(80000000 + row));
            query.addBindValue(QStringLiteral("山东省青岛市市南区香港中路%1号").arg(row % 300));
            query.addBindValue(QString::number(13800000000LL + row));
            query.addBindValue(stamp);
            query.addBindValue(stamp);
            ok = query.exec();
        }
        ok = ok && query.exec(QStringLiteral("COMMIT"));
        if (!ok)
            std::fprintf(stderr, "seeding failed: %s\n", qPrintable(query.lastError().text()));
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-service"));
    return ok;
}

// Takes its own copy, so sorting leaves the caller's order of runs alone. The list must not be
// empty, which main ensures by running at least once. With an even count the median is the upper
// of the two middle values: of four values it is the third.
QString summary(QList<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("min %1 / median %2 / max %3")
        .arg(values.first(), 0, 'f', decimals)
        .arg(values[values.size() / 2], 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number converts to 0 and is raised to 1, so the default of 3 applies only
    // when the argument is absent.
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    const int clients = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 100000;
    QTemporaryDir dir;

    // A first sync of an empty book makes the service create its tables; then the book is filled.
    ServiceProcess service;
    if (!service.start()) {
        std::fprintf(stderr, "service did not start: %s\n", qPrintable(service.output()));
        return 1;
    }
    // Kept from the first start and handed to the second, so the restarted service is given the
    // folder that was seeded.
    const QString dataDir = service.dataDir();
    if (!makeHome(dir.path() + QStringLiteral("/empty")) || runSync(dir.path() + QStringLiteral("/empty"), service.address()) < 0)
        return 1;
    // The order matters: the service is stopped before its database is written from outside, and
    // starts again only after the rows are committed.
    if (!service.stop() || !seedService(dataDir, clients) || !service.start({}, dataDir)) {
        std::fprintf(stderr, "service restart failed: %s\n", qPrintable(service.output()));
        return 1;
    }

    QList<double> syncMs;
    QList<double> plainMs;
    QList<double> ratios;
    // Column names and rows are taken from the first synced database and reused by every later
    // run, so all baselines insert identical data.
    QStringList columns;
    QList<QVariantList> rows;
    bench::NativeInsert native;
    QList<double> nativeMs;
    QList<double> nativeRatios;
    for (int run = 0; run < runs; ++run) {
        // A new folder for each run holds no user database, so every sync starts from the template
        // and has to store all clients again.
        const QString home = dir.path() + QStringLiteral("/sync%1").arg(run);
        if (!makeHome(home))
            return 1;
        const double ms = runSync(home, service.address());
        if (ms < 0)
            return 1;

        if (rows.isEmpty()) {
            // The rows the sync stored, read back once: the plain inserts write exactly these.
            DbConnection synced(QStringLiteral("bench-synced"));
            // Open returns a text that is empty on success, hence the test for a non-empty one.
            if (!DatabaseOpener(synced.db()).open(home + QStringLiteral("/demo")).isEmpty())
                return 1;
            QSqlQuery query(synced.db());
            // The column names come from the result itself, so the inserts built from them list
            // the columns in the order of the values. The cast sorts the numbers by value: 9 comes
            // before 10, where text order would reverse them.
            query.exec(QStringLiteral("SELECT * FROM COMPANY_DATA ORDER BY LAST_UPDATE_TIME, CAST(HEAD_SEQ_NO AS INTEGER)"));
            const QSqlRecord record = query.record();
            for (int i = 0; i < record.count(); ++i)
                columns.append(record.fieldName(i));
            while (query.next()) {
                QVariantList values;
                for (int i = 0; i < record.count(); ++i)
                    values.append(query.value(i));
                rows.append(values);
            }
        }
        // The ratios below compare times only, which equals comparing rows per second only if both
        // sides handled the same number of rows.
        if (rows.size() != clients) {
            std::fprintf(stderr, "the sync stored %d clients of %d\n", int(rows.size()), clients);
            return 1;
        }

        const QString plainHome = dir.path() + QStringLiteral("/plain%1").arg(run);
        if (!bench::userFolderFromTemplate(plainHome, QStringLiteral(QM_BIN_DIR "/bakdb/Quillmarch.db")))
            return 1;
        double plain = 0;
        {
            DbConnection connection(QStringLiteral("bench-plain"));
            if (!DatabaseOpener(connection.db()).open(plainHome).isEmpty())
                return 1;
            QElapsedTimer timer;
            // Starts once the database is open: preparing the statement, binding and the commits
            // are measured, creating the folder and opening are not.
            timer.start();
            QSqlQuery insert(connection.db());
            // Three columns give "?, ?, ?". Both parts go into one arg call, which fills %1 and %2
            // in a single pass and so never searches the inserted column names for a placeholder.
            insert.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (%1) VALUES (%2)")
                               .arg(columns.join(u", "), QStringList(columns.size(), QStringLiteral("?")).join(u", ")));
            // Each pass writes one transaction of up to kPageRows rows, and the last may be
            // shorter: 1,200 rows are written as 500, 500 and 200.
            for (qsizetype first = 0; first < rows.size(); first += kPageRows) {
                beginWrite(connection.db());
                for (qsizetype row = first; row < std::min<qsizetype>(rows.size(), first + kPageRows); ++row) {
                    // Binding by position replaces the values of the previous row, so the
                    // statement prepared once serves all rows.
                    for (qsizetype i = 0; i < columns.size(); ++i)
                        insert.bindValue(int(i), rows[row][i]);
                    if (!insert.exec()) {
                        std::fprintf(stderr, "%s\n", qPrintable(insert.lastError().text()));
                        return 1;
                    }
                }
                commitWrite(connection.db());
            }
            plain = double(timer.nsecsElapsed()) / 1e6;
        }
        // Converted once, and before nativeInserts is called, so turning QVariants into native
        // values is no part of the native time.
        if (native.rows.empty()) {
            native.sql = QStringLiteral("INSERT INTO COMPANY_DATA (%1) VALUES (%2)")
                             .arg(columns.join(u", "), QStringList(columns.size(), QStringLiteral("?")).join(u", "))
                             .toStdString();
            for (const QVariantList& values : std::as_const(rows)) {
                std::vector<bench::NativeValue> row;
                for (const QVariant& value : values)
                    row.push_back(bench::NativeValue::of(value));
                native.rows.push_back(std::move(row));
            }
        }
        const QString nativeHome = dir.path() + QStringLiteral("/native%1").arg(run);
        if (!bench::userFolderFromTemplate(nativeHome, QStringLiteral(QM_BIN_DIR "/bakdb/Quillmarch.db")))
            return 1;
        // A negative result means failure, as with runSync, and ends the benchmark.
        const double nativeRun = bench::nativeInserts(nativeHome + QStringLiteral("/Quillmarch.db"), {native}, kPageRows);
        if (nativeRun < 0)
            return 1;
        syncMs.append(ms);
        plainMs.append(plain);
        // With equal row counts, (rows / ms) / (rows / plain) is plain / ms. If the sync takes
        // 1000 ms and the plain inserts 600 ms, the ratio is 0.60; a higher value means a faster
        // sync.
        ratios.append(plain / ms);
        nativeMs.append(nativeRun);
        nativeRatios.append(nativeRun / ms);
        std::printf("run %d: quillmarch-sync %.0f ms, plain inserts %.0f ms, ratio %.2f; native inserts %.0f ms, ratio %.2f\n",
            run + 1, ms, plain, ratios.last(), nativeRun, nativeRatios.last());
        // Shows each run as it ends, even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    service.stop();
    std::printf("quillmarch-sync of %d clients from the reference service, %d runs\n", clients, runs);
    std::printf("  quillmarch-sync (login, download, store, logout) ms: %s\n", qPrintable(summary(syncMs, 0)));
    std::printf("  plain SQLite inserts of the same rows ms:          %s\n", qPrintable(summary(plainMs, 0)));
    std::printf("  ratio sync/plain rows per second:                  %s\n", qPrintable(summary(ratios, 2)));
    std::printf("  native sqlite3_bind_* inserts of the same rows ms: %s\n", qPrintable(summary(nativeMs, 0)));
    std::printf("  ratio sync/native rows per second (goal >= 0.6):   %s\n", qPrintable(summary(nativeRatios, 2)));
    // The goal is only printed: 0 says that all runs completed, not that the ratio was reached.
    return 0;
}
