// The upload thread against a scripted peer: replies that name records the batch did not send,
// temporary server keys, a run of elements broken by another name, replies that are not XML,
// and error codes.
#include "LoopbackServer.h"
#include "SyncFixture.h"
#include "db/LoginInfo.h"
#include "protocol/GbkCodec.h"
#include "sync/UploadWorker.h"

#include <QtTest>

namespace {
// The body goes in unescaped, so a caller can pass a broken fragment such as <unclosed> and get a
// document whose tags do not match. The whole text is then encoded by toGbk(), because the XML
// declaration promises gb2312.
QByteArray gbkReply(const QString& body)
{
    QByteArray bytes;
    toGbk(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER/><BODY>") + body
            + QStringLiteral("</BODY></QUILLMARCH>"),
        bytes);
    return LoopbackServer::http(bytes);
}

// One acknowledgement, pairing the key the server assigned with the key the row was sent under.
// Applying ack("501", "T1") renames row T1 to 501 and marks it uploaded.
QString ack(const QString& serverId, const QString& clientId)
{
    return QStringLiteral("<COMPANY_DATA_UPLOAD><SERVER_ID>%1</SERVER_ID><CLIENT_ID>%2</CLIENT_ID>"
                          "<LAST_UPDATE_TIME>2026-12-16 08:00:00</LAST_UPDATE_TIME></COMPANY_DATA_UPLOAD>")
        .arg(serverId, clientId);
}

const QString kSuccess = QStringLiteral("<RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG></RESULT_DETAIL>");

// The login state is global, so it is reset before it is filled and again on destruction; nothing
// set by one data row reaches the next. Fields a test sets itself, such as debugMode, must be set
// after the constructor has run.
struct Session {
    explicit Session(const QString& address)
    {
        loginInfo() = LoginInfo();
        loginInfo().userId = QStringLiteral("demo");
        loginInfo().sessionId = QStringLiteral("0123456789abcdef");
        loginInfo().serviceAddress = address;
    }
    ~Session() { loginInfo() = LoginInfo(); }
};
} // namespace

class TestUploadReplies : public QObject {
    Q_OBJECT

private slots:
    void onlyRecordsOfTheBatchAreApplied();
    void unreadableReplyLeavesRowsPending_data();
    void unreadableReplyLeavesRowsPending();
};

void TestUploadReplies::onlyRecordsOfTheBatchAreApplied()
{
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    setMainConnection(local.db());
    ScriptedDialogs dialogs;
    for (const char* id : {"T1", "T2", "T3"})
        addClient(local, QString::fromLatin1(id), QStringLiteral("客户"));
    // The last argument makes T4 start as already uploaded, which keeps it out of the batch. The
    // reply names it all the same.
    addClient(local, QStringLiteral("T4"), QStringLiteral("不在这批"), QStringLiteral("1"));
    LoopbackServer peer([](const LoopbackRequest& request) {
        if (request.mode != 14)
            return LoopbackAnswer {gbkReply(kSuccess), false};
        // Traced per row: T1 takes 501 and ignores the later 503; T4 keeps its key because it was
        // not sent; T2 stays pending because T9 is no server key; T3 stays pending because
        // <OTHER/> ends the run of elements before its acknowledgement.
        return LoopbackAnswer {gbkReply(kSuccess + ack(QStringLiteral("501"), QStringLiteral("T1"))
                                   + ack(QStringLiteral("502"), QStringLiteral("T4"))  // not in the batch
                                   + ack(QStringLiteral("T9"), QStringLiteral("T2"))   // not a server key
                                   + ack(QStringLiteral("503"), QStringLiteral("T1"))  // answered twice
                                   + QStringLiteral("<OTHER/>") + ack(QStringLiteral("504"), QStringLiteral("T3"))),
            false};
    });
    Session session(peer.address());
    QVERIFY(runUploadAndWait(local.db(), 60000));
    // The subquery fixes the order of the rows, so that group_concat gives one comparable string.
    // The keys sort as text, which puts 501 before T2.
    QCOMPARE(local.value(QStringLiteral("SELECT group_concat(HEAD_SEQ_NO || ':' || IS_UPLOAD, ',') FROM"
                                        " (SELECT HEAD_SEQ_NO, IS_UPLOAD FROM COMPANY_DATA ORDER BY HEAD_SEQ_NO)"))
                 .toString(),
        QStringLiteral("501:1,T2:0,T3:0,T4:1"));
    // T2 and T3 were sent again once, then the category was left for the next run.
    const UploadSummary summary = lastUploadSummary();
    // The peer repeats the same reply each time. The first batch of three settles T1, and the two
    // batches of T2 and T3 settle nothing, so the category is given up.
    QCOMPARE(summary.categories[UploadClientAdd].batches, (QList<int> {3, 2, 2}));
    QVERIFY(summary.categories[UploadClientAdd].gaveUp);
    QVERIFY(dialogs.shown().isEmpty());
}

// The dialog and logged columns hold the beginning of the expected text. An empty dialog means
// that none may appear, while an empty logged means that the log is not checked.
void TestUploadReplies::unreadableReplyLeavesRowsPending_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("debugMode");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("logged");
    QTest::newRow("not XML, logged") << gbkReply(QStringLiteral("<unclosed>")) << 0 << QString()
                                     << QStringLiteral("批量上传数据出错：");
    QTest::newRow("not XML, shown in test mode 2")
        << gbkReply(QStringLiteral("<unclosed>")) << 2 << QStringLiteral("Add Client Error：") << QString();
    // This reply is well-formed XML, so it is the result flag that fails the batch. The dialog is
    // expected even with debugMode at 0.
    QTest::newRow("error code")
        << gbkReply(QStringLiteral("<RESULT_DETAIL><RESULT_FLAG>ERROR_PROGRAM_EXCEPTION</RESULT_FLAG></RESULT_DETAIL>"))
        << 0 << QStringLiteral("服务端处理时发生错误") << QString();
    QTest::newRow("empty reply") << LoopbackServer::http(QByteArray()) << 0 << QString()
                                 << QStringLiteral("WS返回结果为空串");
}

void TestUploadReplies::unreadableReplyLeavesRowsPending()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, debugMode);
    QFETCH(QString, dialog);
    QFETCH(QString, logged);
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    setMainConnection(local.db());
    ScriptedDialogs dialogs;
    addClient(local, QStringLiteral("T1"), QStringLiteral("客户"));
    LoopbackServer peer([answer](const LoopbackRequest&) { return LoopbackAnswer {answer, false}; });
    Session session(peer.address());
    // This must follow the Session, whose constructor resets the whole login state.
    loginInfo().debugMode = debugMode;
    QVERIFY(runUploadAndWait(local.db(), 60000));
    // The row must keep its client key as well as its pending mark, or the next run could not send
    // it again.
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO = 'T1' AND IS_UPLOAD = '0'")), 1);
    QCOMPARE(peer.requests().size(), 2); // the batch and one more try
    if (dialog.isEmpty()) {
        QVERIFY(dialogs.shown().isEmpty());
    } else {
        // One dialog for each of the two requests.
        QCOMPARE(dialogs.shown().size(), 2);
        QVERIFY2(dialogs.messages().first().startsWith(dialog), qPrintable(dialogs.messages().first()));
    }
    // The wildcard admits whatever detail the log entry carries after the fixed beginning.
    if (!logged.isEmpty())
        QVERIFY(local.count(QStringLiteral("SYS_LOG"), QStringLiteral("NAME LIKE ?"), QVariantList {QString(logged + u'%')}) >= 1);
    // A failed run must leave the upload lock at 0 too.
    QCOMPARE(uploadLockState(local.db()), QStringLiteral("0"));
}

QTEST_MAIN(TestUploadReplies)
#include "TestUploadReplies.moc"
