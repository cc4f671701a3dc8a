// The client book against the reference service: a person creates a group, adds a client by
// hand, gives it contacts, moves it between groups, renames and deletes groups; after a restart
// and in a second program folder of the same account everything is as he left it.
#include "ClientFixture.h"
#include "ServiceProcess.h"
#include "WaitUntil.h"
#include "fmeMain.h"
#include "fmeSearchClientInfo.h"
#include "untGroup.h"
#include "untUpLoadData.h"

#include "db/untSession.h"
#include "protocol/untLogin.h"
#include "sync/untDownload.h"
#include "sync/untUpload.h"
#include "ui/TDataGrid.h"
#include "ui/TRowSetModel.h"
#include "ui/frmDialogs.h"
#include "ui/untGridEh.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The tables that together make up the book: groups, clients, contacts and the links between
// clients and groups. Both folders download this same list, so their books can be compared.
const QStringList kBookTables = {QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("COMPANY_DATA"),
                                 QStringLiteral("LINKMAN_LIST"), QStringLiteral("COMPANY_DATA_QUOTE")};

// Text for a failed wait: the waiting rows of each category in order, the state of the upload lock
// and the errors of the last run.
QString pendingReport(const QSqlDatabase& db)
{
    QStringList parts;
    for (int category = 0; category < UploadCategoryCount; ++category)
        parts.append(QString::number(PendingUploadRows(db, category)));
    return QStringLiteral("pending per category: ") + parts.join(u',') + QStringLiteral(", lock ") + UploadLockState(db)
        + QStringLiteral(", errors: ") + LastUploadSummary().errors.join(u';');
}

// Zero means that no category has anything left to send. The total is enough for the wait;
// pendingReport gives the split.
int pendingRows(const QSqlDatabase& db)
{
    int rows = 0;
    for (int category = 0; category < UploadCategoryCount; ++category)
        rows += PendingUploadRows(db, category);
    return rows;
}

// Does what a click on the side bar does. A failed check leaves only this helper, so the caller
// goes on with the group selected before.
void selectGroup(TFrameMain& frame, const QString& name)
{
    const QList<QListWidgetItem*> items = frame.RzGroup1->findItems(name, Qt::MatchExactly);
    QVERIFY2(!items.isEmpty(), qPrintable(name));
    frame.RzGroup1->setCurrentItem(items.first());
    // The current item only moves the highlight; the frame is told of the choice by this call.
    frame.SelectGroup(items.first());
}

void tickClient(TFrameMain& frame, const QString& id)
{
    // Found by key and not by position, because the order of the list changes as groups and
    // clients change. A missing client gives -1.
    const int row = frame.ADOQueryClient->findRow(QStringLiteral("HEAD_SEQ_NO"), id);
    QVERIFY(row >= 0);
    // Ticks the row through the model, as the check box in the grid would. The group buttons act
    // on ticked clients.
    frame.ADOQueryClient->setData(frame.ADOQueryClient->index(row, 0), Qt::Checked, Qt::CheckStateRole);
}

// Works for new groups and for renames alike, since both dialogs use these control names.
auto typeGroupName(const QString& name)
{
    return [name](QDialog* form) {
        ScriptedForms::type(form, QStringLiteral("RzEdit1"), name);
        ScriptedForms::press(form, QStringLiteral("RzButtonOK"));
    };
}

// The client book as a person sees it: live groups, and per group its clients with contacts.
QStringList book(const ClientFixture& f, const QSqlDatabase& db)
{
    Q_UNUSED(f);
    QSqlQuery query;
    // Keys are left out so that two databases can be compared line by line. The left join keeps a
    // group without clients, which appears as its name and three bars. The contacts are sorted in
    // the inner query before they are joined, and the groups and clients by the outer one, so
    // equal books give equal lists.
    OpenSql(query, db,
            QStringLiteral("SELECT g.NAME, IFNULL(c.COMPANY_NAME, ''), IFNULL(c.URL1, ''), "
                           "IFNULL((SELECT group_concat(LINKMAN, ',') FROM (SELECT LINKMAN FROM LINKMAN_LIST l "
                           "  WHERE l.HEAD_SEQ_NO = c.HEAD_SEQ_NO AND l.IS_DELETE='0' ORDER BY LINKMAN)), '') "
                           "FROM CLIENT_BUSINESS_GROUP g "
                           "LEFT JOIN VIEW_CLIENT_GROUP c ON c.GROUP_ID = g.ID "
                           "WHERE g.TYPE='1' AND g.IS_DELETE='0' ORDER BY g.NAME, c.COMPANY_NAME"));
    QStringList lines;
    while (query.next())
        lines.append(QStringList{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                                 query.value(3).toString()}
                         .join(u'|'));
    return lines;
}
} // namespace

// Each test runs its own service process. A login fills a record that must be copied into
// LoginInfo() before any download or upload, because the requests take their session from there.
// Dialog scripts are queued before the click that opens the dialog, and the last message then
// tells how the action ended.
class TestClientBookEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void bookSurvivesRestartAndSecondFolder()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        TLoginInfo record;
        const TLoginResult login =
            LoginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false);
        QVERIFY2(login.ok, qPrintable(login.message));
        LoginInfo() = record;
        QVERIFY(!LoginInfo().SESSION_ID.isEmpty());
        for (const QString& table : kBookTables)
            QVERIFY2(DownloadTable(table, f.db(), QString()), qPrintable(table));
        // A first login makes the fixed client group.
        if (GroupIdOfName(f.db(), QStringLiteral("未处理客户"), TGroupType::Client).isEmpty()) {
            // The group is first stored under a temporary key. UploadGroup then registers it and
            // returns the key from the service, or an empty string when that fails.
            const QString id = InsertLocalGroup(f.db(), QStringLiteral("未处理客户"), TGroupType::Client);
            QVERIFY(!UploadGroup(f.db(), id, QStringLiteral("未处理客户"), true).isEmpty());
        }

        // Declared outside the block because the client is looked up again after the first frame
        // is gone.
        QString clientId;
        {
            // The block ends the life of this frame before the next one is built, which stands for
            // closing the program.
            TFrameMain frame;
            QCOMPARE(frame.RzGroup1->item(0)->text(), QStringLiteral("未处理客户"));

            // A group from the side bar (it goes again below).
            f.forms.then(typeGroupName(QStringLiteral("临时")));
            frame.RzGroup2Items0Click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("新建成功"));

            // A client by hand: the service's key at once.
            f.forms.then([](QDialog* form) {
                ScriptedForms::type(form, QStringLiteral("RzEdit_1_COMPANY_NAME"), QStringLiteral("ABC Trading"));
                ScriptedForms::type(form, QStringLiteral("RzEdit_3_URL1"), QStringLiteral("http://abc.example"));
                ScriptedForms::press(form, QStringLiteral("RzButtonSave"));
            });
            frame.RzButtonAddClient->click();
            clientId = frame.contactsFrame()->currentClientId();
            // Neither empty nor a T key: the add was answered by the service before the click
            // returned. The contact steps below need such a key.
            QVERIFY2(!clientId.isEmpty() && !clientId.startsWith(u'T'), qPrintable(f.dialogs.messages().join(u';')));
            QCOMPARE(f.scalar(QStringLiteral("SELECT IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {clientId}),
                     QStringLiteral("1"));

            // A change of the client goes up at once as well.
            f.forms.then([](QDialog* form) {
                ScriptedForms::type(form, QStringLiteral("RzEdit_3_URL1"), QStringLiteral("http://abc.example/cn"));
                ScriptedForms::press(form, QStringLiteral("RzButtonSave"));
            });
            frame.RzButtonModifyClient->click();
            // The last part is 1 when LAST_UPDATE_TIME is set, so the expected text reads new
            // address, uploaded, time present.
            QCOMPARE(f.scalar(QStringLiteral("SELECT URL1 || '|' || IS_UPLOAD || '|' || (LAST_UPDATE_TIME IS NOT NULL) "
                                             "FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"),
                              {clientId}),
                     QStringLiteral("http://abc.example/cn|1|1"));
            // The list may be read again after a change, but the same client has to stay current.
            QCOMPARE(frame.contactsFrame()->currentClientId(), clientId);

            // Two contacts; each gets the service's key from its own thread.
            for (const QString& name : {QStringLiteral("李明"), QStringLiteral("O'Neil")}) {
                f.forms.then([name](QDialog* form) {
                    ScriptedForms::type(form, QStringLiteral("RzEdit_LINKMAN"), name);
                    ScriptedForms::press(form, QStringLiteral("RzButton2"));
                });
                // Returns once the form is closed, while the upload may still be running. The
                // second contact is thus added without waiting for the first.
                frame.contactsFrame()->RzButtonAdd->click();
            }
            // The keys arrive on the upload threads, so the counts below hold only after all of
            // them have ended. The limit is in milliseconds.
            QVERIFY(TUpLoadData::WaitForAll(60000));
            QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM LINKMAN_LIST WHERE HEAD_SEQ_NO=? AND ID NOT LIKE 'T%' "
                                             "AND IS_UPLOAD='1'"),
                              {clientId}),
                     QStringLiteral("2"));
            QCOMPARE(frame.contactsFrame()->ADOQueryLinkman->rowCount(), 2);

            // Into a group made on the spot (registered with the service at once), then out of
            // the first one.
            tickClient(frame, clientId);
            // Script of the outer dialog. Its first press opens the dialog for a new group, which
            // takes the script queued next; after that the new group is already chosen and OK
            // accepts it.
            f.forms.then([](QDialog* form) {
                ScriptedForms::press(form, QStringLiteral("RzButtonNewCreateGroup"));
                ScriptedForms::press(form, QStringLiteral("RzButtonOK"));
            });
            f.forms.then(typeGroupName(QStringLiteral("展会客户")));
            frame.RzButtonAddToGroup->click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("添加成功"));
            const QString groupId = GroupIdOfName(f.db(), QStringLiteral("展会客户"), TGroupType::Client);
            QVERIFY2(!groupId.isEmpty() && !groupId.startsWith(u'T'), qPrintable(groupId));
            // The link has to hold the service's keys on both sides; a temporary group key here
            // would mean nothing to the service.
            QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID=? AND COMPANY_DATA_ID=?"),
                              {groupId, clientId}),
                     QStringLiteral("1"));
            QVERIFY(!frame.RzGroup1->findItems(QStringLiteral("展会客户"), Qt::MatchExactly).isEmpty());
            tickClient(frame, clientId);
            // Takes the client out of the group on display only. The client itself stays in the
            // book, under the group made above.
            frame.RzButtonDeleteClient->click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("删除成功"));
            QCOMPARE(frame.ADOQueryClient->findRow(QStringLiteral("HEAD_SEQ_NO"), clientId), -1);

            // Rename the new group, delete the other.
            frame.RzGroup2Items1Click();
            // Renaming works on the current row of the grid, while the deletion below works on
            // ticked rows, so the two groups are picked in different ways.
            SetCurrentRow(frame.DBGridEh1, frame.ADOQueryGroup->findRow(QStringLiteral("NAME"), QStringLiteral("展会客户")));
            f.forms.then(typeGroupName(QStringLiteral("展会重点客户")));
            frame.RzButtonModify->click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("修改成功"));
            const int temp = frame.ADOQueryGroup->findRow(QStringLiteral("NAME"), QStringLiteral("临时"));
            // Only this row is ticked, so the group just renamed, though it is the current one,
            // must survive the deletion.
            frame.ADOQueryGroup->setData(frame.ADOQueryGroup->index(temp, 0), Qt::Checked, Qt::CheckStateRole);
            frame.RzButtonDelete->click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("删除成功"));

            // The background upload carries the rest.
            StartUpload(f.db());
            // Runs started by the changes above go one after another; wait for the last.
            QVERIFY2(WaitUntil([&] { return pendingRows(f.db()) == 0 && UploadLockState(f.db()) == u"0"; }, 60000),
                     qPrintable(pendingReport(f.db())));
            // An empty queue alone does not prove success, so the errors of the last run are
            // checked as well.
            QVERIFY2(LastUploadSummary().errors.isEmpty(), qPrintable(LastUploadSummary().errors.join(u';')));
        }
        // Taken after all uploads have ended; the second folder is measured against this list.
        const QStringList expected = book(f, f.db());
        QVERIFY(expected.contains(QStringLiteral("展会重点客户|ABC Trading|http://abc.example/cn|O'Neil,李明")));
        QVERIFY(!expected.join(u'\n').contains(QStringLiteral("临时")));
        // The client must have left the first group and not merely have been copied into the new
        // one.
        QVERIFY(!expected.contains(QStringLiteral("未处理客户|ABC Trading|http://abc.example/cn|O'Neil,李明")));

        // After a restart the frame shows the same book.
        {
            TFrameMain frame;
            QVERIFY(!frame.RzGroup1->findItems(QStringLiteral("展会重点客户"), Qt::MatchExactly).isEmpty());
            QVERIFY(frame.RzGroup1->findItems(QStringLiteral("临时"), Qt::MatchExactly).isEmpty());
            selectGroup(frame, QStringLiteral("展会重点客户"));
            const int row = frame.ADOQueryClient->findRow(QStringLiteral("HEAD_SEQ_NO"), clientId);
            QVERIFY(row >= 0);
            // Making the client current is what fills the contact frame, so the two contacts can
            // be counted next.
            SetCurrentRow(frame.DBGridEhClient, row);
            QCOMPARE(frame.contactsFrame()->ADOQueryLinkman->rowCount(), 2);
        }

        // A second program folder of the same account, filled by the download alone.
        QTemporaryDir second;
        QVERIFY(QFile::copy(QStringLiteral(QM_TEMPLATE_DB), second.path() + QStringLiteral("/Quillmarch.db")));
        // QFile::copy takes over the permissions of the template. If that is read-only, the copy
        // could not be written to.
        QFile::setPermissions(second.path() + QStringLiteral("/Quillmarch.db"), QFile::ReadOwner | QFile::WriteOwner);
        // A connection of its own name, so that the fixture's database stays open beside it.
        // Connect returns an error text, and an empty one means success.
        TDbConnection other(QStringLiteral("second-folder"));
        QCOMPARE(TConnectDB(other.db()).Connect(second.path()), QString());
        // Runs under the same LoginInfo() as before, and nothing is copied from the first folder.
        for (const QString& table : kBookTables)
            QVERIFY2(DownloadTable(table, other.db(), QString()), qPrintable(table));
        // Equal lists prove that each change seen in the book reached the service and came back,
        // including the rename, the deletion and the move.
        QCOMPARE(book(f, other.db()), expected);
        QVERIFY(service.stop());
    }

    void groupRegistrationFailures()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        TLoginInfo record;
        QVERIFY(LoginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok);
        LoginInfo() = record;
        // This one group, under its temporary key, goes through all three attempts below.
        const QString id = InsertLocalGroup(f.db(), QStringLiteral("新群"), TGroupType::Client);

        // A session the service does not know: its message is shown, the group stays local.
        LoginInfo().SESSION_ID = QStringLiteral("not-a-session");
        // An empty result reports the failure to the caller, besides the one error message shown.
        QCOMPARE(UploadGroup(f.db(), id, QStringLiteral("新群"), true), QString());
        QCOMPARE(f.dialogs.shown().size(), 1);
        QCOMPARE(f.dialogs.shown().first().kind, int(Error));
        // Still marked 0, so the group can be sent again later.
        QCOMPARE(f.scalar(QStringLiteral("SELECT IS_UPLOAD FROM CLIENT_BUSINESS_GROUP WHERE ID=?"), {id}), QStringLiteral("0"));

        // No service at all: logged, nothing shown.
        LoginInfo() = record;
        // The valid login was restored just before, so the missing service is the only cause of
        // the second failure.
        QVERIFY(service.stop());
        f.dialogs.clear();
        QCOMPARE(UploadGroup(f.db(), id, QStringLiteral("新群"), true), QString());
        QVERIFY(f.dialogs.shown().isEmpty());
        // The newest log entry comes first and scalar reads the first row. The entry says that the
        // service returned an empty result.
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME FROM SYS_LOG WHERE DLL_NAME='ADD_GROUP' ORDER BY rowid DESC")),
                 QStringLiteral("WS返回结果为空串"));

        // With the service back, the same group goes up under the service's key, and the
        // members and campaigns made for it meanwhile follow.
        f.addClient(QStringLiteral("777"), QStringLiteral("Member"), id);
        // A campaign that points to the group by its temporary key. Together with the member above
        // it shows that references to the old key are rewritten too.
        f.exec(QStringLiteral("INSERT INTO SEND_MSG (ID, SUBJECT, TO_GROUP_ID) VALUES ('T1', 'hello', ?)"), {id});
        // Started on the same data directory, so the service continues with the data it had before
        // the stop.
        QVERIFY2(service.start({}, service.dataDir()), qPrintable(service.output()));
        TLoginInfo again;
        QVERIFY(LoginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), again, false).ok);
        LoginInfo() = again;
        // The arguments are those of the two failed attempts; a failure leaves nothing behind that
        // would block a retry.
        const QString serverId = UploadGroup(f.db(), id, QStringLiteral("新群"), true);
        QVERIFY(!serverId.isEmpty() && !serverId.startsWith(u'T'));
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME || '|' || IS_UPLOAD || '|' || (CREATE_TIME IS NOT NULL) "
                                         "FROM CLIENT_BUSINESS_GROUP WHERE ID=?"),
                          {serverId}),
                 QStringLiteral("新群|1|1"));
        // The member link and the campaign must follow the group to its new key, or both would
        // point to a group that no longer exists.
        QCOMPARE(f.scalar(QStringLiteral("SELECT GROUP_ID FROM COMPANY_DATA_QUOTE WHERE COMPANY_DATA_ID='777'")), serverId);
        QCOMPARE(f.scalar(QStringLiteral("SELECT TO_GROUP_ID FROM SEND_MSG WHERE ID='T1'")), serverId);
        QVERIFY(service.stop());
    }
};

// Supplies main() with the application object for the frames and dialogs; the moc include below
// belongs to the Q_OBJECT class in this source.
QTEST_MAIN(TestClientBookEndToEnd)
#include "tst_client_book_e2e.moc"
