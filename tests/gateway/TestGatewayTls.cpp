// https:// addresses: the gateway speaks TLS and refuses a certificate it cannot verify.
#include "TestHome.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/ServiceCall.h"

#include <httplib.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <thread>

namespace {
// The company name is given as raw GB2312 bytes, two for each character (c7 e0 and b5 ba for 青岛),
// so the reply only compares equal later if the client has decoded it into Unicode text.
const char kReply[] = "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER/><BODY><RESULT_DETAIL>"
                      "<RESULT_FLAG>SUCCESS</RESULT_FLAG><COMPANY_NAME>\xc7\xe0\xb5\xba</COMPANY_NAME>"
                      "</RESULT_DETAIL></BODY></QUILLMARCH>";

// Gives -1 when the query yields no row. If both readings of a case failed, the comparison would
// be -1 against -1 + 1 = 0, so a broken query cannot pass for one new log row.
int gatewayLogRows()
{
    QSqlQuery query(mainConnection());
    query.exec(QStringLiteral("SELECT count(*) FROM SYS_LOG WHERE DLL_NAME = 'Postbridge'"));
    return query.next() ? query.value(0).toInt() : -1;
}
} // namespace

class TestGatewayTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void untrustedCertificateIsRefused();
    void trustedCertificateCarriesTheReply();

private:
    QTemporaryDir m_keys; // made for this run only
    std::unique_ptr<httplib::SSLServer> m_server;
    // Runs the accept loop of m_server. A std::thread that is still joinable when destroyed ends
    // the process, so the server has to be stopped and the thread joined first.
    std::thread m_thread;
    int m_port = 0;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DbConnection> m_connection;
};

void TestGatewayTls::initTestCase()
{
    const QString cert = m_keys.filePath(QStringLiteral("cert.pem"));
    const QString key = m_keys.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // The certificate is self-signed and therefore its own issuer, which lets one case name the
    // same file as its authority. It carries the loopback IP as a subjectAltName because the cases
    // connect by IP and not by host name.
    openssl.start(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // Without a certificate nothing here is tested: that is a failure, not a pass.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        QFAIL(qPrintable(QStringLiteral("openssl cannot make a test certificate: ")
            + QString::fromLocal8Bit(openssl.readAllStandardError())));

    m_server = std::make_unique<httplib::SSLServer>(cert.toUtf8().constData(), key.toUtf8().constData());
    QVERIFY(m_server->is_valid());
    m_server->Post("/relay", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kReply, "text/xml; charset=GBK");
    });
    // Binding is done on the test thread, so m_port is known before a case runs; the new thread
    // only takes over the accepting.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    QVERIFY(m_port > 0);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });

    m_home = std::make_unique<TestHome>();
    const QString folder = m_home->createUserDatabase(QStringLiteral("tester"));
    m_connection = std::make_unique<DbConnection>(QStringLiteral("test"));
    QVERIFY(DatabaseOpener(m_connection->db()).open(folder).isEmpty());
    setMainConnection(m_connection->db());
}

// stop() makes listen_after_bind() return, and only then can join() finish. The main connection is
// replaced by an empty handle before its owner goes, and the folder that holds the database file
// goes last. m_server is still null if the certificate step failed.
void TestGatewayTls::cleanupTestCase()
{
    if (m_server) {
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    setMainConnection(QSqlDatabase());
    m_connection.reset();
    m_home.reset();
    qunsetenv("POSTBRIDGE_CA_FILE");
}

void TestGatewayTls::init()
{
    // Each case says which certificates it trusts; none is left over from the one before.
    qunsetenv("POSTBRIDGE_CA_FILE");
}

void TestGatewayTls::untrustedCertificateIsRefused()
{
    // With no CA file named, a self-signed certificate has no known issuer. The call must come
    // back empty and add exactly one log row, so 4 rows before means 5 after.
    const int before = gatewayLogRows();
    const QString address = QStringLiteral("https://127.0.0.1:%1").arg(m_port);
    QVERIFY(callService(QStringLiteral("<QUILLMARCH/>"), address, ModeLogin).isEmpty());
    QCOMPARE(gatewayLogRows(), before + 1);
    // The same server without TLS on the client side is no way round it either.
    QVERIFY(callService(QStringLiteral("<QUILLMARCH/>"), QStringLiteral("127.0.0.1:%1").arg(m_port), ModeLogin).isEmpty());
}

void TestGatewayTls::trustedCertificateCarriesTheReply()
{
    // Must be set after init() has cleared the variable and before the call below.
    qputenv("POSTBRIDGE_CA_FILE", m_keys.filePath(QStringLiteral("cert.pem")).toUtf8());
    const QString reply = callService(QStringLiteral("<QUILLMARCH/>"), QStringLiteral("https://127.0.0.1:%1").arg(m_port), ModeLogin);
    QVERIFY(reply.contains(QStringLiteral("<COMPANY_NAME>青岛</COMPANY_NAME>")));
}

QTEST_GUILESS_MAIN(TestGatewayTls)
#include "TestGatewayTls.moc"
