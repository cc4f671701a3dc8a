// Two computers of one account against the real reference service: a change to a row the other
// deleted, rows the service refuses, deletions whose reply is lost, rows stranded by a crash.
#include "ClientDetails.h"
#include "SyncFixture.h"
#include "db/TempKeys.h"
#include "db/LoginInfo.h"
#include "sync/Download.h"
#include "sync/UploadWorker.h"

#include <QtTest>

namespace {
void downloadClientBook(const QSqlDatabase& db)
{
    for (const char* table : {"CLIENT_BUSINESS_GROUP", "COMPANY_DATA", "LINKMAN_LIST", "COMPANY_DATA_QUOTE"})
        QVERIFY2(downloadTable(QString::fromLatin1(table), db, QString()), table);
}

QString logText(const LocalDb& local)
{
    return local.value(QStringLiteral("SELECT group_concat(NAME, '\n') FROM SYS_LOG")).toString();
}

// Computer A's book: one client and two groups, the client in the first; B holds a copy.
struct TwoComputers {
    SyncFixture fixture;
    std::unique_ptr<LocalDb> b;
    QString client;
    QString deleted; // the group A deletes
    QString kept;

    bool start()
    {
        if (!fixture.start())
            return false;
        const LocalDb& a = *fixture.local;
        addClient(a, QStringLiteral("T1"), QStringLiteral("宁波华美服饰"));
        addGroup(a, QStringLiteral("T1"), QStringLiteral("将被删除的群"));
        addGroup(a, QStringLiteral("T2"), QStringLiteral("保留的群"));
        addMembership(a, QStringLiteral("T1"), QStringLiteral("T1"));
        if (!runUploadAndWait(a.db()) || !lastUploadSummary().ok())
            return false;
        client = a.value(QStringLiteral("SELECT HEAD_SEQ_NO FROM COMPANY_DATA")).toString();
        deleted = a.value(QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE NAME = '将被删除的群'")).toString();
        kept = a.value(QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE NAME = '保留的群'")).toString();
        b = std::make_unique<LocalDb>(fixture.home, QStringLiteral("demo-b"));
        downloadClientBook(b->db());
        return b->count(QStringLiteral("CLIENT_BUSINESS_GROUP")) == 2;
    }

    // A deletes the group on the service.
    bool deleteOnA()
    {
        setMainConnection(fixture.local->db());
        fixture.local->exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET IS_DELETE = '-1', BBIT = 1 WHERE ID = ?"), {deleted});
        return runUploadAndWait(fixture.local->db()) && lastUploadSummary().ok();
    }

    // B renames both groups and adds a membership to the deleted one, none of it sent yet.
    void editOnB()
    {
        setMainConnection(b->db());
        b->exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET NAME = NAME || '（B改）', IS_UPLOAD = '0'"));
        b->exec(QStringLiteral("DELETE FROM COMPANY_DATA_QUOTE"));
        addMembership(*b, deleted, client);
        addMembership(*b, kept, client);
    }
};
} // namespace

class TestSyncConflicts : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void deletionElsewhereWinsOverPendingChange();
    void refusedRowsAreSetAsideAndTheRestGoOn();
    void deletedContactStaysDeletedWhenItsReplyIsLost();
    void addSentAgainAfterALostReplyMakesNoSecondRecord();
};

void TestSyncConflicts::cleanup()
{
    setMainConnection(QSqlDatabase());
    loginInfo() = LoginInfo();
}

void TestSyncConflicts::deletionElsewhereWinsOverPendingChange()
{
    TwoComputers world;
    QVERIFY(world.start());
    QVERIFY(world.deleteOnA());
    world.editOnB();
    const LocalDb& b = *world.b;

    // B downloads before it uploads: the deletion replaces the pending rename, the membership
    // goes with the group, and the dropped change is logged.
    QVERIFY(world.fixture.login());
    downloadClientBook(b.db());
    QCOMPARE(b.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID = ? AND IS_DELETE = '-2' AND IS_UPLOAD = '1'"),
                 {world.deleted}),
        1);
    QCOMPARE(b.count(QStringLiteral("COMPANY_DATA_QUOTE"), QStringLiteral("GROUP_ID = ? AND IS_DELETE = '-2'"), {world.deleted}), 1);
    const QString log = logText(b);
    QVERIFY2(log.contains(world.deleted) && log.contains(QStringLiteral("已在其它电脑删除")), qPrintable(log));
    // The other group's rename still waits for the upload, and then everything goes up.
    QCOMPARE(b.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID = ? AND IS_UPLOAD = '0'"), {world.kept}), 1);
    QVERIFY(runUploadAndWait(b.db()));
    const UploadSummary summary = lastUploadSummary();
    QVERIFY2(summary.ok(), qPrintable(summary.errors.join(u'\n')));
    QCOMPARE(summary.pendingLeft, 0);
    QVERIFY(world.fixture.dialogs.shown().isEmpty());
}

void TestSyncConflicts::refusedRowsAreSetAsideAndTheRestGoOn()
{
    TwoComputers world;
    QVERIFY(world.start());
    QVERIFY(world.deleteOnA());
    world.editOnB();
    const LocalDb& b = *world.b;

    // B uploads first: the service refuses the rename and the membership of the deleted group,
    // takes the rest, and no error stops the run or later runs.
    QVERIFY(world.fixture.login());
    QVERIFY(runUploadAndWait(b.db()));
    UploadSummary summary = lastUploadSummary();
    QVERIFY2(summary.ok(), qPrintable(summary.errors.join(u'\n')));
    QCOMPARE(summary.categories[UploadGroupModify].setAside, 1);
    QCOMPARE(summary.categories[UploadQuoteAdd].setAside, 1);
    QCOMPARE(summary.pendingLeft, 0);
    QCOMPARE(b.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID = ? AND IS_UPLOAD = '1'"), {world.kept}), 1);
    QCOMPARE(b.count(QStringLiteral("COMPANY_DATA_QUOTE"), QStringLiteral("GROUP_ID = ? AND IS_UPLOAD = '1'"), {world.kept}), 1);
    QCOMPARE(b.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID = ? AND IS_UPLOAD = '2'"), {world.deleted}), 1);
    const QString log = logText(b);
    QVERIFY2(log.contains(QStringLiteral("已搁置")) && log.contains(world.deleted), qPrintable(log));
    QVERIFY(world.fixture.dialogs.shown().isEmpty());

    // A row refused on its own (the whole request refused) is set aside just the same.
    b.exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET NAME = '再改一次', IS_UPLOAD = '0' WHERE ID = ?"), {world.deleted});
    QVERIFY(runUploadAndWait(b.db()));
    summary = lastUploadSummary();
    QVERIFY2(summary.ok(), qPrintable(summary.errors.join(u'\n')));
    QCOMPARE(summary.categories[UploadGroupModify].setAside, 1);
    QVERIFY(world.fixture.dialogs.shown().isEmpty());

    // The next download brings the deletion.
    downloadClientBook(b.db());
    QCOMPARE(b.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("IS_DELETE = '0'")), 1);
    QCOMPARE(b.count(QStringLiteral("COMPANY_DATA_QUOTE"), QStringLiteral("IS_DELETE = '0'")), 1);
}

void TestSyncConflicts::deletedContactStaysDeletedWhenItsReplyIsLost()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& a = *fixture.local;
    addClient(a, QStringLiteral("T1"), QStringLiteral("宁波华美服饰"));
    addContact(a, QStringLiteral("T1"), QStringLiteral("T1"), QStringLiteral("陈志强"));
    addContact(a, QStringLiteral("T2"), QStringLiteral("T1"), QStringLiteral("王海"));
    QVERIFY(runUploadAndWait(a.db()));
    QVERIFY(lastUploadSummary().ok());
    const QString contact = a.value(QStringLiteral("SELECT ID FROM LINKMAN_LIST WHERE LINKMAN = '陈志强'")).toString();
    QVERIFY(!contact.startsWith(u'T'));

    // The contact is deleted in its panel; the immediate request's reply never comes back.
    deleteContact(a.db(), contact);
    QCOMPARE(a.count(QStringLiteral("LINKMAN_LIST"), QStringLiteral("IS_DELETE = '0'")), 1);
    // A download meanwhile does not bring it back.
    QVERIFY(downloadTable(QStringLiteral("LINKMAN_LIST"), a.db(), QString()));
    QCOMPARE(a.count(QStringLiteral("LINKMAN_LIST"), QStringLiteral("IS_DELETE = '0'")), 1);
    // The background upload carries the deletion; the row goes once the service confirmed.
    QCOMPARE(pendingUploadRows(a.db(), UploadContactDelete), 1);
    QVERIFY(runUploadAndWait(a.db()));
    QVERIFY(lastUploadSummary().ok());
    QCOMPARE(a.count(QStringLiteral("LINKMAN_LIST")), 1);

    // Another computer never sees it.
    QVERIFY(fixture.login());
    LocalDb b(fixture.home, QStringLiteral("demo-b"));
    downloadClientBook(b.db());
    QCOMPARE(b.value(QStringLiteral("SELECT group_concat(LINKMAN) FROM LINKMAN_LIST WHERE IS_DELETE = '0'")).toString(),
        QStringLiteral("王海"));
}

void TestSyncConflicts::addSentAgainAfterALostReplyMakesNoSecondRecord()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& a = *fixture.local;
    addClient(a, QStringLiteral("T1"), QStringLiteral("宁波华美服饰"));
    addGroup(a, QStringLiteral("T1"), QStringLiteral("展会新客户"));
    QVERIFY(runUploadAndWait(a.db()));
    QVERIFY(lastUploadSummary().ok());
    const QString client = a.value(QStringLiteral("SELECT HEAD_SEQ_NO FROM COMPANY_DATA")).toString();
    const QString group = a.value(QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP")).toString();

    // The service committed both adds but the replies never arrived: the rows are still pending
    // under their temporary keys and go up again.
    a.exec(QStringLiteral("UPDATE COMPANY_DATA SET HEAD_SEQ_NO = 'T1', IS_UPLOAD = '0'"));
    a.exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET ID = 'T1', IS_UPLOAD = '0'"));
    QVERIFY(runUploadAndWait(a.db()));
    QVERIFY(lastUploadSummary().ok());
    QCOMPARE(a.value(QStringLiteral("SELECT HEAD_SEQ_NO FROM COMPANY_DATA")).toString(), client);
    QCOMPARE(a.value(QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP")).toString(), group);

    // A temporary key is never used twice within a copy, so a new client is a new record.
    const QString next = QStringLiteral("T%1").arg(maxTempNumber(a.db(), QStringLiteral("COMPANY_DATA"),
                                                       QStringLiteral("HEAD_SEQ_NO")) + 1);
    QCOMPARE(next, QStringLiteral("T2"));
    addClient(a, next, QStringLiteral("苏州精工电子"));
    QVERIFY(runUploadAndWait(a.db()));
    QVERIFY(lastUploadSummary().ok());

    QVERIFY(fixture.login());
    LocalDb b(fixture.home, QStringLiteral("demo-b"));
    downloadClientBook(b.db());
    QCOMPARE(b.value(QStringLiteral("SELECT group_concat(COMPANY_NAME, ',') FROM (SELECT COMPANY_NAME FROM COMPANY_DATA"
                                    " ORDER BY COMPANY_NAME)"))
                 .toString(),
        QStringLiteral("宁波华美服饰,苏州精工电子"));
    QCOMPARE(b.count(QStringLiteral("CLIENT_BUSINESS_GROUP")), 1);
}

QTEST_MAIN(TestSyncConflicts)
#include "TestSyncConflicts.moc"
