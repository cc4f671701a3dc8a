// Groups, the group dialogs, the contact frame and its layout against a real user database.
#include "ClientFixture.h"
#include "ClientContactsPanel.h"
#include "SelectGroupDialog.h"
#include "ClientUpload.h"
#include "Groups.h"
#include "GroupChoice.h"
#include "ContactUpload.h"
#include "ClientDetails.h"

#include "db/LoginInfo.h"
#include "protocol/GbkCodec.h"
#include "protocol/XmlMessage.h"
#include "ui/DataGrid.h"
#include "ui/RowSetModel.h"
#include "ui/MessageDialog.h"
#include "ui/Paging.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {
// The name is captured by value because the script runs later, when the next dialog opens, and by
// then the caller's string may be gone. The same script serves the rename dialog, which uses the
// same two object names.
auto createGroup(const QString& name)
{
    return [name](QDialog* form) {
        ScriptedForms::type(form, QStringLiteral("nameEdit"), name);
        ScriptedForms::press(form, QStringLiteral("okButton"));
    };
}

// Ends a dialog without typing anything. The button is found by its object name, not by its
// caption.
auto pressOnly(const QString& button)
{
    return [button](QDialog* form) { ScriptedForms::press(form, button); };
}
} // namespace

// Each test that needs a database builds its own ClientFixture. Scripts for dialogs are queued
// with f.forms.then before the call that opens the dialog, because that call returns only once the
// dialog is closed; several queued scripts are used in the order they were added. Message texts
// pile up in f.dialogs until clear() is called. A QCOMPARE or QVERIFY inside a script leaves only
// that lambda, not the test around it.
class TestClientUnits : public QObject {
    Q_OBJECT
private slots:
    void temporaryGroupIds()
    {
        ClientFixture f;
        // With no T key in the table the numbering starts at T1.
        QCOMPARE(nextTempGroupId(f.db()), QStringLiteral("T1"));
        f.addGroup(QStringLiteral("T1"), QStringLiteral("a"));
        f.addGroup(QStringLiteral("T7"), QStringLiteral("b"));
        // A plain number is no temporary key and must not count: the next key is T8, taken from
        // T7, not 1235. The gap between T1 and T7 is not filled either.
        f.addGroup(QStringLiteral("1234"), QStringLiteral("c"));
        QCOMPARE(nextTempGroupId(f.db()), QStringLiteral("T8"));
    }

    void createGroupDialog()
    {
        ClientFixture f;
        // Types '1' and '2' are the stored forms of GroupType::Client and GroupType::Opportunity.
        // One taken name of each type is needed to show that only a name of the same type blocks a
        // new group.
        f.addGroup(QStringLiteral("900"), QStringLiteral("Buyers"), QStringLiteral("1"));
        f.addGroup(QStringLiteral("901"), QStringLiteral("Leads"), QStringLiteral("2"));
        // Blank, then a taken name, then the name of an opportunity group with blanks around it.
        f.forms.then([](QDialog* form) {
            // All three attempts happen in one open dialog. A refused OK must leave it open, which
            // is seen from result() not yet being Accepted.
            ScriptedForms::type(form, QStringLiteral("nameEdit"), QStringLiteral("   "));
            ScriptedForms::press(form, QStringLiteral("okButton"));
            QVERIFY(form->result() != QDialog::Accepted);
            ScriptedForms::type(form, QStringLiteral("nameEdit"), QStringLiteral("Buyers"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
            QVERIFY(form->result() != QDialog::Accepted);
            // The blanks have to be trimmed before the name is stored, and the opportunity group
            // of the same name does not stand in the way of a client group.
            ScriptedForms::type(form, QStringLiteral("nameEdit"), QStringLiteral("  Leads  "));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        // Runs the queued script to its end and returns the new key with the trimmed name. Two
        // messages are expected for three attempts, so the accepted one shows none.
        const NewGroup group = askNewGroup(f.db(), GroupType::Client);
        QCOMPARE(f.dialogs.messages(), (QStringList{u"群名称不能为空"_qs, u"群已经存在"_qs}));
        QCOMPARE(group.id, QStringLiteral("T1"));
        QCOMPARE(group.name, QStringLiteral("Leads"));
        // The dialog writes the row itself: type 1, not deleted, and 0 for not yet uploaded. In
        // SQL a NULL in any part of a || chain makes the whole result NULL, so this one comparison
        // also proves that all four columns are filled.
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME || '|' || TYPE || '|' || IS_DELETE || '|' || IS_UPLOAD "
                                         "FROM CLIENT_BUSINESS_GROUP WHERE ID='T1'")),
                 QStringLiteral("Leads|1|0|0"));
        // Both groups are now called Leads, so the name alone is ambiguous and the type decides:
        // T1 for the client group, 901 for the opportunity group.
        QCOMPARE(groupIdOfName(f.db(), QStringLiteral("Leads"), GroupType::Client), QStringLiteral("T1"));
        QCOMPARE(groupIdOfName(f.db(), QStringLiteral("Leads"), GroupType::Opportunity), QStringLiteral("901"));
        QCOMPARE(groupNameOfId(f.db(), QStringLiteral("T1")), QStringLiteral("Leads"));

        f.forms.then(pressOnly(QStringLiteral("cancelButton")));
        // A cancelled dialog is reported by an empty ID and an empty name; callers have no other
        // sign of it.
        const NewGroup cancelled = askNewGroup(f.db(), GroupType::Client);
        QVERIFY(cancelled.id.isEmpty() && cancelled.name.isEmpty());
        // No dialog opened for which the test had not queued a script.
        QCOMPARE(f.forms.unexpected(), 0);
    }

    void renameGroupDialog()
    {
        ClientFixture f;
        // The two groups differ in type on purpose. Unlike the dialog for a new group, the rename
        // refuses a name that is taken by a group of the other type as well.
        f.addGroup(QStringLiteral("900"), QStringLiteral("Buyers"), QStringLiteral("1"));
        f.addGroup(QStringLiteral("901"), QStringLiteral("Leads"), QStringLiteral("2"));
        // The old name and any live group's name are refused; then the answer decides.
        f.forms.then([](QDialog* form) {
            ScriptedForms::press(form, QStringLiteral("okButton")); // the old name as preset
            // Leads belongs to an opportunity group, yet it gives the second refusal for a client
            // group.
            ScriptedForms::type(form, QStringLiteral("nameEdit"), QStringLiteral("Leads"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
            QVERIFY(form->result() != QDialog::Accepted);
            ScriptedForms::type(form, QStringLiteral("nameEdit"), QStringLiteral("Sellers"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        // Only the new name comes back. No answer was set for the question, and the rename still
        // goes through, so the fixture accepts questions unless told otherwise.
        QCOMPARE(askGroupRename(f.db(), QStringLiteral("Buyers")), QStringLiteral("Sellers"));
        QCOMPARE(f.dialogs.messages(),
                 (QStringList{u"群已经存在"_qs, u"群已经存在"_qs, u"确定要将旧的群名：“Buyers”修改为新的群名：“Sellers”吗？"_qs}));
        // The dialog itself writes nothing.
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE ID='900'")), QStringLiteral("Buyers"));

        // With No the dialog's input is valid but the result is an empty string, which tells the
        // caller to leave the group as it is.
        f.answerAsk(kDialogNo);
        f.forms.then(createGroup(QStringLiteral("Sellers")));
        QCOMPARE(askGroupRename(f.db(), QStringLiteral("Buyers")), QString());
    }

    void selectGroupDialog()
    {
        ClientFixture f;
        // Zeta is added before 未处理客户 so that the expected list cannot come from the order of
        // insertion. Of the four groups, 802 drops out as deleted and 803 for its type, which
        // leaves two.
        f.addGroup(QStringLiteral("800"), QStringLiteral("Zeta"), QStringLiteral("1"));
        f.addGroup(QStringLiteral("801"), QStringLiteral("未处理客户"), QStringLiteral("1"));
        f.addGroup(QStringLiteral("802"), QStringLiteral("Alpha"), QStringLiteral("1"));
        f.addGroup(QStringLiteral("803"), QStringLiteral("Other type"), QStringLiteral("2"));
        // IS_DELETE '-1' marks a row as deleted while it stays in the table, so each list has to
        // filter on it.
        f.exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET IS_DELETE='-1' WHERE ID='802'"));

        // Filled by reference from inside the script. It must live until askGroupChoice returns,
        // since the script runs during that call.
        QStringList listed;
        f.forms.then([&listed](QDialog* form) {
            auto* combo = form->findChild<QComboBox*>(QStringLiteral("groupCombo"));
            for (int i = 0; i < combo->count(); ++i)
                listed.append(combo->itemText(i));
            // The first entry is preselected, so OK without a further choice would take 未处理客户.
            QCOMPARE(combo->currentIndex(), 0);
            ScriptedForms::press(form, QStringLiteral("cancelButton"));
        });
        // Cancelling gives the word CANCEL, not an empty string. The empty string is kept for an
        // accepted choice that has no live group, as in the last case of this test.
        QCOMPARE(askGroupChoice(f.db(), GroupType::Client), QStringLiteral("CANCEL"));
        QCOMPARE(listed, (QStringList{u"未处理客户"_qs, u"Zeta"_qs}));

        // A group made in the dialog is chosen at once, under its temporary key.
        f.forms.then([](QDialog* form) {
            // This press opens the dialog for a new group inside the current one and returns only
            // after that has closed. The nested dialog takes the next script in the queue, and the
            // combo can be checked straight afterwards.
            ScriptedForms::press(form, QStringLiteral("newGroupButton"));
            auto* combo = form->findChild<QComboBox*>(QStringLiteral("groupCombo"));
            QCOMPARE(combo->currentText(), QStringLiteral("Fresh"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        // Must be queued after the script of the outer dialog, because the outer dialog opens
        // first and takes the first script.
        f.forms.then(createGroup(QStringLiteral("Fresh")));
        QCOMPARE(askGroupChoice(f.db(), GroupType::Client), QStringLiteral("T1"));

        // A name whose group went away meanwhile gives no ID.
        f.forms.then([&f](QDialog* form) {
            auto* combo = form->findChild<QComboBox*>(QStringLiteral("groupCombo"));
            // The entry is found by its text, since the group made above has changed the list and
            // a fixed index could point elsewhere.
            combo->setCurrentIndex(combo->findText(QStringLiteral("Zeta")));
            // The group is deleted while the dialog still lists it. The name is turned into an ID
            // only at OK, against the current rows, so 800 is no longer found.
            f.exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET IS_DELETE='-1' WHERE ID='800'"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        // An accepted dialog can therefore still give an empty ID, and callers have to handle that
        // besides CANCEL.
        QCOMPARE(askGroupChoice(f.db(), GroupType::Client), QString());
    }

    void detailPanelLayout_data()
    {
        QTest::addColumn<int>("width");
        // The even width also has its fixed coordinates checked at the end of the test.
        QTest::newRow("1000") << 1000;
        // (781 - 280) / 2 is 250.5 and becomes 250, which puts the fax field at 510 with a width
        // of 249. Rounding up would move it by one pixel.
        QTest::newRow("781") << 781; // odd: halves truncate
    }
    void detailPanelLayout()
    {
        QFETCH(int, width);
        ClientFixture f;
        ClientContactsPanel frame(f.db());
        layOutContactsPanel(&frame, width);
        // Integer division on purpose, to match the layout. For a width of 1000, b is 360: the fax
        // label starts at 490, the fax field at 620, and it ends at 979, one pixel short of the
        // panel's 980.
        const int b = (width - 280) / 2;
        // Positions are relative to the parent widget, so the values do not depend on where the
        // frame itself stands.
        auto geometry = [&](const QString& name) { return frame.detailPanel->findChild<QWidget*>(name)->geometry(); };
        QCOMPARE(geometry(QStringLiteral("faxEdit")).left(), b + 260);
        QCOMPARE(geometry(QStringLiteral("faxEdit")).width(), b - 1);
        QCOMPARE(geometry(QStringLiteral("phoneEdit")).width(), b - 1);
        QCOMPARE(geometry(QStringLiteral("faxLabel")).left(), b + 130);
        QCOMPARE(geometry(QStringLiteral("phoneLabel")).left(), 0);
        QCOMPARE(geometry(QStringLiteral("addressEdit")).width(), width - 151);
        QCOMPARE(frame.summaryText->width(), width - 21);
        QCOMPARE(frame.detailPanel->width(), width - 20);
        // The checks above use the same formula for both widths. These plain numbers pin one
        // result down, 360 + 260 and 360 - 1, so that a change made to b here and in the layout
        // alike would still be noticed.
        if (width == 1000) {
            QCOMPARE(geometry(QStringLiteral("faxEdit")).left(), 620);
            QCOMPARE(geometry(QStringLiteral("faxEdit")).width(), 359);
        }
    }

    void summaryMemo()
    {
        // Name, line of business and introduction are parted by one empty line, with CR LF as the
        // line break.
        QCOMPARE(clientSummaryText(u"ABC"_qs, u"steel"_qs, u"intro"_qs), u"ABC\r\n\r\nsteel\r\n\r\nintro"_qs);
        // An empty part goes together with its separator; otherwise two separators would follow
        // each other and leave a wider gap.
        QCOMPARE(clientSummaryText(u"ABC"_qs, QString(), u"intro"_qs), u"ABC\r\n\r\nintro"_qs);
    }

    void showsClientAndContacts()
    {
        ClientFixture f;
        f.addGroup(QStringLiteral("900"), QStringLiteral("Buyers"));
        f.addClient(QStringLiteral("5001"), QStringLiteral("ABC Trading"), QStringLiteral("900"));
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET FAX='fax-1', DEAL_IN='steel', INTRO='since 1990' WHERE HEAD_SEQ_NO='5001'"));
        // Three contacts, of which one may appear: L2 is marked deleted below and L3 belongs to
        // another client.
        f.exec(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, LINKMAN) VALUES ('L1', '5001', 'Li'), "
                              "('L2', '5001', 'Wang'), ('L3', 'other', 'Zhao')"));
        f.exec(QStringLiteral("UPDATE LINKMAN_LIST SET IS_DELETE='-1' WHERE ID='L2'"));
        RowSetModel page;
        page.open(f.db(), QStringLiteral("SELECT * FROM VIEW_CLIENT_GROUP"));
        ClientContactsPanel frame(f.db());
        // Fills the whole frame from row 0 of the page: the current client, its contacts, the
        // detail fields, the summary and the state of the buttons.
        frame.showClient(&page, 0);
        QCOMPARE(frame.currentClientId(), QStringLiteral("5001"));
        QCOMPARE(frame.contactRows->rowCount(), 1);
        QCOMPARE(frame.contactRows->text(0, QStringLiteral("LINKMAN")), QStringLiteral("Li"));
        QCOMPARE(frame.detailPanel->findChild<QLineEdit*>(QStringLiteral("faxEdit"))->text(), QStringLiteral("fax-1"));
        // The memo gives its text back with plain line feeds, not with the CR LF pairs that
        // clientSummaryText produces.
        QCOMPARE(frame.summaryText->toPlainText(), QStringLiteral("ABC Trading\n\nsteel\n\nsince 1990"));
        QVERIFY(frame.addContactButton->isEnabled());

        // Under search results the contacts found with the company are shown instead.
        f.exec(QStringLiteral("INSERT INTO SEARCH_LINKMAN_LIST (HEAD_SEQ_NO, LINKMAN) VALUES ('5001', 'Found'), ('5001', 'Also')"));
        frame.setContactSource(ClientContactsPanel::ContactSource::SearchResults);
        // The client is shown again after the switch so that its contacts are read from the new
        // source. Two rows, not three, prove that the search contacts replace those of the book
        // and are not added to them.
        frame.showClient(&page, 0);
        QCOMPARE(frame.contactRows->rowCount(), 2);
        frame.setContactSource(ClientContactsPanel::ContactSource::ClientBook);

        RowSetModel empty;
        // A model that was never opened together with row -1 stands for no client. The contacts
        // and fields of the client shown before must disappear, and the buttons go off so that no
        // contact can be added without an owner.
        frame.showClient(&empty, -1);
        QVERIFY(!frame.addContactButton->isEnabled() && !frame.editContactButton->isEnabled() && !frame.deleteContactButton->isEnabled());
        QCOMPARE(frame.contactRows->rowCount(), 0);
        QCOMPARE(frame.detailPanel->findChild<QLineEdit*>(QStringLiteral("faxEdit"))->text(), QString());
    }

    void contactChangesWithoutService()
    {
        // Test mode: nothing is sent, every change stays marked for the upload.
        ClientFixture f(1);
        f.addClient(QStringLiteral("5001"), QStringLiteral("ABC Trading"), QString());
        // Belongs to another client but still pushes the numbering on: the contact added below
        // gets T8, so temporary keys are counted over the whole table and not per client.
        f.exec(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, LINKMAN) VALUES ('T7', 'x', 'old')"));
        ClientContactsPanel frame(f.db());

        // A T key means that the client has no key from the service yet. A contact stored under it
        // now would refer to a key that is about to be replaced, so the add is refused with a
        // message.
        frame.setCurrentClientId(QStringLiteral("T3"));
        // No client was shown through showClient here, so the buttons are switched on by hand;
        // click() does nothing on a disabled button.
        for (QPushButton* button : {frame.addContactButton, frame.editContactButton, frame.deleteContactButton})
            button->setEnabled(true);
        frame.addContactButton->click();
        QCOMPARE(f.dialogs.messages(), QStringList{u"客户资料正在保存，请稍候..."_qs});
        // The refusal comes before the contact form is opened, so there is no form title on
        // record.
        QCOMPARE(f.forms.titles().size(), 0);

        frame.setCurrentClientId(QStringLiteral("5001"));
        f.forms.then([](QDialog* form) {
            // The apostrophe checks that the typed text reaches the database intact and does not
            // end an SQL string early.
            ScriptedForms::type(form, QStringLiteral("nameEdit"), QStringLiteral("O'Brien"));
            ScriptedForms::type(form, QStringLiteral("emailEdit"), QStringLiteral("ob@example.com"));
            ScriptedForms::press(form, QStringLiteral("saveButton"));
        });
        frame.addContactButton->click();
        // The row carries the current client as owner and IS_UPLOAD 0, the mark for a change that
        // still has to be sent.
        QCOMPARE(f.scalar(QStringLiteral("SELECT HEAD_SEQ_NO || '|' || LINKMAN || '|' || EMAIL1 || '|' || DATA_SOURCE || '|' "
                                         "|| IS_UPLOAD FROM LINKMAN_LIST WHERE ID='T8'")),
                 QStringLiteral("5001|O'Brien|ob@example.com|1|0"));
        QCOMPARE(frame.contactRows->rowCount(), 1);
        // The new contact becomes the current row. The edit and delete clicks below rely on this,
        // as they act on the current row.
        QCOMPARE(currentGridRow(frame.contactGrid), 0);

        // Set to uploaded by hand, because the add left 0 there. Without this step the 0 expected
        // after the edit would prove nothing.
        f.exec(QStringLiteral("UPDATE LINKMAN_LIST SET IS_UPLOAD='1' WHERE ID='T8'"));
        f.forms.then([](QDialog* form) {
            QCOMPARE(form->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->text(), QStringLiteral("O'Brien"));
            ScriptedForms::type(form, QStringLiteral("jobTitleEdit"), QStringLiteral("经理"));
            ScriptedForms::press(form, QStringLiteral("saveButton"));
        });
        frame.editContactButton->click();
        QCOMPARE(f.scalar(QStringLiteral("SELECT TITLE || '|' || IS_UPLOAD FROM LINKMAN_LIST WHERE ID='T8'")),
                 QStringLiteral("经理|0"));

        // The refusal from the start of the test is still in the list; it is cleared so that only
        // the question about the deletion is compared.
        f.dialogs.clear();
        f.answerAsk(kDialogNo);
        frame.deleteContactButton->click();
        QCOMPARE(f.dialogs.messages(),
                 QStringList{u"数据一旦删除，将不能再恢复，确定要删除姓名为：O'Brien的联系人吗？"_qs});
        // After No the row has to be untouched; the same click with Yes follows.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM LINKMAN_LIST WHERE ID='T8'")), QStringLiteral("1"));
        f.answerAsk(kDialogYes);
        frame.deleteContactButton->click();
        // Out of sight, but kept until the service answers for the deletion: an add of it may
        // have reached the service though its reply did not come back.
        QCOMPARE(f.scalar(QStringLiteral("SELECT IS_DELETE FROM LINKMAN_LIST WHERE ID='T8'")), QStringLiteral("-1"));
        QCOMPARE(frame.contactRows->rowCount(), 0);
        // In this mode neither the add, the edit nor the deletion may leave an upload thread
        // running.
        QCOMPARE(ContactUpload::runningCount(), 0);
    }

    void contactRequestAndReply()
    {
        ClientFixture f;
        loginInfo().sessionId = QStringLiteral("S-1");
        // The name holds characters that XML reserves, and QQ is empty, to show how each of them
        // travels. T2 is marked 3, in flight, and T3 is marked 0, pending.
        f.exec(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, LINKMAN, QQ, IS_UPLOAD) VALUES ('T2', '5001', '李<&>', '', '3'),"
                              " ('T3', '5001', '改过', '', '0')"));
        XmlMessage xml;
        QVERIFY(buildContactUpload(xml, f.db(), QStringLiteral("T2"), ContactOperation::Add));
        QCOMPARE(xml.value(QStringLiteral("HEADER.SESSION_ID")), QStringLiteral("S-1"));
        QCOMPARE(xml.value(QStringLiteral("BODY.LINKMAN_LIST_UPLOAD.LINKMAN")), QStringLiteral("李<&>"));
        // The second argument is what value() returns for a missing element. Getting it back shows
        // that an empty column is left out of the request and not sent as an empty element.
        QCOMPARE(xml.value(QStringLiteral("BODY.LINKMAN_LIST_UPLOAD.QQ"), QStringLiteral("absent")), QStringLiteral("absent"));
        XmlMessage gone;
        // A change needs the row it describes, so without one no request is built.
        QVERIFY(!buildContactUpload(gone, f.db(), QStringLiteral("T9"), ContactOperation::Modify));
        XmlMessage deletion;
        // A deletion is built from the key alone and works even when the row is no longer there.
        QVERIFY(buildContactUpload(deletion, f.db(), QStringLiteral("T9"), ContactOperation::Delete));
        QCOMPARE(deletion.value(QStringLiteral("BODY.LINKMAN_LIST_UPLOAD.ID")), QStringLiteral("T9"));

        XmlMessage reply;
        // SERVER_ID is the key the service gave and CLIENT_ID the one that was sent, which ties
        // the reply to its contact. The time comes without leading zeros and must be stored
        // padded, as 2026-03-04 05:06:07.
        reply.parse(QStringLiteral("<QUILLMARCH><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG></RESULT_DETAIL>"
                                         "<LINKMAN_LIST_UPLOAD><SERVER_ID>77</SERVER_ID><CLIENT_ID>T2</CLIENT_ID>"
                                         "<LAST_UPDATE_TIME>2026-3-4 5:06:07</LAST_UPDATE_TIME></LINKMAN_LIST_UPLOAD>"
                                         "</BODY></QUILLMARCH>"));
        QString key;
        QByteArray digest;
        XmlMessage sent;
        // The digest describes the row as it was when the request was built. applyContactReply
        // compares it with the row at the time of the reply, so it must come from the very request
        // being answered.
        QVERIFY(buildContactUpload(sent, f.db(), QStringLiteral("T2"), ContactOperation::Add, &digest));
        // The row is unchanged since the digest was taken, so it moves from T2 to 77 and is marked
        // 1, uploaded.
        QVERIFY(applyContactReply(f.db(), reply, QStringLiteral("T2"), ContactOperation::Add, digest, &key));
        QCOMPARE(key, QStringLiteral("77"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT LAST_UPDATE_TIME || '|' || IS_UPLOAD FROM LINKMAN_LIST WHERE ID='77'")),
                 QStringLiteral("2026-03-04 05:06:07|1"));
        // A reply for another contact changes nothing.
        QVERIFY(!applyContactReply(f.db(), reply, QStringLiteral("T3"), ContactOperation::Add, digest, &key));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM LINKMAN_LIST WHERE ID='T3'")), QStringLiteral("1"));
        // A contact edited while its add was on the way keeps its change pending under the new key.
        QVERIFY(buildContactUpload(sent, f.db(), QStringLiteral("T3"), ContactOperation::Add, &digest));
        // The edit falls between building the request and applying the reply, so the digest no
        // longer fits the row.
        f.exec(QStringLiteral("UPDATE LINKMAN_LIST SET LINKMAN = '改过两次', IS_UPLOAD = '0' WHERE ID = 'T3'"));
        reply.parse(QStringLiteral("<QUILLMARCH><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG></RESULT_DETAIL>"
                                         "<LINKMAN_LIST_UPLOAD><SERVER_ID>78</SERVER_ID><CLIENT_ID>T3</CLIENT_ID>"
                                         "</LINKMAN_LIST_UPLOAD></BODY></QUILLMARCH>"));
        // The reply still counts as applied, since the service did take the contact. T3 becomes
        // 78, but the newer name stays marked 0.
        QVERIFY(applyContactReply(f.db(), reply, QStringLiteral("T3"), ContactOperation::Add, digest, &key));
        QCOMPARE(f.scalar(QStringLiteral("SELECT LINKMAN || '|' || IS_UPLOAD FROM LINKMAN_LIST WHERE ID='78'")),
                 QStringLiteral("改过两次|0"));
        // The same for a change: the second of two quick edits is not taken for sent.
        QVERIFY(buildContactUpload(sent, f.db(), QStringLiteral("78"), ContactOperation::Modify, &digest));
        f.exec(QStringLiteral("UPDATE LINKMAN_LIST SET LINKMAN = '第三次', IS_UPLOAD = '0' WHERE ID = '78'"));
        reply.parse(QStringLiteral("<QUILLMARCH><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG></RESULT_DETAIL>"
                                         "<LINKMAN_LIST_UPLOAD><SERVER_ID>78</SERVER_ID><CLIENT_ID>78</CLIENT_ID>"
                                         "</LINKMAN_LIST_UPLOAD></BODY></QUILLMARCH>"));
        // Here the key does not change, so the digest alone decides whether the row may be marked
        // as uploaded.
        QVERIFY(applyContactReply(f.db(), reply, QStringLiteral("78"), ContactOperation::Modify, digest, &key));
        QCOMPARE(f.scalar(QStringLiteral("SELECT LINKMAN || '|' || IS_UPLOAD FROM LINKMAN_LIST WHERE ID='78'")),
                 QStringLiteral("第三次|0"));
    }

    void clientReplyIsCheckedBeforeItIsWritten_data()
    {
        // The columns are the two keys in the reply, the key that readClientUploadReply should
        // return (empty when the reply is refused), and the row afterwards as key, upload mark and
        // creation time.
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("rowAfter");
        // The time in the reply becomes the creation time of the client, which the row did not
        // have before.
        QTest::newRow("acknowledged") << "9001" << "T3" << "9001" << "9001|1|2026-05-06 07:08:09";
        // The request was for T3 but the reply names T4. In the refused cases the row keeps its
        // key, its in-flight mark 3 and its empty time.
        QTest::newRow("another client's reply") << "9001" << "T4" << "" << "T3|3|";
        // A key that starts with T cannot have come from the service, so it may not replace the
        // local one.
        QTest::newRow("temporary key") << "T9" << "T3" << "" << "T3|3|";
        QTest::newRow("no key") << "" << "T3" << "" << "T3|3|";
        // The book already holds the key (a download brought it): the two rows become one.
        QTest::newRow("key the book holds already") << "5001" << "T3" << "5001" << "";
    }
    void clientReplyIsCheckedBeforeItIsWritten()
    {
        QFETCH(QString, serverId);
        QFETCH(QString, clientId);
        ClientFixture f;
        // Only the last data row uses this key; in the others it shows that a second client does
        // not disturb the result.
        f.addClient(QStringLiteral("5001"), QStringLiteral("Kept"), QString());
        // In flight, as the client book leaves a new client while its add runs.
        f.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, IS_UPLOAD) VALUES ('T3', 'New', '3')"));
        XmlMessage reply;
        reply.parse(QStringLiteral("<QUILLMARCH><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG></RESULT_DETAIL>"
                                         "<COMPANY_DATA_UPLOAD><SERVER_ID>%1</SERVER_ID><CLIENT_ID>%2</CLIENT_ID>"
                                         "<LAST_UPDATE_TIME>2026-05-06 07:08:09</LAST_UPDATE_TIME></COMPANY_DATA_UPLOAD>"
                                         "</BODY></QUILLMARCH>")
                              .arg(serverId, clientId));
        // QTEST compares with the named column of the current data row.
        QTEST(readClientUploadReply(reply, f.db(), ClientUploadMode::Add, QStringLiteral("T3")), "expected");
        // The row is looked up by its name, as its key may have changed. IFNULL is needed because
        // a NULL creation time would otherwise turn the whole text into NULL.
        QTEST(f.scalar(QStringLiteral("SELECT HEAD_SEQ_NO || '|' || IS_UPLOAD || '|' || IFNULL(CREATE_TIME, '') "
                                      "FROM COMPANY_DATA WHERE COMPANY_NAME='New'")),
              "rowAfter");
    }

    void clientRequestCarriesTheRow()
    {
        ClientFixture f;
        loginInfo().sessionId = QStringLiteral("S-2");
        // The quotes and the ampersand test the escaping, the Chinese characters test the
        // encoding, and the empty FLD1 tests whether the field is left out.
        f.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, URL1, CREATE_TIME, FLD1) "
                              "VALUES ('T3', '青岛\"海帆\" & Co', 'http://x', '2026-01-02 03:04:05', '')"));
        // No service address: the request is built and the exchange fails; the caller tells
        // the person (once) what is kept.
        XmlMessage xml;
        const ClientUploadResult sent = sendClientUpload(xml, f.db(), ClientUploadMode::Add, QStringLiteral("T3"));
        // sent only says that a request was built and its exchange tried. Whether the exchange
        // worked is in exchange.ok, and whether anything came back in exchange.replied.
        QVERIFY(sent.sent);
        QVERIFY(!sent.exchange.ok);
        QVERIFY(!sent.exchange.replied);
        QVERIFY(f.dialogs.shown().isEmpty());
        XmlMessage missing;
        // There is no client T8, so nothing can be built and sent stays false.
        QVERIFY(!sendClientUpload(missing, f.db(), ClientUploadMode::Modify, QStringLiteral("T8")).sent);
        // The copy of the request kept in test mode shows what went out.
        XmlMessage copy;
        QFile file(appPath() + QStringLiteral("XML/ClientManage/Add_1.xml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString text;
        // The copy is stored as GBK bytes and has to be decoded before it is parsed.
        QVERIFY(fromGbk(file.readAll(), text));
        copy.parse(text);
        QCOMPARE(copy.value(QStringLiteral("BODY.COMPANY_DATA_UPLOAD.HEAD_SEQ_NO")), QStringLiteral("T3"));
        // The insert above did not set DATA_SOURCE, yet the request carries 1.
        QCOMPARE(copy.value(QStringLiteral("BODY.COMPANY_DATA_UPLOAD.DATA_SOURCE")), QStringLiteral("1"));
        QCOMPARE(copy.value(QStringLiteral("BODY.COMPANY_DATA_UPLOAD.COMPANY_NAME")), QStringLiteral("青岛\"海帆\" & Co"));
        QCOMPARE(copy.value(QStringLiteral("BODY.COMPANY_DATA_UPLOAD.CREATE_TIME")), QStringLiteral("2026-01-02 03:04:05"));
        QCOMPARE(copy.value(QStringLiteral("BODY.COMPANY_DATA_UPLOAD.FLD1"), QStringLiteral("absent")), QStringLiteral("absent"));
    }
};

// Supplies main() with an application object, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestClientUnits)
#include "TestClientUnits.moc"
