// The reference service end to end: the real gateway over loopback HTTP, the login in both
// steps, sessions that expire and revive, logout, and requests that are not requests.
#include "ScriptedDialogs.h"
#include "ServiceProcess.h"
#include "TestHome.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/GbkCodec.h"
#include "protocol/Exchange.h"
#include "protocol/LoginExchange.h"
#include "protocol/ServiceCall.h"
#include "ui/MessageDialog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlError>
#include <QtTest>
#include <memory>

namespace {
// What a test can tell apart: status stays 0 when no HTTP answer came, and flag stays empty unless
// the status is 200 and the body decodes as GBK.
struct RawReply {
    int status = 0;
    QString flag;
    QString userId;
};

// A POST that does not go through the gateway, so any bytes can be sent.
RawReply postRaw(const QString& address, const QByteArray& body, const QString& query)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://") + address + QStringLiteral("/relay") + query));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml; charset=GBK"));
    // A timeout also ends in finished(), so the loop below cannot hang on a silent service.
    request.setTransferTimeout(20000);
    QNetworkReply* reply = manager.post(request, body);
    // post() only queues the request; the local event loop carries it out and turns the call into
    // a blocking one.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    RawReply raw;
    raw.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString text;
    if (raw.status == 200 && fromGbk(reply->readAll(), text)) {
        XmlMessage xml;
        try {
            xml.parse(text);
            raw.flag = xml.value(QString::fromUtf16(kResultFlagPath), QStringLiteral("<none>"));
            raw.userId = xml.value(QStringLiteral("HEADER.USER_ID"));
        } catch (const XmlError& e) {
            raw.flag = QStringLiteral("<bad reply: ") + e.message() + u'>';
        }
    }
    delete reply;
    return raw;
}

// postRaw() sends bytes untouched, so bodies built from text have to be turned into GBK first.
QByteArray gbk(const QString& text)
{
    QByteArray bytes;
    toGbk(text, bytes);
    return bytes;
}

// Both parts go in unescaped: callers pass finished elements, not plain text. The two-argument
// arg() fills both places in one pass, so a "%2" inside the header would stay as it is.
QString request(const QString& header, const QString& body = {})
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER>%1</HEADER><BODY>%2</BODY></QUILLMARCH>")
        .arg(header, body);
}

// The answer of a live session to the user-data download (mode 25).
const QString kServed = QStringLiteral("SUCCESS");

// One request with the session header of the shared record; returns the reply's flag.
QString sessionRequest(int mode)
{
    // Goes through callService() and not runExchange(), so an expired session shows up as its flag
    // and is not revived by a silent re-login. Tests choose the session by assigning loginInfo()
    // beforehand.
    XmlMessage xml;
    beginRequest(xml, HeaderKind::Session);
    xml.createBody({QStringLiteral("USER_ID")}, {loginInfo().userId}, QStringLiteral("USER_INFO"));
    const QString reply = callService(xml.text(), loginInfo().serviceAddress, mode);
    XmlMessage answer;
    answer.parse(reply);
    return answer.value(QString::fromUtf16(kResultFlagPath));
}
} // namespace

// Each test function, and each data row, gets its own home, user database and service process from
// init(), so login counts start at zero and no session carries over.
class TestService : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loginThroughGateway();
    void chineseTextBothWays();
    void loginDebugCopiesFollowTheShellRecord();
    void refusedLogins_data();
    void refusedLogins();
    void idleSessionExpiresAndReLoginRevives();
    void logoutEndsTheSession();
    void secondLoginEndsTheFirst();
    void malformedRequests_data();
    void malformedRequests();
    void passwordsAreStoredHashed();
    void disabledAccountIsRefused();
    void generatedDemoPasswordStaysPrivate();

private:
    // Logs in as demo into a record of its own; loginInfo() stays untouched until a test assigns
    // the result to it.
    LoginInfo login(const QString& password = ServiceProcess::demoPassword());
    // Declared in the order they are built: destruction runs backwards, so the service ends before
    // the database connection, and the connection before the folder.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DbConnection> m_connection;
    std::unique_ptr<ServiceProcess> m_service;
};

void TestService::init()
{
    m_home = std::make_unique<TestHome>();
    const QString folder = m_home->createUserDatabase(QStringLiteral("demo"));
    m_connection = std::make_unique<DbConnection>(QStringLiteral("test"));
    // open() returns an error text, so empty means success.
    QVERIFY(DatabaseOpener(m_connection->db()).open(folder).isEmpty());
    setMainConnection(m_connection->db());
    // The shared record outlives a test, so it is cleared here and again in cleanup().
    loginInfo() = LoginInfo();
    m_service = std::make_unique<ServiceProcess>();
    const QString test = QString::fromLatin1(QTest::currentTestFunction());
    // Only the expiry test shortens the idle limit: with 60 seconds, moving the clock by 61 is
    // enough to pass it.
    const QStringList extra = test == u"idleSessionExpiresAndReLoginRevives"
        ? QStringList {QStringLiteral("--session-idle"), QStringLiteral("60")}
        : QStringList {};
    // That test starts the service itself, because it needs an environment without the demo
    // password.
    if (test != u"generatedDemoPasswordStaysPrivate")
        QVERIFY2(m_service->start(extra), qPrintable(m_service->output()));
}

void TestService::cleanup()
{
    // Results are gathered first and checked last: a failing QVERIFY returns at once and would
    // leave the rest of the teardown undone.
    bool stopped = true;
    QString output;
    // A test that has already stopped its service leaves output empty, and the check for "stopped"
    // below then lets it pass.
    if (m_service && m_service->isRunning()) {
        stopped = m_service->stop(); // SIGTERM ends it cleanly
        output = m_service->output();
    }
    m_service.reset();
    // The main connection's handle is let go before the connection behind it, and that before the
    // home its database was created in.
    setMainConnection(QSqlDatabase());
    m_connection.reset();
    m_home.reset();
    loginInfo() = LoginInfo();
    QVERIFY2(stopped, qPrintable(output));
    QVERIFY2(output.isEmpty() || output.contains(QStringLiteral("stopped")), qPrintable(output));
}

LoginInfo TestService::login(const QString& password)
{
    LoginInfo record;
    const LoginResult result = loginRequest(m_service->address(), QStringLiteral("demo"), password, record, false);
    // QVERIFY cannot be used in a function that returns a value. A failed login therefore only
    // warns, and the caller's checks on the returned record have to catch it.
    if (!result.ok)
        qWarning() << "login failed:" << result.message;
    return record;
}

void TestService::loginThroughGateway()
{
    ScriptedDialogs dialogs;
    // Two seconds of slack on either side: a login at 12:00:00.700 reported as 12:00:00 would
    // otherwise seem to lie before the start.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    const LoginInfo first = login();
    QCOMPARE(first.userId, QStringLiteral("demo"));
    QCOMPARE(first.userPassword, ServiceProcess::demoPassword());
    QCOMPARE(first.sessionId.size(), 32);
    QCOMPARE(first.loginCount, 1);
    QCOMPARE(first.serviceAddress, m_service->address());
    QCOMPARE(first.companyName, QStringLiteral("青岛海帆贸易有限公司"));
    // Amounts are compared as text, which pins the two decimals as well as the value.
    QCOMPARE(first.amount.toText(), QStringLiteral("500.00"));
    QCOMPARE(first.mailPrice.toText(), QStringLiteral("0.05"));
    QCOMPARE(first.smsPrice.toText(), QStringLiteral("0.10"));
    QCOMPARE(first.faxLocalPrice.toText(), QStringLiteral("0.30"));
    QCOMPARE(first.faxLongPrice.toText(), QStringLiteral("0.60"));
    QCOMPARE(first.pageMaxCount, 50);
    QCOMPARE(first.noSearchConfig, QStringLiteral("公司,有限公司,中国"));
    // A first login has no previous login: the server time stands in.
    QVERIFY(first.lastLoginTime >= before && first.lastLoginTime <= QDateTime::currentDateTime().addSecs(2));
    QVERIFY(dialogs.messages().isEmpty());

    const LoginInfo second = login();
    QCOMPARE(second.loginCount, 2);
    // The second login reports the first one as its previous login. The times match only if the
    // service stored the same time it had handed out.
    QCOMPARE(second.lastLoginTime, first.lastLoginTime);
    QVERIFY(second.sessionId != first.sessionId);
}

void TestService::chineseTextBothWays()
{
    // The service reads the GBK user ID and sends it back in its reply header.
    const QString user = QStringLiteral("测试用户·青岛");
    XmlMessage xml;
    beginRequest(xml, HeaderKind::Login, user);
    // With GETIP the service answers with its address instead of logging in, so the exchange is
    // expected to succeed although the password is just the digest of "x".
    xml.createBody({QStringLiteral("USER_PASSWORD"), QStringLiteral("SERVICE_ADDRESS")},
        {md5Hex(QStringLiteral("x")), QStringLiteral("GETIP")}, QStringLiteral("CONDITION"));
    Exchange how;
    how.mode = ModeLogin;
    how.address = m_service->address();
    QVERIFY(runExchange(xml, how).ok);
    // runExchange() leaves the reply in the same document, so this reads what the service sent
    // back and not the header written above.
    QCOMPARE(xml.value(QStringLiteral("HEADER.USER_ID")), user);
    QCOMPARE(xml.value(QStringLiteral("BODY.RESULT_DETAIL.SERVICE_ADDRESS")), m_service->address());
}

void TestService::loginDebugCopiesFollowTheShellRecord()
{
    // The home path already ends in a slash, so the folder is simply appended.
    const QString folder = m_home->path() + QStringLiteral("XML/Login/");
    LoginInfo record;
    record.debugMode = 0;
    loginInfo().debugMode = 2; // the shared record is not the login's
    QVERIFY(loginRequest(m_service->address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok);
    // With 0 in the login's own record not even the XML folder may appear, although the shared
    // record says 2. The second half swaps the two values and expects the files.
    QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("XML")));

    loginInfo().debugMode = 0;
    record = LoginInfo();
    record.debugMode = 2;
    QVERIFY(loginRequest(m_service->address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok);
    for (const QString& name : {QStringLiteral("Login.xml"), QStringLiteral("Login_return.xml")}) {
        QFile file(folder + name);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QString text;
        QVERIFY(fromGbk(file.readAll(), text));
        // Proves that the file was decoded and holds this login; without it an empty file would
        // pass the two checks for absence below.
        QVERIFY(text.contains(QStringLiteral("demo")));
        // The request carries the MD5 digest, so the copy must hide that as well as the plain
        // password. Hex digits may be in either case.
        QVERIFY(!text.contains(md5Hex(ServiceProcess::demoPassword()), Qt::CaseInsensitive));
        QVERIFY(!text.contains(ServiceProcess::demoPassword()));
    }
}

void TestService::refusedLogins_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << QStringLiteral("demo") << QStringLiteral("wrong");
    // The password is hashed as typed, so case counts. The row differs from a correct login only
    // while the demo password contains a lower-case letter.
    QTest::newRow("password in other case") << QStringLiteral("demo") << ServiceProcess::demoPassword().toUpper();
    QTest::newRow("unknown user") << QStringLiteral("nobody") << ServiceProcess::demoPassword();
    // Pasted into an SQL statement this ID would turn the condition true; bound as a value it is
    // just an unknown user.
    QTest::newRow("user with a quote") << QStringLiteral("demo' OR '1'='1") << QStringLiteral("x");
}

void TestService::refusedLogins()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    ScriptedDialogs dialogs;
    LoginInfo record;
    const LoginResult result = loginRequest(m_service->address(), user, password, record, false);
    QVERIFY(!result.ok);
    // The same message for every row: a wrong password and an unknown ID cannot be told apart by
    // the answer.
    QCOMPARE(result.message, QStringLiteral("用户密码不正确"));
    QVERIFY(record.sessionId.isEmpty());
    QVERIFY(dialogs.messages().isEmpty()); // the login window shows it, not the exchange
}

void TestService::idleSessionExpiresAndReLoginRevives()
{
    loginInfo() = login();
    QVERIFY(!loginInfo().sessionId.isEmpty());
    // A live session is served.
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), kServed);

    // Moves the service's clock past the 60 second limit set in init(), so the test does not have
    // to wait.
    QVERIFY(m_service->advanceClock(61));
    // Idle too long: refused, and it stays refused until a re-login.
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), QStringLiteral("ERROR_SESSION_OUT_LOGIN"));
    // A second refusal, with another mode, shows that the first refused request did not count as
    // activity and renew the session.
    QCOMPARE(sessionRequest(ModeDownloadClients), QStringLiteral("ERROR_SESSION_OUT_LOGIN"));

    // The exchange meets the expired session, re-logs in silently and shows nothing.
    ScriptedDialogs dialogs;
    XmlMessage xml;
    beginRequest(xml, HeaderKind::Session);
    Exchange how;
    how.mode = ModeDownloadUserInfo;
    const ExchangeResult result = runExchange(xml, how);
    // The re-login happens inside the exchange, but the request is not repeated: the result stays
    // a failure with the original flag, and the caller has to send it again.
    QVERIFY(!result.ok);
    QCOMPARE(result.resultFlag, QStringLiteral("ERROR_SESSION_OUT_LOGIN"));
    QVERIFY(dialogs.messages().isEmpty());
    // The same session works again.
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), kServed);

    // A re-login with the wrong password does not revive it.
    QVERIFY(m_service->advanceClock(61));
    // reLogin() takes the password from the shared record, so it is swapped for this one call and
    // put back afterwards.
    const QString password = loginInfo().userPassword;
    loginInfo().userPassword = QStringLiteral("wrong");
    // True is expected here even with the wrong password, so the return value does not prove that
    // the session lives again. The request below decides that.
    QVERIFY(reLogin());
    loginInfo().userPassword = password;
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), QStringLiteral("ERROR_SESSION_OUT_LOGIN"));
}

void TestService::logoutEndsTheSession()
{
    loginInfo() = login();
    // A logout must name the session it ends.
    XmlMessage bare;
    // The UserOnly header carries no session ID, which makes the request incomplete. Sending it
    // through callService() keeps the refusal's flag readable.
    beginRequest(bare, HeaderKind::UserOnly);
    XmlMessage bareReply;
    bareReply.parse(callService(bare.text(), loginInfo().serviceAddress, ModeLogout));
    QCOMPARE(bareReply.value(QString::fromUtf16(kResultFlagPath)), QStringLiteral("ERROR_ENOUGH_REQUEST_MESSAGE"));
    // The refused logout left the session open.
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), kServed);

    XmlMessage xml;
    beginRequest(xml, HeaderKind::Logout);
    Exchange how;
    how.mode = ModeLogout;
    QVERIFY(runExchange(xml, how).ok);
    // A session that was logged out answers with a different flag from one that idled out, which
    // is ERROR_SESSION_OUT_LOGIN.
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), QStringLiteral("ERROR_MUST_LOGIN_AGAIN"));
}

void TestService::secondLoginEndsTheFirst()
{
    const LoginInfo first = login();
    const LoginInfo second = login();
    loginInfo() = first;
    // The displaced session gets a flag of its own, so a client can tell a login elsewhere from a
    // logout or a timeout.
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), QStringLiteral("ERROR_LOGIN_OTHER"));
    loginInfo() = second;
    // The newer session is still served after the older one has been turned away.
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), kServed);
}

void TestService::malformedRequests_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("flag");
    const QString noRequest = QStringLiteral("ERROR_TO_GET_REQUEST_MESSAGE");
    const QString incomplete = QStringLiteral("ERROR_ENOUGH_REQUEST_MESSAGE");
    const QString digest = md5Hex(ServiceProcess::demoPassword());
    // A complete, valid login. Rows that reuse it break one thing only, so the expected flag can
    // be traced to that one change.
    const QByteArray login = gbk(request(QStringLiteral("<USER_ID>demo</USER_ID>"),
        QStringLiteral("<CONDITION><USER_PASSWORD>%1</USER_PASSWORD></CONDITION>").arg(digest)));
    const QString mode2 = QStringLiteral("?mode=2");

    QTest::newRow("empty body") << QByteArray() << mode2 << noRequest;
    QTest::newRow("not XML") << QByteArray("hello") << mode2 << noRequest;
    QTest::newRow("truncated") << login.left(login.size() / 2) << mode2 << noRequest;
    // 0x81 opens a two-byte GBK character, but 0x20 cannot be its second byte, so decoding fails
    // before any XML is read.
    QTest::newRow("invalid GBK") << QByteArray("<QUILLMARCH><HEADER><USER_ID>\x81\x20</USER_ID></HEADER></QUILLMARCH>")
                                 << mode2 << noRequest;
    QTest::newRow("NUL byte") << QByteArray("<QUILLMARCH><HEADER>\0</HEADER></QUILLMARCH>", 42) << mode2 << noRequest;
    // Expanded, the entity would give the user ID demo and the request would merely lack a
    // password, flagged as incomplete. The expected flag shows that the document is refused as a
    // whole.
    QTest::newRow("DOCTYPE with entities")
        << QByteArray("<!DOCTYPE QUILLMARCH [<!ENTITY a \"demo\">]><QUILLMARCH><HEADER><USER_ID>&a;</USER_ID></HEADER></QUILLMARCH>")
        << mode2 << noRequest;
    QTest::newRow("other root") << QByteArray("<OTHER><HEADER/></OTHER>") << mode2 << noRequest;
    QTest::newRow("no HEADER") << QByteArray("<QUILLMARCH><BODY/></QUILLMARCH>") << mode2 << noRequest;
    QTest::newRow("two roots") << login + "<QUILLMARCH><HEADER/></QUILLMARCH>" << mode2 << noRequest;
    QTest::newRow("no mode") << login << QString() << noRequest;
    // A parser that stops at the first non-digit would read 2 here and log in; the whole value has
    // to be a number.
    QTest::newRow("mode not a number") << login << QStringLiteral("?mode=2x") << noRequest;
    QTest::newRow("mode nobody knows") << login << QStringLiteral("?mode=99") << noRequest;
    QTest::newRow("login without user")
        << gbk(request(QString(), QStringLiteral("<CONDITION><USER_PASSWORD>%1</USER_PASSWORD></CONDITION>").arg(digest)))
        << mode2 << incomplete;
    QTest::newRow("login without password") << gbk(request(QStringLiteral("<USER_ID>demo</USER_ID>"))) << mode2 << incomplete;
    // The login body names no SESSION_ID, which these modes require, so a correct user and
    // password do not help.
    QTest::newRow("re-login without session") << login << QStringLiteral("?mode=23") << incomplete;
    QTest::newRow("session mode without session") << login << QStringLiteral("?mode=25") << incomplete;
    // Well formed, with the 32 characters of a real session ID, but never issued. The unknown user
    // below gets the same flag.
    QTest::newRow("unknown session")
        << gbk(request(QStringLiteral("<USER_ID>demo</USER_ID><SESSION_ID>0123456789abcdef0123456789abcdef</SESSION_ID>")))
        << QStringLiteral("?mode=25") << QStringLiteral("ERROR_MUST_LOGIN_AGAIN");
    QTest::newRow("unknown user")
        << gbk(request(QStringLiteral("<USER_ID>ghost</USER_ID><SESSION_ID>x</SESSION_ID>"))) << QStringLiteral("?mode=25")
        << QStringLiteral("ERROR_MUST_LOGIN_AGAIN");
    // 20 * 1024 * 1024 is 20,971,520 bytes. The empty flag tells malformedRequests() to expect an
    // HTTP refusal instead of an XML reply.
    QTest::newRow("oversized body") << QByteArray(20 * 1024 * 1024, 'a') << mode2 << QString();
}

void TestService::malformedRequests()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, query);
    QFETCH(QString, flag);
    const RawReply reply = postRaw(m_service->address(), body, query);
    if (flag.isEmpty()) {
        QVERIFY2(reply.status == 413, qPrintable(QString::number(reply.status)));
    } else {
        // Apart from the oversized body, a bad request is still answered with HTTP 200; the error
        // is carried in the flag.
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.flag, flag);
    }
    // Still serving.
    QVERIFY(m_service->isRunning());
    // A running process might still be stuck, so a full login has to succeed too. A failed one
    // returns an empty company name.
    QCOMPARE(login().companyName, QStringLiteral("青岛海帆贸易有限公司"));
}

void TestService::passwordsAreStoredHashed()
{
    // The service is stopped before its database is opened from here, so the two never hold it at
    // once.
    QVERIFY(m_service->stop());
    QString hash;
    {
        // The inner scope ends the handle and the query before removeDatabase(), which warns when
        // a connection is still in use.
        QSqlDatabase db = addServiceDatabase(m_service->dataDir(), QStringLiteral("service-db"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec(QStringLiteral("SELECT PASSWORD_HASH FROM ACCOUNT WHERE USER_ID = 'demo'")), qPrintable(query.lastError().text()));
        QVERIFY(query.next());
        hash = query.value(0).toString();
        // Assigning an empty query releases the result set before the database is closed.
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-db"));
    QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));
    // The client sends the MD5 digest, so the stored value must contain neither that digest nor
    // the plain password.
    QVERIFY(!hash.contains(md5Hex(ServiceProcess::demoPassword()), Qt::CaseInsensitive));
    QVERIFY(!hash.contains(ServiceProcess::demoPassword()));
    // The password came from the environment, so no password file was written.
    QVERIFY(!QFileInfo::exists(m_service->dataDir() + QStringLiteral("/demo-password.txt")));
}

void TestService::disabledAccountIsRefused()
{
    const LoginInfo before = login();
    QVERIFY(m_service->stop());
    {
        QSqlDatabase db = addServiceDatabase(m_service->dataDir(), QStringLiteral("service-db"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("UPDATE ACCOUNT SET IS_VALID = 0 WHERE USER_ID = 'demo'")));
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-db"));
    // Passing the old data directory keeps the edited account.
    QVERIFY2(m_service->start({}, m_service->dataDir()), qPrintable(m_service->output()));

    LoginInfo record;
    const LoginResult result = loginRequest(m_service->address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("用户无效，不允许登陆"));
    // Its open session is refused as well.
    loginInfo() = before;
    // The restarted service may listen on another port, so the earlier record needs the new
    // address to reach it.
    loginInfo().serviceAddress = m_service->address();
    // The flag speaks of the account and not of the session: disabling a user also shuts out a
    // login made before.
    QCOMPARE(sessionRequest(ModeDownloadUserInfo), QStringLiteral("ERROR_USER_IS_NOT_VALID"));
}

void TestService::generatedDemoPasswordStaysPrivate()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A demo password inherited from the test's own environment would keep the service from
    // generating one.
    environment.remove(QStringLiteral("QUILLMARCH_DEMO_PASSWORD"));
    QVERIFY2(m_service->start({}, {}, environment), qPrintable(m_service->output()));
    const QString file = m_service->dataDir() + QStringLiteral("/demo-password.txt");
    QVERIFY(m_service->output().contains(file));
    // Masks out the owner's bits and expects nothing to be left: 0600 passes, while 0640 leaves
    // ReadGroup and fails.
    QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
        QFileDevice::Permissions());
    QFile passwordFile(file);
    QVERIFY(passwordFile.open(QIODevice::ReadOnly));
    // A line end in the file is not part of the password and would change its digest.
    const QString password = QString::fromUtf8(passwordFile.readAll()).trimmed();
    QVERIFY(password.size() >= 12);
    // The output may name the file, as checked above, but never its content.
    QVERIFY(!m_service->output().contains(password));
    QCOMPARE(login(password).loginCount, 1);

    // A restart on the same data keeps the account and its password.
    QVERIFY(m_service->stop());
    // The variable is missing again on the restart, so the service has to keep the stored password
    // and not generate another.
    QVERIFY2(m_service->start({}, m_service->dataDir(), environment), qPrintable(m_service->output()));
    QVERIFY(m_service->output().contains(QStringLiteral("already present")));
    // The count goes on from 1 to 2; an account created anew would report 1 again.
    QCOMPARE(login(password).loginCount, 2);
}

// Uses the full application and not the guiless main, as the tests watch for message dialogs.
QTEST_MAIN(TestService)
#include "TestService.moc"
