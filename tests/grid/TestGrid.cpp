// Paging, held edits, select-all and the down-arrow guard against a real user database.
#include "TestHome.h"
#include "db/LocalDatabase.h"
#include "ui/DataGrid.h"
#include "ui/PagingBar.h"
#include "ui/RowSetModel.h"
#include "ui/Paging.h"

#include <QApplication>
#include <QLabel>
#include <QSqlQuery>
#include <QTest>
#include <memory>

namespace {
// The view behind the lists here: GROUP_ID picks the rows, AUTO_ID orders them, and HEAD_SEQ_NO
// names the client.
const QString kSource = QStringLiteral("VIEW_CLIENT_GROUP");

// A new home folder with one open user database. Members are destroyed in reverse order, so the
// extra handle goes first, then the connection, and the folder with the file last.
struct Fixture {
    TestHome home;
    std::unique_ptr<DbConnection> connection;
    QSqlDatabase db;

    Fixture()
    {
        const QString folder = home.createUserDatabase(QStringLiteral("pager"));
        connection = std::make_unique<DbConnection>(QStringLiteral("grid-test"));
        db = connection->db();
        // A QVERIFY here would only return from the constructor and let the case run on with a
        // closed database, so a failure ends the program instead.
        if (!DatabaseOpener(db).open(folder).isEmpty())
            qFatal("cannot open the test database");
    }
    void exec(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query;
        openSql(query, db, sql, values);
    }
    // `count` clients "C<n>" in group `group`, memberships in insertion order.
    void addClients(const QString& group, int count, int first = 1)
    {
        // One transaction covers the whole batch: 25 clients are 50 inserts but a single commit.
        beginWrite(db);
        // Numbers run from first to first + count - 1, so 4 clients from 100 are C100 to C103.
        for (int i = first; i < first + count; ++i) {
            const QString id = QStringLiteral("C%1").arg(i);
            // OR IGNORE lets a client that already exists join another group: its company row
            // stays as it is and only the membership below is added.
            exec(QStringLiteral("INSERT OR IGNORE INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME) VALUES (?, ?)"),
                 {id, QStringLiteral("Company %1").arg(i)});
            exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES (?, ?)"), {group, id});
        }
        commitWrite(db);
    }
    // First column of the first row as text. No row and a NULL both give an empty string, which
    // differs from a stored "0".
    QString scalar(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query;
        openSql(query, db, sql, values);
        return query.next() ? query.value(0).toString() : QString();
    }
};

// A client list in miniature: a paging bar over a row set of one group.
struct PagedList {
    PagingBar bar;
    RowSetModel rows;
    // HEAD_SEQ_NO of the rows on the page loaded last, in display order; each load replaces the
    // list.
    QStringList loaded;
    int pagingSteps = 0;

    // The signals are connected after the source and key are set, so `loaded` stays empty until a
    // case enters a size or a page. The lambdas keep `this`, so a PagedList must stay where it was
    // built.
    PagedList(const QSqlDatabase& db, const QString& group)
    {
        bar.setCountSource(db, kSource, QStringLiteral("GROUP_ID"));
        bar.setKeyValue(group);
        QObject::connect(&bar, &PagingBar::pagingStarted, [this] { ++pagingSteps; });
        QObject::connect(&bar, &PagingBar::loadPage, [this, db, group] {
            // The page number and size are read from the bar when it emits loadPage, so the bar
            // must already hold its corrected numbers by then.
            const PageSql page = buildPageSql(kSource, QStringLiteral("GROUP_ID"), group, QStringLiteral("AUTO_ID"),
                                               bar.page(), bar.pageSize());
            rows.open(db, page.sql, page.values);
            loaded.clear();
            for (int i = 0; i < rows.rowCount(); ++i)
                loaded.append(rows.text(i, QStringLiteral("HEAD_SEQ_NO")));
            // Brings the count label and the links into line with the page just loaded.
            bar.updatePageCount();
        });
    }
    // Return is what confirms the number, as it does for a user at the keyboard.
    void enterSize(int size)
    {
        bar.pageSizeEdit->setValue(size);
        QTest::keyClick(bar.pageSizeEdit, Qt::Key_Return);
    }
    void enterPage(int page)
    {
        bar.pageNumberEdit->setValue(page);
        QTest::keyClick(bar.pageNumberEdit, Qt::Key_Return);
    }
    // Which of first, previous, next, last are usable.
    QString links() const
    {
        // One digit for each link in that order: page 1 of 3 gives "0011", a middle page "1111"
        // and the last page "1100".
        QString s;
        for (const QPushButton* link : {bar.firstPageLink, bar.previousPageLink, bar.nextPageLink,
                                        bar.lastPageLink})
            s += link->isEnabled() ? u'1' : u'0';
        return s;
    }
};

// Both ends are included: ids(21, 25) holds five names. If from is greater than to the list is
// empty.
QStringList ids(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list.append(QStringLiteral("C%1").arg(i));
    return list;
}
} // namespace

// Each case builds its own Fixture, so no rows or connections pass from one to the next and the
// cases can run in any order.
class TestGrid : public QObject {
    Q_OBJECT
private slots:
    // 25 rows at 10 a page make pages of 10, 10 and 5. The case walks them forwards and backwards
    // and checks the rows, the page number and the usable links after the steps.
    void pagesOfTwentyFive()
    {
        Fixture f;
        f.addClients(QStringLiteral("G1"), 25);
        f.addClients(QStringLiteral("G2"), 4, 100); // another group's rows interleave nothing
        PagedList list(f.db, QStringLiteral("G1"));
        list.enterSize(10);
        QCOMPARE(list.bar.pageCount(), 3);
        QCOMPARE(list.bar.countLabel->text(), QStringLiteral("页,共25条/3页"));
        QCOMPARE(list.loaded, ids(1, 10));
        QCOMPARE(list.links(), QStringLiteral("0011"));

        list.bar.nextPageLink->click();
        QCOMPARE(list.bar.page(), 2);
        QCOMPARE(list.loaded, ids(11, 20));
        QCOMPARE(list.links(), QStringLiteral("1111"));

        list.bar.lastPageLink->click();
        QCOMPARE(list.bar.page(), 3);
        QCOMPARE(list.loaded, ids(21, 25));
        QCOMPARE(list.links(), QStringLiteral("1100"));
        QCOMPARE(list.bar.pageNumberEdit->value(), 3);

        list.bar.previousPageLink->click();
        QCOMPARE(list.loaded, ids(11, 20));
        list.bar.firstPageLink->click();
        QCOMPARE(list.loaded, ids(1, 10));
        // click() does nothing on a disabled button, so the link is enabled by hand to reach the
        // bar's own lower limit.
        list.bar.previousPageLink->setEnabled(true); // previous on page 1 stays on page 1
        list.bar.previousPageLink->click();
        QCOMPARE(list.bar.page(), 1);
        // One size entry and five link clicks make 6 steps, including the last click, which stayed
        // on page 1.
        QVERIFY(list.pagingSteps >= 6); // every step clears the select-all box
    }

    // `size` and `page` are what is entered; the expect columns hold what the bar must make of
    // them. A `page` of 1 means that the page box is left alone.
    void numberBoxes_data()
    {
        QTest::addColumn<int>("clients");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("expectSize");
        QTest::addColumn<int>("expectPages");
        QTest::addColumn<int>("expectPage");
        QTest::addColumn<QStringList>("expectRows");
        // A size above the row count drops to the row count: 50 on 12 rows becomes 12, which gives
        // one full page.
        QTest::newRow("50 on 12 rows becomes 12") << 12 << 50 << 1 << 12 << 1 << 1 << ids(1, 12);
        QTest::newRow("size 0 becomes 1") << 25 << 0 << 1 << 1 << 25 << 1 << ids(1, 1);
        QTest::newRow("page 0 becomes 1") << 25 << 10 << 0 << 10 << 3 << 1 << ids(1, 10);
        QTest::newRow("page 9 of 3 becomes 3") << 25 << 10 << 9 << 10 << 3 << 3 << ids(21, 25);
        // 20 / 10 divides evenly, so rounding up must not add an empty third page.
        QTest::newRow("exact multiple") << 20 << 10 << 2 << 10 << 2 << 2 << ids(11, 20);
        QTest::newRow("size 1, page 25") << 25 << 1 << 25 << 1 << 25 << 25 << ids(25, 25);
    }
    void numberBoxes()
    {
        QFETCH(int, clients);
        QFETCH(int, size);
        QFETCH(int, page);
        Fixture f;
        f.addClients(QStringLiteral("G1"), clients);
        PagedList list(f.db, QStringLiteral("G1"));
        list.enterSize(size);
        // Entering the size already loads page 1. The row with page 0 does go through the box,
        // since it tests the correction.
        if (page != 1)
            list.enterPage(page);
        // Size and page are checked in the box as well as in the bar, because a corrected number
        // must also replace the one that was typed.
        QTEST(list.bar.pageSizeEdit->value(), "expectSize");
        QTEST(list.bar.pageSize(), "expectSize");
        QTEST(list.bar.pageCount(), "expectPages");
        QTEST(list.bar.page(), "expectPage");
        QTEST(list.bar.pageNumberEdit->value(), "expectPage");
        QTEST(list.loaded, "expectRows");
    }

    void removedMembershipsLeaveNoHole()
    {
        // Pages follow AUTO_ID of the live memberships: a removed one shifts the later rows up.
        Fixture f;
        f.addClients(QStringLiteral("G1"), 12);
        // The membership is only marked, so its AUTO_ID stays taken. 12 - 2 = 10 rows are left,
        // which at 4 a page gives pages of 4, 4 and 2.
        f.exec(QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE='-1' WHERE COMPANY_DATA_ID IN ('C2','C7')"));
        PagedList list(f.db, QStringLiteral("G1"));
        list.enterSize(4);
        QCOMPARE(list.bar.countLabel->text(), QStringLiteral("页,共10条/3页"));
        QCOMPARE(list.loaded, (QStringList{u"C1"_qs, u"C3"_qs, u"C4"_qs, u"C5"_qs}));
        list.bar.nextPageLink->click();
        QCOMPARE(list.loaded, (QStringList{u"C6"_qs, u"C8"_qs, u"C9"_qs, u"C10"_qs}));
        list.bar.nextPageLink->click();
        QCOMPARE(list.loaded, (QStringList{u"C11"_qs, u"C12"_qs}));
    }

    void emptyListKeepsSizeAndCount()
    {
        Fixture f;
        f.addClients(QStringLiteral("G1"), 25);
        PagedList list(f.db, QStringLiteral("G1"));
        list.enterSize(10);
        // Changing the key and recounting loads no page. The label turns to zero, while the size
        // of 10 and the page count of 3 keep the values they had for G1.
        list.bar.setKeyValue(QStringLiteral("EMPTY"));
        list.bar.updatePageCount();
        QCOMPARE(list.bar.countLabel->text(), QStringLiteral("页,共0条/0页"));
        QCOMPARE(list.bar.pageSize(), 10);
        QCOMPARE(list.bar.pageCount(), 3);

        // A list that never had rows offers no next or last page, and "末页" stays on page 1.
        PagedList empty(f.db, QStringLiteral("NONE"));
        empty.enterSize(10);
        QCOMPARE(empty.links(), QStringLiteral("0000"));
        // Called directly because a disabled link would ignore a click; 3 is the last-page link.
        // With no pages at all the result must still be page 1, not 0.
        empty.bar.linkClicked(3);
        QCOMPARE(empty.bar.page(), 1);
    }

    void pageStatementBindsTheKey()
    {
        // A key with quotes stays a value.
        Fixture f;
        // Pasted into the statement, this key would end its own string and the OR would match the
        // rows of every group.
        const QString group = QStringLiteral("G'1\" OR 1=1 --");
        f.addClients(group, 3);
        f.addClients(QStringLiteral("G2"), 3, 10);
        // Page 2 at 2 a page skips two of the three rows and leaves C3 alone. More rows, or one of
        // C10 to C12, would mean that the group filter had been lost.
        const PageSql page2 = buildPageSql(kSource, QStringLiteral("GROUP_ID"), group, QStringLiteral("AUTO_ID"), 2, 2);
        QVERIFY(!page2.sql.contains(group));
        RowSetModel rows;
        rows.open(f.db, page2.sql, page2.values);
        QCOMPARE(rows.rowCount(), 1);
        QCOMPARE(rows.text(0, QStringLiteral("HEAD_SEQ_NO")), QStringLiteral("C3"));
    }

    // Covers the three kinds of held change in one go: a ticked box, a value set from code and an
    // appended row. Nothing reaches the database before applyQueryUpdates, which writes them
    // together and returns an empty string on success.
    void heldEditsAreWrittenTogether()
    {
        Fixture f;
        f.addClients(QStringLiteral("G1"), 3);
        RowSetModel rows;
        // Updates are addressed to the view by these two keys, while the checks below read the
        // COMPANY_DATA table behind it.
        rows.setTable(kSource, {QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("GROUP_ID")});
        // The column with true takes a check state; the one with false refuses edits made through
        // the grid.
        rows.setColumns({{QStringLiteral("BBIT"), QString(), true, {}},
                         {QStringLiteral("COMPANY_NAME"), QStringLiteral("公司名称"), false, {}}});
        rows.open(f.db, QStringLiteral("SELECT * FROM VIEW_CLIENT_GROUP WHERE GROUP_ID=? ORDER BY AUTO_ID"),
                  {QStringLiteral("G1")});
        QVERIFY(rows.setData(rows.index(0, 0), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(!rows.setData(rows.index(0, 1), QStringLiteral("x"), Qt::EditRole)); // read-only
        // setValue works by field name and passes over the read-only mark, which only binds the
        // user. The apostrophe checks that the value is bound and not pasted.
        rows.setValue(1, QStringLiteral("COMPANY_NAME"), QStringLiteral("O'Neil & Co"));
        rows.appendRow({{QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("T1")},
                        {QStringLiteral("COMPANY_NAME"), QStringLiteral("New one")},
                        {QStringLiteral("DATA_SOURCE"), QStringLiteral("1")}});
        QVERIFY(rows.hasPendingChanges());
        QCOMPARE(f.scalar(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA WHERE HEAD_SEQ_NO='C2'")),
                 QStringLiteral("Company 2"));

        QCOMPARE(applyQueryUpdates(f.db, {&rows}), QString());
        QVERIFY(!rows.hasPendingChanges());
        QCOMPARE(f.scalar(QStringLiteral("SELECT BBIT FROM COMPANY_DATA WHERE HEAD_SEQ_NO='C1'")), QStringLiteral("1"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA WHERE HEAD_SEQ_NO='C2'")),
                 QStringLiteral("O'Neil & Co"));
        // IS_UPLOAD was not given for the appended row and must still come out as 0.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COMPANY_NAME || '/' || IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO='T1'")),
                 QStringLiteral("New one/0"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA WHERE HEAD_SEQ_NO='C3'")),
                 QStringLiteral("Company 3"));
    }

    // Two row sets go into one call. The group rename comes first and would succeed alone, then
    // the client insert hits a key that is taken, and the rename must be undone with it.
    void failedWriteUndoesEverything()
    {
        Fixture f;
        f.addClients(QStringLiteral("G1"), 2);
        RowSetModel groups;
        groups.setTable(QStringLiteral("CLIENT_BUSINESS_GROUP"), {QStringLiteral("ID")});
        // addClients only writes memberships, so the group row itself has to be made here.
        f.exec(QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('G1', 'one', '1')"));
        groups.open(f.db, QStringLiteral("SELECT * FROM CLIENT_BUSINESS_GROUP"));
        groups.setValue(0, QStringLiteral("NAME"), QStringLiteral("renamed"));
        RowSetModel clients;
        clients.setTable(QStringLiteral("COMPANY_DATA"), {QStringLiteral("HEAD_SEQ_NO")});
        clients.open(f.db, QStringLiteral("SELECT * FROM COMPANY_DATA ORDER BY HEAD_SEQ_NO"));
        clients.appendRow({{QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("C1")}}); // key taken
        const QString error = applyQueryUpdates(f.db, {&groups, &clients});
        QVERIFY(!error.isEmpty());
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE ID='G1'")), QStringLiteral("one"));
        // Both sets keep their held changes after a failure, so the same call can be repeated once
        // the cause is gone.
        QVERIFY(groups.hasPendingChanges());
        QVERIFY(clients.hasPendingChanges());

        // Deleting a held row writes a delete by its key.
        clients.deleteRow(clients.rowCount() - 1); // the failed insert goes without a trace
        // C2 is looked up by key, not by position. With the failed insert dropped and C2 deleted,
        // only C1 of the two clients is left.
        clients.deleteRow(clients.findRow(QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("C2")));
        QCOMPARE(applyQueryUpdates(f.db, {&groups, &clients}), QString());
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE ID='G1'")), QStringLiteral("renamed"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA")), QStringLiteral("1"));
    }

    void heldEditOfARekeyedRowIsAnError()
    {
        // The page was loaded before the upload gave the client its server key.
        Fixture f;
        f.addClients(QStringLiteral("G1"), 2);
        RowSetModel clients;
        clients.setTable(QStringLiteral("COMPANY_DATA"), {QStringLiteral("HEAD_SEQ_NO")});
        clients.open(f.db, QStringLiteral("SELECT * FROM COMPANY_DATA ORDER BY HEAD_SEQ_NO"));
        // Changes the key behind the model's back: the model still holds C2, so its update will
        // match no row. That has to count as an error and not as a successful write of nothing.
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET HEAD_SEQ_NO='501' WHERE HEAD_SEQ_NO='C2'"));
        clients.setValue(0, QStringLiteral("COMPANY_NAME"), QStringLiteral("kept edit"));
        clients.setValue(1, QStringLiteral("COMPANY_NAME"), QStringLiteral("lost edit"));
        const QString error = applyQueryUpdates(f.db, {&clients});
        QVERIFY(!error.isEmpty());
        QVERIFY(clients.hasPendingChanges());
        // Nothing half-written: the edit of the row that still matched is rolled back too.
        QCOMPARE(f.scalar(QStringLiteral("SELECT group_concat(COMPANY_NAME, ',') FROM COMPANY_DATA")),
                 QStringLiteral("Company 1,Company 2"));
    }

    // Ticking all rows must leave the current row where the user had it. Row 3 of 5 is neither
    // first nor last, so a cursor left at either end would show.
    void selectAllReturnsToCurrentRow()
    {
        Fixture f;
        f.addClients(QStringLiteral("G1"), 5);
        RowSetModel rows;
        rows.setColumns({{QStringLiteral("BBIT"), QString(), true, {}},
                         {QStringLiteral("COMPANY_NAME"), QStringLiteral("公司名称"), false, {}}});
        DataGrid grid;
        grid.setRowSet(&rows);
        selectAllRows(&rows, &grid, QStringLiteral("HEAD_SEQ_NO"), true); // empty: nothing
        QVERIFY(!rows.hasPendingChanges());

        rows.open(f.db, QStringLiteral("SELECT * FROM VIEW_CLIENT_GROUP ORDER BY AUTO_ID"));
        setCurrentGridRow(&grid, 3);
        selectAllRows(&rows, &grid, QStringLiteral("HEAD_SEQ_NO"), true);
        QCOMPARE(currentGridRow(&grid), 3);
        for (int i = 0; i < rows.rowCount(); ++i)
            QVERIFY(rows.checked(i));
        selectAllRows(&rows, &grid, QStringLiteral("HEAD_SEQ_NO"), false);
        for (int i = 0; i < rows.rowCount(); ++i)
            QVERIFY(!rows.checked(i));
        // Space ticks the current row from the keyboard.
        QTest::keyClick(&grid, Qt::Key_Space);
        QVERIFY(rows.checked(3));
        QVERIFY(!rows.checked(2));
    }

    // Down on the last row must not append a blank row, and neither may Down in an empty grid.
    // From row 0 three presses go to 1, then 2, then stay at 2, with 3 rows and nothing held.
    void downArrowStopsOnTheLastRow()
    {
        Fixture f;
        f.addClients(QStringLiteral("G1"), 3);
        RowSetModel rows;
        rows.setColumns({{QStringLiteral("COMPANY_NAME"), QStringLiteral("公司名称"), false, {}}});
        DataGrid grid;
        grid.setRowSet(&rows);
        grid.show();
        QTest::keyClick(&grid, Qt::Key_Down); // empty grid
        QCOMPARE(rows.rowCount(), 0);
        rows.open(f.db, QStringLiteral("SELECT * FROM VIEW_CLIENT_GROUP ORDER BY AUTO_ID"));
        QCOMPARE(currentGridRow(&grid), 0);
        QTest::keyClick(&grid, Qt::Key_Down);
        QCOMPARE(currentGridRow(&grid), 1);
        QTest::keyClick(&grid, Qt::Key_Down);
        QTest::keyClick(&grid, Qt::Key_Down);
        QCOMPARE(currentGridRow(&grid), 2);
        QCOMPARE(rows.rowCount(), 3);
        QVERIFY(!rows.hasPendingChanges());
    }
};

QTEST_MAIN(TestGrid)
#include "TestGrid.moc"
