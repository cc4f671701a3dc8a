// A search on the search page, with the program's own intervals: the time from the click to its
// first rows shown, against the time the service itself took to find them (submit to its search
// log's FINISH_MS), over several searches. Then 10,000 found companies fetched and stored by the
// search worker from the reference service (real gateway, HTTP, a page per transaction) against
// raw SQLite inserts of the same rows, and the UI thread's longest stall meanwhile while it shows
// each stored page, against idle.
#include "ClientFixture.h"
#include "SearchRequest.h"
#include "SearchStore.h"
#include "SearchPage.h"
#include "SearchWorker.h"
#include "ServiceProcess.h"
#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"
#include "ui/Paging.h"
#include "ui/RowSetModel.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QThread>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

namespace {
// Measures the gap between neighbouring ticks of a 5 ms timer on the calling thread, so anything
// else that thread runs in between shows up as a longer gap. With ticks at 5 and 10 ms and then a
// handler that blocks until 50 ms, the result is 40. It returns only once done() is true at a
// tick, so the condition must come true eventually.
qint64 longestStall(const std::function<bool()>& done, qint64* elapsedMs)
{
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
        // Checked after the gap is taken, so the last gap still counts. A condition that comes
        // true between two ticks is noticed at the next one, which makes *elapsedMs late by up to
        // about one interval.
        if (done())
            loop.quit();
    });
    tick.start(5);
    loop.exec();
    *elapsedMs = clock.elapsed();
    return worst;
}

// Takes the list by value because it sorts it in place. Seven values give index 3, the fourth; an
// even count gives the upper of the two middle values. The list must not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Formats a non-empty list with a fixed number of decimals; the values may come in any order,
// since min and max are searched for and median() sorts its own copy.
QString spread(const QList<double>& values, int decimals)
{
    return QStringLiteral("min %1  median %2  max %3")
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', decimals)
        .arg(median(values), 0, 'f', decimals)
        .arg(*std::max_element(values.begin(), values.end()), 0, 'f', decimals);
}
} // namespace

int main(int argc, char** argv)
{
    // Has to happen before QApplication is constructed, which picks the platform plugin. A value
    // set by the caller is kept, so the run can also be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    ServiceProcess service;
    service.setDirectorySize(61000); // a sixth are "生产加工": about 10,000 found
    if (!service.start()) {
        out << "the reference service did not start\n";
        return 1;
    }
    ClientFixture f(0);
    LoginInfo record;
    if (!loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok) {
        out << "login failed\n";
        return 1;
    }
    // The submitSearch call and the worker job below both take their session from this shared
    // record, so it must be filled before them.
    loginInfo() = record;

    // Click to first rows on the page, one province after another (each a new search).
    QList<double> shown, found, ratios;
    {
        SearchPage page;
        const QStringList provinces = {QStringLiteral("广东省"), QStringLiteral("浙江省"), QStringLiteral("江苏省"),
            QStringLiteral("山东省"), QStringLiteral("上海市"), QStringLiteral("北京市"), QStringLiteral("福建省")};
        for (const QString& province : provinces) {
            page.showConditionPage();
            page.stateCombo->setCurrentText(province);
            page.tradeTypeCombo->setCurrentText(QStringLiteral("生产加工"));
            // The highest log ID before the click marks where this search's own row will begin. If
            // it is 4, the query below takes the first DONE row above 4; an empty log gives 0.
            const qint64 lastLog = serviceValue(service.dataDir(), QStringLiteral("SELECT IFNULL(MAX(ID), 0) FROM SRV_SEARCH_LOG")).toLongLong();
            // Wall-clock milliseconds, because the service's FINISH_MS is subtracted from this
            // point and the elapsed timer's origin means nothing to another process. The timer
            // measures the page's own interval.
            const qint64 clicked = QDateTime::currentMSecsSinceEpoch();
            QElapsedTimer clock;
            clock.start();
            page.searchButton->click();
            // Pumps events by hand so the page can work while the condition is polled. The
            // half-millisecond sleep keeps the loop from spinning, and also limits how finely the
            // first-rows time is resolved. It relies on the model holding no rows right after the
            // click.
            while (page.resultRows->rowCount() == 0 && clock.elapsed() < 60000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
                QThread::usleep(500);
            }
            const double firstRows = clock.nsecsElapsed() / 1e6;
            if (page.resultRows->rowCount() == 0) {
                out << "no rows within 60 s for " << province << "\n";
                return 1;
            }
            // The first rows can appear while the worker is still storing further pages. Waiting
            // for the page and its worker keeps that work out of the next province's time.
            while (!(page.isIdle() && page.worker() && page.worker()->isFinished()))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QVariant finished = serviceValue(service.dataDir(),
                QStringLiteral("SELECT FINISH_MS FROM SRV_SEARCH_LOG WHERE ID > %1 AND STATE = 'DONE' ORDER BY ID LIMIT 1").arg(lastLog));
            if (!finished.isValid()) {
                out << "the service logged no finished search for " << province << "\n";
                return 1;
            }
            // The floor of 1 ms keeps the divisor of the ratio above zero. A search finished 300
            // ms after the click with rows shown at 360 ms gives 1.20.
            const double serviceMs = std::max<double>(1, double(finished.toLongLong() - clicked));
            shown << firstRows;
            found << serviceMs;
            ratios << firstRows / serviceMs;
        }
    }
    out << "search page, click to first rows (program's own intervals), " << shown.size() << " searches\n";
    out << "  click to first rows shown:        " << spread(shown, 0) << " ms (goal <= 500)\n";
    out << "  service, submit to search done:   " << spread(found, 0) << " ms\n";
    out << "  ratio first rows / service time:  " << spread(ratios, 2) << "\n";
    out.flush();

    // The same trade without a province, so matches from the whole directory are found: about
    // 61,000 / 6, or roughly 10,000 rows.
    const SubmittedSearch submitted =
        submitSearch(f.db(), loginInfo(), 26, {{QStringLiteral("OWN_TRADE_TYPE1"), QStringLiteral("生产加工")}});
    if (!submitted.ok) {
        out << "search refused: " << submitted.message << "\n";
        return 1;
    }
    // The condition ID ties the parts together: the job carries it, and the page reload, the count
    // of stored rows and the source of the raw baseline all select by it.
    SearchJob job;
    job.conditionId = submitted.conditionId;
    job.searchLogId = submitted.searchLogId;
    job.databaseFolder = f.home.path() + QStringLiteral("demo");
    job.session = loginInfo();

    qint64 idleMs = 0;
    QElapsedTimer idleClock;
    idleClock.start();
    // Taken before the worker exists, so it shows what the timer and event loop do by themselves
    // over one second. The figure under load has to be read against it.
    const qint64 idleStall = longestStall([&] { return idleClock.elapsed() >= 1000; }, &idleMs);

    // The UI work of the search page for every stored page: recount and reload the shown page.
    RowSetModel rows;
    rows.setColumns({{QStringLiteral("COMPANY_NAME"), QString(), false, {}}});
    auto idle = std::make_shared<std::atomic<bool>>(false);
    SearchWorker worker(job, idle);
    // The context object &app makes the lambda run in the UI thread even when the signal comes
    // from the worker's thread. That puts the reload inside the event loop whose gaps are being
    // measured; without it the lambda would run in the emitting thread.
    QObject::connect(&worker, &SearchWorker::resultsStored, &app, [&] {
        const PageSql page = buildPageSql(QStringLiteral("SEARCH_COMPANY_DATA"), QStringLiteral("SEARCH_CONDITION_ID"),
            job.conditionId, QStringLiteral("ID"), 1, 10);
        rows.open(f.db(), page.sql, page.values);
        shownResultCount(f.db(), job.conditionId, false);
    });
    QElapsedTimer timer;
    timer.start();
    worker.start();
    qint64 workerMs = 0;
    // The loop runs here in the UI thread, which lets the queued page reloads be delivered while
    // the worker stores. workerMs therefore covers fetching, storing and any slowdown the reloads
    // cause.
    const qint64 workerStall = longestStall([&] { return worker.isFinished(); }, &workerMs);
    const qint64 stored = shownResultCount(f.db(), job.conditionId, false);

    // Baseline: the same rows inserted raw, in one transaction, into a second condition.
    QSqlQuery read(f.db());
    openSql(read, f.db(), QStringLiteral("SELECT * FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=?"), {job.conditionId});
    QList<QVariantList> copy;
    QStringList columns;
    // Column names come from the result itself, so the copy follows the table's layout. ID is left
    // out and the table assigns new ones, which avoids clashing with the rows being copied.
    const QSqlRecord record0 = read.record();
    for (int i = 0; i < record0.count(); ++i) {
        if (record0.fieldName(i) != u"ID")
            columns << record0.fieldName(i);
    }
    // The rows are read into memory first, so the baseline times inserts alone. Their condition ID
    // becomes RAW to keep them apart from the worker's rows.
    while (read.next()) {
        QVariantList values;
        for (const QString& column : columns)
            values << (column == u"SEARCH_CONDITION_ID" ? QVariant(QStringLiteral("RAW")) : read.value(column));
        copy << values;
    }
    // Ends the SELECT so no read cursor stays open while the write transaction runs.
    read.finish();
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    // Restarted after the copying, so the time covers opening the transaction, preparing,
    // inserting and committing.
    timer.restart();
    beginWrite(f.db());
    QSqlQuery insert(f.db());
    insert.prepare(QStringLiteral("INSERT INTO SEARCH_COMPANY_DATA(%1) VALUES(%2)").arg(columns.join(u','), marks.join(u',')));
    // One prepared statement serves the whole list. Binding is by position, so each row's values
    // must stand in the same order as columns, as the copying loop above ensures.
    for (const QVariantList& values : std::as_const(copy)) {
        for (const QVariant& value : values)
            insert.addBindValue(value);
        insert.exec();
    }
    commitWrite(f.db());
    const qint64 rawMs = std::max<qint64>(1, timer.elapsed());

    out << "search worker storing " << stored << " found companies (" << worker.pagesRequested() << " pages of "
        << loginInfo().pageMaxCount << ")\n";
    out << "  worker, fetch and store: " << workerMs << " ms; raw SQLite inserts of the same rows: " << rawMs
        << " ms; ratio " << QString::number(double(workerMs) / double(rawMs), 'f', 1) << "\n";
    out << "  UI thread: longest gap between 5 ms ticks " << workerStall << " ms while the worker ran (goal <= 50), "
        << idleStall << " ms while idle\n";
    out.flush();
    service.stop();
    // The exit code depends on the number of stored rows, with some slack below the expected
    // 10,000. The timing goals are printed but do not fail the run.
    return stored >= 9000 ? 0 : 1;
}
