// The upload thread against the real reference service: categories, batches, key replacement,
// the lock protocol, the exit flags, and a service that goes away.
#include "SyncFixture.h"
#include "WaitUntil.h"
#include "db/LoginInfo.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "sync/Download.h"
#include "sync/UploadWorker.h"
#include "ui/BusyNotice.h"

#include <QSysInfo>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>

namespace {
// Stands in for the user or a second copy of the program: it writes the lock state into the REMARK
// of the LastLoginUser row, where "0" is idle, "1" a running upload and "2" a running upload asked
// to stop. The caller passes the path of the database file, not an open connection, because a Qt
// database connection may be used only in the thread that created it.
void setLockFromHere(const QString& file, const QString& state)
{
    // The hook runs on the upload thread: a connection of its own.
    DbConnection connection(QStringLiteral("hook"));
    // The opener takes the folder, so the file name is cut off the path first.
    DatabaseOpener(connection.db()).open(QFileInfo(file).absolutePath());
    QSqlQuery query;
    openSql(query, connection.db(), QStringLiteral("UPDATE SYS_VAR SET REMARK = ? WHERE VAR_NAME = 'LastLoginUser'"), {state});
    // Lets go of the statement before the connection closes, so that no live query still refers to
    // it.
    query = QSqlQuery();
    connection.db().close();
}

// Brings the four client tables into one local database. A failed QVERIFY2 returns from this
// helper only: the test is marked as failed, but its calling function carries on with whatever was
// loaded.
void downloadClientBook(const QSqlDatabase& db)
{
    // Groups and clients come before the rows that point at them: a contact carries its client's
    // HEAD_SEQ_NO, and a COMPANY_DATA_QUOTE row carries a group ID and a client key.
    for (const char* table : {"CLIENT_BUSINESS_GROUP", "COMPANY_DATA", "LINKMAN_LIST", "COMPANY_DATA_QUOTE"})
        QVERIFY2(downloadTable(QString::fromLatin1(table), db, QString()), table);
}

// This process as the holder of the lock.
QString selfOwner()
{
    // Builds the owner text as host, process ID and process start time, with tabs between. The
    // start time tells this process from a later one that was given the same ID.
    QFile stat(QStringLiteral("/proc/self/stat"));
    stat.open(QIODevice::ReadOnly);
    const QByteArray text = stat.readAll();
    // The second field of the stat line is the program name in brackets, which may itself hold
    // spaces or brackets, so the split starts two characters after the last ')'. In "1234 (a b) S
    // 1 ..." the list begins with "S", which is field 3; index 19 is therefore field 22, the start
    // time.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return QSysInfo::machineHostName() + u'\t' + QString::number(QCoreApplication::applicationPid()) + u'\t'
        + QString::fromLatin1(fields.value(19));
}

// Takes the batch hook away when a test function is left, also on the early return of a failed
// QVERIFY. The hooks capture locals of the test by reference or pointer, so a guard is declared
// after those locals and is destroyed before them.
struct HookGuard {
    ~HookGuard() { setUploadBatchHook({}); }
};
} // namespace

// Most cases follow one pattern: fill a local database through the fixture, run the upload thread,
// then check three things against each other: the summary of the last run, the rows left in the
// tables and the lock state. Temporary keys begin with "T" and are replaced by keys from the
// service; IS_UPLOAD '0' marks a row still to be sent. The batch hook is called on the upload
// thread and lets a case act at a known point of a run. Hook, flags and summary are shared by the
// process, so cases must not overlap.
class TestUpload : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function, and for a data-driven one after each row.
    void cleanup();
    void newRecordsGetServerKeysEverywhere();
    void twoComputersOfOneAccountMeetThroughTheService();
    void clientsGoInBatchesOfHundred();
    void contactOfTemporaryClientIsHeldBack();
    void stopRequestEndsTheRunAfterTheBatch();
    void changeMadeWhileSendingIsNotLost();
    void exitingWithNothingPendingSendsNothing();
    // Qt Test finds the rows for staleLockIsCleared by this name with the _data ending; renaming
    // one means renaming both.
    void staleLockIsCleared_data();
    void staleLockIsCleared();
    void liveHolderIsAskedToStop();
    void recentHolderOnAnotherComputerIsWaitedFor();
    void startsAndStopsInQuickSuccessionLeaveNoLock();
    void stopRightAfterStartLeavesNoRunBehind();
    void serviceGoneEndsTheRunAndKeepsRowsPending();
    void waitingUiThreadShowsTheThreadsDialog();
    void stopWaitOffersCancelWhileTheBatchHangs();
    void feedbackVariantSendsEachCategoryOnce();
};

// The wait comes first because a run that is still going could set the finished flag or call the
// hook after they were reset. QTRY_VERIFY serves events while it waits, which a run needs if it is
// waiting for something on the UI thread.
void TestUpload::cleanup()
{
    // No run of one case may reach into the next (its batch hook, its counts).
    QTRY_VERIFY_WITH_TIMEOUT(runningUploads() == 0, 60000);
    setUploadExiting(false);
    setUploadFinished(false);
    setUploadBatchHook({});
}

// Follows temporary keys through one run. Client T1 has two contacts and belongs to group T1; once
// the client and the group have their server keys, the rows that refer to them must carry the new
// keys too, or they would point at nothing.
void TestUpload::newRecordsGetServerKeysEverywhere()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    addClient(local, QStringLiteral("T1"), QStringLiteral("上海'东方'纺织"));
    addContact(local, QStringLiteral("T1"), QStringLiteral("T1"), QStringLiteral("王建国"));
    addContact(local, QStringLiteral("T2"), QStringLiteral("T1"), QStringLiteral("李秀英"));
    addGroup(local, QStringLiteral("T1"), QStringLiteral("重点客户"));
    addMembership(local, QStringLiteral("T1"), QStringLiteral("T1"));
    // A contact whose client still has a temporary key is not counted as pending. Both contacts
    // become sendable only during the run, after the client has been given its key.
    QCOMPARE(pendingUploadRows(local.db(), UploadContactAdd), 0); // the client has no key yet

    QVERIFY(runUploadAndWait(local.db()));
    const UploadSummary summary = lastUploadSummary();
    QVERIFY2(summary.ok(), qPrintable(summary.errors.join(u'\n')));
    QCOMPARE(summary.pendingLeft, 0);

    // There is one client and one group, so a select without a condition finds the right row.
    const QString client = local.value(QStringLiteral("SELECT HEAD_SEQ_NO FROM COMPANY_DATA")).toString();
    const QString group = local.value(QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP")).toString();
    QVERIFY(!client.startsWith(u'T') && !client.isEmpty());
    QVERIFY(!group.startsWith(u'T') && !group.isEmpty());
    // Looks the contacts up by the new client key: 2 means that both had their reference
    // rewritten, got keys of their own and were marked as sent.
    QCOMPARE(local.count(QStringLiteral("LINKMAN_LIST"), QStringLiteral("HEAD_SEQ_NO = ? AND substr(ID, 1, 1) <> 'T'"
                                                                        " AND IS_UPLOAD = '1'"),
                 {client}),
        2);
    // The membership started as T1/T1 and must now hold both server keys, not just one of them.
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA_QUOTE"), QStringLiteral("GROUP_ID = ? AND COMPANY_DATA_ID = ?"
                                                                              " AND IS_UPLOAD = '1'"),
                 {group, client}),
        1);
    QVERIFY(!local.value(QStringLiteral("SELECT LAST_UPDATE_TIME FROM COMPANY_DATA")).toString().isEmpty());
    // The lock state is read straight from its row here, not through uploadLockState, so this also
    // pins down where it is stored.
    QCOMPARE(local.value(QStringLiteral("SELECT UPLOAD_STATE FROM (SELECT REMARK AS UPLOAD_STATE FROM SYS_VAR"
                                        " WHERE VAR_NAME = 'LastLoginUser')"))
                 .toString(),
        QStringLiteral("0"));
    // The lists hold the size of each batch: one client, then two contacts together, then one
    // membership. The contacts appearing here at all shows that they went in the same run as their
    // client.
    QCOMPARE(summary.categories[UploadClientAdd].batches, QList<int> {1});
    QCOMPARE(summary.categories[UploadContactAdd].batches, QList<int> {2});
    QCOMPARE(summary.categories[UploadQuoteAdd].batches, QList<int> {1});
}

// Two local databases in one home play two computers of the same account. They share no rows, so
// what one sees of the other has passed through the service. A fresh login comes before each
// change of side.
void TestUpload::twoComputersOfOneAccountMeetThroughTheService()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& a = *fixture.local;
    LocalDb b(fixture.home, QStringLiteral("demo-b"));
    downloadClientBook(a.db()); // A's start-up

    // Computer A adds.
    addClient(a, QStringLiteral("T1"), QStringLiteral("宁波华美服饰"));
    addClient(a, QStringLiteral("T2"), QStringLiteral("苏州精工电子"));
    addContact(a, QStringLiteral("T1"), QStringLiteral("T1"), QStringLiteral("陈志强"));
    addGroup(a, QStringLiteral("T1"), QStringLiteral("展会新客户"));
    addMembership(a, QStringLiteral("T1"), QStringLiteral("T1"));
    // Two memberships in the one group, so that B can later delete one while the other has to
    // survive.
    addMembership(a, QStringLiteral("T1"), QStringLiteral("T2"));
    QVERIFY(runUploadAndWait(a.db()));
    QVERIFY(lastUploadSummary().ok());

    // Computer B logs in and downloads: the same book under the same keys.
    QVERIFY(fixture.login());
    downloadClientBook(b.db());
    for (const char* table : {"COMPANY_DATA", "LINKMAN_LIST", "CLIENT_BUSINESS_GROUP", "COMPANY_DATA_QUOTE"}) {
        const QString t = QString::fromLatin1(table);
        // B's rows marked as sent are compared with A's whole table. A downloaded row that arrived
        // as pending would make B's count too small, and B's next run would send it back.
        QCOMPARE(b.count(t, QStringLiteral("IS_UPLOAD = '1'")), a.count(t));
    }
    // A's keys are read after its upload, when they are server keys, and are used below to find
    // the same rows in B.
    const QString contactId = a.value(QStringLiteral("SELECT ID FROM LINKMAN_LIST")).toString();
    QCOMPARE(b.value(QStringLiteral("SELECT LINKMAN FROM LINKMAN_LIST WHERE ID = ?"), {contactId}).toString(),
        QStringLiteral("陈志强"));
    const QString client1 = a.value(QStringLiteral("SELECT HEAD_SEQ_NO FROM COMPANY_DATA WHERE COMPANY_NAME = '宁波华美服饰'")).toString();
    const QString client2 = a.value(QStringLiteral("SELECT HEAD_SEQ_NO FROM COMPANY_DATA WHERE COMPANY_NAME = '苏州精工电子'")).toString();
    const QString group = a.value(QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP")).toString();

    // Computer B changes the client, the contact and the group, and deletes a membership.
    b.exec(QStringLiteral("UPDATE COMPANY_DATA SET COMPANY_NAME = '宁波华美服饰有限公司', FAX = NULL, IS_UPLOAD = '0'"
                          " WHERE HEAD_SEQ_NO = ?"),
        {client1});
    b.exec(QStringLiteral("UPDATE LINKMAN_LIST SET MOBILE = '13900000001', IS_UPLOAD = '0' WHERE ID = ?"), {contactId});
    b.exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET NAME = '2026展会客户', IS_UPLOAD = '0' WHERE ID = ?"), {group});
    // '-1' marks a row for deletion but keeps it, so that the next upload can tell the service
    // about it.
    b.exec(QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE = '-1' WHERE GROUP_ID = ? AND COMPANY_DATA_ID = ?"),
        {group, client2});
    QVERIFY(runUploadAndWait(b.db()));
    QVERIFY2(lastUploadSummary().ok(), qPrintable(lastUploadSummary().errors.join(u'\n')));
    // On the computer that deleted it the membership is gone after the upload: two rows, one left.
    QCOMPARE(b.count(QStringLiteral("COMPANY_DATA_QUOTE")), 1);

    // A uploads a change of its own first: the service's stamp for it is not older than B's
    // changes, which A's next sync must still see.
    QVERIFY(fixture.login());
    // T9 is used although A's first group was T1: temporary keys need not start from 1 or follow
    // on.
    addGroup(a, QStringLiteral("T9"), QStringLiteral("A的新群"));
    QVERIFY(runUploadAndWait(a.db()));
    QVERIFY(lastUploadSummary().ok());
    downloadClientBook(a.db());
    QCOMPARE(a.value(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA WHERE HEAD_SEQ_NO = ?"), {client1}).toString(),
        QStringLiteral("宁波华美服饰有限公司"));
    QCOMPARE(a.value(QStringLiteral("SELECT MOBILE FROM LINKMAN_LIST WHERE ID = ?"), {contactId}).toString(),
        QStringLiteral("13900000001"));
    QCOMPARE(a.value(QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE ID = ?"), {group}).toString(),
        QStringLiteral("2026展会客户"));
    // A learns of B's deletion in another form: its own row stays but changes to '-2'. Of A's two
    // memberships one is live and one is marked, so code that reads the table has to look at
    // IS_DELETE.
    QCOMPARE(a.count(QStringLiteral("COMPANY_DATA_QUOTE"), QStringLiteral("IS_DELETE = '0'")), 1);
    QCOMPARE(a.count(QStringLiteral("COMPANY_DATA_QUOTE"), QStringLiteral("COMPANY_DATA_ID = ? AND IS_DELETE = '-2'"), {client2}), 1);

    // A deletes the contact and the group; B sees them go.
    a.exec(QStringLiteral("UPDATE LINKMAN_LIST SET IS_DELETE = '-1' WHERE ID = ?"), {contactId});
    a.exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET IS_DELETE = '-1', BBIT = 1 WHERE ID = ?"), {group});
    QVERIFY(runUploadAndWait(a.db()));
    QVERIFY(lastUploadSummary().ok());
    // The uploading side treats the two kinds differently: a deleted contact leaves the table,
    // whereas a deleted group stays with '-2' and its BBIT goes from 1 back to 0.
    QCOMPARE(a.count(QStringLiteral("LINKMAN_LIST")), 0);
    QCOMPARE(a.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("IS_DELETE = '-2' AND BBIT = 0")), 1);
    QVERIFY(fixture.login());
    downloadClientBook(b.db());
    QCOMPARE(b.count(QStringLiteral("LINKMAN_LIST"), QStringLiteral("IS_DELETE = '0'")), 0);
    QCOMPARE(b.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("IS_DELETE = '0'")), 1); // A's new group
    QCOMPARE(b.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID = ? AND IS_DELETE = '-2'"), {group}), 1);
    // Nobody marked the last membership as deleted; it stops being live on B because its group was
    // deleted.
    QCOMPARE(b.count(QStringLiteral("COMPANY_DATA_QUOTE"), QStringLiteral("IS_DELETE = '0'")), 0);
}

// 250 new clients must go as 100, 100 and 50, and an answer for one batch must not give its keys
// to rows of another.
void TestUpload::clientsGoInBatchesOfHundred()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    // Already marked as sent and with a key that does not begin with "T", so it must be left
    // alone. It is the extra row in the count of 251 below.
    addClient(local, QStringLiteral("900"), QStringLiteral("已上传的客户"), QStringLiteral("1"));
    // One transaction around the loop spares a commit for each row. It has to be committed before
    // the upload starts, since the upload thread could not see the rows otherwise.
    beginWrite(local.db());
    for (int i = 1; i <= 250; ++i)
        addClient(local, QStringLiteral("T%1").arg(i), QStringLiteral("客户%1").arg(i));
    commitWrite(local.db());
    QVERIFY(runUploadAndWait(local.db()));
    const UploadSummary summary = lastUploadSummary();
    QVERIFY(summary.ok());
    QCOMPARE(summary.categories[UploadClientAdd].count, 250);
    QCOMPARE(summary.categories[UploadClientAdd].batches, (QList<int> {100, 100, 50}));
    QCOMPARE(summary.categories[UploadClientAdd].acknowledged, 250);
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("substr(HEAD_SEQ_NO, 1, 1) = 'T'")), 0);
    // 250 new clients and the old one give 251 different keys; a key handed out twice would make
    // the number smaller.
    QCOMPARE(local.value(QStringLiteral("SELECT COUNT(DISTINCT HEAD_SEQ_NO) FROM COMPANY_DATA")).toInt(), 251);
}

// A contact must not reach the service with a temporary client key, and holding it back must not
// keep later categories from being sent.
void TestUpload::contactOfTemporaryClientIsHeldBack()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    // A client that stays temporary in this run (not pending itself), with a contact.
    addClient(local, QStringLiteral("T7"), QStringLiteral("临时客户"), QStringLiteral("1"));
    addContact(local, QStringLiteral("T1"), QStringLiteral("T7"), QStringLiteral("赵六"));
    addGroup(local, QStringLiteral("T1"), QStringLiteral("新群"));
    QVERIFY(runUploadAndWait(local.db()));
    const UploadSummary summary = lastUploadSummary();
    QVERIFY(summary.categories[UploadContactAdd].batches.isEmpty());
    QCOMPARE(summary.categories[UploadGroupAdd].batches, QList<int> {1});
    // The contact keeps its temporary key and its pending mark, so a later run can send it once
    // the client has a server key.
    QCOMPARE(local.value(QStringLiteral("SELECT ID || '/' || IS_UPLOAD FROM LINKMAN_LIST")).toString(), QStringLiteral("T1/0"));
}

// Contacts go in batches of 300, so 700 would need 300, 300 and 100. The stop request arrives
// during the second batch: that one is still finished, the third is not sent and the group after
// it is not reached.
void TestUpload::stopRequestEndsTheRunAfterTheBatch()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    addClient(local, QStringLiteral("T1"), QStringLiteral("有联系人的客户"));
    // A first run gives the client its server key; without it the contacts below would be held
    // back and there would be no batches to stop.
    QVERIFY(runUploadAndWait(local.db()));
    const QString client = local.value(QStringLiteral("SELECT HEAD_SEQ_NO FROM COMPANY_DATA")).toString();
    beginWrite(local.db());
    for (int i = 1; i <= 700; ++i)
        addContact(local, QStringLiteral("T%1").arg(i), client, QStringLiteral("联系人%1").arg(i));
    commitWrite(local.db());
    addGroup(local, QStringLiteral("T1"), QStringLiteral("停止后的群"));

    const QString file = local.db().databaseName();
    HookGuard guard;
    // Batches are counted from 1 within a category, so this is the second batch of contacts.
    setUploadBatchHook([file](int category, int batch) {
        if (category == UploadContactAdd && batch == 2)
            setLockFromHere(file, QStringLiteral("2"));
    });
    QVERIFY(runUploadAndWait(local.db()));
    const UploadSummary summary = lastUploadSummary();
    QVERIFY(summary.stopped);
    QCOMPARE(summary.categories[UploadContactAdd].batches, (QList<int> {300, 300}));
    // 600 acknowledged means that the answer to the second batch was applied although the stop
    // request was already there. Dropping it would leave 300 rows pending that the service already
    // has.
    QCOMPARE(summary.categories[UploadContactAdd].acknowledged, 600);
    QVERIFY(summary.categories[UploadGroupAdd].batches.isEmpty());
    QCOMPARE(local.count(QStringLiteral("LINKMAN_LIST"), QStringLiteral("IS_UPLOAD = '0'")), 100);
    // A stopped run also puts "2" back to "0", so the next one can start.
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("0"));
}

// The answer to a batch marks its rows as sent. If a row was edited in between, that mark would
// hide the newer name, so the row has to stay pending as a change.
void TestUpload::changeMadeWhileSendingIsNotLost()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    addClient(local, QStringLiteral("T1"), QStringLiteral("旧名称"));
    addGroup(local, QStringLiteral("T1"), QStringLiteral("旧群名"));
    const QString file = local.db().databaseName();
    HookGuard guard;
    // The user edits the client and the group while their batches are on the way.
    setUploadBatchHook([file](int category, int) {
        // The hook is called for the modify batches too. Editing again there would make the rows
        // pending once more, and the run would have new changes to send after each round.
        if (category != UploadClientAdd && category != UploadGroupAdd)
            return;
        DbConnection connection(QStringLiteral("editor"));
        DatabaseOpener(connection.db()).open(QFileInfo(file).absolutePath());
        QSqlQuery query;
        // The statement sets the name alone and leaves IS_UPLOAD as it is, so the test does not
        // help the upload to notice the edit.
        if (category == UploadClientAdd)
            openSql(query, connection.db(), QStringLiteral("UPDATE COMPANY_DATA SET COMPANY_NAME = '发送时改的名称'"));
        else
            openSql(query, connection.db(), QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET NAME = '发送时改的群名'"));
        query = QSqlQuery();
        connection.db().close();
    });
    QVERIFY(runUploadAndWait(local.db()));
    const UploadSummary summary = lastUploadSummary();
    QVERIFY(summary.ok());
    // Both got their server keys, and the edits went up as changes in the same run.
    QCOMPARE(summary.categories[UploadClientModify].batches, QList<int> {1});
    QCOMPARE(summary.categories[UploadGroupModify].batches, QList<int> {1});
    QCOMPARE(summary.pendingLeft, 0);

    QVERIFY(fixture.login());
    // A second, empty database shows what the service really holds; the local one would show the
    // edited names even if they had not been sent.
    LocalDb other(fixture.home, QStringLiteral("demo-b"));
    downloadClientBook(other.db());
    QCOMPARE(other.value(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA")).toString(), QStringLiteral("发送时改的名称"));
    QCOMPARE(other.value(QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP")).toString(), QStringLiteral("发送时改的群名"));
}

// The exit run must be quick when there is nothing to do: no request at all, and the finished flag
// is still set so that the waiting caller can go on.
void TestUpload::exitingWithNothingPendingSendsNothing()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    RecordingNotifier reporter;
    setUploadExiting(true);
    startUpload(fixture.local->db());
    QVERIFY(waitForUploadFinished());
    const UploadSummary summary = lastUploadSummary();
    QVERIFY(summary.nothingPending);
    QCOMPARE(summary.requests, 0);
    QCOMPARE(uploadLockState(fixture.local->db()), QStringLiteral("0"));

    // With something pending the exit run counts and shows its progress.
    setUploadFinished(false);
    addGroup(*fixture.local, QStringLiteral("T1"), QStringLiteral("退出前新建的群"));
    addGroup(*fixture.local, QStringLiteral("T2"), QStringLiteral("退出前新建的群2"));
    startUpload(fixture.local->db());
    QVERIFY(waitForUploadFinished());
    // Both groups fit into one batch, hence one request, and the progress text goes straight to
    // 2/2.
    QCOMPARE(lastUploadSummary().requests, 1);
    QCOMPARE(reporter.progressTexts(), QStringList {QStringLiteral("正在上传数据,请稍候...(2/2)")});
}

void TestUpload::staleLockIsCleared_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("owner"); // "" no owner row; "dead" a process that has ended
    QTest::newRow("running, nobody recorded") << QStringLiteral("1") << QString();
    QTest::newRow("running, holder ended") << QStringLiteral("1") << QStringLiteral("dead");
    QTest::newRow("asked to stop, holder ended") << QStringLiteral("2") << QStringLiteral("dead");
    QTest::newRow("holder on another computer, silent for long") << QStringLiteral("1") << QStringLiteral("remote");
    QTest::newRow("holder still running, silent for long") << QStringLiteral("2") << QStringLiteral("self");
}

// A lock left behind must not block uploads for good. Each row sets up a lock with a holder that
// is missing, dead or long silent; the new run has to take it over, send the pending group and
// release it.
void TestUpload::staleLockIsCleared()
{
    QFETCH(QString, lock);
    QFETCH(QString, owner);
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    if (owner == u"dead") {
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForStarted());
        // The ID is read while the process is known to have started, since QProcess reports 0 once
        // it has ended. The wait after it makes sure that the owner is dead when the upload looks.
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        owner = QSysInfo::machineHostName() + QStringLiteral("\t%1\t1").arg(pid);
    } else if (owner == u"remote") {
        owner = QStringLiteral("another-computer\t1234\t5");
    } else if (owner == u"self") {
        owner = selfOwner();
    }
    // The REMARK of this row is the time of the holder's last sign of life. The year 2001 makes it
    // old in the cases that depend on silence, even where the process named is this one and still
    // running.
    if (!owner.isEmpty())
        local.exec(QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, REMARK, IS_VALID) VALUES"
                                  " ('UploadLockOwner', ?, '2001-01-01 00:00:00', 0)"),
            {owner});
    local.exec(QStringLiteral("UPDATE SYS_VAR SET REMARK = ? WHERE VAR_NAME = 'LastLoginUser'"), {lock});
    addGroup(local, QStringLiteral("T1"), QStringLiteral("锁之后的群"));
    QVERIFY(runUploadAndWait(local.db(), 30000));
    QCOMPARE(local.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("IS_UPLOAD = '1'")), 1);
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("0"));
}

// No service is needed here: a thread plays the holder of the lock, and the caller only has to ask
// it to stop and wait. The owner is this process with a time of just now, so the lock must not
// count as stale.
void TestUpload::liveHolderIsAskedToStop()
{
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    local.exec(QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, REMARK, IS_VALID) VALUES ('UploadLockOwner', ?,"
                              " strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), 0)"),
        {selfOwner()});
    local.exec(QStringLiteral("UPDATE SYS_VAR SET REMARK = '1' WHERE VAR_NAME = 'LastLoginUser'"));
    // A holder that ends its batch when asked.
    const QString file = local.db().databaseName();
    std::atomic<bool> asked {false};
    QThread* holder = QThread::create([file, &asked] {
        DbConnection connection(QStringLiteral("holder"));
        DatabaseOpener(connection.db()).open(QFileInfo(file).absolutePath());
        // Looks every 10 ms and gives up after 300 rounds, about 3 seconds, so a missing request
        // makes the check below fail and does not hang the test.
        for (int i = 0; i < 300 && !asked; ++i) {
            asked = uploadLockState(connection.db()) == u"2";
            QThread::msleep(10);
        }
        if (asked) {
            QSqlQuery query;
            openSql(query, connection.db(), QStringLiteral("UPDATE SYS_VAR SET REMARK = '0' WHERE VAR_NAME = 'LastLoginUser'"));
        }
        connection.db().close();
    });
    holder->start();
    stopUploadAndWait(local.db());
    holder->wait();
    delete holder;
    QVERIFY(asked);
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("0"));
}

void TestUpload::recentHolderOnAnotherComputerIsWaitedFor()
{
    // Another copy on another computer (the database on a shared folder) beat a moment ago: its
    // lock is asked to stop and waited for, never cleared under it.
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    local.exec(QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, REMARK, IS_VALID) VALUES ('UploadLockOwner',"
                              " 'another-computer\t1234\t5', strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), 0)"));
    local.exec(QStringLiteral("UPDATE SYS_VAR SET REMARK = '1' WHERE VAR_NAME = 'LastLoginUser'"));
    const QString file = local.db().databaseName();
    std::atomic<bool> asked {false};
    std::atomic<bool> released {false};
    QThread* holder = QThread::create([file, &asked, &released] {
        DbConnection connection(QStringLiteral("holder"));
        DatabaseOpener(connection.db()).open(QFileInfo(file).absolutePath());
        for (int i = 0; i < 1000 && !asked; ++i) {
            asked = uploadLockState(connection.db()) == u"2";
            QThread::msleep(10);
        }
        // It ends its batch a while later, as a holder waiting for its reply would.
        QThread::msleep(1500);
        // Set before the lock is released. The other way round, the waiting thread could see "0"
        // and read the flag while it was still false, and the test would fail although the wait
        // was right.
        released = true;
        QSqlQuery query;
        openSql(query, connection.db(), QStringLiteral("UPDATE SYS_VAR SET REMARK = '0' WHERE VAR_NAME = 'LastLoginUser'"));
        query = QSqlQuery();
        connection.db().close();
    });
    holder->start();
    QVERIFY(stopUploadAndWait(local.db()));
    // Read before the thread is joined: after holder->wait() the flag is true in either case and
    // would prove nothing.
    const bool waited = released;
    holder->wait();
    delete holder;
    QVERIFY(asked);
    QVERIFY2(waited, "the wait ended before the holder let go of the lock");
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("0"));
}

void TestUpload::startsAndStopsInQuickSuccessionLeaveNoLock()
{
    // A holder that releases the lock just as it is asked to stop must not leave "2" behind:
    // nobody would clear it and every later wait would hang.
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    for (int i = 1; i <= 100; ++i) {
        addClient(local, QStringLiteral("T%1").arg(i), QStringLiteral("客户%1").arg(i));
        // A new client in each round gives the run something to send, so it really takes the lock,
        // and the stop reaches it at a different moment from round to round.
        startUpload(local.db());
        stopUploadAndWait(local.db());
    }
    // A run started in the loop may still be going: the last one must still send everything.
    startUpload(local.db());
    // Both conditions are needed: an idle lock alone may be the moment before the run begins, and
    // clients without temporary keys alone may still have a run that holds the lock.
    QVERIFY(waitUntil(
        [&] {
            return uploadLockState(local.db()) == u"0"
                && local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("substr(HEAD_SEQ_NO, 1, 1) = 'T'")) == 0;
        },
        60000));
}

void TestUpload::stopRightAfterStartLeavesNoRunBehind()
{
    // A run started a moment ago has not taken the lock yet: the wait must not take the idle
    // lock for a stopped upload, or the run sends beside whatever the caller sends next.
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    // Enough for three batches (100, 100, 50), so a run that missed the stop would have more to
    // send afterwards.
    for (int i = 1; i <= 250; ++i)
        addClient(local, QStringLiteral("T%1").arg(i), QStringLiteral("客户%1").arg(i));
    std::atomic<bool> stopped {false};
    std::atomic<int> sentAfterStop {0};
    HookGuard guard;
    setUploadBatchHook([&](int, int) {
        if (stopped)
            ++sentAfterStop;
    });
    // The counter is read before the start, so that even a run that ends at once is seen as a
    // rise.
    const int before = uploadRunsEnded();
    startUpload(local.db());
    QVERIFY(stopUploadAndWait(local.db()));
    stopped = true;
    // Waits for the run to end before looking at the count: a batch sent late would otherwise come
    // after the check.
    QTRY_VERIFY_WITH_TIMEOUT(uploadRunsEnded() > before, 30000);
    QCOMPARE(sentAfterStop.load(), 0);
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("0"));
}

void TestUpload::serviceGoneEndsTheRunAndKeepsRowsPending()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    beginWrite(local.db());
    for (int i = 1; i <= 250; ++i)
        addClient(local, QStringLiteral("T%1").arg(i), QStringLiteral("客户%1").arg(i));
    commitWrite(local.db());
    addGroup(local, QStringLiteral("T1"), QStringLiteral("群"));
    ServiceProcess* service = &fixture.service;
    HookGuard guard;
    // The service is stopped in the hook of the first client batch, whose answer still counts. Of
    // the 250 clients 100 are acknowledged and 150 stay pending with their temporary keys, as does
    // the group, which comes later.
    setUploadBatchHook([service](int category, int batch) {
        // The service process belongs to the test's thread.
        if (category == UploadClientAdd && batch == 1)
            QMetaObject::invokeMethod(qApp, [service] { service->stop(); }, Qt::BlockingQueuedConnection);
    });
    setUploadExiting(true);
    startUpload(local.db());
    QVERIFY(waitForUploadFinished());
    const UploadSummary summary = lastUploadSummary();
    QVERIFY(summary.serviceLost);
    QCOMPARE(summary.categories[UploadClientAdd].acknowledged, 100);
    QCOMPARE(summary.requests, 3); // the batch that went through, then two that found nobody
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("substr(HEAD_SEQ_NO, 1, 1) = 'T' AND IS_UPLOAD = '0'")), 150);
    QCOMPARE(local.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("IS_UPLOAD = '0'")), 1);
    // The lock lives in the local database, so it has to be released even though the service is
    // gone.
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("0"));
}

// Upload and UI thread wait for each other here: the thread wants its message shown, the UI thread
// wants the upload to end. It works only if stopUploadAndWait serves events while it waits.
void TestUpload::waitingUiThreadShowsTheThreadsDialog()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    addGroup(local, QStringLiteral("T1"), QStringLiteral("会话结束后的群"));
    // The session ends: the thread's batch is refused and its message goes to the UI thread.
    const LoginInfo old = loginInfo();
    QVERIFY(fixture.login());
    // The second login ends the first session at the service. Putting the old login data back
    // makes the upload send with the ended session, just as a computer does whose account has
    // logged in elsewhere.
    loginInfo() = old;
    const int before = uploadRunsEnded();
    std::atomic<bool> sent {false};
    HookGuard guard;
    setUploadBatchHook([&](int, int) { sent = true; });
    startUpload(local.db());
    // Once the batch is out (no event is served meanwhile, so its dialog waits), the UI thread
    // waits for the upload while the upload waits for its dialog.
    QDeadlineTimer deadline(30000);
    while (!sent && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(sent);
    stopUploadAndWait(local.db());
    QTRY_VERIFY_WITH_TIMEOUT(uploadRunsEnded() > before, 30000);
    QCOMPARE(fixture.dialogs.messages(), QStringList {QStringLiteral("该帐号已在其它地方登陆")});
    // A refused batch changes nothing: the group keeps its temporary key and stays pending for a
    // later login.
    QCOMPARE(local.count(QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID = 'T1' AND IS_UPLOAD = '0'")), 1);
}

// With the service paused, the wait for a stop could last as long as the request itself. After a
// delay the wait offers a cancel button; using it ends the wait, not the upload.
void TestUpload::stopWaitOffersCancelWhileTheBatchHangs()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    for (int i = 1; i <= 3; ++i)
        addClient(local, QStringLiteral("T%1").arg(i), QStringLiteral("等待中的客户%1").arg(i));
    // The service takes the batch and answers nothing: the stop would wait for the gateway's timeout.
    fixture.service.pause();
    const int before = uploadRunsEnded();
    startUpload(local.db());
    // The run must hold the lock before the stop is asked for, so that the wait is for a batch
    // under way and not for a run that has yet to begin.
    QVERIFY(waitUntil([&] { return uploadLockState(local.db()) == u"1"; }, 10000));
    setCancelOfferDelay(100);
    bool offered = false;
    bool painted = false;
    // The test's own thread is inside stopUploadAndWait when the button appears, so a timer has to
    // press it; it fires because that wait serves events.
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, this, [&] {
        BusyNotice* notice = currentBusyNotice();
        if (!notice || !notice->cancelButton->isVisible())
            return;
        // Stopped before the click, so that a further tick cannot press the button again; the
        // visibility is also read first, as the click may take the notice away.
        watch.stop();
        offered = true;
        painted = notice->isVisible();
        QTest::mouseClick(notice->cancelButton, Qt::LeftButton);
    });
    watch.start();
    QElapsedTimer waited;
    waited.start();
    const bool stopped = stopUploadAndWait(local.db());
    // Put back at once, before the first check that could leave the function, so that a failure
    // here does not pass the short delay on to other cases.
    setCancelOfferDelay(3000);
    QVERIFY(offered);
    QVERIFY(painted);
    // False tells the caller that the upload has not ended, so it must not act as if the lock were
    // free.
    QVERIFY(!stopped);
    QVERIFY(waited.elapsed() < 30000);
    QVERIFY(currentBusyNotice() == nullptr);
    // Nothing of the hanging batch is taken as sent, and the run is still asked to stop.
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("substr(HEAD_SEQ_NO, 1, 1) = 'T' AND IS_UPLOAD = '0'")), 3);
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("2"));

    // Once the service answers, the batch is applied and the run ends, releasing the lock.
    fixture.service.resume();
    QTRY_VERIFY_WITH_TIMEOUT(uploadRunsEnded() > before, 90000);
    QVERIFY(waitUntil([&] { return uploadLockState(local.db()) == u"0"; }, 10000));
    // The answer that came after the cancel is still applied: the three clients have server keys,
    // so they are not sent a second time as new ones.
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("substr(HEAD_SEQ_NO, 1, 1) = 'T'")), 0);
}

// This variant does not split a category: 130 clients go in one batch where the normal run would
// make 100 and 30. Two categories with rows therefore mean two requests.
void TestUpload::feedbackVariantSendsEachCategoryOnce()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    beginWrite(local.db());
    for (int i = 1; i <= 130; ++i)
        addClient(local, QStringLiteral("T%1").arg(i), QStringLiteral("客户%1").arg(i));
    commitWrite(local.db());
    addGroup(local, QStringLiteral("T1"), QStringLiteral("群"));
    // The lock is set to "1" beforehand to show that this variant neither waits for it nor
    // releases it.
    local.exec(QStringLiteral("UPDATE SYS_VAR SET REMARK = '1' WHERE VAR_NAME = 'LastLoginUser'"));
    const int before = uploadRunsEnded();
    startFeedbackUpload(local.db());
    QTRY_VERIFY_WITH_TIMEOUT(uploadRunsEnded() > before, 60000);
    const UploadSummary summary = lastUploadSummary();
    QCOMPARE(summary.categories[UploadClientAdd].batches, QList<int> {130});
    QCOMPARE(summary.categories[UploadGroupAdd].batches, QList<int> {1});
    QCOMPARE(summary.requests, 2);
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("IS_UPLOAD = '0'")), 0);
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("1")); // not its business
}

QTEST_MAIN(TestUpload)
#include "TestUpload.moc"
