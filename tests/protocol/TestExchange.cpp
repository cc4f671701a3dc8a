// The exchange pattern: result codes and their messages, the silent re-login, debug copies
// without secrets, the password digest, the workstation id and the login record.
#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "TestHome.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/GbkCodec.h"
#include "protocol/Exchange.h"
#include "protocol/LoginExchange.h"
#include "protocol/ServiceCall.h"
#include "ui/MessageDialog.h"

#include <QDirIterator>
#include <QtTest>
#include <memory>

namespace {
// Wraps a result flag and optional further elements in a GBK reply, matching the gb2312
// declaration. Both values go into one arg() call, so a percent sequence inside extra is not taken
// for a placeholder.
QByteArray replyWith(const QString& flag, const QString& extra = {})
{
    QByteArray gbk;
    toGbk(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER/><BODY><RESULT_DETAIL>"
                         "<RESULT_FLAG>%1</RESULT_FLAG>%2</RESULT_DETAIL></BODY></QUILLMARCH>")
              .arg(flag, extra),
        gbk);
    return LoopbackServer::http(gbk);
}

// Turns GBK bytes from a request body or a saved copy back into text that can be searched or
// parsed.
QString decoded(const QByteArray& gbk)
{
    QString text;
    fromGbk(gbk, text);
    return text;
}

// Lists files at any depth as paths relative to folder. Callers pass the folder with its trailing
// slash, so that cutting folder.size() characters from "…/XML/Login/Register.xml" leaves
// "Login/Register.xml". A missing folder gives an empty list.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(folder.size()));
    // QDirIterator promises no order, so the names are sorted before they are compared with a
    // fixed list.
    files.sort();
    return files;
}

// Counts the log rows in the main connection. A failed query gives -1, so a broken database cannot
// pass for an empty log.
int logRows()
{
    QSqlQuery query(mainConnection());
    query.exec(QStringLiteral("SELECT count(*) FROM SYS_LOG"));
    return query.next() ? query.value(0).toInt() : -1;
}

// Mixes ASCII and Chinese so that both masking and the digest are tried on text whose GBK and
// UTF-8 bytes differ.
const QString kPassword = QStringLiteral("Secret-密码1");
} // namespace

// Runs exchanges against a local server with scripted dialogs. The code under test works on the
// shared login record and main connection, so init() rebuilds both before each test and cleanup()
// resets them; a test may change loginInfo() freely.
class TestExchange : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void md5OverGbkBytes();
    void servicesIdIsStable();
    void headers();
    void resultCodes_data();
    void resultCodes();
    void silentResultCodeShowsNothing();
    void failedFlagInExchange();
    void expiredSessionSendsOneReLogin();
    void failedReLoginLogsOnce();
    void noDebugCopiesInNormalMode();
    void debugCopiesHoldNoSecrets();
    void secretMasking_data();
    void secretMasking();
    void testModeKeepsOnlyChosenReplies();
    void fillLoginInfoDefaults();
    void fillLoginInfoValues();
    void loginWithoutAddressFails();

private:
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DbConnection> m_connection;
};

void TestExchange::init()
{
    m_home = std::make_unique<TestHome>();
    const QString folder = m_home->createUserDatabase(QStringLiteral("tester"));
    m_connection = std::make_unique<DbConnection>(QStringLiteral("test"));
    QVERIFY(DatabaseOpener(m_connection->db()).open(folder).isEmpty());
    setMainConnection(m_connection->db());
    // Starting from a fresh record drops what an earlier test set, such as debugMode or
    // serviceAddress. Tests that need those fields set them themselves.
    loginInfo() = LoginInfo();
    loginInfo().userId = QStringLiteral("tester");
    loginInfo().userPassword = kPassword;
    loginInfo().sessionId = QStringLiteral("SESSION-1");
}

void TestExchange::cleanup()
{
    // The shared handle has to let go of the database before m_connection is destroyed, and the
    // home that holds the database goes after both.
    setMainConnection(QSqlDatabase());
    m_connection.reset();
    m_home.reset();
    loginInfo() = LoginInfo();
}

void TestExchange::md5OverGbkBytes()
{
    // ASCII has the same bytes in GBK and UTF-8, so this row checks the algorithm and the
    // lower-case hex form but says nothing about the encoding. The Chinese row below does that.
    QCOMPARE(md5Hex(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // The GBK bytes C3 DC C2 EB, not the UTF-8 ones.
    QCOMPARE(md5Hex(QStringLiteral("密码")), QStringLiteral("d2293e30f0c964c5f6242486aa8a483c"));
    // A null string is digested as zero bytes and gives the well-known MD5 of empty input, not an
    // empty result.
    QCOMPARE(md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

// The workstation id must be the same on repeated calls and must not carry the raw machine id in
// readable form.
void TestExchange::servicesIdIsStable()
{
    const QString id = servicesId();
    QVERIFY(!id.isEmpty());
    QCOMPARE(servicesId(), id);
    const QByteArray machine = QSysInfo::machineUniqueId();
    // The machine id can be empty on some systems. Since contains() is true for an empty string,
    // the check would then fail for no reason and is skipped.
    if (!machine.isEmpty())
        QVERIFY(!id.contains(QString::fromLatin1(machine), Qt::CaseInsensitive));
}

void TestExchange::headers()
{
    // The expected header is written as name=value pairs joined by commas. Comparing the joined
    // text checks names, values and order at once, and an extra field fails the test too.
    struct Case {
        HeaderKind kind;
        QString fields;
    };
    const Case cases[] = {
        {HeaderKind::Login, QStringLiteral("USER_ID=张三,SERVICES_ID=") + servicesId()},
        {HeaderKind::Register, QStringLiteral("USER_ID=张三,SERVICES_ID=") + servicesId()},
        {HeaderKind::UserOnly, QStringLiteral("USER_ID=张三")},
        {HeaderKind::Logout, QStringLiteral("USER_ID=张三,SESSION_ID=SESSION-1")},
        {HeaderKind::Session, QStringLiteral("USER_ID=张三,SESSION_ID=SESSION-1")},
    };
    // The user changes after the table was built, so the expected SERVICES_ID values were computed
    // while it was still "tester". The test therefore also requires that the workstation id does
    // not depend on the user.
    loginInfo().userId = QStringLiteral("张三");
    for (const Case& c : cases) {
        XmlMessage xml;
        beginRequest(xml, c.kind);
        QCOMPARE(QString::fromUtf8(xml.root().name()), QStringLiteral("QUILLMARCH"));
        QStringList fields;
        // pugixml hands out UTF-8 here, so names and values are converted explicitly; the Chinese
        // user id would show a wrong conversion.
        for (pugi::xml_node field : xml.header().children())
            fields.append(QString::fromUtf8(field.name()) + u'=' + QString::fromUtf8(field.text().get()));
        QCOMPARE(fields.join(u','), c.fields);
    }
    // An explicit user and session win over the shared record (login under way).
    XmlMessage xml;
    // The shared record still holds 张三 and SESSION-1 at this point, so reading back "other" and
    // "S9" shows that the arguments were used.
    beginRequest(xml, HeaderKind::Session, QStringLiteral("other"), QStringLiteral("S9"));
    QCOMPARE(xml.value(QStringLiteral("HEADER.USER_ID")), QStringLiteral("other"));
    QCOMPARE(xml.value(QStringLiteral("HEADER.SESSION_ID")), QStringLiteral("S9"));
}

// Pairs each code with the exact text shown to the person. A code that is not known is appended to
// a general message, so the service's own wording is not lost.
void TestExchange::resultCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("ERROR_USER_ID_EXIST") << QStringLiteral("ERROR_USER_ID_EXIST") << QStringLiteral("用户ID已存在");
    QTest::newRow("ERROR_PASSWORD") << QStringLiteral("ERROR_PASSWORD") << QStringLiteral("用户密码不正确");
    QTest::newRow("SUCCESS") << QStringLiteral("SUCCESS") << QStringLiteral("操作成功");
    QTest::newRow("ERROR_PROGRAM_EXCEPTION") << QStringLiteral("ERROR_PROGRAM_EXCEPTION") << QStringLiteral("服务端处理时发生错误");
    QTest::newRow("ERROR_TO_GET_REQUEST_MESSAGE") << QStringLiteral("ERROR_TO_GET_REQUEST_MESSAGE") << QStringLiteral("未获取到请求信息");
    QTest::newRow("ERROR_ENOUGH_REQUEST_MESSAGE") << QStringLiteral("ERROR_ENOUGH_REQUEST_MESSAGE") << QStringLiteral("请求信息不全");
    QTest::newRow("ERROR_MUST_LOGIN_AGAIN") << QStringLiteral("ERROR_MUST_LOGIN_AGAIN")
                                            << QStringLiteral("请求超时，请退出系统后重新登陆");
    QTest::newRow("ERROR_LOGIN_OTHER") << QStringLiteral("ERROR_LOGIN_OTHER") << QStringLiteral("该帐号已在其它地方登陆");
    QTest::newRow("ERROR_CLIENT_TYPE") << QStringLiteral("ERROR_CLIENT_TYPE")
                                       << QStringLiteral("只有普通用户才能使用Quillmarch客户端");
    QTest::newRow("ERROR_USER_IS_NOT_VALID") << QStringLiteral("ERROR_USER_IS_NOT_VALID") << QStringLiteral("用户无效，不允许登陆");
    QTest::newRow("ERROR_ENOUGH_AMOUNT") << QStringLiteral("ERROR_ENOUGH_AMOUNT") << QStringLiteral("帐户余额不足");
    QTest::newRow("unknown code") << QStringLiteral("ERROR_NEW_THING") << QStringLiteral("服务端返回未知类型错误：ERROR_NEW_THING");
    // Codes are matched with case: error_password is unknown although ERROR_PASSWORD is in the
    // table.
    QTest::newRow("lower-case known code") << QStringLiteral("error_password")
                                           << QStringLiteral("服务端返回未知类型错误：error_password");
    QTest::newRow("empty code") << QString() << QStringLiteral("服务端返回未知类型错误：");
}

void TestExchange::resultCodes()
{
    QFETCH(QString, code);
    QFETCH(QString, text);
    ScriptedDialogs dialogs;
    // One dialog is scripted because the call below is not silent and has to show its message.
    dialogs.expect(kDialogYes);
    QCOMPARE(resultCodeText(code, false), text);
    // The text returned and the text shown must be the same, and it must be shown exactly once.
    QCOMPARE(dialogs.messages(), QStringList {text});
    QCOMPARE(dialogs.shown().at(0).kind, int(Error));
}

// The silent flag suppresses the dialog but not the text, so the caller can still report the
// failure in its own way. No dialog answer is scripted here.
void TestExchange::silentResultCodeShowsNothing()
{
    ScriptedDialogs dialogs;
    QCOMPARE(resultCodeText(QStringLiteral("ERROR_ENOUGH_AMOUNT"), true), QStringLiteral("帐户余额不足"));
    QVERIFY(dialogs.messages().isEmpty());
}

void TestExchange::failedFlagInExchange()
{
    // A reply without RESULT_FLAG is an unknown (empty) code; the reply is still readable.
    LoopbackServer server([](const LoopbackRequest&) {
        return LoopbackAnswer {LoopbackServer::http("<QUILLMARCH><BODY><RESULT_DETAIL><X>1</X></RESULT_DETAIL></BODY></QUILLMARCH>")};
    });
    ScriptedDialogs dialogs;
    // The exchange leaves silent at its default, under which a failure is shown to the person.
    dialogs.expect(kDialogYes);
    XmlMessage xml;
    beginRequest(xml, HeaderKind::Session);
    Exchange how;
    how.mode = ModeDownloadNews;
    how.address = server.address();
    const ExchangeResult result = runExchange(xml, how);
    QVERIFY(!result.ok);
    // The two results are separate: replied says that a readable answer came back, ok that its
    // flag was SUCCESS. Here the first is true and the second false.
    QVERIFY(result.replied);
    QCOMPARE(result.message, QStringLiteral("服务端返回未知类型错误："));
    QCOMPARE(dialogs.messages(), QStringList {result.message});
    // The message object that carried the request now holds the reply, so callers can read its
    // details even after a failed flag.
    QCOMPARE(xml.value(QStringLiteral("BODY.RESULT_DETAIL.X")), QStringLiteral("1"));
}

// An expired session triggers a re-login in the background, while the exchange that met it still
// fails, without any message. The caller can recognise the case by resultFlag, since message is
// empty.
void TestExchange::expiredSessionSendsOneReLogin()
{
    LoopbackServer server([](const LoopbackRequest& request) {
        // The re-login succeeds while any other mode keeps answering that the session is out. If
        // the original request were sent again, it would show up as a third request.
        return LoopbackAnswer {replyWith(request.mode == ModeReLogin ? QStringLiteral("SUCCESS")
                                                                       : QStringLiteral("ERROR_SESSION_OUT_LOGIN"))};
    });
    // The exchange below sets no address, so this one serves both the first request and the
    // re-login.
    loginInfo().serviceAddress = server.address();
    ScriptedDialogs dialogs;
    XmlMessage xml;
    beginRequest(xml, HeaderKind::Session);
    xml.createBody({QStringLiteral("USER_ID")}, {QStringLiteral("tester")}, QStringLiteral("USER_INFO"));
    Exchange how;
    how.mode = ModeDownloadUserInfo;
    const ExchangeResult result = runExchange(xml, how);
    QVERIFY(!result.ok);
    QCOMPARE(result.resultFlag, QStringLiteral("ERROR_SESSION_OUT_LOGIN"));
    QVERIFY(result.message.isEmpty());
    QVERIFY(dialogs.messages().isEmpty());

    const QList<LoopbackRequest> seen = server.requests();
    // Two requests mean one re-login and no repeat of the original, even though the re-login
    // succeeded.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].mode, int(ModeDownloadUserInfo));
    QCOMPARE(seen[1].mode, int(ModeReLogin));
    XmlMessage relogin;
    relogin.parse(decoded(seen[1].body));
    QCOMPARE(relogin.value(QStringLiteral("HEADER.USER_ID")), QStringLiteral("tester"));
    QCOMPARE(relogin.value(QStringLiteral("HEADER.SESSION_ID")), QStringLiteral("SESSION-1"));
    // The re-login takes the password from the shared record and sends its digest, not the clear
    // text.
    QCOMPARE(relogin.value(QStringLiteral("BODY.CONDITION.USER_PASSWORD")), md5Hex(kPassword));
    // The session record is not changed by the re-login.
    QCOMPARE(loginInfo().sessionId, QStringLiteral("SESSION-1"));
    // A re-login that succeeds leaves no trace in the log; the next test covers the failing one.
    QCOMPARE(logRows(), 0);
}

// A re-login that cannot reach the service must not bother the person: the text stays empty, no
// dialog appears and the failure goes to the log as a single row.
void TestExchange::failedReLoginLogsOnce()
{
    QString closedAddress;
    {
        // The server lives just long enough to hand out an address. When the block ends it is
        // destroyed, and the later connection finds nobody answering there.
        LoopbackServer closed([](const LoopbackRequest&) { return LoopbackAnswer {}; });
        closedAddress = closed.address();
    }
    loginInfo().serviceAddress = closedAddress;
    ScriptedDialogs dialogs;
    // Calling resultCodeText directly is enough to start the re-login, so no exchange is needed
    // here.
    QCOMPARE(resultCodeText(QStringLiteral("ERROR_SESSION_OUT_LOGIN"), false), QString());
    QVERIFY(dialogs.messages().isEmpty());
    QCOMPARE(logRows(), 1);
    QSqlQuery query(mainConnection());
    query.exec(QStringLiteral("SELECT NAME FROM SYS_LOG"));
    QVERIFY(query.next());
    // The failed request carried the digest, so the logged text is checked for it.
    QVERIFY(!query.value(0).toString().contains(md5Hex(kPassword)));
}

void TestExchange::noDebugCopiesInNormalMode()
{
    LoopbackServer server([](const LoopbackRequest&) { return LoopbackAnswer {replyWith(QStringLiteral("SUCCESS"))}; });
    // Modes 0 and 3 both count as not debugging. File names are given all the same, so it is the
    // mode that prevents the copies.
    for (int mode : {0, 3}) {
        loginInfo().debugMode = mode;
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Login);
        xml.createBody({QStringLiteral("USER_PASSWORD")}, {md5Hex(kPassword)}, QStringLiteral("CONDITION"));
        Exchange how;
        how.mode = ModeLogin;
        how.address = server.address();
        how.debugArea = QStringLiteral("Login");
        how.requestFile = QStringLiteral("Login.xml");
        how.replyFile = QStringLiteral("Login_return.xml");
        QVERIFY(runExchange(xml, how).ok);
    }
    // Not even the folder may appear, which is stricter than finding no files in it.
    QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("XML")));
}

// Checks masking in both directions of one exchange, by element name and by value. The secrets are
// placed in password elements and also in free text, in clear and as digests.
void TestExchange::debugCopiesHoldNoSecrets()
{
    // The peer echoes the digest and the clear password back, as a careless service might.
    LoopbackServer server([](const LoopbackRequest&) {
        // The digest replaces both %1 marks and the clear password %2, so NOTE holds both secrets
        // outside any password element. COMPANY_NAME is harmless and has to survive.
        return LoopbackAnswer {replyWith(QStringLiteral("SUCCESS"),
            QStringLiteral("<USER_PASSWORD>%1</USER_PASSWORD><NOTE>key %1 and %2</NOTE><COMPANY_NAME>海帆</COMPANY_NAME>")
                .arg(md5Hex(kPassword), kPassword))};
    });
    loginInfo().debugMode = 2;
    XmlMessage xml;
    beginRequest(xml, HeaderKind::Register);
    // The three fields need different rules. USER_PASSWORD holds the session's own password,
    // NEW_PASSWORD a value unknown to the session that is recognisable only by its element name,
    // and REMARK an upper-case digest inside other text.
    xml.createBody({QStringLiteral("USER_PASSWORD"), QStringLiteral("NEW_PASSWORD"), QStringLiteral("REMARK")},
        {kPassword, QStringLiteral("other-pass"), QStringLiteral("digest ") + md5Hex(kPassword).toUpper()},
        QStringLiteral("USER_INFO"));
    Exchange how;
    how.mode = ModeRegister;
    how.address = server.address();
    how.debugArea = QStringLiteral("Login");
    how.requestFile = QStringLiteral("Register.xml");
    how.replyFile = QStringLiteral("Register_Return.xml");
    QVERIFY(runExchange(xml, how).ok);
    // The live reply keeps its values; only the copies are masked.
    QCOMPARE(xml.value(QStringLiteral("BODY.RESULT_DETAIL.USER_PASSWORD")), md5Hex(kPassword));

    const QString folder = m_home->path() + QStringLiteral("XML/");
    // The list is compared before the loop, so the checks below cannot pass merely because nothing
    // was saved.
    QCOMPARE(filesUnder(folder), (QStringList {QStringLiteral("Login/Register.xml"), QStringLiteral("Login/Register_Return.xml")}));
    for (const QString& name : filesUnder(folder)) {
        QFile file(folder + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = decoded(file.readAll());
        // Text that is empty would satisfy all the "does not contain" checks, so it is ruled out
        // first.
        QVERIFY2(!text.isEmpty(), qPrintable(name));
        QVERIFY2(!text.contains(kPassword), qPrintable(text));
        QVERIFY2(!text.contains(md5Hex(kPassword), Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("other-pass")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<USER_PASSWORD>******</USER_PASSWORD>")));
    }
    QFile reply(folder + QStringLiteral("Login/Register_Return.xml"));
    QVERIFY(reply.open(QIODevice::ReadOnly));
    // Masking must leave ordinary content alone, and the Chinese name must survive the way through
    // GBK and back.
    QVERIFY(decoded(reply.readAll()).contains(QStringLiteral("<COMPANY_NAME>海帆</COMPANY_NAME>")));
}

// Fixes when a password counts as found: as a value of its own, not as part of a longer word or
// number. Digests are found in any case, and password elements are masked whatever they contain.
void TestExchange::secretMasking_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    // The port 18086 contains "80", which the first row uses as the password. Masking it would
    // garble the address and hint at the password.
    const QString address = QStringLiteral("服务端没有返回数据（地址127.0.0.1:18086，模式11）");
    const QString url = QStringLiteral("http://p.example/api.php?act=logging&username=demo&userpass=%1&office_redirect=3");
    // A short password inside other text is neither hidden nor revealed by a mask around it.
    QTest::newRow("short, inside an address") << "80" << address << address;
    QTest::newRow("one digit, inside words") << "1" << QStringLiteral("mode 11, row 21") << QStringLiteral("mode 11, row 21");
    QTest::newRow("short, as a value") << "80" << QStringLiteral("password 80 refused") << QStringLiteral("password ****** refused");
    // The start and end of the text count as boundaries, so a text that is nothing but the
    // password is masked.
    QTest::newRow("short, whole text") << "80" << QStringLiteral("80") << QStringLiteral("******");
    QTest::newRow("long, as a value") << "s3cret-密码" << QStringLiteral("login s3cret-密码 failed")
                                      << QStringLiteral("login ****** failed");
    // Length makes no difference: a long password enclosed by letters on both sides is left as it
    // is, like a short one.
    QTest::newRow("long, inside a word") << "s3cret" << QStringLiteral("xs3cretx") << QStringLiteral("xs3cretx");
    QTest::newRow("digest, any case") << "80" << (QStringLiteral("sent ") + md5Hex(QStringLiteral("80")).toUpper())
                                      << QStringLiteral("sent ******");
    // "other" is not the session's password and is masked because of its element. The port 8080
    // stays, although it contains the password 80.
    QTest::newRow("password element") << "80" << QStringLiteral("<NEW_PASSWORD>other</NEW_PASSWORD><PORT>8080</PORT>")
                                      << QStringLiteral("<NEW_PASSWORD>******</NEW_PASSWORD><PORT>8080</PORT>");
    // In a URL the password appears percent-encoded: "p&ss word=1" becomes "p%26ss%20word%3D1".
    // That form must be masked too, while the parameters around it stay readable.
    QTest::newRow("publishing URL, encoded") << "p&ss word=1" << url.arg(QStringLiteral("p%26ss%20word%3D1"))
                                             << url.arg(QStringLiteral("******"));
    QTest::newRow("no password set") << "" << address << address;
}

void TestExchange::secretMasking()
{
    QFETCH(QString, password);
    QFETCH(QString, text);
    // QTEST compares with the named column of the current row, so the direct call and the log are
    // held to the same expected text.
    QTEST(maskSecretsIn(text, password), "masked");
    // The log applies the same rule to the session's password.
    loginInfo().userPassword = password;
    // The second argument ends up in DLL_NAME, which lets the query below pick out this row.
    QVERIFY(writeSysLog(text, QStringLiteral("Mask")));
    QSqlQuery query(mainConnection());
    // The highest ID is the row just written, even if other rows carry the same name.
    QVERIFY(query.exec(QStringLiteral("SELECT NAME FROM SYS_LOG WHERE DLL_NAME = 'Mask' ORDER BY ID DESC LIMIT 1")));
    QVERIFY(query.next());
    QTEST(query.value(0).toString(), "masked");
}

// In mode 1 requests are saved, while a reply is saved only when the exchange asks for it through
// replyInTestMode.
void TestExchange::testModeKeepsOnlyChosenReplies()
{
    LoopbackServer server([](const LoopbackRequest&) { return LoopbackAnswer {replyWith(QStringLiteral("SUCCESS"))}; });
    loginInfo().debugMode = 1;
    for (bool replyInTestMode : {true, false}) {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        Exchange how;
        how.mode = ModeDownloadNews;
        how.address = server.address();
        how.debugArea = QStringLiteral("DownLoad");
        how.requestFile = replyInTestMode ? QStringLiteral("A.xml") : QStringLiteral("B.xml");
        how.replyFile = replyInTestMode ? QStringLiteral("A_Return.xml") : QStringLiteral("B_Return.xml");
        how.replyInTestMode = replyInTestMode;
        QVERIFY(runExchange(xml, how).ok);
    }
    // The first pass saves A.xml and A_Return.xml, the second just B.xml. B_Return.xml is absent
    // although its name was given.
    QCOMPARE(filesUnder(m_home->path() + QStringLiteral("XML/")),
        (QStringList {QStringLiteral("DownLoad/A.xml"), QStringLiteral("DownLoad/A_Return.xml"), QStringLiteral("DownLoad/B.xml")}));
}

// Missing or unreadable fields get fixed defaults instead of failing the login: login count 1,
// page size 10, amounts zero and texts empty.
void TestExchange::fillLoginInfoDefaults()
{
    struct Case {
        const char* name;
        QString detail;
        QDateTime lastLogin;
    };
    // A fixed time is passed in, so the fallback for the last login can be compared exactly.
    const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5));
    // The last login falls back in steps: without LAST_LOGIN_TIME the server's SYS_DATE_TIME is
    // used, and without that the given time. An unreadable value such as "soon" counts as missing.
    const Case cases[] = {
        {"nothing", QString(), now},
        {"server time only", QStringLiteral("<SYS_DATE_TIME>2025-12-31 23:59:58</SYS_DATE_TIME>"),
            QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58))},
        {"unreadable values",
            QStringLiteral("<LOGIN_NUM>many</LOGIN_NUM><AMOUNT>lots</AMOUNT><PAGE_MAX_COUNT>1e3</PAGE_MAX_COUNT>"
                           "<LAST_LOGIN_TIME>soon</LAST_LOGIN_TIME><CONFIG_MAIL_PRICE><X>1</X></CONFIG_MAIL_PRICE>"),
            now},
    };
    for (const Case& c : cases) {
        XmlMessage reply;
        reply.parse(QStringLiteral("<QUILLMARCH><HEADER/><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG>%1"
                                         "</RESULT_DETAIL></BODY></QUILLMARCH>")
                              .arg(c.detail));
        LoginInfo record;
        // The record is filled with stale values first. A field that fillLoginInfo merely skipped
        // would keep 99, 99.00 or "old" and fail below.
        record.loginCount = 99;
        record.pageMaxCount = 99;
        record.amount = Money::fromCents(9900);
        record.sessionId = QStringLiteral("old");
        fillLoginInfo(reply, record, now);
        // The cases run in a plain loop and not as data rows, so the case name is passed along to
        // tell which one failed.
        QVERIFY2(record.sessionId.isEmpty(), c.name);
        QVERIFY2(record.loginCount == 1, c.name);
        QVERIFY2(record.lastLoginTime == c.lastLogin, c.name);
        QVERIFY2(record.pageMaxCount == 10, c.name);
        QVERIFY2(record.amount == Money(), c.name);
        QVERIFY2(record.mailPrice == Money(), c.name);
        QVERIFY2(record.serviceAddress.isEmpty() && record.companyName.isEmpty() && record.noSearchConfig.isEmpty(), c.name);
    }
}

void TestExchange::fillLoginInfoValues()
{
    XmlMessage reply;
    // Both times are present here, so the test also shows that LAST_LOGIN_TIME wins over
    // SYS_DATE_TIME. It is written without leading zeros, as 2025-3-4 5:06:07, and must still be
    // read.
    reply.parse(QStringLiteral(
        "<QUILLMARCH><HEADER><SESSION_ID>abc123</SESSION_ID></HEADER><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG>"
        "<LOGIN_NUM>7</LOGIN_NUM><LAST_LOGIN_TIME>2025-3-4 5:06:07</LAST_LOGIN_TIME><SYS_DATE_TIME>2026-01-01 00:00:00</SYS_DATE_TIME>"
        "<SERVICE_ADDRESS>10.0.0.5:8086</SERVICE_ADDRESS><COMPANY_NAME>青岛海帆贸易有限公司</COMPANY_NAME><AMOUNT>500.25</AMOUNT>"
        "<CONFIG_FAX_LOCAL_PRICE>0.3</CONFIG_FAX_LOCAL_PRICE><CONFIG_FAX_LONG_PRICE>0.6</CONFIG_FAX_LONG_PRICE>"
        "<CONFIG_MSG_PRICE>0.1</CONFIG_MSG_PRICE><CONFIG_MAIL_PRICE>0.05</CONFIG_MAIL_PRICE><PAGE_MAX_COUNT>50</PAGE_MAX_COUNT>"
        "<NO_SEARCH_CONFIG>公司,有限</NO_SEARCH_CONFIG></RESULT_DETAIL></BODY></QUILLMARCH>"));
    LoginInfo record;
    fillLoginInfo(reply, record);
    QCOMPARE(record.sessionId, QStringLiteral("abc123"));
    QCOMPARE(record.loginCount, 7);
    QCOMPARE(record.lastLoginTime, QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7)));
    QCOMPARE(record.serviceAddress, QStringLiteral("10.0.0.5:8086"));
    QCOMPARE(record.companyName, QStringLiteral("青岛海帆贸易有限公司"));
    QCOMPARE(record.amount.toText(), QStringLiteral("500.25"));
    // Money is written with two decimals, so 0.3 in the reply reads back as 0.30.
    QCOMPARE(record.faxLocalPrice.toText(), QStringLiteral("0.30"));
    QCOMPARE(record.faxLongPrice.toText(), QStringLiteral("0.60"));
    QCOMPARE(record.smsPrice.toText(), QStringLiteral("0.10"));
    QCOMPARE(record.mailPrice.toText(), QStringLiteral("0.05"));
    QCOMPARE(record.pageMaxCount, 50);
    QCOMPARE(record.noSearchConfig, QStringLiteral("公司,有限"));
}

// Login first asks for the service address and sends its second request there. Without an address
// it has to stop, and the caller gets the failure in the result, not in a dialog.
void TestExchange::loginWithoutAddressFails()
{
    // Step 1 answers without SERVICE_ADDRESS: "请求失败", no second request, record untouched.
    LoopbackServer server([](const LoopbackRequest&) { return LoopbackAnswer {replyWith(QStringLiteral("SUCCESS"))}; });
    ScriptedDialogs dialogs;
    // This is a local record, separate from loginInfo(), so an unwanted write to it can be seen as
    // a user id that is no longer empty.
    LoginInfo record;
    const LoginResult result = loginRequest(server.address(), QStringLiteral("demo"), kPassword, record, false);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("请求失败"));
    // A single request shows that the second step was not tried with an empty address.
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(record.userId.isEmpty());
    QVERIFY(dialogs.messages().isEmpty());
    XmlMessage first;
    first.parse(decoded(server.requests().at(0).body));
    // GETIP in place of an address marks the first step. The password already travels as a digest
    // there, and the header carries the workstation id.
    QCOMPARE(first.value(QStringLiteral("BODY.CONDITION.SERVICE_ADDRESS")), QStringLiteral("GETIP"));
    QCOMPARE(first.value(QStringLiteral("BODY.CONDITION.USER_PASSWORD")), md5Hex(kPassword));
    QCOMPARE(first.value(QStringLiteral("HEADER.SERVICES_ID")), servicesId());
}

// As the test class is declared in this .cpp file, its moc output is included after it to supply
// the Q_OBJECT code.
QTEST_MAIN(TestExchange)
#include "TestExchange.moc"
