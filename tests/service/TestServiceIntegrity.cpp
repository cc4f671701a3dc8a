// What the reference service must never get wrong about its own data: amounts kept and answered
// digit for digit (also after an upgrade of an older database), and a port it cannot have to
// itself refused instead of shared.
#include "../../service/Database.h"
#include <sqlite3.h>
#include "../../service/Money.h"
#include "../../service/Wire.h"
#include "ServiceProcess.h"
#include "TestHome.h"
#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"

#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <iconv.h>

namespace {
// Runs statements on the (stopped) service's database.
bool onServiceDb(const QString& dataDir, const QStringList& statements)
{
    bool ok = true;
    {
        QSqlDatabase db = addServiceDatabase(dataDir, QStringLiteral("service-db"));
        ok = db.open();
        QSqlQuery query(db);
        for (const QString& sql : statements) {
            if (ok && !query.exec(sql)) {
                qWarning() << sql << query.lastError().text();
                ok = false;
            }
        }
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-db"));
    return ok;
}

LoginInfo login(const ServiceProcess& service)
{
    LoginInfo record;
    const LoginResult result
        = loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false);
    if (!result.ok)
        qWarning() << "login failed:" << result.message;
    return record;
}
} // namespace

class TestServiceIntegrity : public QObject {
    Q_OBJECT
private slots:
    void moneyTextIsExact_data();
    void moneyTextIsExact();
    void repliesConvertToGbkInPlace_data();
    void repliesConvertToGbkInPlace();
    void keptStatementsLeaveNothingRunning();
    void balancesAndPricesGoOutExactly_data();
    void balancesAndPricesGoOutExactly();
    void olderDatabaseKeepsItsAmounts();
    void olderServiceTablesAreBroughtAlong();
    void takenPortIsRefused();
    void changeTimesNeverRepeat();
    void uploadsInTheSameSecondLeaveNothingBehindANewerDownload();
    void repeatedAddGetsTheFirstKey();
};

void TestServiceIntegrity::moneyTextIsExact_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("sum");
    QTest::newRow("0.1 + 0.2") << "0.1" << "0.2" << "0.30";
    QTest::newRow("awkward balance") << "12345.67" << "0" << "12345.67";
    QTest::newRow("largest balance") << "99999999.98" << "0.01" << "99999999.99";
    QTest::newRow("charge below a cent") << "500" << "-0.045" << "499.955";
    QTest::newRow("blanks and sign") << " +7.1 " << "-10" << "-2.90";
    QTest::newRow("large") << "92233720368.5477" << "0" << "92233720368.5477";
}

void TestServiceIntegrity::moneyTextIsExact()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, sum);
    const auto a = wire::Money::parse(first.toStdString());
    const auto b = wire::Money::parse(second.toStdString());
    QVERIFY(a && b);
    QCOMPARE(QString::fromStdString((*a + *b).toText()), sum);
    // Text that is not an amount is refused, not read as a near value.
    for (const char* bad : {"", "1e3", "1,000.00", "0.12345", "12.3.4", "abc", "-", ".", "9223372036854775807", "９"})
        QVERIFY2(!wire::Money::parse(bad), bad);
}

namespace {
// The whole text through one iconv call: what a reply's bytes must be.
std::optional<QByteArray> gbkOfWhole(const QByteArray& utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    QByteArray out(utf8.size() + 16, '\0');
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char* to = out.data();
    size_t toLeft = size_t(out.size());
    const bool ok = iconv(cd, &in, &inLeft, &to, &toLeft) != size_t(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(to - out.constData());
    return out;
}
} // namespace

void TestServiceIntegrity::repliesConvertToGbkInPlace_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<bool>("converts");
    const QByteArray ideographs = QStringLiteral("青岛海韵食品").repeated(600).toUtf8(); // one run past any buffer
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ascii") << QByteArray("<A>x &amp; y</A>\n") << true;
    QTest::newRow("markup and CJK") << QStringLiteral("<NAME>青岛'海韵'</NAME><CITY>青岛市</CITY>").toUtf8() << true;
    QTest::newRow("two-byte UTF-8") << QStringLiteral("é·×§ 3°C").toUtf8() << true;
    QTest::newRow("long run") << QByteArray("<A>" + ideographs + "</A>" + ideographs) << true;
    QTest::newRow("outside the BMP") << QStringLiteral("<A>青岛\U0001F600</A>").toUtf8() << false;
    QTest::newRow("broken UTF-8") << QByteArray("<A>\xe9\x9d</A>") << false;
}

void TestServiceIntegrity::repliesConvertToGbkInPlace()
{
    QFETCH(QByteArray, utf8);
    QFETCH(bool, converts);
    const std::optional<QByteArray> expected = gbkOfWhole(utf8);
    QCOMPARE(expected.has_value(), converts);
    std::string text = utf8.toStdString();
    QCOMPARE(wire::utf8ToGbkInPlace(text), converts);
    if (converts)
        QCOMPARE(QByteArray::fromStdString(text), *expected);
}

void TestServiceIntegrity::keptStatementsLeaveNothingRunning()
{
    QTemporaryDir dir;
    Database db(dir.filePath(QStringLiteral("kept.db")).toStdString());
    auto nothingRunning = [&db] {
        for (sqlite3_stmt* stmt = sqlite3_next_stmt(db.handle(), nullptr); stmt; stmt = sqlite3_next_stmt(db.handle(), stmt)) {
            if (sqlite3_stmt_busy(stmt))
                return false;
        }
        return true;
    };
    db.exec("CREATE TABLE KEPT (K INTEGER PRIMARY KEY, V TEXT NOT NULL)");
    const char* insert = "INSERT INTO KEPT (K, V) VALUES (?, ?)";
    QCOMPARE(db.exec(insert, {int64_t(1), std::string("a'b")}), 1);
    // A failed step, a failed bind count and a read stopped after its rows leave the kept
    // statement reset, its values unbound.
    QVERIFY_THROWS_EXCEPTION(DbFailure, db.exec(insert, {int64_t(1), std::string("again")}));
    QVERIFY(nothingRunning());
    QVERIFY_THROWS_EXCEPTION(DbFailure, db.exec(insert, {int64_t(2), std::string("x"), std::string("one too many")}));
    QVERIFY_THROWS_EXCEPTION(DbFailure, db.exec(insert, {int64_t(3)})); // V left unbound, not kept from before
    db.exec("SELECT * FROM KEPT");
    QVERIFY(nothingRunning());
    // More statements than are kept: the first is prepared again and still right.
    for (int i = 0; i < 300; ++i)
        db.exec(("SELECT " + std::to_string(i) + " FROM KEPT").c_str());
    QCOMPARE(db.exec(insert, {int64_t(4), std::string("d")}), 1);
    Statement read(db, "SELECT group_concat(K || '=' || V, ',') FROM KEPT");
    QVERIFY(read.step());
    QCOMPARE(read.text(0), std::string("1=a'b,4=d"));
}

void TestServiceIntegrity::balancesAndPricesGoOutExactly_data()
{
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("price");
    QTest::newRow("awkward") << "12345.67" << "0.045";
    QTest::newRow("largest balance") << "99999999.99" << "0.3";
    QTest::newRow("sum of tenths") << "0.30" << "0.10";
    QTest::newRow("overdrawn") << "-0.01" << "1234.5678";
}

void TestServiceIntegrity::balancesAndPricesGoOutExactly()
{
    QFETCH(QString, amount);
    QFETCH(QString, price);
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    QVERIFY(service.stop());
    QVERIFY(onServiceDb(service.dataDir(),
        {QStringLiteral("UPDATE ACCOUNT SET AMOUNT = '%1', CONFIG_MAIL_PRICE = '%2', CONFIG_FAX_LONG_PRICE = '%2'")
                .arg(amount, price)}));
    QVERIFY2(service.start({}, service.dataDir()), qPrintable(service.output()));
    const LoginInfo record = login(service);
    QCOMPARE(record.amount, *Money::parse(amount));
    QCOMPARE(record.mailPrice, *Money::parse(price));
    QCOMPARE(record.faxLongPrice, *Money::parse(price));
    QCOMPARE(record.smsPrice.toText(), QStringLiteral("0.10"));
}

void TestServiceIntegrity::olderDatabaseKeepsItsAmounts()
{
    QM_SQLITE_ONLY();
    // A database of the first schema held amounts as binary values.
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    QVERIFY(login(service).loginCount == 1); // leaves a session that refers to the account
    QVERIFY(service.stop());
    QVERIFY(onServiceDb(service.dataDir(),
        {QStringLiteral("CREATE TABLE OLD_ACCOUNT (USER_ID TEXT PRIMARY KEY, PASSWORD_HASH TEXT NOT NULL,"
                        " COMPANY_NAME TEXT NOT NULL DEFAULT '', AMOUNT REAL NOT NULL DEFAULT 0,"
                        " CONFIG_MAIL_PRICE REAL NOT NULL DEFAULT 0, CONFIG_MSG_PRICE REAL NOT NULL DEFAULT 0,"
                        " CONFIG_FAX_LOCAL_PRICE REAL NOT NULL DEFAULT 0, CONFIG_FAX_LONG_PRICE REAL NOT NULL DEFAULT 0,"
                        " PAGE_MAX_COUNT INTEGER NOT NULL DEFAULT 10, NO_SEARCH_CONFIG TEXT NOT NULL DEFAULT '',"
                        " LOGIN_NUM INTEGER NOT NULL DEFAULT 0, LAST_LOGIN_TIME TEXT, IS_VALID INTEGER NOT NULL DEFAULT 1,"
                        " CREATE_TIME TEXT NOT NULL)"),
            QStringLiteral("INSERT INTO OLD_ACCOUNT SELECT USER_ID, PASSWORD_HASH, COMPANY_NAME, 12345.67, 0.1 + 0.2, 0.045,"
                           " 99999999.99, 0.6, PAGE_MAX_COUNT, NO_SEARCH_CONFIG, LOGIN_NUM, LAST_LOGIN_TIME, IS_VALID,"
                           " CREATE_TIME FROM ACCOUNT"),
            QStringLiteral("PRAGMA legacy_alter_table = ON"),
            QStringLiteral("DROP TABLE ACCOUNT"), QStringLiteral("ALTER TABLE OLD_ACCOUNT RENAME TO ACCOUNT"),
            QStringLiteral("UPDATE SCHEMA_VERSION SET VERSION = 1")}));
    QVERIFY2(service.start({}, service.dataDir()), qPrintable(service.output()));
    const LoginInfo record = login(service);
    QCOMPARE(record.loginCount, 2);
    QCOMPARE(record.amount.toText(), QStringLiteral("12345.67"));
    QCOMPARE(record.mailPrice.toText(), QStringLiteral("0.30"));
    QCOMPARE(record.smsPrice.toText(), QStringLiteral("0.045"));
    QCOMPARE(record.faxLocalPrice.toText(), QStringLiteral("99999999.99"));
    QVERIFY(service.stop());
    QCOMPARE(serviceValue(service.dataDir(), QStringLiteral("SELECT AMOUNT || '|' || typeof(AMOUNT) FROM ACCOUNT")).toString(),
        QStringLiteral("12345.6700|text"));
}

void TestServiceIntegrity::olderServiceTablesAreBroughtAlong()
{
    QM_SQLITE_ONLY();
    // An older service made its tables as its modes first used them, and added columns later:
    // its database is at step 3, some tables missing, others without their newer columns, and
    // campaigns charged before the delivery queue existed.
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    QVERIFY(service.stop());
    QVERIFY(onServiceDb(service.dataDir(),
        {QStringLiteral("INSERT INTO SRV_CAMPAIGN (ID, USER_ID, KIND, COPY_ID, CLIENT_ID, LIST_DONE, CREATE_TIME, LAST_UPDATE_TIME)"
                        " VALUES (7, 'demo', 'MSG', 'c1', 'T1', 1, '2026-01-01 00:00:00', '2026-01-01 00:00:00')"),
            QStringLiteral("INSERT INTO SRV_SEND_MSG_LIST (USER_ID, SEND_MSG_ID, MOBILE, STATUS, LAST_UPDATE_TIME)"
                           " VALUES ('demo', '7', '13900000000', '10', '2026-01-01 00:00:00')"),
            QStringLiteral("INSERT INTO SRV_SEARCH_LOG (ID, USER_ID, CONDITION_ID, MODE, CREATE_TIME)"
                           " VALUES (3, 'demo', 1, 26, '2026-01-01 00:00:00')"),
            QStringLiteral("DROP INDEX SRV_CAMPAIGN_DELIVERY"),
            QStringLiteral("ALTER TABLE SRV_CAMPAIGN DROP COLUMN DELIVERY"),
            QStringLiteral("ALTER TABLE SRV_CAMPAIGN DROP COLUMN CONTENT_HASH"),
            QStringLiteral("ALTER TABLE SRV_SEND_MSG_LIST DROP COLUMN LINKMAN"),
            QStringLiteral("ALTER TABLE SRV_SEARCH_LOG DROP COLUMN FIELDS"),
            QStringLiteral("ALTER TABLE SRV_SEARCH_LOG DROP COLUMN REPEATED"),
            QStringLiteral("ALTER TABLE SRV_SEARCH_LOG DROP COLUMN FINISH_MS"),
            QStringLiteral("ALTER TABLE COMPANY_PROFILE DROP COLUMN INTRO"),
            QStringLiteral("DROP TABLE SRV_SUPPRESSION"),
            QStringLiteral("DROP TABLE SRV_CHANGE_CLOCK"),
            QStringLiteral("UPDATE SCHEMA_VERSION SET VERSION = 3")}));
    QVERIFY2(service.start({}, service.dataDir()), qPrintable(service.output()));
    QCOMPARE(login(service).loginCount, 1);
    QVERIFY(service.stop());
    const QString dir = service.dataDir();
    QCOMPARE(serviceValue(dir, QStringLiteral("SELECT VERSION FROM SCHEMA_VERSION")).toInt(), 5);
    // The old lists were delivered within their request: sent, stamped anew so clients fetch it.
    QCOMPARE(serviceValue(dir, QStringLiteral("SELECT DELIVERY FROM SRV_CAMPAIGN WHERE ID = 7")).toString(), QStringLiteral("done"));
    QCOMPARE(serviceValue(dir, QStringLiteral("SELECT STATUS || '|' || (LAST_UPDATE_TIME > '2026-01-01 00:00:00') || '|'"
                                              " || COALESCE(LINKMAN, 'none') FROM SRV_SEND_MSG_LIST")).toString(),
        QStringLiteral("11|1|none"));
    // Old searches are kept from now on, not pruned as finished long ago.
    QVERIFY(serviceValue(dir, QStringLiteral("SELECT FINISH_MS FROM SRV_SEARCH_LOG WHERE ID = 3")).toLongLong() > 0);
    QCOMPARE(serviceValue(dir, QStringLiteral("SELECT COUNT(INTRO) + COUNT(*) FROM COMPANY_PROFILE")).isValid(), true);
    QCOMPARE(serviceValue(dir, QStringLiteral("SELECT COUNT(*) FROM SRV_SUPPRESSION")).toInt(), 0);
    QCOMPARE(serviceValue(dir, QStringLiteral("SELECT COUNT(*) FROM SRV_CHANGE_CLOCK WHERE USER_ID = 'demo'")).toInt(), 1);
}

void TestServiceIntegrity::takenPortIsRefused()
{
    TestHome home;
    ServiceProcess first;
    QVERIFY2(first.start(), qPrintable(first.output()));
    QTemporaryDir otherData;
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(ServiceProcess::programPath(),
        {QStringLiteral("--listen"), first.address(), QStringLiteral("--data"), otherData.path()});
    QVERIFY(second.waitForStarted());
    if (!second.waitForFinished(20000)) {
        second.kill();
        second.waitForFinished();
        QFAIL("a second service on a used port kept running");
    }
    const QString output = QString::fromUtf8(second.readAll());
    QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() != 0, qPrintable(output));
    QVERIFY2(output.contains(first.address()) && output.contains(QStringLiteral("in use")), qPrintable(output));
    // The first one still answers.
    QCOMPARE(login(first).loginCount, 1);
}

void TestServiceIntegrity::changeTimesNeverRepeat()
{
    // Uploads of one account in quick succession (two computers, or one batch after another):
    // every commit gets a later time, so a download asking for rows newer than one it has seen
    // cannot miss the next.
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    loginInfo() = login(service);
    QVERIFY(!loginInfo().sessionId.isEmpty());
    QStringList stamps;
    for (int i = 0; i < 4; ++i) {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        xml.createBody({QStringLiteral("ID"), QStringLiteral("NAME")},
            {QStringLiteral("T%1").arg(i), QStringLiteral("组%1").arg(i)}, QStringLiteral("CLIENT_BUSINESS_GROUP_UPLOAD"));
        XmlMessage reply;
        reply.parse(callService(xml.text(), loginInfo().serviceAddress, ModeUploadNew));
        QCOMPARE(reply.value(QString::fromUtf16(kResultFlagPath)), QStringLiteral("SUCCESS"));
        stamps.append(reply.value(QStringLiteral("BODY.CLIENT_BUSINESS_GROUP_UPLOAD.LAST_UPDATE_TIME")));
    }
    for (qsizetype i = 1; i < stamps.size(); ++i)
        QVERIFY2(stamps[i] > stamps[i - 1], qPrintable(stamps.join(u',')));
    // The times stay whole seconds the client can read.
    for (const QString& stamp : stamps)
        QVERIFY2(QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid(), qPrintable(stamp));
    loginInfo() = LoginInfo();
}

void TestServiceIntegrity::uploadsInTheSameSecondLeaveNothingBehindANewerDownload()
{
    // Two computers of one account upload at the same moment. Every upload gets a time of its
    // own, later than any committed before it, so a copy that asks for the rows strictly newer
    // than the newest it holds receives every row committed after that one.
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    loginInfo() = login(service);
    QVERIFY(!loginInfo().sessionId.isEmpty());
    QMutex lock;
    QStringList stamps;
    const auto uploads = [&](int copy) {
        for (int i = 0; i < 10; ++i) {
            XmlMessage xml;
            beginRequest(xml, HeaderKind::Session);
            xml.createBody({QStringLiteral("ID"), QStringLiteral("NAME")},
                {QStringLiteral("T%1").arg(i), QStringLiteral("组%1-%2").arg(copy).arg(i)},
                QStringLiteral("CLIENT_BUSINESS_GROUP_UPLOAD"));
            XmlMessage reply;
            reply.parse(callService(xml.text(), loginInfo().serviceAddress, ModeUploadNew));
            QMutexLocker locker(&lock);
            stamps.append(reply.value(QStringLiteral("BODY.CLIENT_BUSINESS_GROUP_UPLOAD.LAST_UPDATE_TIME")));
        }
    };
    QThread* first = QThread::create(uploads, 1);
    QThread* second = QThread::create(uploads, 2);
    first->start();
    second->start();
    first->wait();
    second->wait();
    delete first;
    delete second;
    QCOMPARE(stamps.size(), 20);
    QVERIFY2(!stamps.contains(QString()), qPrintable(stamps.join(u',')));
    QStringList sorted = stamps;
    sorted.sort();
    sorted.removeDuplicates();
    QVERIFY2(sorted.size() == stamps.size(), qPrintable(stamps.join(u',')));
    // Asked for rows newer than each stamp, the service gives exactly those stamped later.
    for (qsizetype k = 0; k < sorted.size(); k += 3) {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        xml.createBody({QStringLiteral("LAST_UPDATE_TIME")}, {sorted[k]}, QStringLiteral("CLIENT_BUSINESS_GROUP_UPLOAD"));
        XmlMessage reply;
        reply.parse(callService(xml.text(), loginInfo().serviceAddress, ModeDownloadClients));
        QCOMPARE(reply.value(QString::fromUtf16(kResultFlagPath)), QStringLiteral("SUCCESS"));
        QStringList newer;
        for (pugi::xml_node row : reply.root().child("BODY").children("CLIENT_BUSINESS_GROUP_UPLOAD"))
            newer.append(QString::fromUtf8(row.child("LAST_UPDATE_TIME").text().get()));
        newer.sort();
        QCOMPARE(newer, sorted.mid(k + 1));
    }
    loginInfo() = LoginInfo();
}

void TestServiceIntegrity::repeatedAddGetsTheFirstKey()
{
    TestHome home;
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    loginInfo() = login(service);
    // One add of group T1 by a copy (empty: no copy named) with a name; returns the key given.
    auto add = [&](const QString& copy, const QString& name, const QString& stamp) {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        if (!copy.isEmpty())
            xml.root().child("HEADER").append_child("COPY_ID").text().set(copy.toUtf8().constData());
        xml.createBody({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("LAST_UPDATE_TIME")},
            {QStringLiteral("T1"), name, stamp}, QStringLiteral("CLIENT_BUSINESS_GROUP_UPLOAD"));
        XmlMessage reply;
        reply.parse(callService(xml.text(), loginInfo().serviceAddress, ModeUploadNew));
        return reply.value(QStringLiteral("BODY.CLIENT_BUSINESS_GROUP_UPLOAD.SERVER_ID"), QString());
    };
    const QString first = add(QStringLiteral("copy-a"), QStringLiteral("展会"), QStringLiteral("2026-12-16 08:00:00"));
    QVERIFY(!first.isEmpty());
    // Sent again after a lost reply (a stamp the client changed meanwhile is no change).
    QCOMPARE(add(QStringLiteral("copy-a"), QStringLiteral("展会"), QStringLiteral("2026-12-16 08:00:05")), first);
    // Sent again after a lost reply and edited meanwhile: the same record, now carrying the edit.
    QCOMPARE(add(QStringLiteral("copy-a"), QStringLiteral("另一个群"), QStringLiteral("2026-12-16 08:00:09")), first);
    // Another copy's T1, or a request that names no copy: new records.
    QStringList keys {first};
    for (const QString& copy : {QStringLiteral("copy-b"), QString(), QString()}) {
        const QString key = add(copy, QStringLiteral("展会"), QStringLiteral("2026-12-16 08:00:00"));
        QVERIFY2(!key.isEmpty() && !keys.contains(key), qPrintable(keys.join(u',') + u'+' + key));
        keys.append(key);
    }
    QVERIFY(service.stop());
    QCOMPARE(serviceValue(service.dataDir(), QStringLiteral("SELECT COUNT(*) FROM SRV_CLIENT_BUSINESS_GROUP")).toInt(), 4);
    QCOMPARE(serviceValue(service.dataDir(), QStringLiteral("SELECT NAME FROM SRV_CLIENT_BUSINESS_GROUP WHERE ID = %1").arg(first))
                 .toString(),
        QStringLiteral("另一个群"));
    loginInfo() = LoginInfo();
}

QTEST_MAIN(TestServiceIntegrity)
#include "TestServiceIntegrity.moc"
