// Opens the client book on a group of N clients (first argument, 100,000 by default) and pages:
// next, first, a typed middle page and the last page; then opens a group of 0.675 N clients whose
// keys have gaps (its memberships interleaved with another group's, every tenth removed) and types
// its middle page. Prints each step's time (min/median/max) and its ratio to the first page, all
// measured in this run. Opening is timed to the first page shown; the count that follows beside
// the UI is timed on its own line.
#include "ClientBookPage.h"
#include "TemplateFolder.h"
#include "ClientList.h"

#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "ui/Paging.h"
#include "ui/PagingBar.h"
#include "ui/RowSetModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QThread>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
// Main sets it from the first argument before fill(); the expected ids and page counts are worked
// out from it.
int g_clients = 100000;
constexpr int kRuns = 5;

// Stores clients whose ids follow their order of insertion, so main can tell from a page number
// which id must stand first on the page.
void fill(const QString& folder)
{
    DbConnection connection(QStringLiteral("bench-fill"));
    QSqlDatabase db = connection.db();
    if (!DatabaseOpener(db).open(folder).isEmpty())
        qFatal("cannot open the bench database");
    QSqlQuery query;
    openSql(query, db, QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('100', '未处理客户', '1')"));
    // The clients and the memberships of all three groups go into one transaction, committed at
    // the end of the function.
    beginWrite(db);
    QSqlQuery client(db);
    client.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, PHONE, FAX, REGISTER_ADDRESS, "
                                  "INTRO, IS_UPLOAD) VALUES (?, ?, ?, ?, ?, ?, '1')"));
    QSqlQuery member(db);
    member.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, IS_UPLOAD) VALUES ('100', ?, '1')"));
    for (int i = 1; i <= g_clients; ++i) {
        // Client i has the id 100000 + i, and its membership is added in the same turn: with ten
        // to a page, client 11, id 100011, opens page 2.
        const QString id = QString::number(100000 + i);
        client.addBindValue(id);
        client.addBindValue(QStringLiteral("上海第%1贸易有限公司").arg(i));
        // Padded to seven digits, so the numbers have one length up to 9,999,999 clients: client
        // 42 gets 021-60000042.
        client.addBindValue(QStringLiteral("021-6%1").arg(i, 7, 10, QLatin1Char('0')));
        client.addBindValue(QStringLiteral("021-5%1").arg(i, 7, 10, QLatin1Char('0')));
        client.addBindValue(QStringLiteral("上海市浦东新区第%1号").arg(i));
        client.addBindValue(QStringLiteral("公司成立于一九九零年，主营钢材与五金产品的进出口业务。"));
        if (!client.exec())
            qFatal("insert failed");
        member.addBindValue(id);
        if (!member.exec())
            qFatal("insert failed");
    }
    // The gapped groups: "间隔客户" holds three clients in four, the fourth goes to "其他客户", and
    // every tenth membership of the first is removed.
    openSql(query, db, QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('102', '间隔客户', '1')"));
    openSql(query, db, QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('103', '其他客户', '1')"));
    QSqlQuery gapped(db);
    gapped.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, IS_UPLOAD, IS_DELETE) VALUES (?, ?, '1', ?)"));
    // Of clients 1 to 20, the five divisible by 4 go to group 103 and the other fifteen to 102.
    // Client 10 alone is marked with -1: client 20 is a tenth one too, but belongs to 103.
    for (int i = 1; i <= g_clients; ++i) {
        // Both groups are written in one pass over one table, so the rows of 102 do not lie next
        // to each other; filling one group after the other would leave no such gaps.
        gapped.addBindValue(i % 4 == 0 ? QStringLiteral("103") : QStringLiteral("102"));
        gapped.addBindValue(QString::number(100000 + i));
        gapped.addBindValue(i % 4 != 0 && i % 10 == 0 ? QStringLiteral("-1") : QStringLiteral("0"));
        if (!gapped.exec())
            qFatal("insert failed");
    }
    // The prepared statements are released before the transaction they ran in is committed.
    gapped.finish();
    client.finish();
    member.finish();
    commitWrite(db);
    // Run after the commit, so SQLite's planner gets its statistics from the filled tables.
    openSql(query, db, QStringLiteral("ANALYZE"));
}

// Sorts a copy and takes the middle value, the upper one of two for an even count; the list must
// not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The ratio is this step's median over `base`, the first page's median: 12 ms against 8 ms prints
// 1.50.
void print(const char* what, const QList<double>& values, double base)
{
    const double low = *std::min_element(values.begin(), values.end());
    const double high = *std::max_element(values.begin(), values.end());
    std::printf("%-22s min %8.1f  median %8.1f  max %8.1f ms  ratio %.2f\n", what, low, median(values), high,
        median(values) / base);
}
} // namespace

int main(int argc, char** argv)
{
    // The platform must be settled before QApplication is constructed; one the caller has set
    // stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is no number converts to 0 and so becomes 20, which is two pages and keeps pages /
    // 2 at 1 or more.
    if (argc > 1)
        g_clients = qMax(20, QString::fromLocal8Bit(argv[1]).toInt());
    QTemporaryDir home;
    qputenv("QUILLMARCH_HOME", home.path().toUtf8());
    const QString folder = home.path() + QStringLiteral("/bench");
    if (!bench::userFolderFromTemplate(folder, QStringLiteral(QM_TEMPLATE_DB)))
        qFatal("no template database at %s", QM_TEMPLATE_DB);
    // Matches the name of the folder made above under the temporary home.
    loginInfo().userId = QStringLiteral("bench");
    loginInfo().debugMode = 1;
    fill(folder);

    QList<double> open, counted, next, previous, first, middle, last, gappedOpen, gappedCounted, gappedMiddle;
    // Rounds up to whole pages of ten: 100,000 clients give 10,000 pages, 25 would give 3.
    const int pages = (g_clients + 9) / 10;
    // Times an action together with one pass of the event loop after it, so work the action left
    // queued for the UI is part of the figure.
    auto step = [](QList<double>& times, const std::function<void()>& action) {
        QElapsedTimer timer;
        timer.start();
        action();
        QCoreApplication::processEvents();
        times.append(timer.nsecsElapsed() / 1e6);
    };
    // The count of a large group arrives from beside the UI.
    auto waitForCount = [](ClientBookPage& frame, QList<double>& times, QElapsedTimer& since) {
        // A row count below 0 means that the count is still to come. Events have to be processed
        // here for it to arrive; the short sleep keeps the loop from spinning.
        while (frame.pagingBar->rowCount() < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
        // Measured from the caller's timer, which started with the opening, so "count shown"
        // includes the time to the first page.
        times.append(since.nsecsElapsed() / 1e6);
    };
    auto firstId = [](ClientBookPage& frame) { return frame.clientRows->text(0, QStringLiteral("HEAD_SEQ_NO")); };

    // The gapped group's rows as offset paging reads them, the reference for its typed page.
    DbConnection referenceConnection(QStringLiteral("bench-reference"));
    // Stays open until main ends, but is used only before the runs start.
    QSqlDatabase reference = referenceConnection.db();
    if (!DatabaseOpener(reference).open(folder).isEmpty())
        qFatal("cannot open the bench database");
    QSqlQuery gappedRows;
    openSql(gappedRows, reference, QStringLiteral("SELECT COUNT(*) FROM VIEW_CLIENT_GROUP WHERE GROUP_ID='102'"));
    gappedRows.next();
    const qint64 gappedCount = gappedRows.value(0).toLongLong();
    const int gappedPages = int((gappedCount + 9) / 10);
    // Reads the id that must stand first on the middle page: with 70,000 rows there are 7,000
    // pages, the middle one is 3,500 and the offset 34,990. The gaps make this id impossible to
    // work out from the page number, as is done for the full group.
    openSql(gappedRows, reference,
        QStringLiteral("SELECT HEAD_SEQ_NO FROM VIEW_CLIENT_GROUP WHERE GROUP_ID='102' ORDER BY AUTO_ID LIMIT 1 OFFSET %1")
            .arg((gappedPages / 2 - 1) * 10));
    gappedRows.next();
    const QString gappedMiddleId = gappedRows.value(0).toString();
    // Assigning an empty query lets go of the last statement, so no read stays open on this
    // connection during the runs.
    gappedRows = QSqlQuery();

    // Each run builds a new page, so opening is measured anew and no step starts from the place
    // where the run before ended.
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        ClientBookPage frame;
        frame.resize(1000, 700);
        frame.show();
        QCoreApplication::processEvents();
        open.append(timer.nsecsElapsed() / 1e6);
        if (frame.clientRows->rowCount() != 10)
            qFatal("the list did not open on its first page");
        // Uses the timer started before the page was built. Waiting here also keeps the count from
        // running beside the steps timed below.
        waitForCount(frame, counted, timer);
        if (frame.pagingBar->pageCount() != pages)
            qFatal("the list counted %d pages", frame.pagingBar->pageCount());

        step(next, [&] { frame.pagingBar->nextPageLink->click(); });
        // Client 11 opens the second page. The checks after each step make a fast but wrong page
        // end the program, so it cannot pass as a good time.
        if (firstId(frame) != QString::number(100011))
            qFatal("the second page holds the wrong clients");
        // Goes on to page 3 untimed, so that the step back below lands on page 2 and is not the
        // same as a turn to the first page.
        frame.pagingBar->nextPageLink->click();
        QCoreApplication::processEvents();
        step(previous, [&] { frame.pagingBar->previousPageLink->click(); });
        if (firstId(frame) != QString::number(100011))
            qFatal("the previous page holds the wrong clients");
        // Starts from page 2, so it is a real turn; its median is the base of the ratios printed
        // at the end.
        step(first, [&] { frame.pagingBar->firstPageLink->click(); });
        if (firstId(frame) != QString::number(100001))
            qFatal("the first page holds the wrong clients");

        // Enters the number as a user does, with the Return key after it.
        step(middle, [&] {
            frame.pagingBar->pageNumberEdit->setValue(pages / 2);
            QTest::keyClick(frame.pagingBar->pageNumberEdit, Qt::Key_Return);
        });
        // Page p starts at client (p - 1) × 10 + 1: for page 5,000 that is client 49,991, id
        // 149991.
        if (firstId(frame) != QString::number(100000 + (pages / 2 - 1) * 10 + 1))
            qFatal("the middle page holds the wrong clients");

        step(last, [&] { frame.pagingBar->lastPageLink->click(); });
        // Checks the last row, not the first, since the last client is known however many rows the
        // page holds.
        if (frame.clientRows->text(frame.clientRows->rowCount() - 1, QStringLiteral("HEAD_SEQ_NO"))
            != QString::number(100000 + g_clients))
            qFatal("the last page holds the wrong clients");

        // The group is found by its name, which must match the one stored in fill().
        const QList<QListWidgetItem*> items = frame.groupList->findItems(QStringLiteral("间隔客户"), Qt::MatchExactly);
        if (items.isEmpty())
            qFatal("no gapped group in the side bar");
        // Restarted outside step(), which keeps a timer of its own, so the wait for the count
        // below is measured from the click's equivalent, the call to openGroup().
        timer.restart();
        step(gappedOpen, [&] { frame.openGroup(items.first()); });
        // Client 1 is not divisible by 4 and not marked, so it opens this group as well.
        if (frame.clientRows->rowCount() != 10 || firstId(frame) != QString::number(100001))
            qFatal("the gapped group did not open on its first page");
        waitForCount(frame, gappedCounted, timer);
        // Compares the page's count with the one read straight from the view before the runs.
        if (frame.pagingBar->rowCount() != gappedCount)
            qFatal("the gapped group counted %lld clients, not %lld", frame.pagingBar->rowCount(), gappedCount);
        step(gappedMiddle, [&] {
            frame.pagingBar->pageNumberEdit->setValue(gappedPages / 2);
            QTest::keyClick(frame.pagingBar->pageNumberEdit, Qt::Key_Return);
        });
        // The typed page must begin with the same client that the offset query found.
        if (firstId(frame) != gappedMiddleId)
            qFatal("the gapped middle page holds the wrong clients");
    }
    // The way pages were read before, for comparison: a count and an offset page per turn.
    QList<double> offsetFirst, offsetLast, sqlFirst, sqlLast;
    {
        DbConnection connection(QStringLiteral("bench-offset"));
        QSqlDatabase db = connection.db();
        if (!DatabaseOpener(db).open(folder).isEmpty())
            qFatal("cannot open the bench database");
        // Counts the group anew on each call and then reads one page by offset, the whole cost of
        // a page turn in that scheme, without any widgets.
        auto offsetPage = [&](int page) {
            QSqlQuery query;
            openSql(query, db, QStringLiteral("SELECT COUNT(*) FROM VIEW_CLIENT_GROUP WHERE GROUP_ID=?"), {QStringLiteral("100")});
            query.next();
            const PageSql sql = buildPageSql(QStringLiteral("VIEW_CLIENT_GROUP"), QStringLiteral("GROUP_ID"), QStringLiteral("100"),
                QStringLiteral("AUTO_ID"), page, 10);
            openSql(query, db, sql.sql, sql.values);
            int rows = 0;
            // Steps through to the end, so fetching the rows is timed along with finding them.
            while (query.next())
                ++rows;
            // Holds for the last page too, so the number of clients has to be a multiple of ten to
            // get past it.
            if (rows != 10)
                qFatal("offset page %d holds %d rows", page, rows);
        };
        // The same page through the statement builder, with the total passed in where offsetPage()
        // runs a count. No widgets take part, so the figure is that of the statement alone.
        auto keysetPage = [&](int page) {
            QSqlQuery query;
            const SqlStatement statement = groupPageStatement(QStringLiteral("100"), page, 10, g_clients, {});
            openSql(query, db, statement.sql, statement.values);
            int rows = 0;
            while (query.next())
                ++rows;
            if (rows != 10)
                qFatal("page %d holds %d rows", page, rows);
        };
        // The four variants take turns within a run, so a slow spell of the machine does not fall
        // on just one of them.
        for (int run = 0; run < kRuns; ++run) {
            step(offsetFirst, [&] { offsetPage(1); });
            step(offsetLast, [&] { offsetPage(pages); });
            step(sqlFirst, [&] { keysetPage(1); });
            step(sqlLast, [&] { keysetPage(pages); });
        }
    }
    // The median of the timed turns to the first page, so its own line prints a ratio of 1.00.
    const double base = median(first);
    std::printf("client list, %d clients in one group, page size 10, %d runs\n", g_clients, kRuns);
    print("first page (baseline)", first, base);
    print("open: first page shown", open, base);
    print("open: count shown", counted, base);
    print("next page", next, base);
    print("previous page", previous, base);
    // The text from qPrintable() lives until the end of the whole statement, long enough for
    // print(), which does not keep the pointer.
    print(qPrintable(QStringLiteral("typed page %1").arg(pages / 2)), middle, base);
    print(qPrintable(QStringLiteral("last page %1").arg(pages)), last, base);
    std::printf("gapped group, %lld clients\n", gappedCount);
    print("gapped: open", gappedOpen, base);
    print("gapped: count shown", gappedCounted, base);
    print(qPrintable(QStringLiteral("gapped: typed page %1").arg(gappedPages / 2)), gappedMiddle, base);
    // The offset readings are set against the same base, so the lines can be compared with the
    // page turns above, though these hold no UI work.
    print("before: count+page 1", offsetFirst, base);
    print("before: count+last", offsetLast, base);
    print("statement alone: first", sqlFirst, base);
    print("statement alone: last", sqlLast, base);
    return 0;
}
