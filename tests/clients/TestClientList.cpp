// The client book frame: side bar, paging, search, memberships and group management, against a
// real user database. The service is not reached here (no address); see the end-to-end test.
#include "ClientFixture.h"
#include "ClientBookPage.h"
#include "ClientContactsPanel.h"
#include "ClientList.h"

#include "db/LoginInfo.h"
#include "ui/DataGrid.h"
#include "ui/PagingBar.h"
#include "ui/RowSetModel.h"
#include "ui/MessageDialog.h"
#include "ui/Paging.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTest>

namespace {
// Drives the client book frame through its own widgets and compares three views of the result: the
// grid and side bar, the messages collected by the fixture, and the rows in the database. Each
// test seeds groups and clients, then builds the frame, which reads them while it is constructed.
// Dialogs are answered by scripts queued on the fixture before the click that opens them, so the
// outcome can be checked as soon as the click returns. Grid helpers see just the page that is
// loaded, while SQL checks see the whole table, including rows marked deleted with IS_DELETE '-1'.
const QString kUnprocessed = QStringLiteral("未处理客户");

// The usual book: "未处理客户" (100), Buyers (200), an opportunity group.
void seedGroups(const ClientFixture& f)
{
    // Buyers goes in before group 100, yet the tests expect 100 at the top of the side bar, so
    // insertion order alone cannot satisfy them. The third group is given the extra argument "2"
    // and must stay out of both the side bar and the group page, although it still counts as a row
    // of CLIENT_BUSINESS_GROUP.
    f.addGroup(QStringLiteral("200"), QStringLiteral("Buyers"));
    f.addGroup(QStringLiteral("100"), kUnprocessed);
    f.addGroup(QStringLiteral("300"), QStringLiteral("未处理商机"), QStringLiteral("2"));
}

QStringList sideBar(const ClientBookPage& frame)
{
    QStringList names;
    for (int i = 0; i < frame.groupList->count(); ++i)
        names.append(frame.groupList->item(i)->text());
    return names;
}

// Makes the item current and then opens it by a direct call, so a test does not depend on a mouse
// click reaching the list. The name must match the whole text: "Buyers" does not find "Key
// buyers".
void selectGroup(ClientBookPage& frame, const QString& name)
{
    const QList<QListWidgetItem*> items = frame.groupList->findItems(name, Qt::MatchExactly);
    // QVERIFY leaves this helper but not the test that called it. It still records the failure and
    // keeps first() from being called on an empty list.
    QVERIFY(!items.isEmpty());
    frame.groupList->setCurrentItem(items.first());
    frame.openGroup(items.first());
}

// Lists the client keys of the loaded page in grid order; clients on other pages are missing from
// the result even when they belong to the group.
QStringList shownIds(const ClientBookPage& frame)
{
    QStringList ids;
    for (int i = 0; i < frame.clientRows->rowCount(); ++i)
        ids.append(frame.clientRows->text(i, QStringLiteral("HEAD_SEQ_NO")));
    return ids;
}

// Sets the check box in column 0 through the model, which is what the bulk buttons work on.
// Ticking leaves the current row alone, and the client must be on the loaded page or the row
// lookup fails the check.
void tick(ClientBookPage& frame, const QString& id)
{
    const int row = frame.clientRows->findRow(QStringLiteral("HEAD_SEQ_NO"), id);
    QVERIFY(row >= 0);
    frame.clientRows->setData(frame.clientRows->index(row, 0), Qt::Checked, Qt::CheckStateRole);
}

// The same for the group page. Its rows are found by name, so after a rename the new name has to
// be used.
void tickGroup(ClientBookPage& frame, const QString& name)
{
    const int row = frame.groupRows->findRow(QStringLiteral("NAME"), name);
    QVERIFY(row >= 0);
    frame.groupRows->setData(frame.groupRows->index(row, 0), Qt::Checked, Qt::CheckStateRole);
}
} // namespace

// Qt Test runs the private slots in the order they are declared, but no slot relies on another:
// each has its own fixture and frame. The fixture is declared first, so it is destroyed last and
// outlives the frame that uses it.
class TestClientList : public QObject {
    Q_OBJECT
private slots:
    void opensOnUnprocessedClients()
    {
        ClientFixture f;
        seedGroups(f);
        f.addGroup(QStringLiteral("T1"), QStringLiteral("Later"));
        // 25 clients at the default 10 to a page give three pages, the last holding C21 to C25.
        f.addClients(QStringLiteral("100"), 25);
        ClientBookPage frame;
        QCOMPARE(sideBar(frame), (QStringList{kUnprocessed, u"Buyers"_qs, u"Later"_qs}));
        QCOMPARE(frame.currentGroupName(), kUnprocessed);
        QCOMPARE(frame.pageStack->currentIndex(), 0);
        QCOMPARE(frame.pagingBar->countLabel->text(), QStringLiteral("页,共25条/3页"));
        QCOMPARE(shownIds(frame).size(), 10);
        // Opening the group also makes its first client current, so the contacts panel has a
        // client without any click in the grid.
        QCOMPARE(frame.contactsPanel()->currentClientId(), QStringLiteral("C1"));
        QVERIFY(frame.contactsPanel()->addContactButton->isEnabled());
        QVERIFY(!frame.pagingBar->firstPageLink->isEnabled());

        QCOMPARE(frame.clientRows->headerData(0, Qt::Vertical).toInt(), 1);
        frame.pagingBar->lastPageLink->click();
        QCOMPARE(shownIds(frame), (QStringList{u"C21"_qs, u"C22"_qs, u"C23"_qs, u"C24"_qs, u"C25"_qs}));
        QVERIFY(!frame.pagingBar->nextPageLink->isEnabled());
        // Row numbers go on from the pages before.
        QCOMPARE(frame.clientRows->headerData(0, Qt::Vertical).toInt(), 21);
        QCOMPARE(frame.clientRows->headerData(4, Qt::Vertical).toInt(), 25);

        // A group made elsewhere appears on the next resize; none is added twice.
        f.addGroup(QStringLiteral("T2"), QStringLiteral("From search"));
        // The test does not show the frame, and Qt holds back the resize event of a hidden widget
        // until it is shown. The direct call below is therefore what brings in T2 here.
        frame.resize(900, 700);
        frame.refreshGroupList();
        QCOMPARE(sideBar(frame), (QStringList{kUnprocessed, u"Buyers"_qs, u"Later"_qs, u"From search"_qs}));

        // An empty group: nothing listed, no contacts, no contact buttons.
        selectGroup(frame, QStringLiteral("Buyers"));
        // No rows means 0 pages, not one empty page.
        QCOMPARE(frame.pagingBar->countLabel->text(), QStringLiteral("页,共0条/0页"));
        QCOMPARE(frame.clientRows->rowCount(), 0);
        QCOMPARE(frame.contactsPanel()->currentClientId(), QString());
        QVERIFY(!frame.contactsPanel()->addContactButton->isEnabled());
        QVERIFY(!frame.contactsPanel()->deleteContactButton->isEnabled());
        // Editing needs a current client: the button goes off with the empty group and must come
        // back on when a group with clients is opened again.
        QVERIFY(!frame.editClientButton->isEnabled());
        selectGroup(frame, kUnprocessed);
        QVERIFY(frame.editClientButton->isEnabled());
    }

    void exactSearchOnLoadedPageOnly()
    {
        ClientFixture f;
        seedGroups(f);
        f.addClient(QStringLiteral("1"), QStringLiteral("The ABC company"), QStringLiteral("200"));
        f.addClient(QStringLiteral("2"), QStringLiteral("Zed Works"), QStringLiteral("200"));
        f.addClient(QStringLiteral("3"), QStringLiteral("ABC Trading"), QStringLiteral("200"));
        f.addClient(QStringLiteral("4"), QStringLiteral("abcd on page two"), QStringLiteral("200"));
        ClientBookPage frame;
        selectGroup(frame, QStringLiteral("Buyers"));
        // Setting the value does not yet change the paging; the Return key applies it. With three
        // to a page, client 4 falls on page two, out of reach of the search.
        frame.pagingBar->pageSizeEdit->setValue(3);
        QTest::keyClick(frame.pagingBar->pageSizeEdit, Qt::Key_Return);
        QCOMPARE(shownIds(frame), (QStringList{u"1"_qs, u"2"_qs, u"3"_qs}));

        // The text is trimmed, compared without regard to case and matched at the start of a
        // value. So "  abc " passes over "The ABC company" in row 0 and stops at "ABC Trading" in
        // row 2.
        frame.searchEdit->setText(QStringLiteral("  abc "));
        QTest::keyClick(frame.searchEdit, Qt::Key_Return);
        QCOMPARE(currentGridRow(frame.clientGrid), 2);
        QCOMPARE(frame.contactsPanel()->currentClientId(), QStringLiteral("3"));

        // Columns are searched in order: a phone number that begins with the text wins over a later name.
        frame.searchEdit->setText(QStringLiteral("010-2"));
        frame.searchButton->click();
        // Row 1 lies above the row found before, so a search that just went downwards from the
        // current row would miss it.
        QCOMPARE(currentGridRow(frame.clientGrid), 1);

        frame.searchEdit->setText(QStringLiteral("abcd"));
        frame.searchButton->click();
        QCOMPARE(currentGridRow(frame.clientGrid), 1); // on page two only: nothing moves
    }

    void removeFromGroup()
    {
        ClientFixture f;
        seedGroups(f);
        f.addClients(QStringLiteral("100"), 4);
        // C2 is put into a second group by hand, so the test can tell removing a membership from
        // removing the client. The columns left out take their defaults, which make this a live
        // membership that shows up in Buyers.
        f.exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('200', 'C2')"));
        ClientBookPage frame;
        // The button works on ticked rows. C1 is the current client here, but with nothing ticked
        // the click ends in a message.
        frame.deleteClientButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"请先选择数据"_qs});

        f.dialogs.clear();
        tick(frame, QStringLiteral("C2"));
        tick(frame, QStringLiteral("C4"));
        frame.deleteClientButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"删除成功"_qs});
        QCOMPARE(shownIds(frame), (QStringList{u"C1"_qs, u"C3"_qs}));
        // Removal marks the membership row instead of deleting it. The exact list also shows that
        // 200/C2 was not marked along with 100/C2.
        QCOMPARE(f.column(QStringLiteral("SELECT GROUP_ID || '/' || COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE "
                                         "WHERE IS_DELETE='-1' ORDER BY 1")),
                 (QStringList{u"100/C2"_qs, u"100/C4"_qs}));
        // The client stays, and so does its membership elsewhere.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA")), QStringLiteral("4"));
        selectGroup(frame, QStringLiteral("Buyers"));
        QCOMPARE(shownIds(frame), QStringList{u"C2"_qs});

        // A removed client can be put back: its membership lives again and goes up as new.
        f.dialogs.clear();
        tick(frame, QStringLiteral("C2"));
        // The script must be queued before the click below, because the form is opened and closed
        // within that click.
        f.forms.then([](QDialog* form) {
            auto* combo = form->findChild<QComboBox*>(QStringLiteral("groupCombo"));
            combo->setCurrentIndex(combo->findText(kUnprocessed));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        frame.addToGroupButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"添加成功"_qs});
        // A list of exactly one row shows that the marked membership was revived and no second row
        // was inserted beside it. IS_UPLOAD '0' makes it pending for the service again.
        QCOMPARE(f.column(QStringLiteral("SELECT IS_DELETE || '/' || IS_UPLOAD FROM COMPANY_DATA_QUOTE "
                                         "WHERE GROUP_ID='100' AND COMPANY_DATA_ID='C2'")),
                 QStringList{u"0/0"_qs});
        selectGroup(frame, kUnprocessed);
        // C2 returns between C1 and C3 instead of at the end, in keeping with a list ordered by
        // AUTO_ID and a membership row that kept its key.
        QCOMPARE(shownIds(frame), (QStringList{u"C1"_qs, u"C2"_qs, u"C3"_qs}));
    }

    void addToGroup()
    {
        ClientFixture f;
        seedGroups(f);
        f.addClients(QStringLiteral("100"), 3);
        // Keys that begin with T are temporary ones given locally. Such a client cannot be added
        // to another group yet, although it can be ticked like the rest.
        f.addClient(QStringLiteral("T5"), QStringLiteral("Not yet known"), QStringLiteral("100"));
        f.exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('200', 'C1')"));
        ClientBookPage frame;
        auto chooseBuyers = [](QDialog* form) {
            auto* combo = form->findChild<QComboBox*>(QStringLiteral("groupCombo"));
            combo->setCurrentIndex(combo->findText(QStringLiteral("Buyers")));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        };

        frame.addToGroupButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"请先选择数据"_qs});

        // All already members, or not yet known to the service: nothing to add.
        f.dialogs.clear();
        tick(frame, QStringLiteral("C1"));
        tick(frame, QStringLiteral("T5"));
        f.forms.then(chooseBuyers);
        frame.addToGroupButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"所选数据已经在群中存在"_qs});

        // Cancelled: nothing, silently.
        f.dialogs.clear();
        f.forms.then([](QDialog* form) { ScriptedForms::press(form, QStringLiteral("cancelButton")); });
        frame.addToGroupButton->click();
        QVERIFY(f.dialogs.messages().isEmpty());

        // The test unticks nothing in between, so C1 and T5 may still be ticked beside C3. The
        // rows checked below must come out the same either way: C1 not doubled, T5 left out, C3
        // added.
        tick(frame, QStringLiteral("C3"));
        f.forms.then(chooseBuyers);
        frame.addToGroupButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"添加成功"_qs});
        QCOMPARE(f.column(QStringLiteral("SELECT COMPANY_DATA_ID || '/' || IS_UPLOAD FROM COMPANY_DATA_QUOTE "
                                         "WHERE GROUP_ID='200' ORDER BY AUTO_ID")),
                 (QStringList{u"C1/0"_qs, u"C3/0"_qs}));
        // Four clicks but three queued scripts: the first click, with nothing ticked, has to stop
        // at its message without asking for a group.
        QCOMPARE(f.forms.unexpected(), 0);
    }

    void newGroupFromSideBar()
    {
        ClientFixture f;
        seedGroups(f);
        ClientBookPage frame;
        f.forms.then([](QDialog* form) {
            ScriptedForms::type(form, QStringLiteral("nameEdit"), QStringLiteral("VIP"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        frame.addNewGroup();
        QCOMPARE(f.dialogs.messages(), QStringList{u"新建成功"_qs});
        QCOMPARE(sideBar(frame).last(), QStringLiteral("VIP"));
        // The new group gets the first temporary key, T1, as the seeded groups have no T keys, and
        // waits for upload with IS_UPLOAD '0'.
        QCOMPARE(f.scalar(QStringLiteral("SELECT ID || '|' || IS_UPLOAD FROM CLIENT_BUSINESS_GROUP WHERE NAME='VIP'")),
                 QStringLiteral("T1|0"));
    }

    void unprocessedClientsStays()
    {
        ClientFixture f;
        seedGroups(f);
        ClientBookPage frame;
        frame.openGroupList();
        QCOMPARE(frame.pageStack->currentIndex(), 1);
        // Two rows for three stored groups, since the opportunity group is not listed here either.
        QCOMPARE(frame.groupRows->rowCount(), 2);
        QCOMPARE(frame.groupRows->data(frame.groupRows->index(0, 2)).toString(), QStringLiteral("2026-01-02 03:04"));

        // Renaming acts on the current row, while deleting acts on the ticked rows. The two need
        // separate preparation throughout these tests.
        setCurrentGridRow(frame.groupGrid, frame.groupRows->findRow(QStringLiteral("NAME"), kUnprocessed));
        frame.renameGroupButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"“未处理客户”不允许修改"_qs});
        // The refusal comes before any form is opened, so no title has been recorded.
        QCOMPARE(f.forms.titles().size(), 0);

        f.dialogs.clear();
        // One protected group among the ticked ones refuses the whole deletion. Buyers must
        // survive too, which is why all 3 stored groups are still live below.
        tickGroup(frame, QStringLiteral("Buyers"));
        tickGroup(frame, kUnprocessed);
        frame.deleteGroupButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"“未处理客户”不允许删除"_qs});
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE='0'")),
                 QStringLiteral("3"));
        QCOMPARE(sideBar(frame), (QStringList{kUnprocessed, u"Buyers"_qs}));
    }

    void renameAndDeleteGroup()
    {
        ClientFixture f;
        seedGroups(f);
        f.addClients(QStringLiteral("200"), 2);
        ClientBookPage frame;
        selectGroup(frame, QStringLiteral("Buyers"));
        frame.openGroupList();
        setCurrentGridRow(frame.groupGrid, frame.groupRows->findRow(QStringLiteral("NAME"), QStringLiteral("Buyers")));
        f.forms.then([](QDialog* form) {
            ScriptedForms::type(form, QStringLiteral("nameEdit"), QStringLiteral("Key buyers"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        frame.renameGroupButton->click();
        QCOMPARE(f.dialogs.messages().last(), QStringLiteral("修改成功"));
        QCOMPARE(sideBar(frame), (QStringList{kUnprocessed, u"Key buyers"_qs}));
        // The group keeps its ID and gets a new name, so memberships, which refer to the ID, need
        // no change. IS_UPLOAD '0' leaves the rename pending for the service.
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME || '|' || IS_UPLOAD FROM CLIENT_BUSINESS_GROUP WHERE ID='200'")),
                 QStringLiteral("Key buyers|0"));
        // The group shown keeps its clients under the new name.
        frame.loadPage();
        QCOMPARE(shownIds(frame), (QStringList{u"C1"_qs, u"C2"_qs}));

        f.dialogs.clear();
        // The renamed group is not ticked, so deleting stops at the message even though the group
        // was just edited.
        frame.deleteGroupButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"请先选择数据"_qs});
        f.dialogs.clear();
        f.answerAsk(kDialogNo);
        tickGroup(frame, QStringLiteral("Key buyers"));
        frame.deleteGroupButton->click();
        QCOMPARE(f.scalar(QStringLiteral("SELECT IS_DELETE FROM CLIENT_BUSINESS_GROUP WHERE ID='200'")), QStringLiteral("0"));
        f.answerAsk(kDialogYes);
        // The tick is not set again: it has to survive the refused question, or this click would
        // end in the "select first" message.
        frame.deleteGroupButton->click();
        QCOMPARE(f.dialogs.messages().last(), QStringLiteral("删除成功"));
        // The deletion is a mark as well, and it is itself pending for upload, so the row has to
        // stay in the table.
        QCOMPARE(f.scalar(QStringLiteral("SELECT IS_DELETE || '|' || IS_UPLOAD FROM CLIENT_BUSINESS_GROUP WHERE ID='200'")),
                 QStringLiteral("-1|0"));
        QCOMPARE(sideBar(frame), QStringList{kUnprocessed});
        QCOMPARE(frame.groupRows->rowCount(), 1);
        // Memberships of a deleted group are left as they are.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID='200' AND IS_DELETE='0'")),
                 QStringLiteral("2"));
    }

    void addClientWithoutService()
    {
        // No service address: the client is kept under its temporary key, in the group.
        ClientFixture f;
        seedGroups(f);
        f.addClients(QStringLiteral("200"), 12);
        // T4 is in use by a client that belongs to no group. The next temporary key must therefore
        // come from the client table, not from the memberships, and is T5.
        f.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME) VALUES ('T4', 'Pending')"));
        ClientBookPage frame;
        selectGroup(frame, QStringLiteral("Buyers"));
        f.forms.then([](QDialog* form) {
            // The refused save must leave the form open with no accepted result, so that the same
            // script can go on to fill it in and save again.
            ScriptedForms::press(form, QStringLiteral("saveButton")); // empty name refused
            QVERIFY(form->result() != QDialog::Accepted);
            ScriptedForms::type(form, QStringLiteral("companyNameEdit"), QStringLiteral("ABC Trading"));
            ScriptedForms::type(form, QStringLiteral("websiteEdit"), QStringLiteral("http://abc.example"));
            form->findChild<QPlainTextEdit*>(QStringLiteral("businessScopeEdit"))->setPlainText(QStringLiteral("steel"));
            ScriptedForms::press(form, QStringLiteral("saveButton"));
        });
        frame.addClientButton->click();
        // One message for the failed send, saying what is kept, and no busy notice over it.
        QCOMPARE(f.dialogs.messages(), QStringList({QStringLiteral("公司名称不能为空"),
                                           QStringLiteral("无法连接服务器，客户已保存在本机，将在连接恢复后自动上传")}));
        QVERIFY(!f.dialogs.shown().last().busyNoticeShown);
        // Checks which column each field ends up in: the website goes to URL1 and the business
        // scope to DEAL_IN.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COMPANY_NAME || '|' || URL1 || '|' || DEAL_IN || '|' || DATA_SOURCE || '|' "
                                         "|| IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO='T5'")),
                 QStringLiteral("ABC Trading|http://abc.example|steel|1|0"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT GROUP_ID FROM COMPANY_DATA_QUOTE WHERE COMPANY_DATA_ID='T5'")),
                 QStringLiteral("200"));
        // Shown on the last page, as the current client, whose contacts must wait for its key.
        QCOMPARE(frame.pagingBar->page(), 2);
        QCOMPARE(frame.contactsPanel()->currentClientId(), QStringLiteral("T5"));
        QCOMPARE(frame.clientRows->text(currentGridRow(frame.clientGrid), QStringLiteral("COMPANY_NAME")),
                 QStringLiteral("ABC Trading"));
    }

    void positionOfClientInGroup()
    {
        ClientFixture f;
        seedGroups(f);
        f.addClients(QStringLiteral("200"), 25);
        f.exec(QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE='-1' WHERE COMPANY_DATA_ID IN ('C3', 'C4')"));
        // Positions start at 1 and count live memberships. With C3 and C4 removed, C13 is 13 - 2 =
        // 11th, while 0 means not in the group, either because it was removed or because it never
        // belonged.
        QCOMPARE(clientPositionInGroup(f.db(), QStringLiteral("200"), QStringLiteral("C1")), 1);
        QCOMPARE(clientPositionInGroup(f.db(), QStringLiteral("200"), QStringLiteral("C13")), 11);
        QCOMPARE(clientPositionInGroup(f.db(), QStringLiteral("200"), QStringLiteral("C3")), 0);
        QCOMPARE(clientPositionInGroup(f.db(), QStringLiteral("100"), QStringLiteral("C13")), 0);
    }

    void keysetPagesMatchOffsetPages()
    {
        // Buyers' keys have gaps: other groups' memberships in between and removed ones.
        ClientFixture f;
        seedGroups(f);
        // Buyers gets C1 to C8 and C9 to C23, with C100 to C104 of the other group entered in
        // between. 8 + 15 = 23 less the three removed below leaves the 20 rows counted on.
        f.addClients(QStringLiteral("200"), 8);
        f.addClients(QStringLiteral("100"), 5, 100);
        f.addClients(QStringLiteral("200"), 15, 9);
        f.exec(QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE='-1' WHERE COMPANY_DATA_ID IN ('C3', 'C10', 'C11')"));
        const QString group = QStringLiteral("200");
        const qint64 rows = 20;
        // Runs a statement and returns each row as client key, '#', membership key, for example
        // "C5#" followed by its AUTO_ID. Comparing both parts catches a right client reached
        // through a wrong membership row.
        auto ids = [&](const SqlStatement& statement) {
            QStringList list;
            QSqlQuery query;
            openSql(query, f.db(), statement.sql, statement.values);
            while (query.next())
                list.append(query.value(QStringLiteral("HEAD_SEQ_NO")).toString()
                            + u'#' + query.value(QStringLiteral("AUTO_ID")).toString());
            return list;
        };
        // The plain reference the faster statements are measured against. Page 3 at size 7 becomes
        // LIMIT 7 OFFSET 14.
        auto byOffset = [&](int page, int size) {
            return ids({QStringLiteral("SELECT * FROM VIEW_CLIENT_GROUP WHERE GROUP_ID=? ORDER BY AUTO_ID LIMIT %1 OFFSET %2")
                            .arg(size)
                            .arg((page - 1) * size),
                        {group}});
        };
        // The sizes cover the edges for 20 rows: 19 leaves a single row on page 2, 20 fills one
        // page exactly, and 25 is larger than the group. The page count rounds up: size 7 gives
        // (20 + 7 - 1) / 7 = 3.
        for (const int size : {1, 3, 7, 19, 20, 25}) {
            const int pages = int((rows + size - 1) / size);
            for (int page = 1; page <= pages; ++page) {
                const QStringList expected = byOffset(page, size);
                // A query that fails also yields an empty list, so without this check two failures
                // could pass as equal pages.
                QVERIFY(!expected.isEmpty());
                const QString where = QStringLiteral("size %1 page %2").arg(size).arg(page);
                // By position (from the nearer end), and not counted (from the start).
                QVERIFY2(ids(groupPageStatement(group, page, size, rows, {})) == expected, qPrintable(where));
                QVERIFY2(ids(groupPageStatement(group, page, size, -1, {})) == expected, qPrintable(where));
                // From the nearest noted key, however sparse the notes.
                for (const int stride : {1, 2, 4, 7, 64}) {
                    // A stride of 64 is longer than the group, so the page must come out right
                    // even when hardly any position is noted.
                    const GroupPositions positions = readGroupPositions(f.db(), group, stride);
                    QCOMPARE(positions.rows, rows);
                    QVERIFY2(ids(groupPageStatement(group, page, size, rows, {}, &positions)) == expected,
                             qPrintable(where + QStringLiteral(" stride %1").arg(stride)));
                }
                // By key from the neighbour shown before it and after it.
                for (const int neighbour : {page - 1, page + 1}) {
                    // The first page has no page before it and the last none after it; with one
                    // page in all, both are skipped.
                    if (neighbour < 1 || neighbour > pages)
                        continue;
                    const QStringList shown = byOffset(neighbour, size);
                    // The part after '#' is the membership key, so the shown page is described by
                    // its number and its first and last keys. Going forward continues after the
                    // last key, going back ends before the first.
                    const ShownPage from {neighbour, shown.first().section(u'#', 1).toLongLong(),
                                          shown.last().section(u'#', 1).toLongLong()};
                    QVERIFY2(ids(groupPageStatement(group, page, size, rows, from)) == expected,
                             qPrintable(where + QStringLiteral(" from %1").arg(neighbour)));
                }
            }
            // Past the last page: nothing, as by offset.
            QVERIFY(ids(groupPageStatement(group, pages + 1, size, rows, {})).isEmpty());
        }

        // The frame pages by key and counts only when the list opens or its rows change.
        ClientBookPage frame;
        selectGroup(frame, QStringLiteral("Buyers"));
        frame.pagingBar->pageSizeEdit->setValue(3);
        frame.pagingBar->applySizeButton->click();
        QCOMPARE(frame.pagingBar->countLabel->text(), QStringLiteral("页,共20条/7页"));
        auto shownPage = [&] {
            QStringList list;
            for (int i = 0; i < frame.clientRows->rowCount(); ++i)
                list.append(frame.clientRows->text(i, QStringLiteral("HEAD_SEQ_NO")) + u'#'
                            + frame.clientRows->text(i, QStringLiteral("AUTO_ID")));
            return list;
        };
        // C50 becomes the 21st row while the frame still counts 20. byOffset reads the live table,
        // so page 7 is expected to hold rows 19 to 21, one more than the old count would allow.
        f.addClients(group, 1, 50); // behind the frame's back: the paging goes on as counted
        for (int page = 2; page <= 7; ++page) {
            frame.pagingBar->nextPageLink->click();
            QCOMPARE(shownPage(), byOffset(page, 3));
            QCOMPARE(frame.clientRows->headerData(0, Qt::Vertical).toInt(), (page - 1) * 3 + 1);
        }
        QVERIFY(!frame.pagingBar->nextPageLink->isEnabled());
        frame.pagingBar->previousPageLink->click();
        QCOMPARE(shownPage(), byOffset(6, 3));
        // From page 6 to page 2 is a jump, so the keys of the page on show do not border the one
        // wanted and the page must be found another way.
        frame.pagingBar->pageNumberEdit->setValue(2);
        QTest::keyClick(frame.pagingBar->pageNumberEdit, Qt::Key_Return);
        QCOMPARE(shownPage(), byOffset(2, 3));
        frame.pagingBar->previousPageLink->click();
        QCOMPARE(shownPage(), byOffset(1, 3));
        QCOMPARE(frame.pagingBar->countLabel->text(), QStringLiteral("页,共20条/7页"));
        // Rows changed by the frame: counted again, the page kept.
        frame.pagingBar->lastPageLink->click();
        // 21 rows at 3 to a page still make 7 pages, so the new count shows in the label while the
        // page stays the same.
        frame.loadPage();
        QCOMPARE(frame.pagingBar->countLabel->text(), QStringLiteral("页,共21条/7页"));
        QCOMPARE(shownPage(), byOffset(7, 3));

        // A group above the limit shows its first page at once and is counted beside the UI.
        ClientBookPage large;
        // The limit has to be set before the group is opened, as opening decides how to count. 21
        // rows are well above 5, and this second frame keeps its own page size of 10.
        large.setCountAtOnceLimit(5);
        selectGroup(large, QStringLiteral("Buyers"));
        auto largePage = [&] {
            QStringList list;
            for (int i = 0; i < large.clientRows->rowCount(); ++i)
                list.append(large.clientRows->text(i, QStringLiteral("HEAD_SEQ_NO")) + u'#'
                            + large.clientRows->text(i, QStringLiteral("AUTO_ID")));
            return list;
        };
        QCOMPARE(largePage(), byOffset(1, 10));
        // A negative row count means not counted yet. The count may already have landed by now, so
        // the interim state is checked just when it is still there: going on is possible, but the
        // last page is unknown.
        if (large.pagingBar->rowCount() < 0) {
            QVERIFY(large.pagingBar->nextPageLink->isEnabled());
            QVERIFY(!large.pagingBar->lastPageLink->isEnabled());
        }
        // QTRY_COMPARE keeps the event loop running while it waits, which lets the result of the
        // background count be delivered.
        QTRY_COMPARE(large.pagingBar->rowCount(), qint64(21));
        QCOMPARE(large.pagingBar->countLabel->text(), QStringLiteral("页,共21条/3页"));
        QVERIFY(large.pagingBar->lastPageLink->isEnabled());
        large.pagingBar->pageNumberEdit->setValue(2);
        QTest::keyClick(large.pagingBar->pageNumberEdit, Qt::Key_Return);
        QCOMPARE(largePage(), byOffset(2, 10));
        large.pagingBar->lastPageLink->click();
        QCOMPARE(largePage(), byOffset(3, 10));
        // Rows changed: counted again beside the UI, and a stale count never lands.
        f.addClients(group, 1, 60);
        large.loadPage();
        QTRY_COMPARE(large.pagingBar->rowCount(), qint64(22));
        QCOMPARE(large.pagingBar->countLabel->text(), QStringLiteral("页,共22条/3页"));
        // The page stays at 3 through the recount and now holds rows 21 and 22.
        QCOMPARE(largePage(), byOffset(3, 10));
    }

    void modifyWithoutServiceKeepsTheChange()
    {
        // A client the service knows, changed while the service cannot be reached.
        ClientFixture f;
        seedGroups(f);
        f.addClient(QStringLiteral("5001"), QStringLiteral("ABC Trading"), QStringLiteral("100"));
        f.addClient(QStringLiteral("5002"), QStringLiteral("Other Co"), QStringLiteral("100"));
        // There is no WHERE, so both clients count as uploaded with the same phone. The '0' found
        // on 5001 after the edit can then come from nowhere but the edit.
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET IS_UPLOAD='1', PHONE='010-1'"));
        ClientBookPage frame;
        setCurrentGridRow(frame.clientGrid, frame.clientRows->findRow(QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("5001")));
        // The search starts at the panel, so this is its own phone field and not the one of the
        // same name in the edit form. The pointer is used again after the edit, which relies on
        // the panel refilling its fields in place.
        auto* panelPhone = frame.contactsPanel()->findChild<QLineEdit*>(QStringLiteral("phoneEdit"));
        QCOMPARE(panelPhone->text(), QStringLiteral("010-1"));
        f.forms.then([](QDialog* form) {
            ScriptedForms::type(form, QStringLiteral("phoneEdit"), QStringLiteral("021-555"));
            ScriptedForms::press(form, QStringLiteral("saveButton"));
        });
        frame.editClientButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{QStringLiteral("无法连接服务器，修改已保存在本机，将在连接恢复后自动上传")});
        QVERIFY(!f.dialogs.shown().last().busyNoticeShown);
        // Kept, pending for the upload, and shown alike in the grid and the details.
        QCOMPARE(f.scalar(QStringLiteral("SELECT PHONE || '|' || IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO='5001'")),
                 QStringLiteral("021-555|0"));
        const int row = currentGridRow(frame.clientGrid);
        QCOMPARE(frame.clientRows->text(row, QStringLiteral("HEAD_SEQ_NO")), QStringLiteral("5001"));
        QCOMPARE(frame.clientRows->text(row, QStringLiteral("PHONE")), QStringLiteral("021-555"));
        QCOMPARE(panelPhone->text(), QStringLiteral("021-555"));
    }

    // Unlike client 5001 above, a client with a temporary key is saved without any message, not
    // even about the connection. The change stays local with IS_UPLOAD '0'.
    void modifyClientKeepsItLocalWhenTemporary()
    {
        ClientFixture f;
        seedGroups(f);
        f.addClient(QStringLiteral("T1"), QStringLiteral("Draft Co"), QStringLiteral("100"));
        ClientBookPage frame;
        f.forms.then([](QDialog* form) {
            // The form must open filled with the stored client; the script changes the phone alone
            // and the name is saved as it was loaded.
            QCOMPARE(form->findChild<QLineEdit*>(QStringLiteral("companyNameEdit"))->text(), QStringLiteral("Draft Co"));
            ScriptedForms::type(form, QStringLiteral("phoneEdit"), QStringLiteral("021-555"));
            ScriptedForms::press(form, QStringLiteral("saveButton"));
        });
        frame.editClientButton->click();
        QCOMPARE(f.scalar(QStringLiteral("SELECT PHONE || '|' || IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO='T1'")),
                 QStringLiteral("021-555|0"));
        QVERIFY(f.dialogs.messages().isEmpty());
        QCOMPARE(frame.clientRows->text(0, QStringLiteral("PHONE")), QStringLiteral("021-555"));
    }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestClientList)
#include "TestClientList.moc"
