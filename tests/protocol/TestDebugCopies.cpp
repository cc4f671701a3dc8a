// Replies that cannot crash the client and debug copies that only their owner reads: documents
// nested beyond any reply's depth are refused when parsed (a masked copy of a deep one is still
// made), and the XML folder and its files are owner-only.
#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "TestHome.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/GbkCodec.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"

#include <QDirIterator>
#include <QtTest>
#include <memory>

namespace {
// The Chinese characters make the digest depend on the byte encoding, so a digest taken over other
// bytes than GBK would not match.
const QString kPassword = QStringLiteral("Secret-密码2");

// Builds a SUCCESS reply in which inner sits below depth nested A elements, themselves inside
// BODY. The flag is SUCCESS, so a failed exchange can only come from the nesting.
QByteArray nested(int depth, const QByteArray& inner)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER/><BODY><RESULT_DETAIL>"
                      "<RESULT_FLAG>SUCCESS</RESULT_FLAG></RESULT_DETAIL>";
    // One level costs 7 bytes, 3 for the opening tag and 4 for the closing one, so 100,000 levels
    // need 700,000 bytes. The 64 spare bytes cover the closing BODY and QUILLMARCH tags.
    text.reserve(text.size() + depth * 7 + inner.size() + 64);
    for (int i = 0; i < depth; ++i)
        text += "<A>";
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += "</A>";
    return text + "</BODY></QUILLMARCH>";
}

// Mask of the group and other bits. ANDed with a path's permissions it must give zero, whatever
// the owner bits are.
constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
    | QFile::WriteOther | QFile::ExeOther;
} // namespace

// Each test gets its own home folder, database and login record from init(), because the code
// under test reads the shared main connection and loginInfo().
class TestDebugCopies : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void deeplyNestedRepliesAreRefused_data();
    void deeplyNestedRepliesAreRefused();
    void copiesAreOwnerOnly();

private:
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DbConnection> m_connection;
};

void TestDebugCopies::init()
{
    m_home = std::make_unique<TestHome>();
    const QString folder = m_home->createUserDatabase(QStringLiteral("tester"));
    m_connection = std::make_unique<DbConnection>(QStringLiteral("test"));
    QVERIFY(DatabaseOpener(m_connection->db()).open(folder).isEmpty());
    setMainConnection(m_connection->db());
    loginInfo() = LoginInfo();
    loginInfo().userId = QStringLiteral("tester");
    loginInfo().userPassword = kPassword;
    loginInfo().sessionId = QStringLiteral("SESSION-1");
    // With mode 2 both the request and the reply of an exchange are saved when file names are
    // given.
    loginInfo().debugMode = 2;
}

void TestDebugCopies::cleanup()
{
    // The shared handle is emptied before the connection it refers to is destroyed. The home goes
    // last because the database was created in it.
    setMainConnection(QSqlDatabase());
    m_connection.reset();
    m_home.reset();
    loginInfo() = LoginInfo();
}

void TestDebugCopies::deeplyNestedRepliesAreRefused_data()
{
    // The limit lies somewhere between 200 and 100,000 levels; these rows do not fix its exact
    // value.
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a reply's usual depth") << 3 << true;
    QTest::newRow("deep but sane") << 200 << true;
    QTest::newRow("100,000 levels") << 100000 << false;
}

void TestDebugCopies::deeplyNestedRepliesAreRefused()
{
    QFETCH(int, depth);
    QFETCH(bool, accepted);
    // The digest sits at the deepest point, so the accepted rows also show that masking reaches
    // down through 200 levels.
    const QByteArray reply = nested(depth, "<USER_PASSWORD>" + md5Hex(kPassword).toLatin1() + "</USER_PASSWORD>");
    // The handler captures reply by reference, so reply must be declared before the server and
    // outlive it.
    LoopbackServer server([&](const LoopbackRequest&) { return LoopbackAnswer {LoopbackServer::http(reply)}; });
    ScriptedDialogs dialogs;
    XmlMessage xml;
    beginRequest(xml, HeaderKind::Session);
    Exchange how;
    how.mode = ModeDownloadUserInfo;
    how.address = server.address();
    how.debugArea = QStringLiteral("DownLoad");
    how.replyFile = QStringLiteral("deep_return.xml");
    how.silent = true;
    // A refused reply is a failed exchange with a message; an accepted one is saved masked.
    const ExchangeResult result = runExchange(xml, how);
    QCOMPARE(result.ok, accepted);
    const QString copy = m_home->path() + QStringLiteral("XML/DownLoad/deep_return.xml");
    QCOMPARE(QFileInfo::exists(copy), accepted);
    if (!accepted) {
        // The person reads a plain message; the reason is kept in the log.
        QCOMPARE(result.message, QStringLiteral("服务器的应答无法读取，请稍后重试"));
        // Exactly one row may mention nesting: none would lose the reason, and two would mean it
        // was logged twice.
        QSqlQuery log(m_connection->db());
        QVERIFY(log.exec(QStringLiteral("SELECT count(*) FROM SYS_LOG WHERE NAME LIKE '%嵌套%'")) && log.next());
        QCOMPARE(log.value(0).toInt(), 1);
        return;
    }
    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString text;
    QVERIFY(fromGbk(file.readAll(), text));
    QVERIFY(text.contains(QStringLiteral("<USER_PASSWORD>******</USER_PASSWORD>")));
    // The search ignores case because an upper-case digest gives away just as much.
    QVERIFY(!text.contains(md5Hex(kPassword), Qt::CaseInsensitive));
}

void TestDebugCopies::copiesAreOwnerOnly()
{
    // A copy left world-readable by an earlier version is closed as well.
    const QString folder = m_home->path() + QStringLiteral("XML/Login");
    QVERIFY(QDir().mkpath(folder));
    QFile old(folder + QStringLiteral("/Login_Return.xml"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    // The file starts as 0644, readable by group and others, so the second save below has to
    // tighten an existing file and not just create a private one.
    QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    XmlMessage xml;
    beginRequest(xml, HeaderKind::Session);
    saveDebugCopy(xml, QStringLiteral("Login"), QStringLiteral("Login.xml"));
    saveDebugCopy(xml, QStringLiteral("Login"), QStringLiteral("Login_Return.xml"));
    // A second area makes the save create a new folder, whose permissions the loop below checks
    // too.
    saveDebugCopy(xml, QStringLiteral("SearchSaveToWS"), QStringLiteral("1.xml"));

    const QString root = m_home->path() + QStringLiteral("XML");
    // The iterator yields what is inside the root but not the root itself, so the root is checked
    // separately.
    QCOMPARE(QFile::permissions(root) & kOthers, QFile::Permissions());
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2((QFile::permissions(path) & kOthers) == QFile::Permissions(), qPrintable(path));
        // Folders are checked for permissions but not counted.
        files += QFileInfo(path).isFile() ? 1 : 0;
    }
    // Login.xml, Login_Return.xml and 1.xml make three; the file created beforehand is reused
    // under its name. The count also keeps the loop from passing on an empty tree.
    QCOMPARE(files, 3);
}

// The Q_OBJECT class is declared in a .cpp file, so its moc output has to be included here for the
// test to link.
QTEST_MAIN(TestDebugCopies)
#include "TestDebugCopies.moc"
