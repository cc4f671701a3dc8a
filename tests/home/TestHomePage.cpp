/*
 * Drives the home page against a new user database and reads back what its labels, news grid and
 * dialogs show. init() makes the folder and the dialog recorder; a case writes its rows with
 * exec() where it needs them, calls load() to build the page, and finds widgets by object name.
 * Rows for the first display go in before load(); later changes appear once the page is resized or
 * shown again. cleanup() takes it all down, so no case sees another's rows.
 */
#include "ScriptedDialogs.h"
#include "TestHome.h"
#include "db/LocalDatabase.h"
#include "module/Module.h"
#include "ui/MessageDialog.h"
#include "ui/Hint.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QScrollBar>
#include <QTest>

class TestHomePage : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestHome> home;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<QWidget> page;
    // Created inside `page` and not owned here, so it is dead as soon as `page` is reset.
    QWidget* frame = nullptr;

    // Works on a connection of its own and closes it again, so to the page these changes come from
    // elsewhere.
    void exec(const QString& sql)
    {
        DbConnection connection(QStringLiteral("fixture"));
        DatabaseOpener connect(connection.db());
        QCOMPARE(connect.open(home->path() + QStringLiteral("alice")), QString());
        QCOMPARE(execSqlBatch(connection.db(), {{sql, {}}}), QString());
        connection.db().close();
    }
    // Builds the page for a fixed login and waits until it is on screen. The default of 1250 cents
    // is shown as 12.50.
    void load(Money amount = Money::fromCents(1250))
    {
        LoginInfo info;
        info.userId = QStringLiteral("alice");
        info.companyName = QStringLiteral("海帆'贸易");
        info.loginCount = 3;
        info.lastLoginTime = QDateTime(QDate(2026, 12, 15), QTime(8, 30, 45));
        info.amount = amount;
        page = std::make_unique<QWidget>();
        page->resize(1032, 574);
        QString error;
        frame = loadModuleFrame(QStringLiteral("Pane0"), page.get(), info, &error);
        QVERIFY2(frame, qPrintable(error));
        QVERIFY(frame->inherits("HomePage"));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }
    // The marker text makes a label that is not found fail the comparison readably, instead of
    // crashing on a null pointer.
    QString text(const char* name) const
    {
        auto* label = frame->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }
    QTableView* grid() const { return frame->findChild<QTableView*>(QStringLiteral("newsGrid")); }
    void clickRow(int row)
    {
        QTableView* view = grid();
        const QRect cell = view->visualRect(view->model()->index(row, 2));
        // Item views take mouse events on their viewport, and visualRect() uses the viewport's
        // coordinates too.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }

private slots:
    void init()
    {
        home = std::make_unique<TestHome>();
        home->createUserDatabase(QStringLiteral("alice"));
        dialogs = std::make_unique<ScriptedDialogs>();
    }
    // The page goes first, while the dialog recorder and the database folder it may still use
    // exist.
    void cleanup()
    {
        page.reset();
        frame = nullptr;
        dialogs.reset();
        home.reset();
    }

    void greetingAndCounters()
    {
        // Two of the three rows are unread, so the counter starts at 2.
        exec(QStringLiteral("INSERT INTO SEARCH_COMPANY_DATA (IS_READ) VALUES ('0'), ('0'), ('1')"));
        load();
        QCOMPARE(text("companyNameLabel"), QStringLiteral("海帆'贸易"));
        QCOMPARE(text("loginCountLabel"), QStringLiteral("3"));
        QCOMPARE(text("lastLoginLabel"), QStringLiteral("2026-12-15 08:30"));
        QCOMPARE(text("balanceLabel"), QStringLiteral("12.50"));
        QCOMPARE(text("unreadClientsLabel"), QStringLiteral("2"));
        QVERIFY(dialogs->shown().isEmpty());

        // Rows read elsewhere and a balance changed elsewhere show after the next resize.
        exec(QStringLiteral("UPDATE SEARCH_COMPANY_DATA SET IS_READ = '1' WHERE IS_READ = '0' AND ID = (SELECT MIN(ID) FROM SEARCH_COMPANY_DATA)"));
        // A balance that is no number must be shown as 0.00.
        exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = 'not a number' WHERE VAR_NAME = 'Amount'"));
        QCOMPARE(text("unreadClientsLabel"), QStringLiteral("2"));
        // The size has to differ from the one set in load(), or no resize event would come.
        page->resize(900, 600);
        QTRY_COMPARE(text("unreadClientsLabel"), QStringLiteral("1"));
        QCOMPARE(text("balanceLabel"), QStringLiteral("0.00"));
        // And whenever the page is shown again, as after a campaign charged on the sending page.
        exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '499.85' WHERE VAR_NAME = 'Amount'"));
        frame->hide();
        frame->show();
        QTRY_COMPARE(text("balanceLabel"), QStringLiteral("499.85"));
    }

    // The balance is kept and shown digit for digit: no binary rounding on the way.
    void balanceIsExact_data()
    {
        QTest::addColumn<Money>("amount");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        // In binary floating point this sum is 0.30000000000000004; here it must be exactly 0.30.
        QTest::newRow("0.1 + 0.2") << *Money::parse(u"0.1") + *Money::parse(u"0.2") << "0.30" << "0.30";
        QTest::newRow("awkward balance") << *Money::parse(u"12345.67") << "12345.67" << "12345.67";
        QTest::newRow("largest balance") << *Money::parse(u"99999999.99") << "99999999.99" << "99999999.99";
        // Display rounds to cents, 0.045 to 0.05, but the stored text keeps the third decimal.
        QTest::newRow("sub-cent remainder") << *Money::parse(u"0.045") << "0.05" << "0.045";
        QTest::newRow("overdrawn") << *Money::parse(u"-1234567.89") << "-1234567.89" << "-1234567.89";
    }
    void balanceIsExact()
    {
        QFETCH(Money, amount);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        load(amount);
        QCOMPARE(text("balanceLabel"), shown);
        DbConnection connection(QStringLiteral("check"));
        QCOMPARE(DatabaseOpener(connection.db()).open(home->path() + QStringLiteral("alice")), QString());
        // Loading the page also stores the amount; it is read back over a second connection.
        QCOMPARE(readSysVar(connection.db(), QStringLiteral("Amount")), stored);
        connection.db().close();
    }

    void newsNewestByNumberAndItsText()
    {
        // SEQ_NO values are chosen so that text order fails: sorted downwards as text they give 9,
        // 100, 10, as numbers 100, 10, 9.
        exec(QStringLiteral("INSERT INTO NEWS (SEQ_NO, ID, SUBJECT, CONTENT) VALUES"
                            " ('9', '>', '九', 'nine'), ('100', '>', '', 'hundred'), ('10', '>', '%1', 'ten')").arg(QString(60, u'十')));
        load();
        QAbstractItemModel* model = grid()->model();
        QCOMPARE(model->rowCount(), 3);
        QStringList order;
        for (int row = 0; row < 3; ++row)
            order.append(model->index(row, 0).data().toString());
        QCOMPARE(order, QStringList({QStringLiteral("100"), QStringLiteral("10"), QStringLiteral("9")}));
        QVERIFY(grid()->isColumnHidden(0) && grid()->isColumnHidden(3));
        QVERIFY(!grid()->isColumnHidden(1) && !grid()->isColumnHidden(2));

        QStringList seen;
        // Runs for each dialog that opens: it notes title and text, then answers, so that a modal
        // dialog does not block the case.
        dialogs->setInspector([&](QDialog* dialog) {
            auto* memo = dialog->findChild<QPlainTextEdit*>(QStringLiteral("hintTextEdit"));
            seen.append(dialog->windowTitle() + u'|' + (memo ? memo->toPlainText() : QString()));
            return kDialogYes;
        });
        // The second has a long subject: the click opens it and the bullets stay in sight.
        clickRow(1);
        clickRow(0);
        QCOMPARE(grid()->horizontalScrollBar()->value(), 0);
        QCOMPARE(grid()->columnViewportPosition(1), 0);
        // An entry without a subject gets the general title 功能说明.
        QCOMPARE(seen, QStringList({QString(60, u'十') + QStringLiteral("|ten"), QStringLiteral("功能说明|hundred")}));
        QCOMPARE(dialogs->shown().value(0).kind, kHintDialogKind);
    }

    void emptyNewsOpensNothing()
    {
        load();
        QCOMPARE(grid()->model()->rowCount(), 0);
        // There is no cell to aim at, so a fixed point in the empty viewport is clicked.
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
        QVERIFY(dialogs->shown().isEmpty());
    }
};

QTEST_MAIN(TestHomePage)
#include "TestHomePage.moc"
