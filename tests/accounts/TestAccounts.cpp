// Account records against the reference service: date-range downloads that page and skip
// rows already held, totals that follow the account's charges, exports and the printed report.
#include "AccountRecords.h"
#include "AccountsPage.h"
#include "RecordExport.h"
#include "ScriptedDialogs.h"
#include "ServiceProcess.h"
#include "TestHome.h"
#include "LoginData.h"
#include "ShellDatabase.h"
#include "db/LocalDatabase.h"
#include "protocol/LoginExchange.h"
#include "sync/DateRangeDownload.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QStackedWidget>
#include <QTreeWidget>

// One service process, started in initTestCase, serves the whole class, while home and dialogs are
// made anew for each test. Rows that a test seeds on the service therefore outlast it, and a test
// added later that counts recharges has to allow for them. record holds the last login's answer,
// whose amount is the balance that the downloaded rows are checked against.
class TestAccounts : public QObject {
    Q_OBJECT
private:
    ServiceProcess service;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<ScriptedDialogs> dialogs;
    LoginInfo record;

    // The rows of a file as the client import's reader sees them (in a process of its own).
    static QList<QStringList> readBack(const QString& path)
    {
        // A file that cannot be read comes back as one row that starts with <unreadable> and
        // carries the reader's error text, so the comparison in the calling test fails with the
        // cause in view.
        QProcess dump;
        dump.start(QStringLiteral(QM_SHEET_DUMP), {path});
        if (!dump.waitForFinished(60000) || dump.exitCode() != 0)
            return {{QStringLiteral("<unreadable>"), QString::fromUtf8(dump.readAllStandardError())}};
        QList<QStringList> rows;
        // Empty lines are dropped, among them the piece after the final line break, so a wholly
        // empty row would be missing from the count. Cells are split at tabs; a tab inside a cell
        // would shift the cells after it.
        for (const QString& line : QString::fromUtf8(dump.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            rows.append(line.split(u'\t'));
        return rows;
    }

    QString value(const QString& sql)
    {
        QSqlQuery query;
        openSql(query, shellDb(), sql);
        return query.next() ? query.value(0).toString() : QStringLiteral("<none>");
    }

    // Does the steps of a login without its window: the exchange, the shared record, then the
    // user's database. A failed QVERIFY returns from this helper alone; the calling test is marked
    // as failed but goes on with its next line.
    void login()
    {
        const LoginResult result = loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false);
        QVERIFY2(result.ok, qPrintable(result.message));
        loginInfo() = record;
        QVERIFY(ensureUserDatabase(QStringLiteral("demo")));
    }

private slots:
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.output())); }
    void init()
    {
        home = std::make_unique<TestHome>();
        dialogs = std::make_unique<ScriptedDialogs>();
    }
    void cleanup()
    {
        // The database file lies in the home folder, so its connection is closed before home is
        // destroyed.
        closeShellDb();
        dialogs.reset();
        home.reset();
    }

    // Each row begins on 1 July 2010. The limit applies to the difference between the dates, not
    // to the number of dates covered: 31 July is 30 days later and passes, 1 August is 31 days
    // later and fails.
    void rangeLimits_data()
    {
        QTest::addColumn<QDate>("end");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("30 days") << QDate(2010, 7, 31) << 30 << true;
        QTest::newRow("31 days") << QDate(2010, 8, 1) << 30 << false;
        // Reversed dates are accepted here; this function judges the length of a range and leaves
        // their order to others.
        QTest::newRow("end before begin") << QDate(2010, 6, 1) << 30 << true;
        QTest::newRow("7 days") << QDate(2010, 7, 8) << 7 << true;
        QTest::newRow("8 days") << QDate(2010, 7, 9) << 7 << false;
    }
    void rangeLimits()
    {
        QFETCH(QDate, end);
        QFETCH(int, days);
        QFETCH(bool, allowed);
        QCOMPARE(rangeWithinDays(QDate(2010, 7, 1), end, days), allowed);
    }

    // The name is kept as typed if it already ends in the chosen format's extension, with its dot
    // and in either case. Otherwise the extension is added behind whatever is there, so list.xls
    // exported as .xlsx becomes list.xls.xlsx.
    void exportFileNames_data()
    {
        QTest::addColumn<QString>("name");
        // The format travels as an int, so ExportFormat needs no metatype declaration for the data
        // table.
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("written");
        QTest::newRow("appended") << "list" << int(ExportFormat::Csv) << "list.csv";
        QTest::newRow("upper case kept") << "list.CSV" << int(ExportFormat::Csv) << "list.CSV";
        QTest::newRow("other extension") << "list.xls" << int(ExportFormat::Xlsx) << "list.xls.xlsx";
        QTest::newRow("letters without dot") << "listtxt" << int(ExportFormat::Txt) << "listtxt.txt";
    }
    void exportFileNames()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(QString, written);
        QCOMPARE(exportFileName(name, ExportFormat(format)), written);
    }

    // An expense detail a spreadsheet would run as a formula is written as plain text; amounts,
    // negative ones included, stay numbers.
    void csvCellsThatWouldBeFormulasAreInert()
    {
        RecordView view;
        view.title = QStringLiteral("消费记录");
        view.headers = {QStringLiteral("明细"), QStringLiteral("金额")};
        view.kinds = {ColumnKind::Text, ColumnKind::Money};
        // Five details begin with =, +, -, @ or a tab and must gain an apostrophe. The last two,
        // plain text and an equals sign in mid-text, must come out unchanged. The amount -12.50
        // begins with a minus as well, but its column is Money, so it stays bare.
        const QStringList details = {QStringLiteral("=HYPERLINK(\"http://x.example\",\"点此\")"), QStringLiteral("+1+2"),
            QStringLiteral("-2+3"), QStringLiteral("@SUM(A1:A2)"), QStringLiteral("\t=1"), QStringLiteral("短信群发"),
            QStringLiteral("a=b")};
        for (const QString& detail : details)
            view.rows.append({detail, QStringLiteral("-12.50")});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("records.csv"));
        QString error;
        QVERIFY2(exportRecords(view, path, ExportFormat::Csv, &error), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // mid(3) drops the three bytes of the UTF-8 byte order mark, which would otherwise stick
        // to the first heading.
        const QStringList lines = QString::fromUtf8(file.readAll().mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The view has no totals, so no closing line is expected: seven details and the headings
        // make eight lines.
        QCOMPARE(lines.size(), details.size() + 1);
        // The first cell holds a comma and quotes, so it is quoted as well: the apostrophe goes
        // inside the outer quotes and each inner quote is doubled.
        const QStringList expected = {QStringLiteral("\"'=HYPERLINK(\"\"http://x.example\"\",\"\"点此\"\")\",-12.50"),
            QStringLiteral("'+1+2,-12.50"), QStringLiteral("'-2+3,-12.50"), QStringLiteral("'@SUM(A1:A2),-12.50"),
            QStringLiteral("'\t=1,-12.50"), QStringLiteral("短信群发,-12.50"), QStringLiteral("a=b,-12.50")};
        QCOMPARE(lines.mid(1), expected);
    }

    // The value axis reaches at least the highest stack in round steps, each label told apart.
    void chartTicks_data()
    {
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("top");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("decimals");
        // The count includes the tick at zero, so the step is top / (count - 1). 3.05 needs a top
        // of 4 with 5 ticks, a step of 1 and no decimals; 0.9 gets 1.0 / 5 = 0.2 and 12.5 gets
        // 12.5 / 5 = 2.5, which both need one decimal.
        QTest::newRow("3.05 is not cut at 3") << 3.05 << 4.0 << 5 << 0;
        QTest::newRow("exactly 3") << 3.0 << 3.0 << 4 << 0;
        QTest::newRow("under one") << 0.9 << 1.0 << 6 << 1;
        QTest::newRow("2.5 steps") << 12.5 << 12.5 << 6 << 1;
        QTest::newRow("hundreds") << 396.85 << 400.0 << 5 << 0;
        // With nothing spent the axis still runs from 0 to 1, so it keeps a length to draw on.
        QTest::newRow("nothing spent") << 0.0 << 1.0 << 2 << 0;
    }
    void chartTicks()
    {
        QFETCH(double, maximum);
        QFETCH(double, top);
        QFETCH(int, count);
        QFETCH(int, decimals);
        const AccountsPage::AxisTicks ticks = AccountsPage::niceTicks(maximum);
        QCOMPARE(ticks.top, top);
        QCOMPARE(ticks.count, count);
        QCOMPARE(ticks.decimals, decimals);
        // Checked apart from the table, so a row added with too low an expected top fails as well.
        QVERIFY(ticks.top >= maximum);
    }

    void requestFilterAndPage()
    {
        // The requests are built but not sent, so a made-up session is enough and no login is
        // needed. login() overwrites these values in the tests that need real ones.
        loginInfo().userId = QStringLiteral("demo");
        loginInfo().sessionId = QStringLiteral("s");
        const auto request = [](const QString& filter, int page) {
            XmlMessage xml;
            buildDateRangeRequest(xml, expenseRecordKind(), filter, QDate(2026, 1, 2), QDate(2026, 1, 31), page);
            return xml.text();
        };
        // Choice 0 means no filter and leaves the element out altogether, while choice 3 is sent
        // as type 2: the position in the list is not the value on the wire.
        QVERIFY(!request(AccountRecords::filterValue(0), 0).contains(QStringLiteral("EXPEND_TYPE")));
        QVERIFY(request(AccountRecords::filterValue(3), 0).contains(QStringLiteral("<EXPEND_TYPE>2</EXPEND_TYPE>")));
        // Page 0 sends no PAGE_COUNT; a later page names its number.
        QVERIFY(!request(QString(), 0).contains(QStringLiteral("PAGE_COUNT")));
        QVERIFY(request(QString(), 2).contains(QStringLiteral("<PAGE_COUNT>2</PAGE_COUNT>")));
        QVERIFY(request(QString(), 0).contains(QStringLiteral("<END_TIME>2026-01-31</END_TIME>")));
        // The same builder serves the recharge records, with the page number in the same element.
        XmlMessage recharge;
        buildDateRangeRequest(recharge, rechargeRecordKind(), QString(), QDate(2026, 1, 2), QDate(2026, 1, 31), 3);
        QVERIFY(recharge.text().contains(QStringLiteral("<PAGE_COUNT>3</PAGE_COUNT>")));
    }

    void rowsAlreadyHeldAreNotInsertedTwice()
    {
        // A local user database is enough here, since the reply is written by hand and no exchange
        // takes place.
        home->createUserDatabase(QStringLiteral("demo"));
        QCOMPARE(openShellDb(home->path() + QStringLiteral("demo")), QString());
        // Row 7 is held beforehand with 1.5. The reply offers it again with 99, which must not
        // replace the stored amount.
        QCOMPARE(execSqlBatch(shellDb(), {{QStringLiteral("INSERT INTO EXPEND_RECORD (ID, AMOUNT) VALUES ('7', 1.5)"), {}}}), QString());
        XmlMessage reply;
        reply.parse(QStringLiteral("<QUILLMARCH><BODY>"
                                   "<EXPEND_RECORD><ID>7</ID><AMOUNT>99</AMOUNT></EXPEND_RECORD>"
                                   "<EXPEND_RECORD><ID>8</ID><COUNT>12</COUNT><BBIT>1</BBIT><NOT_A_COLUMN>x</NOT_A_COLUMN>"
                                   "<AMOUNT>0.6</AMOUNT><EXPEND_DETAIL>a'b\"c</EXPEND_DETAIL></EXPEND_RECORD>"
                                   "<EXPEND_RECORD><ID>8</ID><AMOUNT>5</AMOUNT></EXPEND_RECORD>"
                                   "<EXPEND_RECORD><AMOUNT>5</AMOUNT></EXPEND_RECORD>"
                                   "</BODY></QUILLMARCH>"));
        // Of the four rows in the reply, 7 is already held, the first 8 is new, the second 8
        // repeats one just stored, and the last has no ID. That makes one inserted and three
        // skipped. BBIT and NOT_A_COLUMN are passed over without costing the row.
        int inserted = 0, skipped = 0;
        storeDateRangeRows(shellDb(), expenseRecordKind(), reply.root().child("BODY"), &inserted, &skipped);
        QCOMPARE(inserted, 1);
        QCOMPARE(skipped, 3);
        // Puts the whole table into one string of ID:AMOUNT:COUNT_1, where - marks a NULL. The
        // reply's COUNT element lands in the column COUNT_1, and row 8 keeps the 0.6 of its first
        // appearance, not the 5 of its second.
        QCOMPARE(value(QStringLiteral("SELECT group_concat(ID || ':' || AMOUNT || ':' || IFNULL(COUNT_1, '-'), ',') FROM "
                                      "(SELECT * FROM EXPEND_RECORD ORDER BY ID)")),
            QStringLiteral("7:1.5:-,8:0.6:12"));
        // Both kinds of quotes must reach the column unchanged, which fails if a value is pasted
        // into the SQL text as it is.
        QCOMPARE(value(QStringLiteral("SELECT EXPEND_DETAIL FROM EXPEND_RECORD WHERE ID = '8'")), QStringLiteral("a'b\"c"));
    }

    // Over the whole history, 30 days at a time, what was recharged minus what was charged is
    // the balance the login reports; a month of expenses comes in several pages.
    void recordsFollowTheBalance()
    {
        login();
        AccountRecords records(shellDb());
        Money charged, recharged;
        int expenseRows = 0;
        QDate end = QDate::currentDate();
        // Six windows of 30 days, both end dates counted, cover 180 days. Begin is 29 days before
        // the end, and the next window ends the day before that begin, so no day is left out or
        // charged twice.
        for (int window = 0; window < 6; ++window) {
            const QDate begin = end.addDays(-29);
            const DateRangeResult expenses = records.query(RecordKind::Expense, QString(), begin, end, true);
            QVERIFY2(expenses.ok, qPrintable(expenses.message));
            if (window == 0)
                QVERIFY2(expenses.parts >= 2, "a month of charges fills more than one part");
            // The local count equals the rows just inserted only if the table holds this window
            // alone. That is also why the totals of the windows can be added up.
            QCOMPARE(expenses.inserted, records.total(RecordKind::Expense).count);
            charged += records.total(RecordKind::Expense).amount;
            expenseRows += expenses.inserted;
            QVERIFY(records.query(RecordKind::Recharge, QString(), begin, end, true).ok);
            recharged += records.total(RecordKind::Recharge).amount;
            end = begin.addDays(-1);
        }
        // Guards the balance check below, which would prove little on a history with hardly any
        // rows.
        QVERIFY(expenseRows > 100);
        // Both sides go through toDisplayText, so they have to agree as the user would see them.
        QCOMPARE((recharged - charged).toDisplayText(), record.amount.toDisplayText());

        // A filter narrows the rows to one channel; "全部" (no filter) holds them all.
        const QDate begin = QDate::currentDate().addDays(-29);
        // Choice 3 is type 2, as in requestFilterAndPage. If another type slipped in, the distinct
        // list would read something like 2,3 and fail.
        QVERIFY(records.query(RecordKind::Expense, AccountRecords::filterValue(3), begin, QDate::currentDate(), true).ok);
        QCOMPARE(value(QStringLiteral("SELECT group_concat(DISTINCT EXPEND_TYPE) FROM EXPEND_RECORD")), QStringLiteral("2"));
    }

    // One walk through the page: empty export, query, column layout, .xlsx, cancel, csv, PDF,
    // preview and the recharge link. The steps build on each other; rows, sheet and rowSum from
    // the earlier ones are compared with the later files, so their order matters.
    void pageQueriesExportsAndPrints()
    {
        login();
        AccountsPage page;
        page.resize(1200, 700);
        QCOMPARE(page.expense.rows->rowCount(), 0);
        // An empty list exports nothing and asks for no file.
        int asked = 0;
        QTemporaryDir out;
        QString answerFilter;
        QString answerName;
        QString suggested;
        // Answers in place of the file dialog, and notes the suggested name and the number of
        // calls. It captures by reference, so setting answerName or answerFilter later changes the
        // next answer. An empty answerFilter leaves the caller's filter as it was.
        page.chooseSaveFile = [&](const QString& name, const QStringList& filters, QString* filter) {
            suggested = name;
            ++asked;
            if (!answerFilter.isEmpty())
                *filter = answerFilter;
            Q_UNUSED(filters);
            return answerName;
        };
        page.expense.exportButton->click();
        QCOMPARE(asked, 0);

        page.expense.beginDate->setDate(QDate::currentDate().addDays(-30));
        page.expense.endDate->setDate(QDate::currentDate());
        page.expense.queryButton->click();
        const int rows = page.expense.rows->rowCount();
        QVERIFY(rows > 20);
        QVERIFY(page.expense.totalLabel->text().startsWith(QStringLiteral("合计消费：%1 笔   共 ").arg(rows)));
        QVERIFY(!page.spendingChart->chart()->series().isEmpty());
        // 金额, the last column, shows whole: 名称 gives way to it.
        page.show();
        // Column widths are settled by the layout, so the page is shown and its events are run
        // before anything is measured.
        QCoreApplication::processEvents();
        const QHeaderView* header = page.expense.grid->horizontalHeader();
        const int amount = header->count() - 1;
        // Starts with the heading and grows to the widest amount in the list. The column must be
        // wider than that, and its right edge must lie within the viewport, so that no amount is
        // cut off or needs scrolling.
        int widest = header->fontMetrics().horizontalAdvance(QStringLiteral("金额"));
        for (int row = 0; row < page.expense.rows->rowCount(); ++row)
            widest = qMax(widest, page.expense.grid->fontMetrics().horizontalAdvance(page.expense.rows->text(row, amount)));
        QVERIFY2(header->sectionSize(amount) > widest, qPrintable(QStringLiteral("%1 <= %2").arg(header->sectionSize(amount)).arg(widest)));
        QVERIFY2(header->sectionViewportPosition(amount) + header->sectionSize(amount) <= page.expense.grid->viewport()->width(),
            qPrintable(QStringLiteral("%1+%2 > %3").arg(header->sectionViewportPosition(amount)).arg(header->sectionSize(amount))
                           .arg(page.expense.grid->viewport()->width())));

        // .xlsx, read back by the import's reader.
        answerFilter = exportFilters()[int(ExportFormat::Xlsx)];
        // The name has no extension here; the export adds it, and the file is looked for as
        // records.xlsx below.
        answerName = out.filePath(QStringLiteral("records"));
        dialogs->clear();
        dialogs->expect(6);
        // Set up before the click so that the signal cannot be missed: the export goes on after
        // click() returns, and its result arrives later through exportFinished.
        QSignalSpy finished(&page, &AccountsPage::exportFinished);
        page.expense.exportButton->click();
        QVERIFY(page.isExporting());
        QVERIFY(finished.wait(60000));
        // takeFirst also empties the spy, so the next value read belongs to the next export.
        QCOMPARE(finished.takeFirst().value(0).toBool(), true);
        QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("导出成功")});
        QCOMPARE(suggested, QStringLiteral("消费记录_%1_%2").arg(QDate::currentDate().addDays(-30).toString(QStringLiteral("yyyyMMdd")),
                                QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
        // The .part file is the temporary of a running export; after a success just the final name
        // may remain.
        QVERIFY(!QFile::exists(answerName + QStringLiteral(".xlsx.part")));
        const QList<QStringList> sheet = readBack(answerName + QStringLiteral(".xlsx"));
        // The headings and the total row come on top of the data rows.
        QCOMPARE(sheet.size(), rows + 2);
        QCOMPARE(sheet.first().value(1), QStringLiteral("类别"));
        QCOMPARE(sheet.last().first(), QStringLiteral("合计"));
        const RecordView view = AccountRecords(shellDb()).view(RecordKind::Expense);
        // Column 6 is the amount. The sheet's text is parsed and formatted again before the
        // comparison, so the same sum in another spelling does not count as a difference.
        QCOMPARE(Money::parseOr(sheet.last().value(6)).toDisplayText(), view.totals.value(6));
        // The total row agrees with the rows it closes, added up here, not with the view alone.
        Money rowSum;
        // Skips the headings at 0 and the total at the end: a sheet of 27 rows is added up from 1
        // to 25.
        for (qsizetype i = 1; i + 1 < sheet.size(); ++i) {
            // parse rather than parseOr: a cell that holds no amount stops the test with its row
            // as the message, instead of entering the sum as a fallback value.
            const std::optional<Money> amount = Money::parse(sheet[i].value(6));
            QVERIFY2(amount.has_value(), qPrintable(sheet[i].join(u'|')));
            rowSum += *amount;
        }
        QCOMPARE(Money::parseOr(sheet.last().value(6)).toDisplayText(), rowSum.toDisplayText());
        // sheet[1] is the first data row and lines up with row 0 of the view and of the page's
        // list.
        QCOMPARE(sheet[1].value(2), view.rows.first().value(2));
        // Quantities are whole numbers, in the sheet as on the page.
        for (qsizetype i = 1; i < sheet.size(); ++i)
            QVERIFY2(!sheet[i].value(5).contains(u'.'), qPrintable(sheet[i].join(u'|')));
        QCOMPARE(sheet[1].value(5), page.expense.rows->text(0, 5));

        // A cancelled export leaves neither the file nor its temporary.
        answerName = out.filePath(QStringLiteral("cancelled"));
        dialogs->clear();
        page.expense.exportButton->click();
        // The export is still under way after the click, so it can be called off here. The end is
        // reported by the same signal, this time with false.
        page.cancelExport();
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.takeFirst().value(0).toBool(), false);
        // A cancelled export ends without a message, neither of success nor of an error.
        QVERIFY(dialogs->messages().isEmpty());
        QVERIFY(!QFile::exists(answerName + QStringLiteral(".xlsx")));
        QVERIFY(!QFile::exists(answerName + QStringLiteral(".xlsx.part")));

        // csv: UTF-8 with BOM, read back the same.
        answerFilter = exportFilters()[int(ExportFormat::Csv)];
        // The upper-case extension is kept, as in exportFileNames, so the file is found under
        // answerName itself.
        answerName = out.filePath(QStringLiteral("records.CSV"));
        dialogs->clear();
        dialogs->expect(6);
        page.expense.exportButton->click();
        QVERIFY(finished.wait(60000));
        QFile csv(answerName);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QList<QStringList> back = readBack(answerName);
        QCOMPARE(back.size(), rows + 2);
        // The first four cells must match the .xlsx text for text; the amounts are compared
        // through the total below.
        QCOMPARE(back[1].mid(0, 4), sheet[1].mid(0, 4));
        // In the csv the total row equals the view's cell for cell, whereas the sheet's amount had
        // to be parsed first.
        QCOMPARE(back.last(), view.totals);
        QCOMPARE(Money::parseOr(back.last().value(6)).toDisplayText(), rowSum.toDisplayText());

        // The report goes to a PDF with its pages numbered.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString pdf = out.filePath(QStringLiteral("records.pdf"));
        printer.setOutputFileName(pdf);
        const QSize chartSize = page.spendingChart->size();
        QVERIFY(page.renderReport(RecordKind::Expense, &printer));
        // The chart on the page keeps its size.
        QCOMPARE(page.spendingChart->size(), chartSize);
        QFile pdfFile(pdf);
        QVERIFY(pdfFile.open(QIODevice::ReadOnly));
        // A PDF file opens with these four characters, so this shows that a document of that
        // format was written; what is on its pages is not looked at.
        QVERIFY(pdfFile.readAll().startsWith("%PDF"));
        QVERIFY(page.conditionText(RecordKind::Expense).startsWith(QStringLiteral("消费类别：全部  日期范围：")));

        // The preview fills most of the screen and shows whole page widths.
        {
            // Declared before the preview, so that it is destroyed after the dialog that draws on
            // it.
            QPrinter previewed(QPrinter::HighResolution);
            const std::unique_ptr<QPrintPreviewDialog> preview = page.makePreview(RecordKind::Expense, &previewed);
            const QRect screen = page.screen()->availableGeometry();
            // The width must reach 80 percent of the screen, but no more than 1000 is asked for: a
            // screen 1920 wide needs 1000 instead of 1536, one 1000 wide needs 800. The height
            // must reach 80 percent in any case.
            QVERIFY2(preview->width() >= qMin(screen.width() * 8 / 10, 1000) && preview->height() >= screen.height() * 8 / 10,
                qPrintable(QStringLiteral("%1x%2").arg(preview->width()).arg(preview->height())));
            auto* pages = preview->findChild<QPrintPreviewWidget*>();
            QVERIFY(pages);
            // The zoom follows from the width of the preview, so the dialog is shown and laid out
            // before the factor is read.
            preview->show();
            QCoreApplication::processEvents();
            QCOMPARE(pages->zoomMode(), QPrintPreviewWidget::FitToWidth);
            QVERIFY2(pages->zoomFactor() > 0.5, qPrintable(QString::number(pages->zoomFactor())));
            preview->close();
        }

        // The recharge page and its link.
        QUrl opened;
        // Catches the address instead of handing it to a browser, so that its path and query can
        // be checked.
        page.openUrl = [&opened](const QUrl& url) { opened = url; };
        page.openRechargePage();
        QCOMPARE(opened.path(), QStringLiteral("/QuillmarchApp/common/common_recharge.jsp"));
        QCOMPARE(opened.query(), QStringLiteral("userId=demo"));
        QCOMPARE(dialogs->unexpected(), 0);
    }

    void rangeChoices_data()
    {
        QTest::addColumn<int>("range");
        QTest::addColumn<QDate>("begin");
        QTest::addColumn<QDate>("end");
        // A fixed date at the end of a long month, so that the steps by months differ from steps
        // by 30 days. Both ends count: seven days are 25 to 31 March. Three months back is 31
        // December, plus one day gives 1 January; a year back is 31 March 2025, plus one day gives
        // 1 April.
        const QDate today(2026, 3, 31);
        QTest::newRow("today") << int(AccountRecords::Today) << today << today;
        QTest::newRow("7 days") << int(AccountRecords::LastWeek) << QDate(2026, 3, 25) << today;
        QTest::newRow("30 days") << int(AccountRecords::LastMonth) << QDate(2026, 3, 2) << today;
        QTest::newRow("three months") << int(AccountRecords::LastQuarter) << QDate(2026, 1, 1) << today;
        QTest::newRow("a year") << int(AccountRecords::LastYear) << QDate(2025, 4, 1) << today;
        // This range ends before today and fits none of the named ones, so it has to be read back
        // as custom.
        QTest::newRow("custom") << int(AccountRecords::CustomRange) << QDate(2026, 1, 5) << QDate(2026, 2, 5);
    }
    // Each range's days, and the days read back as that range.
    void rangeChoices()
    {
        QFETCH(int, range);
        QFETCH(QDate, begin);
        QFETCH(QDate, end);
        const QDate today(2026, 3, 31);
        // A custom range has no days of its own to compute, so for that row just the way back from
        // the dates is tested.
        if (range != AccountRecords::CustomRange)
            QCOMPARE(AccountRecords::rangeDays(AccountRecords::Range(range), today), std::pair(begin, end));
        QCOMPARE(int(AccountRecords::rangeOf(begin, end, today)), range);
        // Every record: from before any record to past today.
        const auto all = AccountRecords::rangeDays(AccountRecords::AllRecords, today);
        QVERIFY(all.first < QDate(2000, 1, 1) && all.second > today);
    }

    // Ranges past 30 days and 全部 bring the older records, page after page; a year leaves out
    // what is older, 全部 does not. Rows are seeded on the service by their dates.
    void longerRangesShowOlderRecords()
    {
        login();
        AccountsPage page;
        const QDate today = QDate::currentDate();
        // CREATE_TIME begins with the date as yyyy-MM-dd, where the smallest text is also the
        // earliest day. An empty table gives an invalid date.
        const auto oldest = [this](const QString& table) {
            return QDate::fromString(value(QStringLiteral("SELECT MIN(SUBSTR(CREATE_TIME, 1, 10)) FROM ") + table), Qt::ISODate);
        };
        // At first the last 30 days, the box ticked and free to untick.
        QCOMPARE(page.expense.rangeCombo->currentText(), QStringLiteral("近30天"));
        // Today counts as one of the 30 days, hence 29 back.
        QCOMPARE(page.expense.beginDate->date(), today.addDays(-29));
        QVERIFY(page.expense.rangeCheck->isChecked() && page.expense.rangeCheck->isEnabled());

        page.expense.queryButton->click();
        const int monthRows = page.expense.rows->rowCount();
        QVERIFY(monthRows > 0);
        QVERIFY(oldest(QStringLiteral("EXPEND_RECORD")) >= today.addDays(-29));

        page.expense.rangeCombo->setCurrentText(QStringLiteral("近三个月"));
        // Three calendar months back and one day on, the rule that rangeChoices checks with fixed
        // dates. Choosing an entry must move the date fields along with it.
        QCOMPARE(page.expense.beginDate->date(), today.addMonths(-3).addDays(1));
        page.expense.queryButton->click();
        QVERIFY(page.expense.rows->rowCount() > monthRows + 20);
        // A record older than 60 days shows that the answer reaches into the third month and did
        // not stop after the second.
        QVERIFY(oldest(QStringLiteral("EXPEND_RECORD")) < today.addDays(-60));
        QVERIFY(page.expense.totalLabel->text().startsWith(QStringLiteral("合计消费：%1 笔").arg(page.expense.rows->rowCount())));

        // 全部 unticks the box; every record comes, and recharged minus charged is the balance.
        page.expense.rangeCombo->setCurrentText(QStringLiteral("全部"));
        QVERIFY(!page.expense.rangeCheck->isChecked());
        QVERIFY(!page.expense.beginDate->isEnabled());
        page.expense.queryButton->click();
        // The account's one charge of type 3 must be among the rows when no date limits the query.
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM EXPEND_RECORD WHERE EXPEND_TYPE = '3'")), QStringLiteral("1"));
        QCOMPARE(page.conditionText(RecordKind::Expense), QStringLiteral("消费类别：全部"));
        QCOMPARE(page.suggestedFileName(RecordKind::Expense), QStringLiteral("消费记录_全部"));
        page.showPage(AccountsPage::RechargePage);
        // The other direction: unticking the box must move the list to 全部, just as choosing 全部
        // unticked the box above.
        page.recharge.rangeCheck->setChecked(false);
        QCOMPARE(page.recharge.rangeCombo->currentText(), QStringLiteral("全部"));
        page.recharge.queryButton->click();
        QCOMPARE(page.recharge.rows->rowCount(), 2);
        AccountRecords records(shellDb());
        // This holds only while both tables contain the full history, which is why both lists were
        // queried with 全部 first.
        QCOMPARE((records.total(RecordKind::Recharge).amount - records.total(RecordKind::Expense).amount).toDisplayText(),
            record.amount.toDisplayText());
        // Ticked again, the box shows the days' range; dates set by hand read 自定义.
        page.recharge.rangeCheck->setChecked(true);
        QCOMPARE(page.recharge.rangeCombo->currentText(), QStringLiteral("近30天"));
        // 40 days back to today matches no named range, so the list has to change to 自定义 by
        // itself.
        page.recharge.beginDate->setDate(today.addDays(-40));
        QCOMPARE(page.recharge.rangeCombo->currentText(), QStringLiteral("自定义"));

        // 25 recharges of 200 to 224 days ago and one of two years ago, as the service stores them.
        QVERIFY(!serviceValue(service.dataDir(), QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 24) "
            "INSERT INTO SRV_RECHARGE_RECORD (USER_ID, CREATE_TIME, RECHARGE_MODE, OUT_TRADE_NO, AMOUNT_UNITS, BALANCE_UNITS,"
            " LAST_UPDATE_TIME) SELECT 'demo', date('now', 'localtime', '-' || (200 + i) || ' days') || ' 10:00:00', '3',"
            " 'OLD' || i, 10000, 10000, '2026-01-01 00:00:00' FROM n "
            "UNION ALL SELECT 'demo', date('now', 'localtime', '-730 days') || ' 10:00:00', '3', 'OLDEST', 10000, 10000,"
            " '2026-01-01 00:00:00' RETURNING 1")).isNull());
        page.recharge.rangeCombo->setCurrentText(QStringLiteral("近一年"));
        QCOMPARE(page.recharge.beginDate->date(), today.addYears(-1).addDays(1));
        page.recharge.queryButton->click();
        // The two recharges from before and the 25 seeded ones, which are at most 224 days old,
        // make 27. The one from 730 days ago lies outside the year and first appears under 全部, as
        // the 28th.
        QCOMPARE(page.recharge.rows->rowCount(), 27);
        QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM RECHARGE_RECORD WHERE OUT_TRADE_NO = 'OLDEST'")), QStringLiteral("0"));
        // In pages of bounded size: 27 rows take two.
        const DateRangeResult year = records.query(RecordKind::Recharge, QString(), page.recharge.beginDate->date(), today, true);
        QVERIFY2(year.ok, qPrintable(year.message));
        // The page's query has just stored these same rows, and rows already held are skipped on
        // storing. 27 inserted rows therefore mean that this query started from an emptied table.
        QCOMPARE(year.inserted, 27);
        QVERIFY(year.parts >= 2);
        page.recharge.rangeCombo->setCurrentText(QStringLiteral("全部"));
        page.recharge.queryButton->click();
        QCOMPARE(page.recharge.rows->rowCount(), 28);
        QCOMPARE(oldest(QStringLiteral("RECHARGE_RECORD")), today.addDays(-730));
        QCOMPARE(dialogs->unexpected(), 0);
    }

    // The side bar shows the page on show as selected, also after 帐户充值, which opens a web
    // page; without a browser that page's address is shown, not lost.
    void sideBarFollowsThePage()
    {
        login();
        AccountsPage page;
        page.resize(1000, 600);
        page.show();
        // Clicks are aimed at item positions, which are reliable once the window is exposed and
        // laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Returns every selected text, so two entries selected at once fail the comparison just as
        // none would.
        const auto selected = [&page] {
            QStringList texts;
            for (const QTreeWidgetItem* item : page.sideBar->selectedItems())
                texts.append(item->text(0));
            return texts;
        };
        // The entries lie below headings, so the search has to go past the top level. A text that
        // is not found gives nullptr.
        const auto item = [&page](const QString& text) {
            const QList<QTreeWidgetItem*> found = page.sideBar->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
            return found.isEmpty() ? nullptr : found.first();
        };
        // visualItemRect gives viewport coordinates, so the click is sent to the viewport and not
        // to the tree itself.
        const auto click = [&page](QTreeWidgetItem* target) {
            QTest::mouseClick(page.sideBar->viewport(), Qt::LeftButton, {}, page.sideBar->visualItemRect(target).center());
        };
        QCOMPARE(selected(), QStringList{QStringLiteral("消费查询")});

        click(item(QStringLiteral("充值记录")));
        QCOMPARE(page.pageStack->currentIndex(), int(AccountsPage::RechargePage));
        QCOMPARE(selected(), QStringList{QStringLiteral("充值记录")});

        // A handler without the named method makes the desktop report that nothing opened.
        QObject noBrowser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &noBrowser, "noSuchMethod");
        dialogs->expect(6);
        click(item(QStringLiteral("帐户充值")));
        // The handler applies to the whole process and points to a local object, so it is removed
        // as soon as the click has been dealt with.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(dialogs->messages().size(), 1);
        QVERIFY2(dialogs->messages().first().startsWith(QStringLiteral("无法打开浏览器")), qPrintable(dialogs->messages().first()));
        QVERIFY(dialogs->messages().first().contains(
            AccountsPage::rechargeUrl(record.serviceAddress, QStringLiteral("demo")).toString()));
        // 帐户充值 has no page of its own in the stack: the page on show and its selected entry must
        // both stay as they were.
        QCOMPARE(page.pageStack->currentIndex(), int(AccountsPage::RechargePage));
        QCOMPARE(selected(), QStringList{QStringLiteral("充值记录")});

        // The keyboard: up to 消费查询 shows it, Return on 帐户充值 opens the web page.
        QUrl opened;
        page.openUrl = [&opened](const QUrl& url) { opened = url; };
        page.sideBar->setFocus();
        QTest::keyClick(page.sideBar, Qt::Key_Up);
        QCOMPARE(page.pageStack->currentIndex(), int(AccountsPage::ExpensePage));
        QCOMPARE(selected(), QStringList{QStringLiteral("消费查询")});
        QTest::keyClick(page.sideBar, Qt::Key_Up); // the heading 帐户查询
        // Polled, since the selection may be put right only after further events have run. A
        // heading has no page, so the entry of the page on show must be selected again.
        QTRY_COMPARE(selected(), QStringList{QStringLiteral("消费查询")});
        page.sideBar->setCurrentItem(item(QStringLiteral("帐户充值")));
        QTRY_COMPARE(selected(), QStringList{QStringLiteral("消费查询")});
        // Here the current item and the selection differ: the selection has gone back to 消费查询, yet
        // Return acts on 帐户充值, where the keyboard stands. Merely moving there opened nothing.
        QTest::keyClick(page.sideBar, Qt::Key_Return);
        QCOMPARE(opened.path(), QStringLiteral("/QuillmarchApp/common/common_recharge.jsp"));
        QCOMPARE(page.pageStack->currentIndex(), int(AccountsPage::ExpensePage));
        QCOMPARE(selected(), QStringList{QStringLiteral("消费查询")});
        // After Return the current item goes back too, so the next arrow key starts from the page
        // on show.
        QCOMPARE(page.sideBar->currentItem(), item(QStringLiteral("消费查询")));
        QCOMPARE(dialogs->unexpected(), 0);
    }
};

// Supplies a main with a QApplication, which the widgets need. The .moc include has to follow
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestAccounts)
#include "TestAccounts.moc"
