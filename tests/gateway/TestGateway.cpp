// The gateway and callService against hostile peers: every bad reply is a failed exchange
// with a message, one SYS_LOG row for gateway failures, and never a crash or a hang.
#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "TestHome.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "ui/MessageDialog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <memory>

namespace {
// Spelled as raw GBK bytes, so the reply does not depend on the encoding of this source. The
// company name must come out as 青岛海帆 once decoded.
const QByteArray kSuccessReply = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER/><BODY><RESULT_DETAIL>"
    "<RESULT_FLAG>SUCCESS</RESULT_FLAG><COMPANY_NAME>\xc7\xe0\xb5\xba\xba\xa3\xb7\xab</COMPANY_NAME>"
    "</RESULT_DETAIL></BODY></QUILLMARCH>");

// The count query yields a row even for an empty table, so -1 means the query itself failed and
// cannot be mistaken for "nothing logged".
int gatewayLogRows()
{
    QSqlQuery query(mainConnection());
    query.exec(QStringLiteral("SELECT count(*) FROM SYS_LOG WHERE DLL_NAME = 'Postbridge'"));
    return query.next() ? query.value(0).toInt() : -1;
}

// Takes the highest ID without filtering on DLL_NAME, so it also finds the entries for unreadable
// documents, which are not logged under 'Postbridge'.
QString lastLogMessage()
{
    QSqlQuery query(mainConnection());
    query.exec(QStringLiteral("SELECT NAME FROM SYS_LOG ORDER BY ID DESC LIMIT 1"));
    return query.next() ? query.value(0).toString() : QString();
}
} // namespace

// Qt Test runs init() and cleanup() around each test and each data row. Every case thus has its
// own home and database, and the log counts start from zero.
class TestGateway : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void goodReplyKeepsChineseText();
    void hostileReplies_data();
    void hostileReplies();
    void silentPeerEndsInTimeout();
    void refusedConnection();
    void unusableAddress();
    void missingLibrary();
    void libraryWithoutExport();
    void loadsAndUnloadsEveryCall();

private:
    // Replaces the message held in m_xml and lends out a plain pointer, which is valid until the
    // next request() or cleanup().
    XmlMessage* request();
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DbConnection> m_connection;
    std::unique_ptr<XmlMessage> m_xml;
};

void TestGateway::init()
{
    // Clears a timeout inherited from the environment, which would otherwise change how long the
    // exchanges wait.
    qunsetenv("POSTBRIDGE_TIMEOUT_MS");
    m_home = std::make_unique<TestHome>();
    const QString folder = m_home->createUserDatabase(QStringLiteral("tester"));
    m_connection = std::make_unique<DbConnection>(QStringLiteral("test"));
    // open() returns an error text, so an empty string is the success case.
    QVERIFY(DatabaseOpener(m_connection->db()).open(folder).isEmpty());
    // The log helpers above query the main connection, so it has to point at this test's database.
    setMainConnection(m_connection->db());
    // loginInfo() hands out one shared object; assigning a new one first removes what an earlier
    // test left in it.
    loginInfo() = LoginInfo();
    loginInfo().userId = QStringLiteral("tester");
    loginInfo().sessionId = QStringLiteral("S1");
}

void TestGateway::cleanup()
{
    // Releases in reverse order of setup. The main handle is cleared before its connection is
    // dropped, since Qt warns about a connection removed while copies of it are in use, and the
    // home goes last.
    m_xml.reset();
    setMainConnection(QSqlDatabase());
    m_connection.reset();
    m_home.reset();
    qunsetenv("POSTBRIDGE_TIMEOUT_MS");
}

XmlMessage* TestGateway::request()
{
    m_xml = std::make_unique<XmlMessage>();
    beginRequest(*m_xml, HeaderKind::Session);
    m_xml->createBody({QStringLiteral("COMPANY_NAME")}, {QStringLiteral("青岛海帆")}, QStringLiteral("CONDITION"));
    return m_xml.get();
}

void TestGateway::goodReplyKeepsChineseText()
{
    LoopbackServer server([](const LoopbackRequest&) { return LoopbackAnswer {LoopbackServer::http(kSuccessReply)}; });
    ScriptedDialogs dialogs;
    Exchange how;
    how.mode = ModeDownloadUserInfo;
    how.address = server.address();
    const ExchangeResult result = runExchange(*request(), how);
    QVERIFY2(result.ok, qPrintable(result.message));
    // The reply is loaded into the same message object that carried the request, so the name is
    // read from m_xml.
    QCOMPARE(m_xml->value(QStringLiteral("BODY.RESULT_DETAIL.COMPANY_NAME")), QStringLiteral("青岛海帆"));
    QVERIFY(dialogs.messages().isEmpty());

    const QList<LoopbackRequest> seen = server.requests();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].method, QByteArray("POST"));
    // The exchange's mode travels as a number in the query: ModeDownloadUserInfo arrives as 25.
    QCOMPARE(seen[0].target, QByteArray("/relay?mode=25"));
    QCOMPARE(seen[0].contentType, QByteArray("text/xml; charset=GBK"));
    QVERIFY(seen[0].body.startsWith("<?xml version=\"1.0\" encoding=\"gb2312\"?>"));
    // The request must carry the name in the same GBK bytes as the reply constant, in line with
    // the charset announced in the content type.
    QVERIFY(seen[0].body.contains("<COMPANY_NAME>\xc7\xe0\xb5\xba\xba\xa3\xb7\xab</COMPANY_NAME>"));
    QCOMPARE(gatewayLogRows(), 0);
}

void TestGateway::hostileReplies_data()
{
    QTest::addColumn<QByteArray>("raw");
    // Separates the two kinds of failure: true for a reply the gateway turns down, false for text
    // that gets through it but is refused as a document. Message and log entry differ accordingly.
    QTest::addColumn<bool>("gatewayFailure"); // logged under "Postbridge"
    QTest::addColumn<QString>("messagePart"); // of the logged detail

    const QByteArray fiftyMegabytes(50 * 1024 * 1024, 'a');
    QTest::newRow("empty body") << LoopbackServer::http({}) << true << QStringLiteral("没有返回数据");
    // Announces 5000 bytes, delivers 60 and closes, so the shortfall shows only when the
    // connection ends.
    QTest::newRow("truncated body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + kSuccessReply.left(60))
        << true << QStringLiteral("没有返回数据");
    QTest::newRow("not XML") << LoopbackServer::http("this is not a document") << false << QStringLiteral("XML");
    // The last 20 bytes are exactly the closing BODY and QUILLMARCH tags, so the text is cut
    // between elements and both stay open.
    QTest::newRow("cut XML") << LoopbackServer::http(kSuccessReply.left(kSuccessReply.size() - 20)) << false
                             << QStringLiteral("XML");
    // In GBK, 0x81 opens a two-byte character but 0x20 cannot complete it, and 0xff cannot open
    // one.
    QTest::newRow("invalid GBK")
        << LoopbackServer::http("<?xml version=\"1.0\"?><QUILLMARCH>\x81\x20\xff</QUILLMARCH>") << true
        << QStringLiteral("GBK");
    // Well-formed XML whose entities would expand. The logged detail must name the DOCTYPE, so the
    // declaration itself is the ground for refusal.
    QTest::newRow("DOCTYPE with entities")
        << LoopbackServer::http("<?xml version=\"1.0\"?><!DOCTYPE QUILLMARCH [<!ENTITY a \"x\"><!ENTITY b \"&a;&a;&a;\">]>"
                                "<QUILLMARCH><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS&b;</RESULT_FLAG></RESULT_DETAIL>"
                                "</BODY></QUILLMARCH>")
        << false << QStringLiteral("DOCTYPE");
    QTest::newRow("external entity")
        << LoopbackServer::http("<?xml version=\"1.0\"?><!DOCTYPE QUILLMARCH [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<QUILLMARCH><BODY><RESULT_DETAIL><RESULT_FLAG>&x;</RESULT_FLAG></RESULT_DETAIL>"
                                "</BODY></QUILLMARCH>")
        << false << QStringLiteral("DOCTYPE");
    // http() counts the inserted zero byte too, so the length header is right and the byte itself
    // is the sole defect.
    QTest::newRow("NUL byte") << LoopbackServer::http(kSuccessReply.left(50) + QByteArray(1, '\0') + kSuccessReply.mid(50))
                              << true << QStringLiteral("没有返回数据");
    // The body is the good reply, so the status alone has to make this fail.
    QTest::newRow("HTTP error with a document") << LoopbackServer::http(kSuccessReply, 500) << true
                                                << QStringLiteral("没有返回数据");
    QTest::newRow("50 MB with length") << LoopbackServer::http(fiftyMegabytes) << true << QStringLiteral("没有返回数据");
    // Without a length header the size becomes known only as the bytes arrive, so a check of the
    // announced length would not catch this one.
    QTest::newRow("50 MB without length")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + fiftyMegabytes) << true
        << QStringLiteral("没有返回数据");
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n") << true << QStringLiteral("没有返回数据");
}

void TestGateway::hostileReplies()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, gatewayFailure);
    QFETCH(QString, messagePart);
    // The reply is captured by value because the responder runs on the server's thread.
    LoopbackServer server([raw](const LoopbackRequest&) { return LoopbackAnswer {raw}; });
    ScriptedDialogs dialogs;
    Exchange how;
    how.mode = ModeDownloadUserInfo;
    how.address = server.address();
    how.busyText = QStringLiteral("正在下载用户数据，请稍候...");
    const ExchangeResult result = runExchange(*request(), how);
    QVERIFY(!result.ok);
    // Even a document that arrived but could not be read does not count as a reply.
    QVERIFY(!result.replied);
    // The person reads what it means; the technical detail is in the log.
    QCOMPARE(result.message, QString::fromUtf16(gatewayFailure ? kUnreachableText : kUnreadableReplyText));
    QVERIFY2(lastLogMessage().contains(messagePart), qPrintable(lastLogMessage()));
    // Exactly one dialog, with the same text as the result: the failure is reported once.
    QCOMPARE(dialogs.messages(), QStringList {result.message});
    QCOMPARE(dialogs.shown().at(0).kind, int(Error));
    // Unreadable documents are logged as well, but not under 'Postbridge', hence zero for them.
    QCOMPARE(gatewayLogRows(), gatewayFailure ? 1 : 0);
    // A single request shows that a failed exchange is not sent again.
    QCOMPARE(server.requests().size(), 1);
}

void TestGateway::silentPeerEndsInTimeout()
{
    // Read by the gateway as its time limit, here 1.5 seconds; cleanup() removes it so that later
    // tests are not cut short.
    qputenv("POSTBRIDGE_TIMEOUT_MS", "1500");
    // The request is accepted and read in full, then left without an answer, so the wait for the
    // reply is what has to time out.
    LoopbackServer server([](const LoopbackRequest&) {
        LoopbackAnswer answer;
        answer.hang = true;
        return answer;
    });
    ScriptedDialogs dialogs;
    Exchange how;
    how.mode = ModeDownloadUserInfo;
    how.address = server.address();
    QElapsedTimer clock;
    clock.start();
    const ExchangeResult result = runExchange(*request(), how);
    QVERIFY(!result.ok);
    // Bounded far below the default total timeout: the configured one applied.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(dialogs.messages().size(), 1);
    QCOMPARE(gatewayLogRows(), 1);
}

void TestGateway::refusedConnection()
{
    // Bind and close a port so nothing listens on it.
    QString address;
    {
        // The server's destructor closes the listening socket at the end of this scope. The
        // address is copied out before that and then names a port that was free a moment ago.
        LoopbackServer closed([](const LoopbackRequest&) { return LoopbackAnswer {}; });
        address = closed.address();
    }
    QString error;
    // An empty return value is how callService() signals failure; the reason comes through the
    // error argument and is the same text as in the log.
    QVERIFY(callService(QStringLiteral("<QUILLMARCH/>"), address, ModeLogin, &error).isEmpty());
    QVERIFY(error.contains(address));
    QCOMPARE(gatewayLogRows(), 1);
    QCOMPARE(lastLogMessage(), error);
}

void TestGateway::unusableAddress()
{
    // The server is running and would answer with success, so zero recorded requests proves that
    // the refusal came before any connection.
    LoopbackServer server([](const LoopbackRequest&) { return LoopbackAnswer {LoopbackServer::http(kSuccessReply)}; });
    // Anything that would turn the address into another URL is refused before a connection.
    const QStringList addresses {server.address() + QStringLiteral("/other?x="), QStringLiteral("user@") + server.address(),
        QString(), QStringLiteral("file:///etc/passwd")};
    for (const QString& address : addresses)
        QVERIFY2(callService(QStringLiteral("<QUILLMARCH/>"), address, ModeLogin).isEmpty(), qPrintable(address));
    QCOMPARE(server.requests().size(), 0);
    // Each refused address, the empty one included, leaves its own log row: four in all.
    QCOMPARE(gatewayLogRows(), addresses.size());
}

void TestGateway::missingLibrary()
{
    // Removes the copy in this test's home; the next init() sets up a new home, so other tests
    // keep their library.
    QVERIFY(QFile::remove(m_home->path() + QStringLiteral("Postbridge.so")));
    QString error;
    QVERIFY(callService(QStringLiteral("<QUILLMARCH/>"), QStringLiteral("127.0.0.1:1"), ModeLogin, &error).isEmpty());
    QVERIFY(error.contains(QStringLiteral("无法加载通讯组件")));
    QCOMPARE(gatewayLogRows(), 1);
}

void TestGateway::libraryWithoutExport()
{
    const QString target = m_home->path() + QStringLiteral("Postbridge.so");
    QVERIFY(QFile::remove(target));
    // This library loads, but it exports PostbridgeFree alone. The failure therefore comes from
    // looking up RelayXml, and the error has to name that function.
    QVERIFY(QFile::copy(QStringLiteral(BROKEN_GATEWAY), target));
    QString error;
    QVERIFY(callService(QStringLiteral("<QUILLMARCH/>"), QStringLiteral("127.0.0.1:1"), ModeLogin, &error).isEmpty());
    QVERIFY(error.contains(QStringLiteral("RelayXml")));
    QCOMPARE(gatewayLogRows(), 1);
}

void TestGateway::loadsAndUnloadsEveryCall()
{
    LoopbackServer server([](const LoopbackRequest&) { return LoopbackAnswer {LoopbackServer::http(kSuccessReply)}; });
    // Repeating the call shows that loading works again after each unload. The check sits inside
    // the loop so that a library left loaded is noticed at the call that caused it.
    for (int i = 0; i < 20; ++i) {
        const QString reply = callService(QStringLiteral("<QUILLMARCH/>"), server.address(), ModeLogin);
        QVERIFY(reply.contains(QStringLiteral("青岛海帆")));
        QVERIFY(!QLibrary(gatewayLibraryPath()).isLoaded());
    }
    QCOMPARE(server.requests().size(), 20);
}

QTEST_MAIN(TestGateway)
#include "TestGateway.moc"
