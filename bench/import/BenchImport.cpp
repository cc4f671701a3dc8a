// 100,000 clients imported from a GBK CSV as a spreadsheet program saves it: the import
// dialog reads, checks and stores them off the UI thread. Prints the time against inserting
// the same rows with plain prepared statements in one transaction (bound through QSqlQuery, and
// prepared sqlite3_bind_* inserts: the native baseline), and the longest time the UI thread went
// without processing events (goal: 50 ms at most).
#include "NativeInserts.h"

#include "ClientImportDialog.h"
#include "ScriptedDialogs.h"
#include "TestHome.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/GbkCodec.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

namespace {
// Writes one GBK CSV of 100,000 clients and, in each run, measures how long the import dialog
// takes to read and store it. Two baselines insert equal rows first, one through QSqlQuery and one
// through native statements, each into its own new user database. While the dialog works, a 5 ms
// timer on the UI thread records the longest pause between ticks, after one idle second has shown
// what the machine causes by itself. Any run that imports a different number of clients ends the
// program.
constexpr int kClients = 100000;

// One CSV record, with %1 replaced in all its places by i. The name holds a comma and the address
// a line break, both inside quotes, so a record spans two lines and can't be split at either
// character. For i = 7 the phone is 0574-87000007.
QString row(int i)
{
    return QStringLiteral("\"宁波海曙%1号,纺织\",0574-%2,\"浙江省宁波市\n中山西路%1号\",n%1@nbtex.cn\r\n").arg(i).arg(87000000 + i);
}

// Adds the group T1 that the baselines' membership rows refer to. It is called before the clocks
// start, so its insert is not measured.
void createGroup(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    openSql(query, db, QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('T1', '展会客户', '1')"));
}
} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform. It
    // replaces a value from the environment, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    TestHome home;
    ScriptedDialogs dialogs;
    QTemporaryDir dir;

    QString csv = QStringLiteral("公司名称,电话,公司地址,电子邮箱\r\n");
    for (int i = 0; i < kClients; ++i)
        csv += row(i);
    QByteArray bytes;
    toGbk(csv, bytes);
    const QString path = dir.filePath(QStringLiteral("clients.csv"));
    QFile file(path);
    // A short write counts as a failure, since a cut file would hold fewer clients than the final
    // check expects.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    // Flushes what is still buffered, so the dialog finds the whole file when it opens it by path.
    file.close();

    // Zero, a negative number or text that is no number gives one run, so the summaries have at
    // least one value.
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    QList<double> plainRatios, nativeRatios, gaps;
    for (int run = 0; run < runs; ++run) {
        // Baseline: the same rows with plain prepared inserts in one transaction.
        qint64 baselineMs = 0;
        {
            const QString folder = home.createUserDatabase(QStringLiteral("base%1").arg(run));
            DbConnection connection(QStringLiteral("baseline"));
            DatabaseOpener(connection.db()).open(folder);
            const QSqlDatabase db = connection.db();
            createGroup(db);
            QElapsedTimer clock;
            clock.start();
            // Started inside the clock, as are preparing, formatting the values and committing.
            // Without the transaction SQLite would commit each of the 200,000 inserts alone.
            beginWrite(db);
            QSqlQuery client(db);
            client.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, PHONE, REGISTER_ADDRESS, EMAIL)"
                                          " VALUES (?, ?, ?, ?, ?)"));
            QSqlQuery member(db);
            member.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('T1', ?)"));
            for (int i = 0; i < kClients; ++i) {
                // Runs from T1 to T100000 and goes into both tables, which links each membership
                // row to its client.
                const QString id = QStringLiteral("T%1").arg(i + 1);
                // Values are added in the order of the question marks; after exec the next
                // addBindValue starts again at the first one.
                client.addBindValue(id);
                client.addBindValue(QStringLiteral("宁波海曙%1号,纺织").arg(i));
                client.addBindValue(QStringLiteral("0574-%1").arg(87000000 + i));
                client.addBindValue(QStringLiteral("浙江省宁波市\n中山西路%1号").arg(i));
                client.addBindValue(QStringLiteral("n%1@nbtex.cn").arg(i));
                client.exec();
                member.addBindValue(id);
                member.exec();
            }
            commitWrite(db);
            baselineMs = clock.elapsed();
            connection.db().close();
        }

        // Native baseline: the same rows, sqlite3_bind_* on prepared statements, one transaction.
        double nativeMs = 0;
        {
            const QString nativeFolder = home.createUserDatabase(QStringLiteral("native%1").arg(run));
            {
                // Its own block, so the Qt connection is gone before the native code opens the
                // same file.
                DbConnection connection(QStringLiteral("native-group"));
                DatabaseOpener(connection.db()).open(nativeFolder);
                createGroup(connection.db());
            }
            bench::NativeInsert client {"INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, PHONE, REGISTER_ADDRESS, EMAIL)"
                                        " VALUES (?, ?, ?, ?, ?)", {}};
            bench::NativeInsert member {"INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('T1', ?)", {}};
            for (int i = 0; i < kClients; ++i) {
                const QString id = QStringLiteral("T%1").arg(i + 1);
                client.rows.push_back({bench::NativeValue::of(id), bench::NativeValue::of(QStringLiteral("宁波海曙%1号,纺织").arg(i)),
                    bench::NativeValue::of(QStringLiteral("0574-%1").arg(87000000 + i)),
                    bench::NativeValue::of(QStringLiteral("浙江省宁波市\n中山西路%1号").arg(i)),
                    bench::NativeValue::of(QStringLiteral("n%1@nbtex.cn").arg(i))});
                // Holds the id alone, because the group is a literal in the statement.
                member.rows.push_back({bench::NativeValue::of(id)});
            }
            // The rows are complete before this call, so formatting them stays out of the returned
            // time, unlike in the baseline above.
            nativeMs = bench::nativeInserts(nativeFolder + QStringLiteral("/Quillmarch.db"), {client, member}, size_t(kClients));
            if (nativeMs < 0)
                qFatal("the native baseline failed");
        }

        const QString folder = home.createUserDatabase(QStringLiteral("demo%1").arg(run));
        // Matches the name of the user database just created for this run.
        loginInfo().userId = QStringLiteral("demo%1").arg(run);
        DbConnection connection(QStringLiteral("bench"));
        DatabaseOpener(connection.db()).open(folder);
        createGroup(connection.db());
        // Built after the group exists and declared after the connection, so it is destroyed
        // before the connection it uses.
        ClientImportDialog dialog(connection.db(), folder);

        // The UI thread's clock: the longest gap between two 5 ms ticks while the import runs.
        QElapsedTimer ticks;
        ticks.start();
        qint64 last = 0;
        qint64 worst = 0;
        QTimer tick;
        // Runs on the UI thread whenever its event loop gets a turn. Ticks at 100, 105 and 165 ms
        // give gaps of 5 and 60, so worst becomes 60; an undisturbed thread shows about 5, not 0.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = ticks.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        // The same measure while the program is idle, for a machine shared with other work.
        tick.start(5);
        // Moves the starting point to now, so that time before the timer started is not taken for
        // a gap.
        last = ticks.elapsed();
        {
            // The timer fires only while events are processed, so a local loop runs for one
            // second.
            QEventLoop idle;
            QTimer::singleShot(1000, &idle, &QEventLoop::quit);
            idle.exec();
        }
        const qint64 idleWorst = worst;
        // Cleared so that a pause from the idle second can't hide or inflate the one measured
        // during the import.
        worst = 0;
        QElapsedTimer clock;
        clock.start();
        last = ticks.elapsed();
        if (!dialog.loadFile(path))
            qFatal("the file was not read");
        const qint64 readMs = clock.elapsed();
        // Covers the gaps that ended during reading. worst is not cleared afterwards, so its final
        // value spans reading and storing together.
        const qint64 readWorst = worst;
        dialog.startImport();
        tick.stop();
        // Counted from before loadFile, so it includes readMs.
        const qint64 importMs = clock.elapsed();
        const int imported = dialog.lastSummary().imported;

        out << "run " << run + 1 << ": plain inserts " << baselineMs << " ms, native inserts " << qint64(nativeMs)
            << " ms, import dialog " << importMs << " ms (reading and parsing " << readMs << " ms), " << imported
            << " imported; UI gap " << worst << " ms (" << idleWorst << " idle, " << readWorst << " reading)\n";
        out.flush();
        if (imported != kClients)
            qFatal("imported %d of %d", imported, kClients);
        // The two ratios point in opposite directions. With 3000 ms for the import, 2000 ms plain
        // and 1800 ms native, this one is 1.50 and better when lower, while the next is 0.60 and
        // better when higher.
        plainRatios.append(double(importMs) / double(std::max<qint64>(1, baselineMs)));
        nativeRatios.append(nativeMs / double(std::max<qint64>(1, importMs)));
        gaps.append(double(worst));
}
    auto summary = [](QList<double> values, int decimals) {
        std::sort(values.begin(), values.end());
        return QStringLiteral("min %1 / median %2 / max %3")
            .arg(values.first(), 0, 'f', decimals)
            .arg(values[values.size() / 2], 0, 'f', decimals)
            .arg(values.last(), 0, 'f', decimals);
    };
    out << "BenchImport: " << kClients << " clients from a GBK CSV (" << bytes.size() / 1024 << " KiB), " << runs << " runs\n";
    out << "  ratio import/plain time:                            " << summary(plainRatios, 2) << "\n";
    out << "  ratio import/native rows per second (goal >= 0.6):  " << summary(nativeRatios, 2) << "\n";
    // The gap includes the 5 ms interval itself. The goals are printed for the reader and do not
    // affect the exit code.
    out << "  UI thread: longest gap between 5 ms ticks (goal <= 50 ms): " << summary(gaps, 0) << " ms\n";
    return 0;
}
