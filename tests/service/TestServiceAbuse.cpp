// One account cannot starve the service: background searches under quotas (running per
// account, rows kept per search and per account), forbidden keywords compared as the search
// compares them, and logins for unknown IDs that cost what logins for known ones cost.
#include "RawHttp.h"
#include "ServiceProcess.h"
#include "protocol/Exchange.h"
#include "protocol/GbkCodec.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <pugixml.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace {
const std::string kSuccess = "SUCCESS";

// A request document in GBK, as the gateway sends it.
std::string document(const QString& header, const QString& body)
{
    QByteArray bytes;
    toGbk(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER>") + header
            + QStringLiteral("</HEADER><BODY>") + body + QStringLiteral("</BODY></QUILLMARCH>"),
        bytes);
    return bytes.toStdString();
}

QString element(const QString& name, const QString& value)
{
    return u'<' + name + u'>' + value.toHtmlEscaped() + QStringLiteral("</") + name + u'>';
}

std::string valueOf(const std::string& body, const char* path)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_latin1))
        return "<none>";
    return doc.first_element_by_path(path, '.').text().get();
}

std::string loginDocument(const QString& user, const QString& password)
{
    return document(element(QStringLiteral("USER_ID"), user),
        QStringLiteral("<CONDITION>") + element(QStringLiteral("USER_PASSWORD"), md5Hex(password)) + QStringLiteral("</CONDITION>"));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

class TestServiceAbuse : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void searchesAreBoundedPerAccount();
    void resultsExpire();
    void forbiddenKeywordsAreReadAsTheSearchReadsThem();
    void unknownIdsCostWhatKnownOnesCost();

private:
    bool startService(const QStringList& extra = {}, int directorySize = 60000);
    std::string relay(int mode, const std::string& body);
    bool logIn();
    std::string submit(const QString& fields);
    // Polls the search until it is done; its first page's reply.
    std::string waitFor(const std::string& logId);

    std::unique_ptr<ServiceProcess> m_service;
    QString m_header;
};

bool TestServiceAbuse::startService(const QStringList& extra, int directorySize)
{
    m_service = std::make_unique<ServiceProcess>();
    m_service->setDirectorySize(directorySize);
    if (m_service->start(extra))
        return true;
    qWarning().noquote() << m_service->output();
    return false;
}

void TestServiceAbuse::cleanup()
{
    if (m_service && m_service->isRunning())
        QVERIFY2(m_service->stop(), qPrintable(m_service->output()));
    m_service.reset();
}

std::string TestServiceAbuse::relay(int mode, const std::string& body)
{
    return rawhttp::exchange(m_service->address(), rawhttp::relayRequest(mode, body), 60000).body;
}

bool TestServiceAbuse::logIn()
{
    const std::string reply = relay(2, loginDocument(QStringLiteral("demo"), ServiceProcess::demoPassword()));
    if (rawhttp::resultFlag(reply) != kSuccess)
        return false;
    m_header = element(QStringLiteral("USER_ID"), QStringLiteral("demo"))
        + element(QStringLiteral("SESSION_ID"), QString::fromStdString(valueOf(reply, "QUILLMARCH.HEADER.SESSION_ID")));
    return true;
}

std::string TestServiceAbuse::submit(const QString& fields)
{
    return relay(26, document(m_header, QStringLiteral("<SEARCH_CONDITION>") + fields + QStringLiteral("</SEARCH_CONDITION>")));
}

std::string TestServiceAbuse::waitFor(const std::string& logId)
{
    const std::string request = document(m_header,
        QStringLiteral("<RESULT_DETAIL><IS_SPLIT>1</IS_SPLIT>") + element(QStringLiteral("SEARCH_LOG_ID"), QString::fromStdString(logId))
            + QStringLiteral("<PAGE_COUNT>1</PAGE_COUNT></RESULT_DETAIL>"));
    QElapsedTimer timer;
    timer.start();
    std::string reply;
    do {
        reply = relay(26, request);
        if (valueOf(reply, "QUILLMARCH.BODY.RESULT_DETAIL.IS_SEARCHING") != "1")
            return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (timer.elapsed() < 60000);
    return reply;
}

// Broad searches in a burst: a few run, the rest are refused with a code of their own; each
// keeps its first rows only, and the account's oldest result goes once it holds too many.
void TestServiceAbuse::searchesAreBoundedPerAccount()
{
    QVERIFY(startService({QStringLiteral("--search-results"), QStringLiteral("20000"),
        QStringLiteral("--search-results-per-account"), QStringLiteral("50000")}));
    QVERIFY(logIn());
    // Companies with a phone: most of the directory, many times a search's share.
    const QString broad = element(QStringLiteral("PHONE_EMPTY"), QStringLiteral("1"));
    std::vector<std::string> accepted;
    int refused = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string reply = submit(broad);
        const std::string flag = rawhttp::resultFlag(reply);
        if (flag == kSuccess)
            accepted.push_back(valueOf(reply, "QUILLMARCH.BODY.RESULT_DETAIL.SEARCH_LOG_ID"));
        else
            QCOMPARE(flag, std::string("ERROR_SEARCH_LIMIT"));
        refused += flag == kSuccess ? 0 : 1;
    }
    QVERIFY2(refused > 0 && accepted.size() >= 3, qPrintable(QString::number(accepted.size())));
    // The client says why in words.
    QCOMPARE(resultCodeMessage(QStringLiteral("ERROR_SEARCH_LIMIT")),
        QStringLiteral("您同时进行的搜索已达上限，请等正在进行的搜索完成后再试"));

    for (const std::string& logId : accepted)
        QVERIFY(waitFor(logId).find("<IS_SEARCHING>1<") == std::string::npos);
    // 50,000 rows hold two results of 20,000: the others, oldest done first, were dropped and say so.
    int kept = 0;
    int dropped = 0;
    for (const std::string& logId : accepted) {
        const std::string first = waitFor(logId);
        const std::string flag = rawhttp::resultFlag(first);
        if (flag == "ERROR_SEARCH_RESULT_EXPIRED") {
            ++dropped;
            continue;
        }
        QCOMPARE(flag, kSuccess);
        ++kept;
        // A kept result is whole: its first 20,000 rows, paged to the end.
        QCOMPARE(valueOf(first, "QUILLMARCH.BODY.RESULT_DETAIL.TOTAL_COUNT"), std::string("20000"));
        const std::string lastPage = relay(26, document(m_header, QStringLiteral("<RESULT_DETAIL>")
            + element(QStringLiteral("SEARCH_LOG_ID"), QString::fromStdString(logId))
            + QStringLiteral("<PAGE_COUNT>400</PAGE_COUNT></RESULT_DETAIL>")));
        QCOMPARE(valueOf(lastPage, "QUILLMARCH.BODY.RESULT_DETAIL.LEAVE_COUNT"), std::string("0"));
        QVERIFY(lastPage.find("<COMPANY_DATA>") != std::string::npos);
    }
    QVERIFY2(kept >= 1 && kept <= 2 && kept + dropped == int(accepted.size()),
        qPrintable(QStringLiteral("%1 kept, %2 dropped").arg(kept).arg(dropped)));
    // A new search is taken again once the others are done.
    QCOMPARE(rawhttp::resultFlag(submit(broad)), kSuccess);
    QVERIFY(m_service->stop());
    QVERIFY(serviceValue(m_service->dataDir(), QStringLiteral("SELECT COUNT(*) FROM SRV_SEARCH_RESULT")).toLongLong() <= 50000);
}

// A result is kept for --search-keep seconds; read later, it says it expired.
void TestServiceAbuse::resultsExpire()
{
    QVERIFY(startService({QStringLiteral("--search-keep"), QStringLiteral("1")}, 3000));
    QVERIFY(logIn());
    const std::string reply = submit(element(QStringLiteral("STATE"), QStringLiteral("广东省")));
    QCOMPARE(rawhttp::resultFlag(reply), kSuccess);
    const std::string logId = valueOf(reply, "QUILLMARCH.BODY.RESULT_DETAIL.SEARCH_LOG_ID");
    QCOMPARE(rawhttp::resultFlag(waitFor(logId)), kSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    QCOMPARE(rawhttp::resultFlag(waitFor(logId)), std::string("ERROR_SEARCH_RESULT_EXPIRED"));
    QCOMPARE(resultCodeMessage(QStringLiteral("ERROR_SEARCH_RESULT_EXPIRED")), QStringLiteral("搜索结果已过期，请重新搜索"));
}

// With "科技" and "pvc" forbidden, every spelling the search reads as one of them is refused.
void TestServiceAbuse::forbiddenKeywordsAreReadAsTheSearchReadsThem()
{
    QVERIFY(startService({}, 3000));
    QVERIFY(m_service->stop());
    {
        QSqlDatabase db = addServiceDatabase(m_service->dataDir(), QStringLiteral("edit"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("UPDATE ACCOUNT SET NO_SEARCH_CONFIG = '科技,pvc' WHERE USER_ID = 'demo'")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
    QVERIFY2(m_service->start(), qPrintable(m_service->output()));
    QVERIFY(logIn());

    const QString forbidden = QStringLiteral("ERROR_SEARCH_KEYWORD_FORBIDDEN");
    const QString name = QStringLiteral("COMPANY_NAME");
    const QString brand = QStringLiteral("DEAL_BRAND");
    const struct {
        const char* what;
        QString field, keywords, flag;
    } cases[] = {
        {"as written", name, QStringLiteral("科技"), forbidden},
        {"blank between", name, QStringLiteral("科 技"), forbidden},
        {"hyphen between", name, QStringLiteral("科-技"), forbidden},
        {"dot between", name, QStringLiteral("科.技"), forbidden},
        {"ideographic space and middle dot", name, QStringLiteral("科　·技"), forbidden},
        {"second of two", name, QStringLiteral("印刷,科/技"), forbidden},
        {"upper case", brand, QStringLiteral("PVC"), forbidden},
        {"full width", brand, QStringLiteral("ＰＶＣ"), forbidden},
        {"full width, mixed case, spaced", brand, QStringLiteral("ｐ Ｖ-c"), forbidden},
        {"a longer word is allowed", name, QStringLiteral("科技园"), QStringLiteral("SUCCESS")},
        {"another word", name, QStringLiteral("印刷"), QStringLiteral("SUCCESS")},
    };
    for (const auto& c : cases) {
        const std::string reply = submit(element(QStringLiteral("STATE"), QStringLiteral("广东省")) + element(c.field, c.keywords));
        QVERIFY2(QString::fromStdString(rawhttp::resultFlag(reply)) == c.flag, c.what);
        if (c.flag == QLatin1String("SUCCESS"))
            waitFor(valueOf(reply, "QUILLMARCH.BODY.RESULT_DETAIL.SEARCH_LOG_ID"));
    }
}

// A login for an ID that does not exist takes the same password hash as a wrong password for
// one that does: the time of the answer does not tell which IDs exist.
void TestServiceAbuse::unknownIdsCostWhatKnownOnesCost()
{
    QVERIFY(startService({}, 3000));
    std::vector<double> known, unknown;
    for (int i = 0; i < 6; ++i) {
        for (const bool exists : {true, false}) {
            const QString user = exists ? QStringLiteral("demo") : QStringLiteral("nobody%1").arg(i);
            QElapsedTimer timer;
            timer.start();
            const std::string reply = relay(2, loginDocument(user, QStringLiteral("wrong password")));
            (exists ? known : unknown).push_back(double(timer.nsecsElapsed()));
            QCOMPARE(rawhttp::resultFlag(reply), std::string("ERROR_PASSWORD"));
        }
    }
    const double ratio = median(unknown) / median(known);
    QVERIFY2(ratio > 0.5 && ratio < 2.0, qPrintable(QStringLiteral("unknown/known = %1").arg(ratio)));
}

QTEST_GUILESS_MAIN(TestServiceAbuse)
#include "TestServiceAbuse.moc"
