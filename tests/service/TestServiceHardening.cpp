// The service against bad clients: bodies over the limit in any framing, connections that
// trickle or speak TLS, floods of registrations, reminders and password guesses, oversized
// uploads, sessions that pile up, and deletions of another account's records.
#include "RawHttp.h"
#include "ServiceProcess.h"
#include "protocol/Exchange.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <pugixml.hpp>

#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using rawhttp::Answer;

namespace {
const std::string kSuccess = "SUCCESS";
const std::string kTooMany = "ERROR_TOO_MANY_REQUESTS";

std::string demoDigest()
{
    return md5Hex(ServiceProcess::demoPassword()).toStdString();
}

std::string document(const std::string& header, const std::string& body = {})
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER>" + header + "</HEADER><BODY>" + body
        + "</BODY></QUILLMARCH>";
}

std::string loginDocument(const std::string& user, const std::string& digest)
{
    return document("<USER_ID>" + user + "</USER_ID>",
        "<CONDITION><USER_PASSWORD>" + digest + "</USER_PASSWORD></CONDITION>");
}

std::string registration(const std::string& user)
{
    return document("<USER_ID>" + user + "</USER_ID>",
        "<CLIENT_INFO><COMPANY_NAME>Company " + user + "</COMPANY_NAME><USER_INFO><USER_ID>" + user
            + "</USER_ID><USER_PASSWORD>secret-" + user + "</USER_PASSWORD></USER_INFO></CLIENT_INFO>");
}

pugi::xml_node child(const pugi::xml_document& doc, const char* path)
{
    return doc.first_element_by_path(path, '.');
}

// Rows of a query on the stopped service's database.
QList<QVariantList> rowsOf(const QString& dataDir, const QString& sql)
{
    QList<QVariantList> rows;
    {
        QSqlDatabase db = addServiceDatabase(dataDir, QStringLiteral("service-db"));
        if (db.open()) {
            QSqlQuery query(db);
            if (!query.exec(sql))
                qWarning() << query.lastError().text();
            while (query.next()) {
                QVariantList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row << query.value(i);
                rows << row;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-db"));
    return rows;
}
} // namespace

class TestServiceHardening : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void oversizedBodiesAreRefusedWhileRead_data();
    void oversizedBodiesAreRefusedWhileRead();
    void chunkedBodiesWithinTheLimitAreServed();
    void tricklingConnectionsDoNotStarveHonestOnes();
    void filesAreStreamedUnderADeadline();
    void registrationsAreLimitedAndIdsArePlainNames();
    void passwordGuessesAreLimited();
    void passwordRemindersAreLimited();
    void uploadsHandleABoundedNumberOfRecords();
    void endedAndExpiredSessionsAreRemoved();
    void deletionsOfAnotherAccountsRecordsAreRefused();

private:
    void startService(const QStringList& extra = {});
    Answer relay(int mode, const std::string& body, int timeoutMs = 20000);
    std::string sessionOf(const std::string& user, const std::string& digest);

    std::unique_ptr<ServiceProcess> m_service;
};

void TestServiceHardening::startService(const QStringList& extra)
{
    m_service = std::make_unique<ServiceProcess>();
    QVERIFY2(m_service->start(extra), qPrintable(m_service->output()));
}

void TestServiceHardening::cleanup()
{
    if (m_service && m_service->isRunning())
        QVERIFY2(m_service->stop(), qPrintable(m_service->output()));
    m_service.reset();
}

Answer TestServiceHardening::relay(int mode, const std::string& body, int timeoutMs)
{
    return rawhttp::exchange(m_service->address(), rawhttp::relayRequest(mode, body), timeoutMs);
}

std::string TestServiceHardening::sessionOf(const std::string& user, const std::string& digest)
{
    const Answer answer = relay(2, loginDocument(user, digest));
    pugi::xml_document doc;
    doc.load_buffer(answer.body.data(), answer.body.size());
    return child(doc, "QUILLMARCH.HEADER.SESSION_ID").text().get();
}

void TestServiceHardening::oversizedBodiesAreRefusedWhileRead_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("chunkBytes"); // 0: the head alone, the service must answer without the body
    const QByteArray chunked = "POST /relay?mode=2 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    // One chunk that announces more than the limit: refused on its size line.
    QTest::newRow("one chunk over the limit") << chunked + "1100000\r\n" << 0;
    // Small chunks adding up past the limit: refused once the sum passes it.
    QTest::newRow("small chunks past the limit") << chunked << 64 * 1024;
    QTest::newRow("content length over the limit")
        << QByteArray("POST /relay?mode=2 HTTP/1.1\r\nHost: t\r\nContent-Length: 17000000\r\n\r\n") << 0;
}

void TestServiceHardening::oversizedBodiesAreRefusedWhileRead()
{
    QFETCH(QByteArray, head);
    QFETCH(int, chunkBytes);
    startService();
    const int fd = rawhttp::connectTo(m_service->address());
    QVERIFY(fd >= 0);
    QVERIFY(rawhttp::sendAll(fd, head.toStdString()));
    if (chunkBytes > 0) {
        char size[32];
        std::snprintf(size, sizeof size, "%x\r\n", chunkBytes);
        const std::string chunk = size + std::string(size_t(chunkBytes), 'a') + "\r\n";
        // 20 MB in all at most; stop as soon as the service has answered.
        for (int sent = 0; sent < 20 * 1024 * 1024; sent += chunkBytes) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 || !rawhttp::sendAll(fd, chunk))
                break;
        }
    }
    const Answer answer = rawhttp::readAnswer(fd, 10000);
    ::close(fd);
    QCOMPARE(answer.status, 413);
    // Still serving.
    QCOMPARE(rawhttp::resultFlag(relay(2, loginDocument("demo", demoDigest())).body), kSuccess);
}

void TestServiceHardening::chunkedBodiesWithinTheLimitAreServed()
{
    startService();
    const std::string body = loginDocument("demo", demoDigest());
    std::string request = "POST /relay?mode=2 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                          "Expect: 100-continue\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 7) {
        const std::string piece = body.substr(at, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx;ext=1\r\n", piece.size());
        request += size + piece + "\r\n";
    }
    request += "0\r\nX-Trailer: 1\r\n\r\n";
    const Answer answer = rawhttp::exchange(m_service->address(), request);
    QVERIFY2(answer.head.find("200 OK") != std::string::npos, answer.head.c_str());
    QCOMPARE(rawhttp::resultFlag(answer.body), kSuccess);
    // Two framings at once are refused rather than guessed.
    const Answer both = rawhttp::exchange(m_service->address(),
        "POST /relay?mode=2 HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 10000);
    QCOMPARE(both.status, 400);
}

void TestServiceHardening::tricklingConnectionsDoNotStarveHonestOnes()
{
    startService({QStringLiteral("--request-deadline"), QStringLiteral("3")});
    std::vector<int> slow;
    for (int i = 0; i < 32; ++i) {
        const int fd = rawhttp::connectTo(m_service->address());
        QVERIFY(fd >= 0);
        slow.push_back(fd);
    }
    const int tls = rawhttp::connectTo(m_service->address());
    QVERIFY(tls >= 0);
    // The start of a TLS client hello.
    QVERIFY(rawhttp::sendAll(tls, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));

    std::atomic<bool> trickling {true};
    std::thread sender([&] {
        const std::string request = rawhttp::relayRequest(2, loginDocument("demo", demoDigest()));
        for (size_t at = 0; trickling && at < request.size(); ++at) {
            for (int fd : slow)
                ::send(fd, request.data() + at, 1, MSG_NOSIGNAL);
            for (int wait = 0; trickling && wait < 5; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Honest requests beside them are answered; each gets 5 s.
    for (int i = 0; i < 6; ++i) {
        const Answer answer = relay(2, loginDocument("demo", demoDigest()), 5000);
        if (answer.status != 200 || rawhttp::resultFlag(answer.body) != kSuccess) {
            trickling = false;
            sender.join();
            QFAIL(qPrintable(QStringLiteral("honest request %1 not answered: status %2").arg(i).arg(answer.status)));
        }
    }
    // The TLS hello was refused at once; the tricklers are cut at their deadline.
    const Answer tlsAnswer = rawhttp::readAnswer(tls, 2000);
    ::close(tls);
    QVERIFY(tlsAnswer.ended);
    int cut = 0;
    for (int fd : slow) {
        const Answer answer = rawhttp::readAnswer(fd, 8000);
        if (answer.ended && (answer.status == 0 || answer.status == 408))
            ++cut;
    }
    trickling = false;
    sender.join();
    for (int fd : slow)
        ::close(fd);
    QCOMPARE(cut, 32);
}

namespace {
long peakKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
} // namespace

// A program file goes out a piece at a time (the service's memory does not grow by the file),
// and a reader that takes a little now and then is cut off at the reply's deadline.
void TestServiceHardening::filesAreStreamedUnderADeadline()
{
    startService({QStringLiteral("--reply-deadline"), QStringLiteral("2")});
    const QString folder = m_service->dataDir() + QStringLiteral("/UploadFiles");
    QVERIFY(QDir().mkpath(folder));
    QByteArray content(64 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < content.size(); i += 4096)
        content[i] = char(i / 4096);
    {
        QFile file(folder + QStringLiteral("/big.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    const std::string get = "GET /QuillmarchApp/UploadFiles/big.bin HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    const long before = peakKb(m_service->pid());
    const Answer whole = rawhttp::exchange(m_service->address(), get, 60000);
    QCOMPARE(whole.status, 200);
    QVERIFY2(whole.body == content.toStdString(), qPrintable(QString::number(whole.body.size())));
    const long grown = peakKb(m_service->pid()) - before;
    QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("peak grew by %1 KB").arg(grown)));

    // A slow reader: a kilobyte every tenth of a second, well past the deadline, then the rest.
    const int fd = rawhttp::connectTo(m_service->address());
    QVERIFY(fd >= 0);
    QVERIFY(rawhttp::sendAll(fd, get));
    // Beside it one more transfer fits; a third is told to come back later.
    const int second = rawhttp::connectTo(m_service->address());
    QVERIFY(second >= 0);
    QVERIFY(rawhttp::sendAll(second, get));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Answer third = rawhttp::exchange(m_service->address(), get, 10000);
    QCOMPARE(third.status, 503);
    QVERIFY(third.head.find("Retry-After:") != std::string::npos);
    ::close(second);
    size_t received = 0;
    char buffer[1024];
    for (int i = 0; i < 40; ++i) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received += size_t(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const Answer rest = rawhttp::readAnswer(fd, 20000);
    ::close(fd);
    QVERIFY(rest.ended);
    QVERIFY2(received + rest.head.size() + rest.body.size() < size_t(content.size()),
        qPrintable(QString::number(received + rest.head.size() + rest.body.size())));
}

void TestServiceHardening::registrationsAreLimitedAndIdsArePlainNames()
{
    startService();
    // IDs that would name another folder on the client, or one of the program's own.
    // The rule is the client's own: blanks at either end (the client trims them) and the client's
    // own files are refused too, or such an account could never be used.
    const std::string tooLong(65, 'a');
    for (const std::string bad : {"../service.db", "a/b", "a\\b", ".hidden", "bakdb", "BAKDB", "XML", "Mail", "Pane1.so",
             "quillmarch", "bakdb ", " bakdb", " demo2", "demo2\xa1\xa1", "QuillmarchFetch.so", tooLong.c_str()}) {
        const Answer answer = relay(15, registration(bad));
        QVERIFY2(rawhttp::resultFlag(answer.body) == "ERROR_USER_ID_NOT_VALID", bad.c_str());
    }
    // Ten registrations an hour from one address; the eleventh is refused.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(rawhttp::resultFlag(relay(15, registration("user" + std::to_string(i))).body), kSuccess);
    QCOMPARE(rawhttp::resultFlag(relay(15, registration("user10")).body), kTooMany);

    QVERIFY(m_service->stop());
    const auto accounts = rowsOf(m_service->dataDir(), QStringLiteral("SELECT USER_ID FROM ACCOUNT ORDER BY USER_ID"));
    QCOMPARE(accounts.size(), 11); // demo and user0 ... user9
    for (const QVariantList& row : accounts)
        QVERIFY2(row[0].toString() == u"demo" || row[0].toString().startsWith(u"user"), qPrintable(row[0].toString()));
}

void TestServiceHardening::passwordGuessesAreLimited()
{
    startService();
    const std::string wrong = md5Hex(QStringLiteral("wrong")).toStdString();
    for (int i = 0; i < 10; ++i)
        QCOMPARE(rawhttp::resultFlag(relay(2, loginDocument("demo", wrong)).body), std::string("ERROR_PASSWORD"));
    // The account is closed to guesses now, the right password included: the answer tells nothing.
    QCOMPARE(rawhttp::resultFlag(relay(2, loginDocument("demo", demoDigest())).body), kTooMany);
    QCOMPARE(rawhttp::resultFlag(relay(23,
                                     document("<USER_ID>demo</USER_ID><SESSION_ID>00</SESSION_ID>",
                                         "<CONDITION><USER_PASSWORD>" + demoDigest() + "</USER_PASSWORD></CONDITION>"))
                                     .body),
        kTooMany);
    // Guesses at other accounts from the same address count too: twenty, then that address is refused.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(rawhttp::resultFlag(relay(2, loginDocument("ghost" + std::to_string(i), wrong)).body),
            std::string("ERROR_PASSWORD"));
    QCOMPARE(rawhttp::resultFlag(relay(2, loginDocument("ghost99", wrong)).body), kTooMany);
}

void TestServiceHardening::passwordRemindersAreLimited()
{
    startService();
    const std::string reminder = document("<USER_ID>demo</USER_ID>");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(rawhttp::resultFlag(relay(9, reminder).body), kSuccess);
    QCOMPARE(rawhttp::resultFlag(relay(9, reminder).body), kTooMany);
    // Per address as well: other IDs, then the address is done for the hour.
    for (int i = 0; i < 7; ++i)
        QCOMPARE(rawhttp::resultFlag(relay(9, document("<USER_ID>nobody" + std::to_string(i) + "</USER_ID>")).body), kSuccess);
    QCOMPARE(rawhttp::resultFlag(relay(9, document("<USER_ID>nobody9</USER_ID>")).body), kTooMany);
    QVERIFY(m_service->stop());
    QCOMPARE(rowsOf(m_service->dataDir(), QStringLiteral("SELECT COUNT(*) FROM PASSWORD_MAIL WHERE USER_ID = 'demo'"))
                 .value(0)
                 .value(0)
                 .toInt(),
        3);
}

void TestServiceHardening::uploadsHandleABoundedNumberOfRecords()
{
    startService();
    const std::string session = sessionOf("demo", demoDigest());
    QVERIFY(!session.empty());
    std::string groups;
    for (int i = 1; i <= 1200; ++i)
        groups += "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>T" + std::to_string(i) + "</ID><NAME>group " + std::to_string(i)
            + "</NAME><TYPE>1</TYPE></CLIENT_BUSINESS_GROUP_UPLOAD>";
    const Answer answer = relay(14, document("<USER_ID>demo</USER_ID><SESSION_ID>" + session + "</SESSION_ID>", groups));
    QCOMPARE(rawhttp::resultFlag(answer.body), kSuccess);
    pugi::xml_document reply;
    QVERIFY(reply.load_buffer(answer.body.data(), answer.body.size()));
    int acknowledged = 0;
    for (pugi::xml_node node : child(reply, "QUILLMARCH.BODY").children("CLIENT_BUSINESS_GROUP_UPLOAD")) {
        ++acknowledged;
        // The first thousand, in order; the rest stay pending on the client.
        QCOMPARE(std::string(node.child("CLIENT_ID").text().get()), "T" + std::to_string(acknowledged));
    }
    QCOMPARE(acknowledged, 1000);
    QVERIFY(m_service->stop());
    QCOMPARE(rowsOf(m_service->dataDir(), QStringLiteral("SELECT COUNT(*) FROM SRV_CLIENT_BUSINESS_GROUP")).value(0).value(0).toInt(),
        1000);
}

void TestServiceHardening::endedAndExpiredSessionsAreRemoved()
{
    startService({QStringLiteral("--session-idle"), QStringLiteral("60"), QStringLiteral("--session-keep"), QStringLiteral("60")});
    // Three logins: two replaced sessions and a live one, which then logs out.
    sessionOf("demo", demoDigest());
    sessionOf("demo", demoDigest());
    const std::string last = sessionOf("demo", demoDigest());
    const std::string header = "<USER_ID>demo</USER_ID><SESSION_ID>" + last + "</SESSION_ID>";
    QCOMPARE(rawhttp::resultFlag(relay(10, document(header)).body), kSuccess);
    QCOMPARE(rawhttp::resultFlag(relay(25, document(header, "<USER_INFO><USER_ID>demo</USER_ID></USER_INFO>")).body),
        std::string("ERROR_MUST_LOGIN_AGAIN"));
    QVERIFY(m_service->advanceClock(61));
    const std::string current = sessionOf("demo", demoDigest());
    QVERIFY(m_service->stop());
    const auto sessions = rowsOf(m_service->dataDir(), QStringLiteral("SELECT SESSION_ID, STATE FROM SESSION"));
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions[0][0].toString().toStdString(), current);
    QCOMPARE(sessions[0][1].toString(), QStringLiteral("LIVE"));
}

void TestServiceHardening::deletionsOfAnotherAccountsRecordsAreRefused()
{
    startService();
    QCOMPARE(rawhttp::resultFlag(relay(15, registration("other")).body), kSuccess);
    const std::string otherSession = sessionOf("other", md5Hex(QStringLiteral("secret-other")).toStdString());
    const std::string demoSession = sessionOf("demo", demoDigest());
    QVERIFY(!otherSession.empty() && !demoSession.empty());
    const std::string otherHeader = "<USER_ID>other</USER_ID><SESSION_ID>" + otherSession + "</SESSION_ID>";
    const std::string demoHeader = "<USER_ID>demo</USER_ID><SESSION_ID>" + demoSession + "</SESSION_ID>";

    // Each account makes a group; their server keys.
    auto newGroup = [&](const std::string& header) {
        const Answer answer = relay(14, document(header,
            "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>T1</ID><NAME>mine</NAME><TYPE>1</TYPE></CLIENT_BUSINESS_GROUP_UPLOAD>"));
        pugi::xml_document reply;
        reply.load_buffer(answer.body.data(), answer.body.size());
        return std::string(child(reply, "QUILLMARCH.BODY.CLIENT_BUSINESS_GROUP_UPLOAD.SERVER_ID").text().get());
    };
    const std::string otherGroup = newGroup(otherHeader);
    const std::string demoGroup = newGroup(demoHeader);
    QVERIFY(!otherGroup.empty() && !demoGroup.empty());

    // demo deletes its own group, the other account's group, a key nobody has and a contact and
    // membership of the other account's.
    const Answer answer = relay(12, document(demoHeader,
        "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>" + demoGroup + "</ID><ID>" + otherGroup
            + "</ID><ID>999999</ID></CLIENT_BUSINESS_GROUP_UPLOAD>"
              "<LINKMAN_LIST_UPLOAD><ID>1</ID></LINKMAN_LIST_UPLOAD>"
              "<COMPANY_DATA_QUOTE_UPLOAD><GROUP_ID>"
            + otherGroup + "/1</GROUP_ID></COMPANY_DATA_QUOTE_UPLOAD>"));
    QCOMPARE(rawhttp::resultFlag(answer.body), kSuccess);
    pugi::xml_document reply;
    QVERIFY(reply.load_buffer(answer.body.data(), answer.body.size()));
    std::vector<std::string> acknowledged;
    for (pugi::xml_node node : child(reply, "QUILLMARCH.BODY").children())
        if (std::string(node.name()) != "RESULT_DETAIL")
            acknowledged.push_back(std::string(node.name()) + ":" + node.child("CLIENT_ID").text().get());
    QCOMPARE(acknowledged, std::vector<std::string>({"CLIENT_BUSINESS_GROUP_UPLOAD:" + demoGroup}));
    std::vector<std::string> refused;
    for (pugi::xml_node node : child(reply, "QUILLMARCH.BODY.RESULT_DETAIL").children("REFUSED_ID"))
        refused.push_back(node.text().get());
    QCOMPARE(refused, std::vector<std::string>({otherGroup, "999999", "1", otherGroup + "/1"}));
    QCOMPARE(std::string(child(reply, "QUILLMARCH.BODY.RESULT_DETAIL.REFUSED_COUNT").text().get()), std::string("4"));

    // Only the other account's own deletion of it is acknowledged, and nothing of it changed before.
    QVERIFY(m_service->stop());
    const auto rows = rowsOf(m_service->dataDir(),
        QStringLiteral("SELECT USER_ID, IS_DELETE FROM SRV_CLIENT_BUSINESS_GROUP ORDER BY USER_ID"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0][0].toString(), QStringLiteral("demo"));
    QCOMPARE(rows[0][1].toString(), QStringLiteral("-2"));
    QCOMPARE(rows[1][0].toString(), QStringLiteral("other"));
    QCOMPARE(rows[1][1].toString(), QStringLiteral("0"));
}

QTEST_MAIN(TestServiceHardening)
#include "TestServiceHardening.moc"
