// Two service processes over one PostgreSQL database, as behind a load balancer: whatever one
// acknowledged the other serves, background work is done by one of them only, and a process
// killed mid-request loses nothing the other acknowledged.
#include "RawHttp.h"
#include "ServiceProcess.h"
#include "SmtpSink.h"
#include "TestHome.h"
#include "protocol/Exchange.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {
// Puts header and body into the request envelope as they are: nothing is escaped or converted, so
// callers must pass well-formed markup. The envelope declares gb2312, and the texts built in these
// tests are plain ASCII, which has the same bytes in that encoding.
std::string document(const std::string& header, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER>" + header + "</HEADER><BODY>" + body
        + "</BODY></QUILLMARCH>";
}

std::string field(const std::string& body, const char* path)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size()))
        return "<none>";
    return doc.first_element_by_path(path, '.').text().get();
}

// Logs the demo account in through `address`; its request header, or "" when refused.
std::string logIn(const QString& address)
{
    // The password travels as the hex text of its MD5 digest, not as typed.
    const std::string reply = rawhttp::exchange(address,
        rawhttp::relayRequest(2, document("<USER_ID>demo</USER_ID>", "<CONDITION><USER_PASSWORD>"
                + md5Hex(ServiceProcess::demoPassword()).toStdString() + "</USER_PASSWORD></CONDITION>")))
                                    .body;
    if (rawhttp::resultFlag(reply) != "SUCCESS")
        return {};
    // The header holds only the user and the session id, nothing about the process that gave it,
    // so a test can send it to either address.
    return "<USER_ID>demo</USER_ID><SESSION_ID>" + field(reply, "QUILLMARCH.HEADER.SESSION_ID") + "</SESSION_ID>";
}

// The names (REMARK) of the account's groups as a download through `address` gives them, all pages.
std::set<std::string> downloadedGroups(const QString& address, const std::string& header, bool* complete)
{
    // A set, so a row delivered twice counts once here. Tests that care about repeats or order
    // collect the rows themselves.
    std::set<std::string> remarks;
    *complete = false;
    // Page numbers start at 0, and the limit of 100 ends the loop if the service never reports the
    // last page. A refused page or the limit returns the names gathered so far with *complete
    // still false, so callers have to check it before they take a missing name for a lost row.
    for (int page = 0; page < 100; ++page) {
        const std::string reply = rawhttp::exchange(address,
            rawhttp::relayRequest(6, document(header,
                "<CLIENT_BUSINESS_GROUP_UPLOAD><LAST_UPDATE_TIME>2000-01-01 00:00:00</LAST_UPDATE_TIME><PAGE_COUNT>"
                    + std::to_string(page) + "</PAGE_COUNT></CLIENT_BUSINESS_GROUP_UPLOAD>")))
                                        .body;
        if (rawhttp::resultFlag(reply) != "SUCCESS")
            return remarks;
        pugi::xml_document doc;
        doc.load_buffer(reply.data(), reply.size());
        for (pugi::xml_node row : doc.first_element_by_path("QUILLMARCH.BODY", '.').children("CLIENT_BUSINESS_GROUP_UPLOAD"))
            remarks.insert(row.child("REMARK").text().get());
        // LEAVE_COUNT tells what is left after this page. Only the exact text "0" counts as the
        // end; an absent element reads as "" and the next page is asked for.
        if (field(reply, "QUILLMARCH.BODY.RESULT_DETAIL.LEAVE_COUNT") == "0") {
            *complete = true;
            return remarks;
        }
    }
    return remarks;
}

QVariant value(const QString& dataDir, const QString& sql)
{
    return serviceValue(dataDir, sql);
}
} // namespace

class TestServiceProcesses : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, so every test gets new process objects, and a
    // skip raised here skips that test function as well.
    void init();
    void uploadHereIsDownloadedThere();
    void pagesTakingTurnsSkipNoRowChangedMeanwhile();
    void queueSharedByTwoDeliversEachRecipientOnce();
    void killedProcessLosesNothingTheOtherAcknowledged();
    void passwordGuessesCountAcrossProcesses();
    void sqliteServiceCopiedToPostgres();

private:
    // Two processes over one database: the second one shares the first one's data folder.
    bool startBoth(const QStringList& arguments = {});
    // Members are destroyed in reverse order, so both service processes go before the home that
    // was set up ahead of them.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ServiceProcess> m_first;
    std::unique_ptr<ServiceProcess> m_second;
    // Made once for the whole class and not renewed by init(). The queue test counts every line of
    // the log in it, so a second test writing there would upset those totals.
    QTemporaryDir m_sinkLog;
};

void TestServiceProcesses::init()
{
    if (!ServiceProcess::usesPostgres())
        QSKIP("several processes share a PostgreSQL database (QM_TEST_ENGINE=postgresql)");
    m_home = std::make_unique<TestHome>();
    m_first = std::make_unique<ServiceProcess>();
    m_second = std::make_unique<ServiceProcess>();
}

// The first process has to be up before the second, whose start takes the first one's data folder.
// Failures are returned rather than checked here, because QVERIFY can only be used in a function
// returning void. Equal addresses also count as failure: the tests would then be talking to one
// process while believing they used two.
bool TestServiceProcesses::startBoth(const QStringList& arguments)
{
    if (!m_first->start(arguments)) {
        qWarning("%s", qPrintable(m_first->output()));
        return false;
    }
    if (!m_second->start(arguments, m_first->dataDir())) {
        qWarning("%s", qPrintable(m_second->output()));
        return false;
    }
    return m_first->address() != m_second->address();
}

void TestServiceProcesses::uploadHereIsDownloadedThere()
{
    QVERIFY(startBoth());
    // Logged in through one, the session holds in the other.
    const std::string header = logIn(m_first->address());
    QVERIFY(!header.empty());
    std::set<std::string> sent;
    // Even numbers go to the first process and odd ones to the second, 20 uploads each. Every
    // upload stores one row, so the 40 distinct change times asked for below leave no room for two
    // rows sharing one, whichever processes stamped them.
    for (int i = 0; i < 40; ++i) {
        const std::string remark = "r" + std::to_string(i);
        const std::string group = "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>T" + std::to_string(i)
            + "</ID><NAME>g</NAME><TYPE>1</TYPE><REMARK>" + remark + "</REMARK></CLIENT_BUSINESS_GROUP_UPLOAD>";
        // Taking turns, as a balancer spreads one client's requests.
        const QString address = i % 2 ? m_second->address() : m_first->address();
        const std::string reply = rawhttp::exchange(address, rawhttp::relayRequest(14, document(header, group))).body;
        QVERIFY2(rawhttp::resultFlag(reply) == "SUCCESS", reply.c_str());
        sent.insert(remark);
    }
    bool complete = false;
    QCOMPARE(downloadedGroups(m_second->address(), header, &complete), sent);
    QVERIFY(complete);
    QCOMPARE(downloadedGroups(m_first->address(), header, &complete), sent);
    // The change times one account's rows got are unique and rising across both processes.
    QCOMPARE(value(m_first->dataDir(),
                 QStringLiteral("SELECT COUNT(DISTINCT LAST_UPDATE_TIME) FROM SRV_CLIENT_BUSINESS_GROUP WHERE USER_ID = 'demo'"))
                 .toInt(),
        40);
    QVERIFY(m_first->stop());
    QVERIFY(m_second->stop());
}

void TestServiceProcesses::pagesTakingTurnsSkipNoRowChangedMeanwhile()
{
    // Pages of two rows, asked for through both processes in turn (a balancer without sticky
    // sessions) while another computer changes a row already sent.
    QProcessEnvironment environment = ServiceProcess::defaultEnvironment();
    // With two rows to a page, the seven groups cannot fit in one reply, which leaves room for a
    // change between pages. Both processes get the same setting, since either may serve the next
    // page.
    environment.insert(QStringLiteral("QUILLMARCH_SERVICE_PAGE_ROWS"), QStringLiteral("2"));
    QVERIFY2(m_first->start({}, {}, environment), qPrintable(m_first->output()));
    QVERIFY2(m_second->start({}, m_first->dataDir(), environment), qPrintable(m_second->output()));
    const std::string header = logIn(m_first->address());
    QVERIFY(!header.empty());
    // The id is a client's own "T" number when the group is new, and the key the service gave when
    // an existing group is changed.
    auto group = [](const std::string& id, const std::string& remark) {
        return "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>" + id + "</ID><NAME>g</NAME><TYPE>1</TYPE><REMARK>" + remark
            + "</REMARK></CLIENT_BUSINESS_GROUP_UPLOAD>";
    };
    // The service's key for g0, kept from the upload's reply because the later change must name
    // the stored row, not the client's T0.
    std::string firstKey;
    for (int i = 0; i < 7; ++i) {
        const std::string reply = rawhttp::exchange(m_first->address(),
            rawhttp::relayRequest(14, document(header, group("T" + std::to_string(i), "g" + std::to_string(i))))).body;
        QVERIFY2(rawhttp::resultFlag(reply) == "SUCCESS", reply.c_str());
        if (i == 0)
            firstKey = field(reply, "QUILLMARCH.BODY.CLIENT_BUSINESS_GROUP_UPLOAD.SERVER_ID");
    }
    // A vector, unlike the set in downloadedGroups: the order of the rows and any repeat are part
    // of what is checked.
    std::vector<std::string> served;
    std::string leave;
    // Appends one page's rows to served and overwrites leave, which decides whether the loop below
    // asks for another page.
    auto page = [&](const QString& address, int number) {
        const std::string reply = rawhttp::exchange(address,
            rawhttp::relayRequest(6, document(header,
                "<CLIENT_BUSINESS_GROUP_UPLOAD><LAST_UPDATE_TIME>2000-01-01 00:00:00</LAST_UPDATE_TIME><PAGE_COUNT>"
                    + std::to_string(number) + "</PAGE_COUNT></CLIENT_BUSINESS_GROUP_UPLOAD>")))
                                        .body;
        pugi::xml_document doc;
        doc.load_buffer(reply.data(), reply.size());
        for (pugi::xml_node row : doc.first_element_by_path("QUILLMARCH.BODY", '.').children("CLIENT_BUSINESS_GROUP_UPLOAD"))
            served.push_back(row.child("REMARK").text().get());
        leave = field(reply, "QUILLMARCH.BODY.RESULT_DETAIL.LEAVE_COUNT");
    };
    page(m_first->address(), 0);
    QCOMPARE(served, (std::vector<std::string> {"g0", "g1"}));
    // Changing g0 after page 0 moves it behind g6 in order of change time. Paging by plain row
    // offset would now skip a row: the order becomes g1, g2, g3 and so on, so an offset of 2 would
    // start at g3 and g2 would never be sent.
    QCOMPARE(rawhttp::resultFlag(rawhttp::exchange(m_first->address(),
                 rawhttp::relayRequest(11, document(header, group(firstKey, "g0 changed")))).body),
        std::string("SUCCESS"));
    // Page 0 came from the first process, so page 1 goes to the second, page 2 to the first, and
    // so on. The limit of 10 stops the loop if LEAVE_COUNT never reaches "0".
    for (int number = 1; number < 10 && leave != "0"; ++number)
        page(number % 2 ? m_second->address() : m_first->address(), number);
    // Pages 1 to 3 bring g2 and g3, g4 and g5, then g6 with the changed g0. That row rightly
    // appears twice, once with each text, so the client ends up with the newer one.
    QCOMPARE(served, (std::vector<std::string> {"g0", "g1", "g2", "g3", "g4", "g5", "g6", "g0 changed"}));
    QVERIFY(m_first->stop());
    QVERIFY(m_second->stop());
}

void TestServiceProcesses::queueSharedByTwoDeliversEachRecipientOnce()
{
    // Every mail is also handed to a relay, which counts what it takes.
    QProcess sink;
    // The relay must be listening first, because its port goes into the arguments of both
    // services.
    const QString port = startSmtpSink(sink, m_sinkLog.path());
    QVERIFY(!port.isEmpty());
    // Slow enough that both workers find the queue full.
    QVERIFY(startBoth({QStringLiteral("--delivery-rate"), QStringLiteral("400"), QStringLiteral("--smtp-relay"),
        QStringLiteral("127.0.0.1:") + port}));
    const std::string header = logIn(m_first->address());
    QVERIFY(!header.empty());
    constexpr int kCampaigns = 4;
    constexpr int kRecipients = 120;
    const std::string body = QByteArray("<html><body><p>hello</p></body></html>").toBase64().toStdString();
    std::string campaigns;
    for (int i = 1; i <= kCampaigns; ++i)
        campaigns += "<SEND_MAIL><ID>T" + std::to_string(i) + "</ID><SUBJECT>s</SUBJECT><FILE_PATH FILENAME=\"body.html\">"
            + body + "</FILE_PATH></SEND_MAIL>";
    // All campaigns are stored in one request. The reply has one SEND_MAIL element for each, and
    // its SERVER_ID is what the recipient rows must refer to.
    const std::string stored
        = rawhttp::exchange(m_first->address(), rawhttp::relayRequest(3, document(header, campaigns))).body;
    QVERIFY2(rawhttp::resultFlag(stored) == "SUCCESS", stored.c_str());
    pugi::xml_document doc;
    QVERIFY(doc.load_buffer(stored.data(), stored.size()));
    std::vector<std::string> keys;
    for (pugi::xml_node answer : doc.first_element_by_path("QUILLMARCH.BODY", '.').children("SEND_MAIL"))
        keys.push_back(answer.child("SERVER_ID").text().get());
    QCOMPARE(int(keys.size()), kCampaigns);
    // The lists go in through both processes.
    for (int c = 0; c < kCampaigns; ++c) {
        std::string rows;
        // The same 120 addresses are used in every campaign, so each should reach the relay
        // exactly four times.
        for (int r = 0; r < kRecipients; ++r)
            rows += "<SEND_MAIL_LIST><SEND_MAIL_ID>" + keys[size_t(c)] + "</SEND_MAIL_ID><EMAIL>r" + std::to_string(r)
                + "@example.cn</EMAIL></SEND_MAIL_LIST>";
        const QString address = c % 2 ? m_second->address() : m_first->address();
        QCOMPARE(rawhttp::resultFlag(rawhttp::exchange(address, rawhttp::relayRequest(3, document(header, rows))).body),
            std::string("SUCCESS"));
    }
    const int total = kCampaigns * kRecipients;
    // Status '10' is a recipient still waiting. Any other status ends the wait, a failed delivery
    // included, which is why the rows with '11' are counted separately afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(
        value(m_first->dataDir(), QStringLiteral("SELECT COUNT(*) FROM SRV_SEND_MAIL_LIST WHERE STATUS <> '10'")).toInt(),
        total, 60000);
    // Both processes are stopped before the log is read, so neither can hand over another mail
    // after the counting.
    QVERIFY(m_first->stop());
    QVERIFY(m_second->stop());
    QCOMPARE(value(m_first->dataDir(), QStringLiteral("SELECT COUNT(*) FROM SRV_SEND_MAIL_LIST WHERE STATUS = '11'")).toInt(),
        total);
    // Every recipient's copy went out once, no more: the relay took one of each.
    QFile log(m_sinkLog.filePath(QStringLiteral("received.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> received = log.readAll().split('\n');
    // A multiset keeps repeats, which are the very thing looked for. The empty piece that split()
    // leaves after the last newline is skipped.
    std::multiset<std::string> copies;
    for (const QByteArray& line : received) {
        if (!line.isEmpty())
            copies.insert(line.toStdString());
    }
    QCOMPARE(int(copies.size()), total);
    QCOMPARE(int(std::set<std::string>(copies.begin(), copies.end()).size()), kRecipients);
    // The total of 480 and the 120 distinct addresses would still hold if one address got five
    // mails and another three, so each address is counted by itself.
    QVERIFY(std::all_of(copies.begin(), copies.end(),
        [&](const std::string& address) { return copies.count(address) == size_t(kCampaigns); }));
}

void TestServiceProcesses::killedProcessLosesNothingTheOtherAcknowledged()
{
    QVERIFY(startBoth());
    const std::string header = logIn(m_first->address());
    QVERIFY(!header.empty());
    // Uploads through both at once; the first process is killed while they run.
    std::atomic<bool> stop {false};
    std::mutex lock;
    // Written by the client threads under the lock. The main thread reads it without the lock, but
    // only after joining them all.
    std::set<std::string> acknowledged;
    std::vector<std::thread> clients;
    for (int w = 0; w < 4; ++w) {
        // w is captured by value because each thread needs its own number after the loop has moved
        // on. Everything else is used by reference, so the threads must be joined before this
        // function returns. For that reason no QVERIFY stands between here and the join: a failing
        // one would return early and destroy running threads, which ends the program.
        clients.emplace_back([&, w] {
            for (int n = 0; !stop; ++n) {
                const std::string remark = "w" + std::to_string(w) + "." + std::to_string(n);
                // Each worker has its own range of ids, so worker 1's sixth upload is T100005 and
                // cannot be taken for a repeat of worker 0's T5.
                const std::string group = "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>T" + std::to_string(w * 100000 + n)
                    + "</ID><NAME>g</NAME><TYPE>1</TYPE><REMARK>" + remark + "</REMARK></CLIENT_BUSINESS_GROUP_UPLOAD>";
                // Adding w makes neighbouring workers start at different processes, so both are
                // busy at any moment, including that of the kill.
                const QString address = (w + n) % 2 ? m_second->address() : m_first->address();
                const std::string reply = rawhttp::exchange(address, rawhttp::relayRequest(14, document(header, group)), 5000).body;
                // An upload whose reply was cut off by the kill is not recorded: it may or may not
                // have been stored, and the client was promised nothing.
                if (rawhttp::resultFlag(reply) == "SUCCESS") {
                    std::lock_guard guard(lock);
                    acknowledged.insert(remark);
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    m_first->killHard();
    // The workers go on after the kill, so the remaining process is also seen taking uploads once
    // the other is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (std::thread& client : clients)
        client.join();
    // Shows that enough uploads really went through; with an empty set the check below would pass
    // without proving anything.
    QVERIFY(acknowledged.size() > 20);
    // Every upload either process acknowledged is there, through the one left.
    bool complete = false;
    const std::set<std::string> downloaded = downloadedGroups(m_second->address(), header, &complete);
    QVERIFY(complete);
    // Checked in one direction only. The download may hold more than was acknowledged, since a row
    // can be committed just before its reply is lost.
    for (const std::string& remark : acknowledged)
        QVERIFY2(downloaded.count(remark), remark.c_str());
    QVERIFY(m_second->stop());
}

void TestServiceProcesses::passwordGuessesCountAcrossProcesses()
{
    QVERIFY(startBoth());
    const auto attempt = [](const QString& address, const std::string& digest) {
        return rawhttp::resultFlag(rawhttp::exchange(address,
            rawhttp::relayRequest(2, document("<USER_ID>demo</USER_ID>",
                                         "<CONDITION><USER_PASSWORD>" + digest + "</USER_PASSWORD></CONDITION>")))
                                       .body);
    };
    const std::string wrong = md5Hex(QStringLiteral("wrong")).toStdString();
    // Ten guesses at one account, spread over both: the account is closed to guesses in both.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(attempt(i % 2 ? m_second->address() : m_first->address(), wrong), std::string("ERROR_PASSWORD"));
    const std::string right = md5Hex(ServiceProcess::demoPassword()).toStdString();
    // The right password is refused too, which shows that the account is closed whatever is sent,
    // and not that the guess was wrong.
    QCOMPARE(attempt(m_first->address(), right), std::string("ERROR_TOO_MANY_REQUESTS"));
    QCOMPARE(attempt(m_second->address(), right), std::string("ERROR_TOO_MANY_REQUESTS"));
    QVERIFY(m_first->stop());
    QVERIFY(m_second->stop());
}

void TestServiceProcesses::sqliteServiceCopiedToPostgres()
{
    // A service on SQLite with a client book and a campaign.
    ServiceProcess original;
    // Has to come before start(). This test only runs when the test engine is PostgreSQL, so the
    // SQLite original must be asked for explicitly.
    original.useSqlite();
    QVERIFY2(original.start(), qPrintable(original.output()));
    std::string header = logIn(original.address());
    QVERIFY(!header.empty());
    std::set<std::string> sent;
    for (int i = 0; i < 30; ++i) {
        const std::string remark = "c" + std::to_string(i);
        QCOMPARE(rawhttp::resultFlag(rawhttp::exchange(original.address(),
                     rawhttp::relayRequest(14, document(header, "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>T" + std::to_string(i)
                             + "</ID><NAME>g</NAME><TYPE>1</TYPE><REMARK>" + remark + "</REMARK></CLIENT_BUSINESS_GROUP_UPLOAD>")))
                                              .body),
            std::string("SUCCESS"));
        sent.insert(remark);
    }
    QCOMPARE(rawhttp::resultFlag(rawhttp::exchange(original.address(),
                 rawhttp::relayRequest(3, document(header,
                     "<SEND_MSG><ID>T1</ID><SUBJECT>s</SUBJECT><CONTENT>hello</CONTENT></SEND_MSG>")))
                                          .body),
        std::string("SUCCESS"));
    QVERIFY(original.stop());

    // Copied into an empty database, and verified.
    QTemporaryDir target;
    // The address belongs to the target folder. Starting a service on that same folder further
    // down is what makes it open the copied database.
    const QString uri = ServiceProcess::databaseOf(target.path());
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList arguments {QStringLiteral("--data"), original.dataDir(), QStringLiteral("--copy-to"), uri};
    copy.start(ServiceProcess::programPath(), arguments);
    QVERIFY(copy.waitForFinished(120000));
    const QString report = QString::fromUtf8(copy.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    QVERIFY2(copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0, qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("every count and checksum is the same")), qPrintable(report));
    QVERIFY2(!report.contains(QStringLiteral("DIFFERENT")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("SRV_CLIENT_BUSINESS_GROUP")), qPrintable(report));
    // A database that holds data already is left alone.
    copy.start(ServiceProcess::programPath(), arguments);
    // The same command again, but the target now holds the rows of the first run, so the copy must
    // end with exit code 1 and give the reason.
    QVERIFY(copy.waitForFinished(120000));
    QCOMPARE(copy.exitCode(), 1);
    QVERIFY(QString::fromUtf8(copy.readAll()).contains(QStringLiteral("not empty")));

    // The service on the copy: the same password, the same book, new rows after the copied keys.
    ServiceProcess copied;
    QVERIFY2(copied.start({}, target.path()), qPrintable(copied.output()));
    QVERIFY(copied.output().contains(QStringLiteral("already present")));
    // The header is replaced by one from a login at the copy, so the requests below use a session
    // that this service gave out itself.
    header = logIn(copied.address());
    QVERIFY(!header.empty());
    // T99 lies outside the copied T0 to T29, so this is a new record. Its insert would fail on a
    // key already in use if the copy had left key numbering at its beginning.
    QCOMPARE(rawhttp::resultFlag(rawhttp::exchange(copied.address(),
                 rawhttp::relayRequest(14, document(header, "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>T99</ID><NAME>g</NAME>"
                                                            "<TYPE>1</TYPE><REMARK>after</REMARK></CLIENT_BUSINESS_GROUP_UPLOAD>")))
                                          .body),
        std::string("SUCCESS"));
    sent.insert("after");
    bool complete = false;
    // All 31 names are expected: the 30 copied ones and the one added after the copy.
    QCOMPARE(downloadedGroups(copied.address(), header, &complete), sent);
    QVERIFY(complete);
    QVERIFY(copied.stop());
}

// These tests need an event loop but no windows, so they run on a QCoreApplication and need no
// display.
QTEST_GUILESS_MAIN(TestServiceProcesses)
#include "TestServiceProcesses.moc"
