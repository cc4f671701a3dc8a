// The account page with N expense records (first argument, 100,000 by default): opening the
// page, against reading the whole list into an item model as the page did before; then its csv
// and xlsx exports from the click to the end, each written beside the UI, with the longest pause
// of the UI thread while they run. Prints min/median/max of several runs and the ratio of the
// xlsx export to the csv export of the same records, measured in this run.
#include "AccountRecords.h"
#include "TemplateFolder.h"
#include "AccountsPage.h"

#include "db/LocalDatabase.h"
#include "db/LoginInfo.h"
#include "ui/MessageDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {
// Set from the first argument in main before fill() runs; the row checks and the phase runs count
// on the table holding exactly this many records.
int g_records = 100000;
// Each list of times gets one value a run, so the odd count lets median() pick a true middle: the
// third of five.
constexpr int kRuns = 5;

// Answers the page's messages without a window: "导出成功" is all it says here.
class Responder : public QObject {
    Q_OBJECT
public:
    // Emptied before each export, so that afterwards it holds that export's messages alone.
    QStringList messages;
    // Q_INVOKABLE enters it in the meta-object, where it can be called by name without the caller
    // knowing this class.
    Q_INVOKABLE int answer(QDialog*, QString message, int)
    {
        messages.append(message);
        return 6;
    }
};

void fill(const QString& folder)
{
    DbConnection connection(QStringLiteral("bench-fill"));
    QSqlDatabase db = connection.db();
    if (!DatabaseOpener(db).open(folder).isEmpty())
        qFatal("cannot open the bench database");
    // One transaction holds the whole fill; without it each insert would be a transaction of its
    // own.
    beginWrite(db);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO EXPEND_RECORD (ID, CREATE_TIME, EXPEND_TYPE, EXPEND_DETAIL, OUT_TRADE_NO, PRICE,"
                                  " COUNT_1, AMOUNT) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    const QDate first(2026, 11, 17);
    for (int i = 1; i <= g_records; ++i) {
        // Type, count and price follow from the number alone, so each start stores the same
        // records: record 1 gets type 1, count 2, price 0.30 and amount 0.60; record 3 gets type
        // 0, count 4, price 0.10 and amount 0.40.
        const int type = i % 3;
        const int count = 1 + i % 40;
        // Kept in whole cents so that price times count is exact; the division by 100 comes last.
        const qint64 priceCents = type == 0 ? 10 : type == 1 ? 30 : 5;
        // Values are bound by position, so the eight calls must keep the order of the column list
        // above; after exec() binding starts again at the first placeholder.
        insert.addBindValue(QString::number(i));
        // Spreads the records over 30 days and 60 minutes: record 61 falls on 2026-11-18 at
        // 10:01:00.
        insert.addBindValue(QString(first.addDays(i % 30).toString(QStringLiteral("yyyy-MM-dd"))
            + QStringLiteral(" 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'))));
        insert.addBindValue(QString::number(type));
        insert.addBindValue(QStringLiteral("群发任务第%1批，上海客户").arg(i));
        insert.addBindValue(QStringLiteral("Q2026%1").arg(i, 8, 10, QLatin1Char('0')));
        insert.addBindValue(double(priceCents) / 100);
        insert.addBindValue(count);
        insert.addBindValue(double(priceCents * count) / 100);
        if (!insert.exec())
            qFatal("insert failed");
    }
    // Releases the statement before the transaction it ran in is committed.
    insert.finish();
    commitWrite(db);
}

// Takes a copy, so sorting leaves the caller's run order alone, which printRatio() depends on. The
// list must not be empty; an even count gives the upper of the two middle values.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Needs at least one value, since the results of min_element and max_element are dereferenced
// unchecked.
void print(const char* what, const QList<double>& values)
{
    std::printf("%-34s min %8.1f  median %8.1f  max %8.1f ms\n", what, *std::min_element(values.begin(), values.end()),
        median(values), *std::max_element(values.begin(), values.end()));
}

// Divides run by run and then takes the spread of the quotients, which is not the quotient of the
// medians: 30 and 40 over 10 and 20 give 3 and 2. `bottom` needs a value for each one in `top`.
void printRatio(const char* what, QList<double> top, const QList<double>& bottom)
{
    QList<double> ratios;
    for (int i = 0; i < top.size(); ++i)
        ratios.append(top[i] / bottom[i]);
    std::printf("%-34s min %8.2f  median %8.2f  max %8.2f\n", what, *std::min_element(ratios.begin(), ratios.end()),
        median(ratios), *std::max_element(ratios.begin(), ratios.end()));
}

// The longest time the UI thread did not get round to a 5 ms timer while an export ran.
struct StallWatch {
    QTimer ticker;
    QElapsedTimer since;
    // In milliseconds. A pause enters it when the first tick after it is handled, and the timer's
    // own interval is part of each gap, so an idle thread shows about 5, not 0.
    double longest = 0;
    StallWatch()
    {
        ticker.setInterval(5);
        // The lambda holds `this`; the QTimer member keeps the struct from being copied, so the
        // pointer stays good as long as the connection does.
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            longest = qMax(longest, since.nsecsElapsed() / 1e6);
            since.restart();
        });
        // Started before the ticker, so the first gap counts from construction and takes in the
        // click that follows.
        since.start();
        ticker.start();
    }
};
} // namespace

int main(int argc, char** argv)
{
    // QApplication reads the platform when it is constructed, so this has to come first; a
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is no number converts to 0 and so becomes 10, which also keeps the lists non-empty
    // for lines.first() below.
    if (argc > 1)
        g_records = qMax(10, QString::fromLocal8Bit(argv[1]).toInt());
    QTemporaryDir home;
    qputenv("QUILLMARCH_HOME", home.path().toUtf8());
    const QString folder = home.path() + QStringLiteral("/bench");
    if (!bench::userFolderFromTemplate(folder, QStringLiteral(QM_TEMPLATE_DB)))
        qFatal("no template database at %s", QM_TEMPLATE_DB);
    // The xlsx writer is loaded from the program folder at the first xlsx export.
    if (!QFile::link(QStringLiteral(QM_XLSX_LIBRARY), home.path() + QStringLiteral("/QuillmarchXlsx.so")))
        qFatal("no xlsx writer at %s", QM_XLSX_LIBRARY);
    // The same name as the folder made above under the temporary home.
    loginInfo().userId = QStringLiteral("bench");
    fill(folder);
    Responder responder;
    // In place before the first export, whose message is checked below.
    setDialogResponder(&responder);

    // The lists run in step: entry i of each comes from run i, as printRatio() expects.
    QList<double> open, before, csv, xlsx, csvStall, xlsxStall;
    QList<qint64> csvBytes, xlsxBytes;
    for (int run = 0; run < kRuns; ++run) {
        {
            // Before: the whole list read into an item model on the UI thread.
            DbConnection connection(QStringLiteral("bench-before"));
            // Opened before the timer starts, so this figure holds the reading and the model but
            // not the opening of the database.
            QSqlDatabase db = connection.db();
            if (!DatabaseOpener(db).open(folder).isEmpty())
                qFatal("cannot open the bench database");
            QElapsedTimer timer;
            timer.start();
            const RecordView view = AccountRecords(db).view(RecordKind::Expense);
            QStandardItemModel model;
            for (const QStringList& cells : view.rows) {
                QList<QStandardItem*> items;
                for (const QString& cell : cells)
                    items.append(new QStandardItem(cell));
                // The model takes ownership of the items, so nothing here deletes them.
                model.appendRow(items);
            }
            // Taken while the model still exists; tearing it down at the end of the block is not
            // counted.
            before.append(timer.nsecsElapsed() / 1e6);
            if (model.rowCount() != g_records)
                qFatal("the list holds %d rows", model.rowCount());
        }

        // A new page each run; the time covers its construction, showing it and one pass of the
        // event loop.
        QElapsedTimer timer;
        timer.start();
        AccountsPage page;
        page.resize(1200, 700);
        page.show();
        QCoreApplication::processEvents();
        open.append(timer.nsecsElapsed() / 1e6);
        if (page.expense.rows->rowCount() != g_records)
            qFatal("the page shows %d rows", page.expense.rows->rowCount());

        for (ExportFormat format : {ExportFormat::Csv, ExportFormat::Xlsx}) {
            const QString path = home.filePath(QStringLiteral("records.") + exportExtension(format));
            // Removes the file of the run before, so the size read below belongs to this export.
            // In the first run there is nothing to remove and the result does not matter.
            QFile::remove(path);
            // Stands in for the save dialog. It picks the filter by the format's number, so the
            // filters must be listed in the order of ExportFormat. It refers to this iteration's
            // `path` and `format` and is replaced in the next.
            page.chooseSaveFile = [&](const QString&, const QStringList& filters, QString* filter) {
                *filter = filters.at(int(format));
                return path;
            };
            responder.messages.clear();
            // Attached before the click, so a signal sent during the click itself is recorded too.
            QSignalSpy finished(&page, &AccountsPage::exportFinished);
            StallWatch stalls;
            timer.restart();
            page.expense.exportButton->click();
            QEventLoop loop;
            QObject::connect(&page, &AccountsPage::exportFinished, &loop, &QEventLoop::quit);
            // If the export ended within click(), quit() has already been called on a loop that
            // was not running, and exec() would wait for a signal that is past.
            if (finished.isEmpty())
                loop.exec();
            const double took = timer.nsecsElapsed() / 1e6;
            // The signal's first value must be true and there must be exactly one message; a
            // second message fails the run as well.
            if (!finished.first().value(0).toBool() || responder.messages != QStringList {QStringLiteral("导出成功")})
                qFatal("the export failed: %s", qPrintable(responder.messages.join(u' ')));
            (format == ExportFormat::Csv ? csv : xlsx).append(took);
            (format == ExportFormat::Csv ? csvStall : xlsxStall).append(stalls.longest);
            (format == ExportFormat::Csv ? csvBytes : xlsxBytes).append(QFileInfo(path).size());
        }
    }
    // Where an export's time goes, on this thread: reading the lines, and each writer's own part.
    QList<double> readOnly, csvLines, csvFinish, xlsxLines, xlsxFinish;
    {
        DbConnection connection(QStringLiteral("bench-phases"));
        QSqlDatabase db = connection.db();
        if (!DatabaseOpener(db).open(folder).isEmpty())
            qFatal("cannot open the bench database");
        const AccountRecords records(db);
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer timer;
            timer.start();
            // The callback drops each line, which leaves the cost of reading alone.
            records.forEachLine(RecordKind::Expense, [](const RecordLine&) { return true; });
            readOnly.append(timer.nsecsElapsed() / 1e6);
            for (ExportFormat format : {ExportFormat::Csv, ExportFormat::Xlsx}) {
                // Read in full before the timer restarts, so the writer's time holds no database
                // work.
                const QList<RecordLine> lines = records.lines(RecordKind::Expense, 0, g_records);
                const auto writer = RecordWriter::create(format, home.filePath(QStringLiteral("phases.") + exportExtension(format)));
                QString error;
                timer.restart();
                // The head line is counted with the lines.
                writer->begin(AccountRecords::head(RecordKind::Expense), &error);
                for (const RecordLine& line : lines)
                    writer->addLine(line);
                (format == ExportFormat::Csv ? csvLines : xlsxLines).append(timer.nsecsElapsed() / 1e6);
                timer.restart();
                // commit() runs only if finish() succeeded; the time of both counts as closing the
                // file.
                if (!writer->finish(lines.first(), &error) || !writer->commit(&error))
                    qFatal("%s", qPrintable(error));
                (format == ExportFormat::Csv ? csvFinish : xlsxFinish).append(timer.nsecsElapsed() / 1e6);
            }
        }
    }
    std::printf("account page, %d expense records, %d runs\n", g_records, kRuns);
    print("before: whole list into a model", before);
    print("open the page", open);
    // Below 1 the page opens faster than the old way of reading the list.
    printRatio("open ÷ before", open, before);
    print("csv export, click to end", csv);
    print("xlsx export, click to end", xlsx);
    printRatio("xlsx ÷ csv", xlsx, csv);
    print("longest UI pause, csv export", csvStall);
    print("longest UI pause, xlsx export", xlsxStall);
    print("phase: reading the lines", readOnly);
    print("phase: csv lines written", csvLines);
    print("phase: csv file closed", csvFinish);
    print("phase: xlsx lines written", xlsxLines);
    print("phase: xlsx file closed (zip)", xlsxFinish);
    // The first run's sizes stand for the others, since each run exports the same records.
    std::printf("files: csv %lld bytes, xlsx %lld bytes\n", csvBytes.first(), xlsxBytes.first());
    return 0;
}

#include "BenchAccounts.moc"
