// quillmarch-sync as a script runs it: exit status, progress and summary, and its failures.
#include "SyncFixture.h"
#include "TestHome.h"
#include "sync/Download.h"
#include "sync/UploadWorker.h"

#include <QProcess>
#include <QtTest>

namespace {
// A status of -1 covers a timeout, a failed start and a crash, so none of these can match the 0, 1
// or 2 that the tests expect from a normal exit.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs the real program as a child process and waits for it to end. The password travels only
// through the environment, and an empty one means the variable is absent altogether, even if the
// shell running the tests has it set.
Run runSync(const QString& home, const QStringList& arguments, const QString& password)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child inherits the rest of the environment, but a home set in the caller's shell must
    // not compete with the --home argument.
    environment.remove(QStringLiteral("QUILLMARCH_HOME"));
    if (password.isEmpty())
        environment.remove(QStringLiteral("QUILLMARCH_PASSWORD"));
    else
        environment.insert(QStringLiteral("QUILLMARCH_PASSWORD"), password);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QM_SYNC_PROGRAM), QStringList {QStringLiteral("--home"), home} + arguments);
    Run run;
    // On a timeout of two minutes or a failed start, the output stays empty and status keeps its
    // -1. The QProcess destructor kills a child that is still running.
    if (!process.waitForFinished(120000))
        return run;
    // exitCode() means something only after a normal exit.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
} // namespace

// Each test starts its own service and home folder, so the tests share no state and can run
// singly.
class TestSyncCommand : public QObject {
    Q_OBJECT

private slots:
    void syncsBothWaysAndSaysSo();
    void failuresGiveAClearMessageAndNonZeroStatus();
    void demoAccountComesWithAClientBook();
    void rowsStrandedInFlightAreSent();
};

void TestSyncCommand::syncsBothWaysAndSaysSo()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    // Computer A puts a client with a contact in a group through the upload thread.
    addClient(*fixture.local, QStringLiteral("T1"), QStringLiteral("青岛'海韵'食品"));
    addContact(*fixture.local, QStringLiteral("T1"), QStringLiteral("T1"), QStringLiteral("张丽"));
    addGroup(*fixture.local, QStringLiteral("T1"), QStringLiteral("重点客户"));
    addMembership(*fixture.local, QStringLiteral("T1"), QStringLiteral("T1"));
    // The upload has to finish before computer B syncs, or B would find nothing to download.
    QVERIFY(runUploadAndWait(fixture.local->db()));

    // Computer B (a program folder of its own, first sync) gets it and sends a group of its own.
    QTemporaryDir otherHome;
    // QFile::copy does not create folders, so the target folder must exist first.
    QDir().mkpath(otherHome.path() + QStringLiteral("/bakdb"));
    QVERIFY(QFile::copy(fixture.home.path() + QStringLiteral("bakdb/Quillmarch.db"),
        otherHome.path() + QStringLiteral("/bakdb/Quillmarch.db")));
    // This is a link into the fixture's home, so the fixture must outlive the runs on this folder.
    QVERIFY(QFile::link(fixture.home.path() + QStringLiteral("Postbridge.so"), otherHome.path() + QStringLiteral("/Postbridge.so")));
    const QStringList arguments {QStringLiteral("--address"), fixture.service.address(), QStringLiteral("--user"),
        QStringLiteral("demo")};
    Run run = runSync(otherHome.path(), arguments, ServiceProcess::demoPassword());
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QVERIFY(run.out.contains(QStringLiteral("download COMPANY_DATA: 1 new")));
    QVERIFY(run.out.contains(QStringLiteral("download LINKMAN_LIST: 1 new")));
    QVERIFY(run.out.contains(QStringLiteral("sync finished")));

    DbConnection connection(QStringLiteral("cli-check"));
    // The command keeps the data under the account's name, here demo. An empty result from open
    // means success.
    QVERIFY(DatabaseOpener(connection.db()).open(otherHome.path() + QStringLiteral("/demo")).isEmpty());
    QSqlQuery query;
    openSql(query, connection.db(), QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA"));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("青岛'海韵'食品"));
    // The row is written straight into the database between the two runs, so the second has
    // exactly one new group to send, hence the (1/1) below.
    openSql(query, connection.db(), QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('T1', '命令行新建的群', '1')"));
    // Dropping the query releases its statement before another process works on the same database.
    query = QSqlQuery();
    run = runSync(otherHome.path(), arguments, ServiceProcess::demoPassword());
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QVERIFY(run.out.contains(QStringLiteral("upload new groups: 1 acknowledged in 1 requests")));
    QVERIFY(run.out.contains(QStringLiteral("正在上传数据,请稍候...(1/1)")));
    openSql(query, connection.db(), QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE NAME = '命令行新建的群'"));
    QVERIFY(query.next());
    // The local T1 must have been replaced by an ID that does not start with T.
    QVERIFY(!query.value(0).toString().startsWith(u'T'));
    // Queries must let go of the connection before it is closed.
    query = QSqlQuery();
    connection.db().close();
}

void TestSyncCommand::failuresGiveAClearMessageAndNonZeroStatus()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const QString home = fixture.home.path();
    const QStringList arguments {QStringLiteral("--address"), fixture.service.address(), QStringLiteral("--user"),
        QStringLiteral("demo")};

    Run run = runSync(home, arguments, QStringLiteral("wrong password"));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("用户密码不正确")), qPrintable(run.err));

    run = runSync(home, arguments, QString());
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains(QStringLiteral("QUILLMARCH_PASSWORD")));

    // The password variable is missing here too, yet the status is 2 and not 1: a bad argument is
    // reported ahead of a missing password.
    run = runSync(home, arguments + QStringList {QStringLiteral("--password"), QStringLiteral("x")}, QString());
    QCOMPARE(run.status, 2);

    // The service is stopped last because the wrong password case needs it to answer.
    QVERIFY(fixture.service.stop());
    run = runSync(home, arguments, ServiceProcess::demoPassword());
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains(QStringLiteral("login failed")));
}

void TestSyncCommand::rowsStrandedInFlightAreSent()
{
    // The program died while a new client and its contact were being sent from their dialogs.
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const LocalDb& local = *fixture.local;
    addClient(local, QStringLiteral("T1"), QStringLiteral("发送中断的客户"), QStringLiteral("3"));
    addContact(local, QStringLiteral("T1"), QStringLiteral("T1"), QStringLiteral("发送中断的联系人"));
    // The contact gets the in-flight mark 3 here; with a single row in the table no WHERE is
    // needed.
    local.exec(QStringLiteral("UPDATE LINKMAN_LIST SET IS_UPLOAD = '3'"));
    // Rows marked 3 do not count as pending, so an ordinary upload pass would find no client to
    // add.
    QCOMPARE(pendingUploadRows(local.db(), UploadClientAdd), 0);

    const Run run = runSync(fixture.home.path(),
        {QStringLiteral("--address"), fixture.service.address(), QStringLiteral("--user"), QStringLiteral("demo")},
        ServiceProcess::demoPassword());
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // Two rows are the client and its contact.
    QVERIFY2(run.out.contains(QStringLiteral("resending 2 rows")), qPrintable(run.out));
    // A row counts as sent when its mark is 1 and its T ID has been replaced.
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("IS_UPLOAD = '1' AND substr(HEAD_SEQ_NO, 1, 1) <> 'T'")), 1);
    QCOMPARE(local.count(QStringLiteral("LINKMAN_LIST"), QStringLiteral("IS_UPLOAD = '1' AND substr(ID, 1, 1) <> 'T'")), 1);

    // Another computer sees both.
    QVERIFY(fixture.login());
    // A second account folder in the same home stands for the other computer, filled in this
    // process and not by the command.
    LocalDb other(fixture.home, QStringLiteral("demo-b"));
    for (const char* table : {"COMPANY_DATA", "LINKMAN_LIST"})
        QVERIFY(downloadTable(QString::fromLatin1(table), other.db(), QString()));
    QCOMPARE(other.value(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA")).toString(), QStringLiteral("发送中断的客户"));
    QCOMPARE(other.value(QStringLiteral("SELECT LINKMAN FROM LINKMAN_LIST")).toString(), QStringLiteral("发送中断的联系人"));
}

QTEST_MAIN(TestSyncCommand)
#include "TestSyncCommand.moc"

void TestSyncCommand::demoAccountComesWithAClientBook()
{
    ServiceProcess service;
    // The book is requested before the service starts.
    service.setDemoBook(true);
    QVERIFY(service.start());
    TestHome home;
    const Run run = runSync(home.path(), {QStringLiteral("--address"), service.address(), QStringLiteral("--user"),
        QStringLiteral("demo")}, ServiceProcess::demoPassword());
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral("download COMPANY_DATA: 5 new")), qPrintable(run.out));
    DbConnection connection(QStringLiteral("book-check"));
    QVERIFY(DatabaseOpener(connection.db()).open(home.path() + QStringLiteral("demo")).isEmpty());
    QSqlQuery query;
    // Every client of the book sits in a group, and names with quotes arrive intact.
    openSql(query, connection.db(), QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA c WHERE NOT EXISTS"
        " (SELECT 1 FROM COMPANY_DATA_QUOTE q WHERE q.COMPANY_DATA_ID = c.HEAD_SEQ_NO)"));
    QVERIFY(query.next());
    // An empty client table would also give 0, so this check leans on the five downloaded clients
    // above.
    QCOMPARE(query.value(0).toInt(), 0);
    // The name is bound as a parameter, so its quotes need no escaping.
    QCOMPARE(openSql(query, connection.db(), QStringLiteral("SELECT 1 FROM COMPANY_DATA WHERE COMPANY_NAME = ?"),
                 {QStringLiteral("青岛'海韵'食品有限公司")}),
        1);
    query = QSqlQuery();
    connection.db().close();
}
