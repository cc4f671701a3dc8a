// The service answers many clients at once: requests that read and then write an account (logins,
// charges) must neither lose one another's changes nor fail because another wrote meanwhile.
#include "RawHttp.h"
#include "ServiceProcess.h"
#include "TestHome.h"
#include "protocol/Exchange.h"
#include "protocol/Money.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <pugixml.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace {
std::string document(const std::string& header, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER>" + header + "</HEADER><BODY>" + body
        + "</BODY></QUILLMARCH>";
}

std::string loginDocument()
{
    return document("<USER_ID>demo</USER_ID>", "<CONDITION><USER_PASSWORD>"
            + md5Hex(ServiceProcess::demoPassword()).toStdString() + "</USER_PASSWORD></CONDITION>");
}

std::string field(const std::string& body, const char* path)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size()))
        return "<none>";
    return doc.first_element_by_path(path, '.').text().get();
}

// Runs `count` calls at once, each on its own connection; the reply bodies in call order.
std::vector<std::string> atOnce(const QString& address, int count, const std::function<std::string(int)>& request)
{
    std::vector<std::string> bodies(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] { bodies[size_t(i)] = rawhttp::exchange(address, request(i), 60000).body; });
    for (std::thread& thread : threads)
        thread.join();
    return bodies;
}

QVariantList columnOf(const QString& dataDir, const QString& sql)
{
    QVariantList values;
    {
        QSqlDatabase db = addServiceDatabase(dataDir, QStringLiteral("service-db"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next())
                    values.append(query.value(0));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-db"));
    return values;
}
} // namespace

class TestServiceConcurrency : public QObject {
    Q_OBJECT
private slots:
    void loginsAtOnceAreAllCounted();
    void chargesAtOnceAreAllKeptAndNoneTwice();
    void remindersAmidWritersAllSucceed();
};

void TestServiceConcurrency::loginsAtOnceAreAllCounted()
{
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    constexpr int kLogins = 8;
    const std::string request = rawhttp::relayRequest(2, loginDocument());
    const std::vector<std::string> replies = atOnce(service.address(), kLogins, [&](int) { return request; });
    std::set<std::string> counts;
    for (const std::string& reply : replies) {
        QCOMPARE(rawhttp::resultFlag(reply), std::string("SUCCESS"));
        counts.insert(field(reply, "QUILLMARCH.BODY.RESULT_DETAIL.LOGIN_NUM"));
    }
    // Each login saw the ones before it: the counts are 1..8, none repeated.
    QCOMPARE(int(counts.size()), kLogins);
    QVERIFY(service.stop());
    QCOMPARE(columnOf(service.dataDir(), QStringLiteral("SELECT LOGIN_NUM FROM ACCOUNT WHERE USER_ID = 'demo'")),
        QVariantList {kLogins});
    // One live session per account, whatever the order the logins ran in.
    QCOMPARE(columnOf(service.dataDir(), QStringLiteral("SELECT COUNT(*) FROM SESSION WHERE STATE = 'LIVE'")),
        QVariantList {1});
}

void TestServiceConcurrency::chargesAtOnceAreAllKeptAndNoneTwice()
{
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    const std::string login = rawhttp::exchange(service.address(), rawhttp::relayRequest(2, loginDocument())).body;
    QCOMPARE(rawhttp::resultFlag(login), std::string("SUCCESS"));
    const std::string header = "<USER_ID>demo</USER_ID><SESSION_ID>" + field(login, "QUILLMARCH.HEADER.SESSION_ID")
        + "</SESSION_ID>";
    const QString balanceBefore = QString::fromStdString(field(login, "QUILLMARCH.BODY.RESULT_DETAIL.AMOUNT"));
    const QString price = QString::fromStdString(field(login, "QUILLMARCH.BODY.RESULT_DETAIL.CONFIG_MSG_PRICE"));

    constexpr int kCampaigns = 6;
    constexpr int kRecipients = 200; // enough work between the read of the balance and its write
    std::string campaigns;
    for (int i = 1; i <= kCampaigns; ++i)
        campaigns += "<SEND_MSG><ID>T" + std::to_string(i) + "</ID><SUBJECT>s</SUBJECT><CONTENT>hello</CONTENT></SEND_MSG>";
    const std::string stored = rawhttp::exchange(service.address(), rawhttp::relayRequest(3, document(header, campaigns))).body;
    QCOMPARE(rawhttp::resultFlag(stored), std::string("SUCCESS"));
    std::vector<std::string> keys;
    pugi::xml_document doc;
    QVERIFY(doc.load_buffer(stored.data(), stored.size()));
    for (pugi::xml_node answer : doc.first_element_by_path("QUILLMARCH.BODY", '.').children("SEND_MSG"))
        keys.push_back(answer.child("SERVER_ID").text().get());
    QCOMPARE(int(keys.size()), kCampaigns);

    // Every list sent twice at once (a client that retries while its first try still runs).
    const std::vector<std::string> replies = atOnce(service.address(), 2 * kCampaigns, [&](int i) {
        const std::string& key = keys[size_t(i % kCampaigns)];
        std::string rows;
        for (int r = 0; r < kRecipients; ++r) {
            // A mobile number as the service accepts it: eleven digits from "1".
            char mobile[16];
            std::snprintf(mobile, sizeof mobile, "139%08lld", std::atoll(key.c_str()) * 1000 + r);
            rows += "<SEND_MSG_LIST><SEND_MSG_ID>" + key + "</SEND_MSG_ID><MOBILE>" + mobile + "</MOBILE></SEND_MSG_LIST>";
        }
        return rawhttp::relayRequest(3, document(header, rows));
    });
    for (const std::string& reply : replies)
        QCOMPARE(rawhttp::resultFlag(reply), std::string("SUCCESS"));
    QVERIFY(service.stop());

    const Money expected = *Money::parse(balanceBefore) - *Money::parse(price) * (kCampaigns * kRecipients);
    const QVariantList balance = columnOf(service.dataDir(), QStringLiteral("SELECT AMOUNT FROM ACCOUNT WHERE USER_ID = 'demo'"));
    QCOMPARE(balance.size(), 1);
    QCOMPARE(Money::parse(balance.first().toString())->toText(), expected.toText());
    QCOMPARE(columnOf(service.dataDir(), QStringLiteral("SELECT COUNT(*) FROM SRV_EXPENSE WHERE USER_ID = 'demo'")),
        QVariantList {kCampaigns});
}

// Password reminders read the account's address and write the mail while other connections
// commit all the time: each must succeed and leave exactly one mail.
void TestServiceConcurrency::remindersAmidWritersAllSucceed()
{
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    // Accounts with a mail address, each registered from an address of its own (registrations
    // are limited per sender).
    constexpr int kAccounts = 6;
    for (int i = 0; i < kAccounts; ++i) {
        const std::string user = "mail" + std::to_string(i);
        const std::string source = "127.0.0." + std::to_string(20 + i);
        const std::string reply = rawhttp::exchange(service.address(),
            rawhttp::relayRequest(15, document("<USER_ID>" + user + "</USER_ID>",
                "<CLIENT_INFO><COMPANY_NAME>c</COMPANY_NAME><USER_INFO><USER_ID>" + user + "</USER_ID><USER_PASSWORD>p-"
                    + user + "</USER_PASSWORD><EMAIL>" + user + "@example.cn</EMAIL></USER_INFO></CLIENT_INFO>")),
            20000, source.c_str()).body;
        QCOMPARE(rawhttp::resultFlag(reply), std::string("SUCCESS"));
    }
    const std::string login = rawhttp::exchange(service.address(), rawhttp::relayRequest(2, loginDocument())).body;
    const std::string header = "<USER_ID>demo</USER_ID><SESSION_ID>" + field(login, "QUILLMARCH.HEADER.SESSION_ID")
        + "</SESSION_ID>";

    // Writers: uploads of groups, each its own commit, for as long as the reminders run.
    std::atomic<bool> stop {false};
    std::atomic<int> writes {0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; !stop; ++n) {
                const std::string group = "<CLIENT_BUSINESS_GROUP_UPLOAD><ID>T" + std::to_string(w * 100000 + n)
                    + "</ID><NAME>g</NAME><TYPE>1</TYPE></CLIENT_BUSINESS_GROUP_UPLOAD>";
                if (rawhttp::resultFlag(rawhttp::exchange(service.address(), rawhttp::relayRequest(14, document(header, group))).body)
                    == "SUCCESS")
                    ++writes;
            }
        });
    }
    // Three reminders per account (its limit), each from its own sender, all at once.
    std::vector<std::string> answers(3 * kAccounts);
    std::vector<std::thread> reminders;
    for (int i = 0; i < 3 * kAccounts; ++i) {
        reminders.emplace_back([&, i] {
            const std::string source = "127.0.1." + std::to_string(10 + i);
            answers[size_t(i)] = rawhttp::exchange(service.address(),
                rawhttp::relayRequest(9, document("<USER_ID>mail" + std::to_string(i % kAccounts) + "</USER_ID>", "")), 60000,
                source.c_str()).body;
        });
    }
    for (std::thread& thread : reminders)
        thread.join();
    stop = true;
    for (std::thread& thread : writers)
        thread.join();
    for (const std::string& answer : answers)
        QCOMPARE(rawhttp::resultFlag(answer), std::string("SUCCESS"));
    QVERIFY(writes > 0);
    QVERIFY(service.stop());
    QCOMPARE(columnOf(service.dataDir(), QStringLiteral("SELECT COUNT(*) FROM PASSWORD_MAIL WHERE USER_ID LIKE 'mail%'")),
        QVariantList {3 * kAccounts});
}

QTEST_GUILESS_MAIN(TestServiceConcurrency)
#include "TestServiceConcurrency.moc"
