// The client book against the reference service: a person creates a group, adds a client by
// hand, gives it contacts, moves it between groups, renames and deletes groups; after a restart
// and in a second program folder of the same account everything is as he left it.
#include "ClientFixture.h"
#include "ServiceProcess.h"
#include "WaitUntil.h"
#include "ClientBookPage.h"
#include "ClientContactsPanel.h"
#include "Groups.h"
#include "ContactUpload.h"
#include "ClientUpload.h"
#include "protocol/XmlMessage.h"

#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"
#include "sync/Download.h"
#include "sync/UploadWorker.h"
#include "ui/DataGrid.h"
#include "ui/RowSetModel.h"
#include "ui/MessageDialog.h"
#include "ui/Paging.h"
#include "ui/BusyNotice.h"
#include "protocol/ServiceCall.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
const QStringList kBookTables = {QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("COMPANY_DATA"),
                                 QStringLiteral("LINKMAN_LIST"), QStringLiteral("COMPANY_DATA_QUOTE")};

QString pendingReport(const QSqlDatabase& db)
{
    QStringList parts;
    for (int category = 0; category < UploadCategoryCount; ++category)
        parts.append(QString::number(pendingUploadRows(db, category)));
    return QStringLiteral("pending per category: ") + parts.join(u',') + QStringLiteral(", lock ") + uploadLockState(db)
        + QStringLiteral(", errors: ") + lastUploadSummary().errors.join(u';');
}

int pendingRows(const QSqlDatabase& db)
{
    int rows = 0;
    for (int category = 0; category < UploadCategoryCount; ++category)
        rows += pendingUploadRows(db, category);
    return rows;
}

void selectGroup(ClientBookPage& frame, const QString& name)
{
    const QList<QListWidgetItem*> items = frame.groupList->findItems(name, Qt::MatchExactly);
    QVERIFY2(!items.isEmpty(), qPrintable(name));
    frame.groupList->setCurrentItem(items.first());
    frame.openGroup(items.first());
}

void tickClient(ClientBookPage& frame, const QString& id)
{
    const int row = frame.clientRows->findRow(QStringLiteral("HEAD_SEQ_NO"), id);
    QVERIFY(row >= 0);
    frame.clientRows->setData(frame.clientRows->index(row, 0), Qt::Checked, Qt::CheckStateRole);
}

auto typeGroupName(const QString& name)
{
    return [name](QDialog* form) {
        ScriptedForms::type(form, QStringLiteral("nameEdit"), name);
        ScriptedForms::press(form, QStringLiteral("okButton"));
    };
}

// The client book as a person sees it: live groups, and per group its clients with contacts.
QStringList book(const ClientFixture& f, const QSqlDatabase& db)
{
    Q_UNUSED(f);
    QSqlQuery query;
    openSql(query, db,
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

class TestClientBookEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void bookSurvivesRestartAndSecondFolder()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        LoginInfo record;
        const LoginResult login =
            loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false);
        QVERIFY2(login.ok, qPrintable(login.message));
        loginInfo() = record;
        QVERIFY(!loginInfo().sessionId.isEmpty());
        for (const QString& table : kBookTables)
            QVERIFY2(downloadTable(table, f.db(), QString()), qPrintable(table));
        // A first login makes the fixed client group.
        if (groupIdOfName(f.db(), QStringLiteral("未处理客户"), GroupType::Client).isEmpty()) {
            const QString id = insertLocalGroup(f.db(), QStringLiteral("未处理客户"), GroupType::Client);
            QVERIFY(!uploadGroup(f.db(), id, QStringLiteral("未处理客户"), true).isEmpty());
        }

        QString clientId;
        {
            ClientBookPage frame;
            QCOMPARE(frame.groupList->item(0)->text(), QStringLiteral("未处理客户"));

            // A group from the side bar (it goes again below).
            f.forms.then(typeGroupName(QStringLiteral("临时")));
            frame.addNewGroup();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("新建成功"));

            // A client by hand: the service's key at once.
            f.forms.then([](QDialog* form) {
                ScriptedForms::type(form, QStringLiteral("companyNameEdit"), QStringLiteral("ABC Trading"));
                ScriptedForms::type(form, QStringLiteral("websiteEdit"), QStringLiteral("http://abc.example"));
                ScriptedForms::press(form, QStringLiteral("saveButton"));
            });
            frame.addClientButton->click();
            clientId = frame.contactsPanel()->currentClientId();
            QVERIFY2(!clientId.isEmpty() && !clientId.startsWith(u'T'), qPrintable(f.dialogs.messages().join(u';')));
            QCOMPARE(f.scalar(QStringLiteral("SELECT IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {clientId}),
                     QStringLiteral("1"));

            // A change of the client goes up at once as well.
            f.forms.then([](QDialog* form) {
                ScriptedForms::type(form, QStringLiteral("websiteEdit"), QStringLiteral("http://abc.example/cn"));
                ScriptedForms::press(form, QStringLiteral("saveButton"));
            });
            frame.editClientButton->click();
            QCOMPARE(f.scalar(QStringLiteral("SELECT URL1 || '|' || IS_UPLOAD || '|' || (LAST_UPDATE_TIME IS NOT NULL) "
                                             "FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"),
                              {clientId}),
                     QStringLiteral("http://abc.example/cn|1|1"));
            QCOMPARE(frame.contactsPanel()->currentClientId(), clientId);

            // Two contacts; each gets the service's key from its own thread.
            for (const QString& name : {QStringLiteral("李明"), QStringLiteral("O'Neil")}) {
                f.forms.then([name](QDialog* form) {
                    ScriptedForms::type(form, QStringLiteral("nameEdit"), name);
                    ScriptedForms::press(form, QStringLiteral("saveButton"));
                });
                frame.contactsPanel()->addContactButton->click();
            }
            QVERIFY(ContactUpload::waitForAll(60000));
            QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM LINKMAN_LIST WHERE HEAD_SEQ_NO=? AND ID NOT LIKE 'T%' "
                                             "AND IS_UPLOAD='1'"),
                              {clientId}),
                     QStringLiteral("2"));
            QCOMPARE(frame.contactsPanel()->contactRows->rowCount(), 2);

            // Into a group made on the spot (registered with the service at once), then out of
            // the first one.
            tickClient(frame, clientId);
            f.forms.then([](QDialog* form) {
                ScriptedForms::press(form, QStringLiteral("newGroupButton"));
                ScriptedForms::press(form, QStringLiteral("okButton"));
            });
            f.forms.then(typeGroupName(QStringLiteral("展会客户")));
            frame.addToGroupButton->click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("添加成功"));
            const QString groupId = groupIdOfName(f.db(), QStringLiteral("展会客户"), GroupType::Client);
            QVERIFY2(!groupId.isEmpty() && !groupId.startsWith(u'T'), qPrintable(groupId));
            QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID=? AND COMPANY_DATA_ID=?"),
                              {groupId, clientId}),
                     QStringLiteral("1"));
            QVERIFY(!frame.groupList->findItems(QStringLiteral("展会客户"), Qt::MatchExactly).isEmpty());
            tickClient(frame, clientId);
            frame.deleteClientButton->click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("删除成功"));
            QCOMPARE(frame.clientRows->findRow(QStringLiteral("HEAD_SEQ_NO"), clientId), -1);

            // The group made from the side bar goes up with the background upload, which a pause
            // above may have stopped before it sent anything. Its key is handed over before the
            // list is read: a key handed over under a held edit makes the edit fail (and the list
            // reload), which is this page's answer to that race, not what this case tests.
            startUpload(f.db());
            QVERIFY(waitUntil(
                [&] {
                    return runningUploads() == 0
                        && f.scalar(QStringLiteral("SELECT COUNT(*) FROM CLIENT_BUSINESS_GROUP WHERE ID LIKE 'T%'"))
                        == u"0";
                },
                60000));

            // Rename the new group, delete the other.
            frame.openGroupList();
            setCurrentGridRow(frame.groupGrid, frame.groupRows->findRow(QStringLiteral("NAME"), QStringLiteral("展会客户")));
            f.forms.then(typeGroupName(QStringLiteral("展会重点客户")));
            frame.renameGroupButton->click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("修改成功"));
            const int temp = frame.groupRows->findRow(QStringLiteral("NAME"), QStringLiteral("临时"));
            frame.groupRows->setData(frame.groupRows->index(temp, 0), Qt::Checked, Qt::CheckStateRole);
            frame.deleteGroupButton->click();
            QCOMPARE(f.dialogs.messages().last(), QStringLiteral("删除成功"));

            // The background upload carries the rest.
            startUpload(f.db());
            // Runs started by the changes above go one after another; wait for the last.
            QVERIFY2(waitUntil([&] { return pendingRows(f.db()) == 0 && uploadLockState(f.db()) == u"0"; }, 60000),
                     qPrintable(pendingReport(f.db())));
            QVERIFY2(lastUploadSummary().errors.isEmpty(), qPrintable(lastUploadSummary().errors.join(u';')));
        }
        const QStringList expected = book(f, f.db());
        QVERIFY(expected.contains(QStringLiteral("展会重点客户|ABC Trading|http://abc.example/cn|O'Neil,李明")));
        QVERIFY(!expected.join(u'\n').contains(QStringLiteral("临时")));
        QVERIFY(!expected.contains(QStringLiteral("未处理客户|ABC Trading|http://abc.example/cn|O'Neil,李明")));

        // After a restart the frame shows the same book.
        {
            ClientBookPage frame;
            QVERIFY(!frame.groupList->findItems(QStringLiteral("展会重点客户"), Qt::MatchExactly).isEmpty());
            QVERIFY(frame.groupList->findItems(QStringLiteral("临时"), Qt::MatchExactly).isEmpty());
            selectGroup(frame, QStringLiteral("展会重点客户"));
            const int row = frame.clientRows->findRow(QStringLiteral("HEAD_SEQ_NO"), clientId);
            QVERIFY(row >= 0);
            setCurrentGridRow(frame.clientGrid, row);
            QCOMPARE(frame.contactsPanel()->contactRows->rowCount(), 2);
        }

        // A second program folder of the same account, filled by the download alone.
        QTemporaryDir second;
        QVERIFY(QFile::copy(QStringLiteral(QM_TEMPLATE_DB), second.path() + QStringLiteral("/Quillmarch.db")));
        QFile::setPermissions(second.path() + QStringLiteral("/Quillmarch.db"), QFile::ReadOwner | QFile::WriteOwner);
        DbConnection other(QStringLiteral("second-folder"));
        QCOMPARE(DatabaseOpener(other.db()).open(second.path()), QString());
        for (const QString& table : kBookTables)
            QVERIFY2(downloadTable(table, other.db(), QString()), qPrintable(table));
        QCOMPARE(book(f, other.db()), expected);
        QVERIFY(service.stop());
    }

    // An edit made while the row's immediate add or modify is on its way is not marked as sent:
    // it stays pending (under the new key after an add) and goes up with the background upload.
    void editsDuringImmediateSendsStayPending()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        LoginInfo record;
        QVERIFY(loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok);
        loginInfo() = record;
        // The service holds the request until the edit is made.
        const auto editWhileSending = [&](const QString& sql, const QVariantList& values) {
            service.pause();
            QTimer::singleShot(0, [&f, &service, sql, values] {
                f.exec(sql, values);
                service.resume();
            });
        };

        const QString groupId = insertLocalGroup(f.db(), QStringLiteral("途中改名的群"), GroupType::Client);
        editWhileSending(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET NAME='改后的群名', IS_UPLOAD='0' WHERE ID=?"), {groupId});
        const QString groupKey = uploadGroup(f.db(), groupId, QStringLiteral("途中改名的群"), true);
        QVERIFY(!groupKey.isEmpty() && !groupKey.startsWith(u'T'));
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME || '|' || IS_UPLOAD FROM CLIENT_BUSINESS_GROUP WHERE ID=?"), {groupKey}),
                 QStringLiteral("改后的群名|0"));

        f.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, PHONE, IS_UPLOAD) VALUES ('T1', 'Edited Co', '1', '3')"));
        editWhileSending(QStringLiteral("UPDATE COMPANY_DATA SET PHONE='021-1', IS_UPLOAD='0' WHERE HEAD_SEQ_NO=?"), {QStringLiteral("T1")});
        XmlMessage added;
        ClientUploadResult sent = sendClientUpload(added, f.db(), ClientUploadMode::Add, QStringLiteral("T1"));
        QVERIFY(sent.exchange.ok);
        const QString clientKey = readClientUploadReply(added, f.db(), ClientUploadMode::Add, QStringLiteral("T1"), sent.sentRow);
        QVERIFY(!clientKey.isEmpty() && !clientKey.startsWith(u'T'));
        QCOMPARE(f.scalar(QStringLiteral("SELECT PHONE || '|' || IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {clientKey}),
                 QStringLiteral("021-1|0"));

        // The change goes up as a modify; a second edit during that one stays pending too.
        editWhileSending(QStringLiteral("UPDATE COMPANY_DATA SET PHONE='021-2', IS_UPLOAD='0' WHERE HEAD_SEQ_NO=?"), {clientKey});
        XmlMessage changed;
        sent = sendClientUpload(changed, f.db(), ClientUploadMode::Modify, clientKey);
        QVERIFY(sent.exchange.ok);
        QCOMPARE(readClientUploadReply(changed, f.db(), ClientUploadMode::Modify, clientKey, sent.sentRow), clientKey);
        QCOMPARE(f.scalar(QStringLiteral("SELECT PHONE || '|' || IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {clientKey}),
                 QStringLiteral("021-2|0"));
        // Unchanged since it was sent: marked as sent.
        XmlMessage again;
        sent = sendClientUpload(again, f.db(), ClientUploadMode::Modify, clientKey);
        QVERIFY(sent.exchange.ok);
        QCOMPARE(readClientUploadReply(again, f.db(), ClientUploadMode::Modify, clientKey, sent.sentRow), clientKey);
        QCOMPARE(f.scalar(QStringLiteral("SELECT IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {clientKey}), QStringLiteral("1"));
        QVERIFY(service.stop());
    }

    // A service that takes the connection but answers nothing: after a while the busy notice
    // offers a cancel, nothing else takes input meanwhile, and the change stays pending.
    void pausedServiceOffersCancel()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        LoginInfo record;
        QVERIFY(loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok);
        loginInfo() = record;
        const QString groupId = insertLocalGroup(f.db(), QStringLiteral("未处理客户"), GroupType::Client);
        QVERIFY(!uploadGroup(f.db(), groupId, QStringLiteral("未处理客户"), true).isEmpty());
        setCancelOfferDelay(100);
        ClientBookPage frame;
        f.forms.then([](QDialog* form) {
            ScriptedForms::type(form, QStringLiteral("companyNameEdit"), QStringLiteral("Paused Co"));
            ScriptedForms::press(form, QStringLiteral("saveButton"));
        });
        const int runsBefore = uploadRunsEnded();
        frame.addClientButton->click();
        const QString clientId = frame.contactsPanel()->currentClientId();
        QVERIFY2(!clientId.isEmpty() && !clientId.startsWith(u'T'), qPrintable(f.dialogs.messages().join(u';')));
        // The upload started by the add ends first: a stop wait held up by the paused service
        // would offer its own cancel before the modify's.
        QVERIFY(waitUntil([&] { return uploadRunsEnded() > runsBefore; }, 30000));

        service.pause();
        bool offered = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            BusyNotice* notice = currentBusyNotice();
            if (!notice || !notice->cancelButton->isVisible())
                return;
            watch.stop();
            offered = true;
            QTest::mouseClick(frame.addClientButton, Qt::LeftButton); // held back: no second form
            QTest::mouseClick(notice->cancelButton, Qt::LeftButton);
        });
        watch.start();
        f.forms.then([](QDialog* form) {
            ScriptedForms::type(form, QStringLiteral("phoneEdit"), QStringLiteral("021-777"));
            ScriptedForms::press(form, QStringLiteral("saveButton"));
        });
        f.dialogs.clear();
        frame.editClientButton->click();
        QVERIFY(offered);
        QCOMPARE(f.forms.unexpected(), 0);
        QCOMPARE(f.dialogs.messages(), QStringList{QStringLiteral("已停止等待服务器，修改已保存在本机，将在稍后自动上传")});
        QVERIFY(!f.dialogs.shown().first().busyNoticeShown);
        QCOMPARE(f.scalar(QStringLiteral("SELECT PHONE || '|' || IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {clientId}),
                 QStringLiteral("021-777|0"));
        QVERIFY(currentBusyNotice() == nullptr);

        // The abandoned request ends once the service answers again.
        service.resume();
        QVERIFY(waitUntil([] { return abandonedServiceCalls() == 0; }, 60000));
        setCancelOfferDelay(3000);
        QVERIFY(service.stop());
    }

    void groupRegistrationFailures()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        LoginInfo record;
        QVERIFY(loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok);
        loginInfo() = record;
        const QString id = insertLocalGroup(f.db(), QStringLiteral("新群"), GroupType::Client);

        // A session the service does not know: its message is shown, the group stays local.
        loginInfo().sessionId = QStringLiteral("not-a-session");
        QCOMPARE(uploadGroup(f.db(), id, QStringLiteral("新群"), true), QString());
        QCOMPARE(f.dialogs.shown().size(), 1);
        QCOMPARE(f.dialogs.shown().first().kind, int(Error));
        QCOMPARE(f.scalar(QStringLiteral("SELECT IS_UPLOAD FROM CLIENT_BUSINESS_GROUP WHERE ID=?"), {id}), QStringLiteral("0"));

        // No service at all: logged, nothing shown.
        loginInfo() = record;
        QVERIFY(service.stop());
        f.dialogs.clear();
        QCOMPARE(uploadGroup(f.db(), id, QStringLiteral("新群"), true), QString());
        QVERIFY(f.dialogs.shown().isEmpty());
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME FROM SYS_LOG WHERE DLL_NAME='ADD_GROUP' ORDER BY rowid DESC")),
                 QStringLiteral("WS返回结果为空串"));

        // With the service back, the same group goes up under the service's key, and the
        // members and campaigns made for it meanwhile follow.
        f.addClient(QStringLiteral("777"), QStringLiteral("Member"), id);
        f.exec(QStringLiteral("INSERT INTO SEND_MSG (ID, SUBJECT, TO_GROUP_ID) VALUES ('T1', 'hello', ?)"), {id});
        QVERIFY2(service.start({}, service.dataDir()), qPrintable(service.output()));
        LoginInfo again;
        QVERIFY(loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), again, false).ok);
        loginInfo() = again;
        const QString serverId = uploadGroup(f.db(), id, QStringLiteral("新群"), true);
        QVERIFY(!serverId.isEmpty() && !serverId.startsWith(u'T'));
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME || '|' || IS_UPLOAD || '|' || (CREATE_TIME IS NOT NULL) "
                                         "FROM CLIENT_BUSINESS_GROUP WHERE ID=?"),
                          {serverId}),
                 QStringLiteral("新群|1|1"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT GROUP_ID FROM COMPANY_DATA_QUOTE WHERE COMPANY_DATA_ID='777'")), serverId);
        QCOMPARE(f.scalar(QStringLiteral("SELECT TO_GROUP_ID FROM SEND_MSG WHERE ID='T1'")), serverId);
        QVERIFY(service.stop());
    }
};

QTEST_MAIN(TestClientBookEndToEnd)
#include "TestClientBookEndToEnd.moc"
