// The incremental download against the real reference service, and the page store on its own.
#include "LoopbackServer.h"
#include "SyncFixture.h"
#include "protocol/GbkCodec.h"
#include "db/LoginInfo.h"
#include "protocol/XmlMessage.h"
#include "sync/Download.h"
#include "sync/UploadWorker.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"

#include <QDate>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <pugixml.hpp>

namespace {
// The time asked for when a table offers none to continue from. A report lists requests as time,
// "#" and page number, so a first request from here reads "1899-12-31 00:00:00#0".
const QString kEarliest = QStringLiteral("1899-12-31 00:00:00");

// Wraps record elements in a successful reply. There is no LEAVE_COUNT, as these replies go
// straight to the page store and not through the paging of downloadTable().
void replyOf(XmlMessage& xml, const QString& records)
{
    xml.parse(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER/><BODY>"
                                   "<RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG></RESULT_DETAIL>")
        + records + QStringLiteral("</BODY></QUILLMARCH>"));
}

// The client rows of a page through one plain Qt statement each: the fields present, as text.
void storePlainly(const LocalDb& local, const XmlMessage& reply)
{
    // This is the yardstick for storeDownloadPage(), kept simple on purpose. It matches the
    // element name exactly, does not stop at a foreign element, reformats no times and overwrites
    // unsent local changes, so a page compared through it must not depend on those rules.
    for (pugi::xml_node row : reply.root().child("BODY").children("COMPANY_DATA_UPLOAD")) {
        QStringList names;
        QVariantList values;
        QString key;
        for (pugi::xml_node field : row.children()) {
            names.append(QString::fromUtf8(field.name()));
            values.append(QString::fromUtf8(field.text().get()));
            // The key may stand anywhere among the fields, so it is picked up while collecting
            // them.
            if (names.last() == u"HEAD_SEQ_NO")
                key = values.last().toString();
        }
        if (local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO = ?"), {key}) > 0) {
            // The key is bound a second time, for the WHERE clause. With the fields HEAD_SEQ_NO
            // and FAX the text becomes "SET HEAD_SEQ_NO = ?, FAX = ? WHERE HEAD_SEQ_NO = ?", which
            // takes three values.
            values.append(key);
            local.exec(QStringLiteral("UPDATE COMPANY_DATA SET %1 = ? WHERE HEAD_SEQ_NO = ?").arg(names.join(u" = ?, ")),
                values);
        } else {
            // One placeholder per field present, three names giving "?, ?, ?". Absent columns are
            // not named, so they get the table's defaults.
            local.exec(QStringLiteral("INSERT INTO COMPANY_DATA (%1) VALUES (%2)")
                           .arg(names.join(u", "), QStringList(names.size(), QStringLiteral("?")).join(u", ")),
                values);
        }
    }
}

// Every stored byte and storage class of a table, row by row.
QStringList storedBytes(const LocalDb& local, const QString& table, const QString& order)
{
    QStringList columns;
    QSqlQuery names(local.db());
    names.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
    // The storage class in front keeps apart what looks the same as text: NULL gives "null:", an
    // empty string "text:", the number 12 "integer:3132" and the text 12 "text:3132".
    while (names.next())
        columns.append(QStringLiteral("typeof(%1) || ':' || ifnull(hex(%1), '')").arg(names.value(0).toString()));
    QSqlQuery rows(local.db());
    // Callers compare two such lists by position, so `order` has to put the rows of both tables in
    // the same sequence.
    rows.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(columns.join(u" || '|' || "), table, order));
    QStringList result;
    while (rows.next())
        result.append(rows.value(0).toString());
    return result;
}
} // namespace

// Some tests hand a made-up reply straight to storeDownloadPage(); others run downloadTable()
// against a service process or a scripted peer and read the requests back from its report. Each
// test works in a program folder of its own, but loginInfo() and the main connection outlast a
// test function, so a new test should set what it depends on.
class TestDownload : public QObject {
    Q_OBJECT

private slots:
    void newestRowTime_data();
    void newestRowTime();
    void emptyTableStartsFromEarliestTime();
    void recipientTablesAskNothingWhenEmpty();
    void pageRunStopsAtAnotherElementAndKeepsValues();
    void pageLandsWholeOrNotAtAll();
    void pageStoresWhatPlainStatementsStore();
    void pageOfKnownRows();
    void twoPagesWithPageCountAndProgress();
    void failedExchangesEndTheDownload();
    void mailFilesStayInTheirFolder();
    void sameSecondRecipientsAreFetched();
    void countGrowingBetweenPages_data();
    void countGrowingBetweenPages();
    void servicePagesByKeyWithExactCounts();
};

void TestDownload::newestRowTime_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QString>("expected");
    const QString clients = QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, LAST_UPDATE_TIME) VALUES ");
    // The key "T1" marks a row made on this computer. Its later time, 2031, must lose against the
    // 2020 row that has a service key.
    QTest::newRow("clients: temporary rows do not count")
        << QStringLiteral("COMPANY_DATA")
        << clients + QStringLiteral("('5', '2020-01-02 03:04:05'), ('T1', '2031-01-01 00:00:00')")
        << QStringLiteral("2020-01-02 03:04:05");
    // With nothing but temporary rows there is no usable time, and the result is empty, just as
    // for an empty table.
    QTest::newRow("clients: only temporary rows")
        << QStringLiteral("COMPANY_DATA") << clients + QStringLiteral("('T1', '2031-01-01 00:00:00')") << QString();
    // Contacts are judged by their ID column. The row without a time is passed over as well, which
    // leaves 2019-12-31 23:59:59.
    QTest::newRow("contacts") << QStringLiteral("LINKMAN_LIST")
                              << QStringLiteral("INSERT INTO LINKMAN_LIST (ID, LAST_UPDATE_TIME) VALUES"
                                                " ('9', '2019-12-31 23:59:59'), ('T3', '2030-01-01 00:00:00'), ('10', NULL)")
                              << QStringLiteral("2019-12-31 23:59:59");
    QTest::newRow("groups") << QStringLiteral("CLIENT_BUSINESS_GROUP")
                            << QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, LAST_UPDATE_TIME) VALUES"
                                              " ('T1', '2030-01-01 00:00:00'), ('4', '2018-07-08 09:10:11')")
                            << QStringLiteral("2018-07-08 09:10:11");
    // No filter on temporary keys applies here: the row of T1 and T2 is the newest and its time is
    // the expected one.
    QTest::newRow("memberships: every row counts")
        << QStringLiteral("COMPANY_DATA_QUOTE")
        << QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, LAST_UPDATE_TIME) VALUES"
                          " ('1', '2', '2018-01-01 00:00:00'), ('T1', 'T2', '2030-01-01 00:00:00')")
        << QStringLiteral("2030-01-01 00:00:00");
    QTest::newRow("empty table") << QStringLiteral("NEWS") << QString() << QString();
}

void TestDownload::newestRowTime()
{
    QFETCH(QString, table);
    QFETCH(QString, insert);
    QFETCH(QString, expected);
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    // The "empty table" row has no statement to run.
    if (!insert.isEmpty())
        local.exec(insert);
    // A null and an empty QString compare equal, so QString() in the table stands for "no time
    // found" in either form.
    QCOMPARE(downloadStartTime(table, local.db()), expected);
}

void TestDownload::emptyTableStartsFromEarliestTime()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    DownloadReport report;
    // The same report object is passed to all calls of this test; the comparisons with one-entry
    // lists hold only because a download starts its report afresh.
    QVERIFY(downloadTable(QStringLiteral("COMPANY_DATA"), fixture.local->db(), QString(), &report));
    QCOMPARE(report.requests, QStringList {kEarliest + QStringLiteral("#0")});

    // A table without download history starts from its newest row.
    LocalDb other(fixture.home, QStringLiteral("demo-b"));
    other.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, LAST_UPDATE_TIME) VALUES"
                              " ('7', '2021-05-06 07:08:09'), ('T1', '2031-01-01 00:00:00')"));
    QVERIFY(downloadTable(QStringLiteral("COMPANY_DATA"), other.db(), QString(), &report));
    // The temporary row from 2031 is ignored, and the very first request uses the newest time
    // unchanged.
    QCOMPARE(report.requests, QStringList {QStringLiteral("2021-05-06 07:08:09#0")});
    // Later rows of its own uploads do not move it past the newest row the service sent.
    other.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, LAST_UPDATE_TIME) VALUES ('8', '2022-01-01 00:00:00')"));
    QVERIFY(downloadTable(QStringLiteral("COMPANY_DATA"), other.db(), QString(), &report));
    // From the second download on, the request goes back one second, from 07:08:09 to 07:08:08, so
    // that rows stamped in the same second as the newest one are covered. The 2022 row plays no
    // part.
    QCOMPARE(report.requests, QStringList {QStringLiteral("2021-05-06 07:08:08#0")});
    // The first table's only download brought nothing: it keeps asking from the start.
    fixture.local->exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, LAST_UPDATE_TIME) VALUES ('9', '2022-01-01 00:00:00')"));
    QVERIFY(downloadTable(QStringLiteral("COMPANY_DATA"), fixture.local->db(), QString(), &report));
    QCOMPARE(report.requests, QStringList {kEarliest + QStringLiteral("#0")});
    QVERIFY(fixture.dialogs.shown().isEmpty());
}

void TestDownload::recipientTablesAskNothingWhenEmpty()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    for (const char* table : {"SEND_MAIL_LIST", "SEND_MSG_LIST", "SEND_FAX_LIST"}) {
        DownloadReport report;
        // An empty recipient table makes the call return false before a request goes out, unlike
        // COMPANY_DATA, which then asks from the earliest time.
        QVERIFY(!downloadTable(QString::fromLatin1(table), fixture.local->db(), QStringLiteral("x"), &report));
        QVERIFY2(report.requests.isEmpty(), table);
        QCOMPARE(report.pages, 0);
    }
    // One local row is enough to make the table ask. This one is temporary and has no time, so the
    // request starts from the earliest time.
    fixture.local->exec(QStringLiteral("INSERT INTO SEND_MAIL_LIST (SEND_MAIL_ID, EMAIL) VALUES ('T1', 'a@b.cn')"));
    DownloadReport report;
    QVERIFY(downloadTable(QStringLiteral("SEND_MAIL_LIST"), fixture.local->db(), QString(), &report));
    QCOMPARE(report.requests, QStringList {kEarliest + QStringLiteral("#0")});
    QVERIFY(fixture.dialogs.shown().isEmpty());
}

void TestDownload::pageRunStopsAtAnotherElementAndKeepsValues()
{
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    setMainConnection(local.db());
    // Row 100 will be updated by the page; T100 is a local client that the page does not mention
    // and must not disturb.
    local.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, BBIT, IS_UPLOAD) VALUES"
                              " ('100', '旧名称', 1, '1'), ('T100', '本地新客户', 0, '0')"));
    const QString name = QStringLiteral("青岛'海韵'食品 \"有限\" 公司 & 鍖椾含");
    XmlMessage reply;
    // Row 100 mixes quotes, entities, an unknown element and a time without leading zeros. Row 101
    // comes in a lower-case element and still belongs to the run. OTHER_ELEMENT ends the run, so
    // row 103 behind it must not be stored.
    replyOf(reply, QStringLiteral(
        "<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>100</HEAD_SEQ_NO><COMPANY_NAME>青岛'海韵'食品 &quot;有限&quot; 公司 &amp; 鍖椾含"
        "</COMPANY_NAME><BBIT>0</BBIT><NO_SUCH_COLUMN>x</NO_SUCH_COLUMN><IS_UPLOAD>1</IS_UPLOAD>"
        "<LAST_UPDATE_TIME>2021-3-4 5:06:07</LAST_UPDATE_TIME></COMPANY_DATA_UPLOAD>"
        "<company_data_upload><HEAD_SEQ_NO>101</HEAD_SEQ_NO><COMPANY_NAME>宁波</COMPANY_NAME>"
        "<NO_SUCH_COLUMN>y</NO_SUCH_COLUMN></company_data_upload>"
        "<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>102</HEAD_SEQ_NO><FAX></FAX></COMPANY_DATA_UPLOAD>"
        "<OTHER_ELEMENT/>"
        "<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>103</HEAD_SEQ_NO></COMPANY_DATA_UPLOAD>"));
    int inserted = 0;
    int updated = 0;
    QCOMPARE(storeDownloadPage(QStringLiteral("COMPANY_DATA"), local.db(), reply, &inserted, &updated), QString());
    // Rows 101 and 102 are new and row 100 was there before, hence two inserted and one updated.
    QCOMPARE(inserted, 2);
    QCOMPARE(updated, 1);
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA")), 4); // 100, 101, 102 and the local T100
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO = '103'")), 0);
    QCOMPARE(local.value(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA WHERE HEAD_SEQ_NO = '100'")).toString(), name);
    // The page sent 0, but the stored 1 stays: updating a known row leaves this column alone.
    QCOMPARE(local.value(QStringLiteral("SELECT BBIT FROM COMPANY_DATA WHERE HEAD_SEQ_NO = '100'")).toInt(), 1);
    // Times are padded to two digits. They are compared as text, where "2021-3-4" would sort
    // behind "2021-12-01".
    QCOMPARE(local.value(QStringLiteral("SELECT LAST_UPDATE_TIME FROM COMPANY_DATA WHERE HEAD_SEQ_NO = '100'")).toString(),
        QStringLiteral("2021-03-04 05:06:07"));
    QCOMPARE(local.value(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA WHERE HEAD_SEQ_NO = 'T100'")).toString(),
        QStringLiteral("本地新客户"));
    // The unknown element is logged once, not once per row.
    QCOMPARE(local.count(QStringLiteral("SYS_LOG"), QStringLiteral("NAME LIKE '%NO_SUCH_COLUMN%'")), 1);

    // NEWS: every row is new and carries the bullet.
    XmlMessage news;
    replyOf(news, QStringLiteral("<NEWS><SEQ_NO>1</SEQ_NO><SUBJECT>通知</SUBJECT><ID>x</ID></NEWS>"));
    QCOMPARE(storeDownloadPage(QStringLiteral("NEWS"), local.db(), news), QString());
    // The ID sent with the item, "x", gives way to ">".
    QCOMPARE(local.value(QStringLiteral("SELECT ID FROM NEWS WHERE SEQ_NO = '1'")).toString(), QStringLiteral(">"));
}

void TestDownload::pageLandsWholeOrNotAtAll()
{
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    // The same new key twice in one page: both rows count as new, the second insert fails.
    XmlMessage reply;
    replyOf(reply, QStringLiteral(
        "<LINKMAN_LIST_UPLOAD><ID>199</ID><HEAD_SEQ_NO>5</HEAD_SEQ_NO></LINKMAN_LIST_UPLOAD>"
        "<LINKMAN_LIST_UPLOAD><ID>200</ID><HEAD_SEQ_NO>5</HEAD_SEQ_NO></LINKMAN_LIST_UPLOAD>"
        "<LINKMAN_LIST_UPLOAD><ID>200</ID><HEAD_SEQ_NO>6</HEAD_SEQ_NO></LINKMAN_LIST_UPLOAD>"));
    const QString error = storeDownloadPage(QStringLiteral("LINKMAN_LIST"), local.db(), reply);
    // The error text carries the failed statement on a line of its own, after the database's
    // message.
    QVERIFY(error.contains(QStringLiteral("\r\nINSERT INTO LINKMAN_LIST")));
    // Rows 199 and the first 200 were acceptable by themselves, yet they are gone too: the page is
    // stored as one unit.
    QCOMPARE(local.count(QStringLiteral("LINKMAN_LIST")), 0);
}

void TestDownload::pageOfKnownRows()
{
    // New rows are inserted first and known keys looked up: a page mostly of rows already here
    // (more than the few looked up one by one) updates them, keeps an unsent local change and
    // adds the new ones; a new key twice in such a page still fails the whole page.
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    // Thirty known rows, of which only 25 has IS_UPLOAD 0, that is, a local change the service has
    // not received.
    for (int key = 1; key <= 30; ++key)
        local.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, IS_UPLOAD) VALUES (?, ?, ?)"),
            {QString::number(key), QStringLiteral("旧%1").arg(key), key == 25 ? u"0"_qs : u"1"_qs});
    // arg() fills in each "%1", so key 7 yields both the HEAD_SEQ_NO 7 and the name ending in 7.
    auto page = [](const QList<int>& keys) {
        QString records;
        for (int key : keys)
            records += QStringLiteral("<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>%1</HEAD_SEQ_NO><COMPANY_NAME>新%1</COMPANY_NAME>"
                                      "<IS_UPLOAD>1</IS_UPLOAD></COMPANY_DATA_UPLOAD>")
                           .arg(key);
        return records;
    };
    QList<int> keys;
    for (int key = 1; key <= 35; ++key)
        keys.append(key);
    XmlMessage reply;
    replyOf(reply, page(keys));
    int inserted = 0;
    int updated = 0;
    QCOMPARE(storeDownloadPage(QStringLiteral("COMPANY_DATA"), local.db(), reply, &inserted, &updated), QString());
    // Keys 31 to 35 are new.
    QCOMPARE(inserted, 5);
    // Thirty known rows less the unsent row 25, which is skipped and not counted.
    QCOMPARE(updated, 29);
    // The 29 updated rows and the 5 inserted ones carry the new name.
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("COMPANY_NAME LIKE '新%'")), 34);
    QCOMPARE(local.value(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA WHERE HEAD_SEQ_NO = '25'")).toString(),
        QStringLiteral("旧25"));

    QList<int> repeated;
    for (int key = 1; key <= 20; ++key)
        repeated.append(key);
    // Rows 1 to 20 are known; 40 is new and appears twice, so its second insert fails.
    repeated << 40 << 40;
    XmlMessage twice;
    // A different first character in the names tells this page's rows from those the first page
    // left behind.
    replyOf(twice, page(repeated).replace(u"新"_qs, u"再"_qs));
    QVERIFY(storeDownloadPage(QStringLiteral("COMPANY_DATA"), local.db(), twice).contains(u"\r\nINSERT INTO COMPANY_DATA"_qs));
    // The updates of rows 1 to 20 were undone along with the failed insert, not only the new row.
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("COMPANY_NAME LIKE '再%'")), 0);
    // Still the 35 rows of the first page; neither copy of 40 stayed.
    QCOMPARE(local.count(QStringLiteral("COMPANY_DATA")), 35);
}

void TestDownload::pageStoresWhatPlainStatementsStore()
{
    // Rows of different shapes: absent fields keep their defaults, empty ones become '', text
    // with markup, quotes, CJK, a character outside the BMP and CDATA, a row that updates.
    const QString page = QStringLiteral(
        "<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>100</HEAD_SEQ_NO><COMPANY_NAME>青岛'海韵' &quot;食品&quot; &amp; &lt;b&gt;</COMPANY_NAME>"
        "<EMAIL></EMAIL><FAX/><PHONE>  0532-1 </PHONE><IS_UPLOAD>1</IS_UPLOAD><LAST_UPDATE_TIME>2026-12-16 08:00:00"
        "</LAST_UPDATE_TIME></COMPANY_DATA_UPLOAD>"
        "<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>101</HEAD_SEQ_NO><IS_UPLOAD/><DEAL_BRAND><![CDATA[<i>冷冻</i> 🐟]]></DEAL_BRAND>"
        "<ZIP>007</ZIP><CAPITAL>1.50</CAPITAL></COMPANY_DATA_UPLOAD>"
        "<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>7</HEAD_SEQ_NO><COMPANY_NAME></COMPANY_NAME><CITY>济南市</CITY>"
        "<IS_UPLOAD>1</IS_UPLOAD></COMPANY_DATA_UPLOAD>"
        "<COMPANY_DATA_UPLOAD><HEAD_SEQ_NO>102</HEAD_SEQ_NO><COMPANY_NAME>宁波</COMPANY_NAME><EMAIL>a@b.cn</EMAIL>"
        "<FAX/><PHONE>1</PHONE><IS_UPLOAD>1</IS_UPLOAD><LAST_UPDATE_TIME>2026-12-16 08:00:01</LAST_UPDATE_TIME>"
        "</COMPANY_DATA_UPLOAD>");
    XmlMessage reply;
    replyOf(reply, page);
    TestHome home;
    LocalDb fast(home, QStringLiteral("fast"));
    LocalDb plain(home, QStringLiteral("plain"));
    // Row 7 exists in both databases beforehand, so its record takes the update path while the
    // other three are inserted. Its name becomes empty and its city changes.
    for (const LocalDb* local : {&fast, &plain})
        local->exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, CITY, IS_UPLOAD) VALUES"
                                   " ('7', '旧名称', '青岛市', '1')"));
    QCOMPARE(storeDownloadPage(QStringLiteral("COMPANY_DATA"), fast.db(), reply), QString());
    storePlainly(plain, reply);
    const QStringList expected = storedBytes(plain, QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO"));
    // Guards the comparison below: two empty lists would also be equal. The four rows are 7, 100,
    // 101 and 102.
    QCOMPARE(expected.size(), 4);
    // Compares storage classes as well as bytes, so a NULL in place of an empty string, or "007"
    // stored as a number, would show.
    QCOMPARE(storedBytes(fast, QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO")), expected);
}

void TestDownload::twoPagesWithPageCountAndProgress()
{
    SyncFixture fixture;
    // Two rows to a page, so three clients need a second page.
    QVERIFY(fixture.start({QStringLiteral("QUILLMARCH_SERVICE_PAGE_ROWS=2")}));
    for (int i = 1; i <= 3; ++i)
        addClient(*fixture.local, QStringLiteral("T%1").arg(i), QStringLiteral("客户%1").arg(i));
    QVERIFY(runUploadAndWait(fixture.local->db()));
    QCOMPARE(fixture.local->count(QStringLiteral("COMPANY_DATA"), QStringLiteral("IS_UPLOAD = '1'")), 3);

    // Another computer of the same account.
    QVERIFY(fixture.login());
    // The second computer is played by a database of its own, made fresh from the template under
    // the same program folder.
    LocalDb other(fixture.home, QStringLiteral("demo-b"));
    RecordingNotifier reporter;
    DownloadReport report;
    const QString busy = QStringLiteral("正在更新数据，请稍候...");
    QVERIFY(downloadTable(QStringLiteral("COMPANY_DATA"), other.db(), busy, &report));
    // Both pages are asked for with the same start time; only the page number moves. Rows stored
    // from page 0 must not shift the time, or the page numbers would refer to a different
    // selection.
    QCOMPARE(report.requests, (QStringList {kEarliest + QStringLiteral("#0"), kEarliest + QStringLiteral("#1")}));
    QCOMPARE(report.pagesStored, 2);
    // The total counts the pages after the first: three rows at two to a page leave one, so the
    // texts run from 0/1 to 1/1.
    QCOMPARE(reporter.progressTexts(), (QStringList {busy + QStringLiteral("(0/1)"), busy + QStringLiteral("(1/1)")}));
    // The clients went up as T1 to T3 and come back under keys given by the service, none of which
    // starts with "T".
    QCOMPARE(other.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("IS_UPLOAD = '1' AND substr(HEAD_SEQ_NO, 1, 1) <> 'T'")), 3);
    QCOMPARE(other.value(QStringLiteral("SELECT group_concat(COMPANY_NAME, ',') FROM (SELECT COMPANY_NAME FROM COMPANY_DATA"
                                        " ORDER BY COMPANY_NAME)"))
                 .toString(),
        QStringLiteral("客户1,客户2,客户3"));
    QVERIFY(reporter.messages().isEmpty());

    // Nothing newer: one request from the newest stored time, nothing new stored; a local
    // change not uploaded yet keeps its value.
    other.exec(QStringLiteral("UPDATE COMPANY_DATA SET COMPANY_NAME = '本地未上传', IS_UPLOAD = '0'"
                              " WHERE COMPANY_NAME = '客户2'"));
    QVERIFY(downloadTable(QStringLiteral("COMPANY_DATA"), other.db(), QString(), &report));
    // The earlier download left a time to continue from, so this one does not begin at the
    // earliest time again.
    QVERIFY(!report.requests[0].startsWith(kEarliest));
    // Rows may be sent again because the request overlaps the last second, but their keys are
    // known and none is added.
    QCOMPARE(report.rowsInserted, 0);
    QCOMPARE(other.count(QStringLiteral("COMPANY_DATA"), QStringLiteral("COMPANY_NAME = '本地未上传' AND IS_UPLOAD = '0'")), 1);
}

void TestDownload::failedExchangesEndTheDownload()
{
    SyncFixture fixture;
    QVERIFY(fixture.start());
    RecordingNotifier reporter;

    // A session that another login replaced.
    const LoginInfo old = loginInfo();
    // The new login ends the session saved in `old`. Putting that record back makes the next
    // request use the session the service no longer accepts.
    QVERIFY(fixture.login());
    loginInfo() = old;
    DownloadReport report;
    QVERIFY(!downloadTable(QStringLiteral("CLIENT_BUSINESS_GROUP"), fixture.local->db(), QString(), &report));
    QCOMPARE(reporter.messages(), QStringList {QStringLiteral("该帐号已在其它地方登陆")});
    // The refusal is an answer that arrived, so it counts as a page. With the service stopped,
    // further down, nothing arrives and the count is 0.
    QCOMPARE(report.pages, 1);

    // The service is gone: the download ends with what it has, the gateway logged why.
    reporter.clear();
    QVERIFY(fixture.service.stop());
    QVERIFY(!downloadTable(QStringLiteral("CLIENT_BUSINESS_GROUP"), fixture.local->db(), QString(), &report));
    // The cause is left in the report only; no message is shown for an unreachable service, as the
    // last check confirms.
    QVERIFY(!report.error.isEmpty());
    QCOMPARE(report.pages, 0);
    QVERIFY(reporter.messages().isEmpty());
}

void TestDownload::mailFilesStayInTheirFolder()
{
    TestHome home;
    // The user id is one of the folders in the path of a saved mail.
    loginInfo().userId = QStringLiteral("demo");
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // The length is given because of the zero byte, at which a plain string would end. In UTF-8
    // the two characters take 6 bytes, "<html>" 6, the quotes 2, the zero 1 and "end" 3, together
    // 18.
    const QByteArray content("正文<html>'\"\0end", 18);
    QString base64 = QString::fromLatin1(content.toBase64());
    // Base64 in mail is broken into lines, so the decoder has to accept a line break in the middle
    // of the text.
    base64.insert(8, QStringLiteral("\r\n"));

    QString error;
    const QString body = saveMailFile(base64, QStringLiteral("body.htm"), QStringLiteral("812"), false, &error);
    // The path is built as Mail, day, user, mail id and file name; the folders did not exist
    // before the call.
    QCOMPARE(body, home.path() + QStringLiteral("Mail/") + day + QStringLiteral("/demo/812/body.htm"));
    QFile file(body);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    // With true the file goes one level deeper, into Attachment, and a non-ASCII name is kept as
    // it is.
    const QString attachment = saveMailFile(base64, QStringLiteral("报价单.xls"), QStringLiteral("812"), true, &error);
    QCOMPARE(attachment, home.path() + QStringLiteral("Mail/") + day + QStringLiteral("/demo/812/Attachment/报价单.xls"));

    // Empty content is no failure: there is no file, hence an empty path, and the error stays
    // empty too. The refusals below also return an empty path, so only the error tells the two
    // apart.
    QCOMPARE(saveMailFile(QString(), QStringLiteral("a.htm"), QStringLiteral("1"), false, &error), QString());
    QVERIFY(error.isEmpty());
    // Names that could lead out of the folder are refused, both as file name and as mail id, since
    // each becomes a part of the path. The backslash counts as a separator as well.
    for (const QString& name : {QStringLiteral("../../evil"), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a\\b")}) {
        QCOMPARE(saveMailFile(base64, name, QStringLiteral("1"), false, &error), QString());
        QVERIFY(!error.isEmpty());
        QCOMPARE(saveMailFile(base64, QStringLiteral("a.htm"), name, false, &error), QString());
        QVERIFY(!error.isEmpty());
    }
    // Text that is not Base64 is refused as a whole instead of saving whatever could be decoded.
    QCOMPARE(saveMailFile(QStringLiteral("不是Base64!"), QStringLiteral("a.htm"), QStringLiteral("1"), false, &error), QString());
    QVERIFY(!error.isEmpty());
}


void TestDownload::sameSecondRecipientsAreFetched()
{
    // This computer holds a recipient row stamped in the same second as one it has not seen.
    SyncFixture fixture;
    QVERIFY(fixture.start());
    const QString stamp = QStringLiteral("2026-12-16 09:00:00");
    // Status 1 here and 2 on the service let the final check see that the known row was updated as
    // well.
    fixture.local->exec(QStringLiteral("INSERT INTO SEND_MAIL_LIST (SEND_MAIL_ID, EMAIL, STATUS, LAST_UPDATE_TIME, IS_UPLOAD)"
                                       " VALUES ('501', 'a@b.cn', '1', ?, '1')"),
        {stamp});
    DownloadReport report;
    QVERIFY(downloadTable(QStringLiteral("SEND_MAIL_LIST"), fixture.local->db(), QString(), &report)); // creates the service's tables
    {
        // The connection object lives in this inner block because removeDatabase() below needs all
        // copies of it, and all queries on it, to be gone.
        QSqlDatabase db = addServiceDatabase(fixture.service.dataDir(), QStringLiteral("service-db"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(ServiceProcess::usesPostgres() || query.exec(QStringLiteral("PRAGMA busy_timeout = 10000")));
        // The first address is already stored here, the second is new; both get the same second as
        // the local row.
        for (const char* email : {"a@b.cn", "c@d.cn"}) {
            QVERIFY(query.prepare(QStringLiteral("INSERT INTO SRV_SEND_MAIL_LIST (USER_ID, SEND_MAIL_ID, EMAIL, STATUS,"
                                                 " LAST_UPDATE_TIME) VALUES ('demo', '501', ?, '2', ?)")));
            query.addBindValue(QString::fromLatin1(email));
            query.addBindValue(stamp);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
        // Lets go of the prepared statement before the connection is closed.
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-db"));

    QVERIFY(downloadTable(QStringLiteral("SEND_MAIL_LIST"), fixture.local->db(), QString(), &report));
    // One second before the stamp, 09:00:00 becoming 08:59:59, so both rows of that second fall
    // into the range.
    QCOMPARE(report.requests, QStringList {QStringLiteral("2026-12-16 08:59:59#0")});
    // The known recipient went from status 1 to 2, and the unseen one was added.
    QCOMPARE(fixture.local->value(QStringLiteral("SELECT group_concat(EMAIL || ':' || STATUS, ',') FROM"
                                                 " (SELECT EMAIL, STATUS FROM SEND_MAIL_LIST ORDER BY EMAIL)"))
                 .toString(),
        QStringLiteral("a@b.cn:2,c@d.cn:2"));
    QVERIFY(fixture.dialogs.shown().isEmpty());
}

void TestDownload::countGrowingBetweenPages_data()
{
    // LEAVE_COUNT of each page and the rows it brings (keys); -1 ends the script.
    QTest::addColumn<QList<int>>("leaves");
    QTest::addColumn<QString>("script"); // the keys of each page, pages split by "|"
    // What downloadTable() should return, followed by the number of rows the table should hold
    // afterwards, including when the download was broken off.
    QTest::addColumn<bool>("completes");
    QTest::addColumn<int>("rows");
    // Another computer uploaded two rows while the second page was asked for.
    QTest::newRow("count grows, rows come") << QList<int> {2, 3, 1, 0} << QStringLiteral("1,2|3,4|5,6|7")
                                            << true << 7;
    // The same page again and again: the download ends instead of paging for ever.
    QTest::newRow("service never advances") << QList<int> {3, 3, 3, 3, 3} << QStringLiteral("1,2|1,2|1,2|1,2|1,2")
                                            << false << 2;
    // The script splits into "1" and two pages without rows while the count stays at 5; the row of
    // the first page is kept.
    QTest::newRow("empty pages") << QList<int> {5, 5, 5} << QStringLiteral("1||") << false << 1;
}

void TestDownload::countGrowingBetweenPages()
{
    QFETCH(QList<int>, leaves);
    QFETCH(QString, script);
    const QStringList pages = script.split(u'|');
    QFETCH(bool, completes);
    QFETCH(int, rows);
    TestHome home;
    LocalDb local(home, QStringLiteral("demo"));
    setMainConnection(local.db());
    ScriptedDialogs dialogs;
    QAtomicInt asked = 0;
    LoopbackServer peer([&](const LoopbackRequest&) {
        // Requests beyond the script get the last page again, so one too many shows up as a wrong
        // count and not as an index out of range.
        const int page = std::min(int(asked.fetchAndAddOrdered(1)), int(leaves.size()) - 1);
        QString records;
        // Skipping empty parts makes an empty page yield no rows. The key also serves as the last
        // digit of the seconds, 7 giving 08:00:07, so keys in the scripts must have one digit.
        for (const QString& id : pages[page].split(u',', Qt::SkipEmptyParts))
            records += QStringLiteral("<CLIENT_BUSINESS_GROUP_UPLOAD><ID>%1</ID><NAME>组%1</NAME><IS_DELETE>0</IS_DELETE>"
                                      "<LAST_UPDATE_TIME>2026-12-16 08:00:0%1</LAST_UPDATE_TIME><IS_UPLOAD>1</IS_UPLOAD>"
                                      "</CLIENT_BUSINESS_GROUP_UPLOAD>")
                           .arg(id);
        QByteArray bytes;
        // The declaration says gb2312, so the bytes are converted to match it before they are
        // sent.
        toGbk(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER/><BODY><RESULT_DETAIL>"
                             "<RESULT_FLAG>SUCCESS</RESULT_FLAG><LEAVE_COUNT>%1</LEAVE_COUNT></RESULT_DETAIL>%2</BODY></QUILLMARCH>")
                  .arg(leaves[page])
                  .arg(records),
            bytes);
        return LoopbackAnswer {LoopbackServer::http(bytes), false};
    });
    // No login takes place. The peer never looks at the request, so a record with a made-up
    // session and the peer's address is enough.
    loginInfo() = LoginInfo();
    loginInfo().userId = QStringLiteral("demo");
    loginInfo().sessionId = QStringLiteral("0123456789abcdef");
    loginInfo().serviceAddress = peer.address();
    RecordingNotifier reporter;
    DownloadReport report;
    QCOMPARE(downloadTable(QStringLiteral("CLIENT_BUSINESS_GROUP"), local.db(), QString(), &report), completes);
    QCOMPARE(local.count(QStringLiteral("CLIENT_BUSINESS_GROUP")), rows);
    // The next page is asked for ahead only when it will be read.
    QCOMPARE(int(asked.loadAcquire()), int(report.requests.size()));
    QCOMPARE(report.pages, int(report.requests.size()));
    if (completes) {
        QCOMPARE(report.pages, int(leaves.size()));
        QVERIFY2(reporter.messages().isEmpty(), qPrintable(reporter.messages().join(u'|')));
    } else {
        // The download must give up before the script runs out: within four pages for the
        // five-page script and within two for the three-page one.
        QVERIFY2(report.pages < leaves.size(), qPrintable(QString::number(report.pages)));
        // The user sees one message, with the same text as the report.
        QCOMPARE(reporter.messages(), QStringList {report.error});
        QVERIFY(report.error.contains(QStringLiteral("剩余记录数没有减少")));
    }
    // The peer and the database end with this function, so the process-wide session and connection
    // must not go on referring to them.
    loginInfo() = LoginInfo();
    setMainConnection(QSqlDatabase());
}

void TestDownload::servicePagesByKeyWithExactCounts()
{
    SyncFixture fixture;
    QVERIFY(fixture.start({QStringLiteral("QUILLMARCH_SERVICE_PAGE_ROWS=2")}));
    QVERIFY(downloadTable(QStringLiteral("COMPANY_DATA"), fixture.local->db(), QString())); // creates the tables
    // The rows inserted below are stamped after this time, so requests from here return these rows
    // only and the counts can be checked exactly.
    const QString since = QStringLiteral("2030-01-01 00:00:00");
    // Runs one statement directly in the service's database, opening and removing the connection
    // on each call so that none stays open between requests.
    auto onService = [&](const QString& sql) {
        QSqlDatabase db = addServiceDatabase(fixture.service.dataDir(), QStringLiteral("service-db"));
        bool ok = db.open();
        {
            // Inner block: the query has to be destroyed before its connection is closed and
            // removed.
            QSqlQuery query(db);
            ok = ok && (ServiceProcess::usesPostgres() || query.exec(QStringLiteral("PRAGMA busy_timeout = 10000"))) && query.exec(sql);
            if (!ok)
                qWarning() << query.lastError().text();
        }
        db.close();
        // Drops the last copy of the connection, without which removeDatabase() would warn that it
        // is still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("service-db"));
        return ok;
    };
    // Keys with gaps, several rows to a second: the order is (time, key), numerically.
    QVERIFY(onService(QStringLiteral(
        "INSERT INTO SRV_COMPANY_DATA (HEAD_SEQ_NO, USER_ID, COMPANY_NAME, CREATE_TIME, LAST_UPDATE_TIME) VALUES"
        " (90, 'demo', 'a', '2030-01-01 00:00:01', '2030-01-01 00:00:01'),"
        " (15, 'demo', 'b', '2030-01-01 00:00:01', '2030-01-01 00:00:01'),"
        " (100, 'demo', 'c', '2030-01-01 00:00:01', '2030-01-01 00:00:01'),"
        " (41, 'demo', 'd', '2030-01-01 00:00:02', '2030-01-01 00:00:02'),"
        " (9, 'demo', 'e', '2030-01-01 00:00:03', '2030-01-01 00:00:03'),"
        " (40, 'demo', 'f', '2030-01-01 00:00:03', '2030-01-01 00:00:03'),"
        " (42, 'demo', 'g', '2030-01-01 00:00:03', '2030-01-01 00:00:03')")));
    // One page: its keys, and LEAVE_COUNT.
    auto ask = [&](int page, QStringList& keys) {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        QStringList names {QStringLiteral("LAST_UPDATE_TIME")};
        QStringList values {since};
        // The first page is asked for without PAGE_COUNT; only later ones carry their number.
        if (page > 0) {
            names.append(QStringLiteral("PAGE_COUNT"));
            values.append(QString::number(page));
        }
        xml.createBody(names, values, QStringLiteral("COMPANY_DATA_UPLOAD"));
        XmlMessage reply;
        reply.parse(callService(xml.text(), loginInfo().serviceAddress, ModeDownloadClients));
        // `keys` holds the latest page only, so callers that need more collect it themselves.
        keys.clear();
        for (pugi::xml_node row : reply.root().child("BODY").children("COMPANY_DATA_UPLOAD"))
            keys.append(QString::fromUtf8(row.child("HEAD_SEQ_NO").text().get()));
        // A reply without LEAVE_COUNT reads as 0, which pagesFrom() takes as the last page.
        return reply.value(QStringLiteral("BODY.RESULT_DETAIL.LEAVE_COUNT"), QStringLiteral("0")).toInt();
    };
    // Second 01 holds 15, 90 and 100, second 02 holds 41, and second 03 holds 9, 40 and 42. Sorted
    // as text, 100 would come before 15, and 9 after 42.
    const QStringList order {QStringLiteral("15"), QStringLiteral("90"), QStringLiteral("100"), QStringLiteral("41"),
        QStringLiteral("9"), QStringLiteral("40"), QStringLiteral("42")};
    QStringList served;
    QList<int> leaves;
    QStringList keys;
    // The pages from `first` on to the last one: their keys onto `served`, each one's LEAVE_COUNT.
    auto pagesFrom = [&](int first) {
        leaves.clear();
        // The limit ends the loop if the count never reaches 0.
        for (int page = first; page < 10; ++page) {
            leaves.append(ask(page, keys));
            served += keys;
            if (leaves.last() == 0)
                break;
        }
    };
    pagesFrom(0);
    QCOMPARE(served, order);
    // Seven rows at two to a page: 7 - 2 = 5, then 3, then 1, and the last page brings the single
    // remaining row.
    QCOMPARE(leaves, (QList<int> {5, 3, 1, 0}));
    // A page this service did not lead up to (a restart, a repeated request) is found by counting.
    QCOMPARE(ask(2, keys), 1);
    QCOMPARE(keys, QStringList({QStringLiteral("9"), QStringLiteral("40")}));

    // Between pages another computer changes a row already sent and adds one: no row is
    // skipped, the changed one comes again at the end, and the counts follow.
    QCOMPARE(ask(0, keys), 5);
    // Page 0 brought 15 and 90; pagesFrom() adds the later pages to them.
    served = keys;
    // Row 15 moves to the end, so the order now begins 90, 100, 41. Skipping two rows by number
    // would continue at 41 and lose 100; the service has to continue after the last key it sent.
    QVERIFY(onService(QStringLiteral("UPDATE SRV_COMPANY_DATA SET LAST_UPDATE_TIME = '2030-01-02 00:00:00' WHERE HEAD_SEQ_NO = 15")));
    QVERIFY(onService(QStringLiteral("INSERT INTO SRV_COMPANY_DATA (HEAD_SEQ_NO, USER_ID, COMPANY_NAME, CREATE_TIME, LAST_UPDATE_TIME)"
                                     " VALUES (7, 'demo', 'h', '2030-01-02 00:00:00', '2030-01-02 00:00:00')")));
    pagesFrom(1);
    // Rows 7 and 15 share the new time, so the smaller key comes first. Row 15 therefore appears
    // twice, in its old and its new place.
    QCOMPARE(served, order + QStringList({QStringLiteral("7"), QStringLiteral("15")}));
    // The same counts as before: after 15 and 90, seven rows are still to come, namely 100, 41, 9,
    // 40, 42, 7 and the moved 15.
    QCOMPARE(leaves, (QList<int> {5, 3, 1, 0}));

    // A page asked again (its reply was lost) after a row already sent changed: served again from
    // where it started, so the row that moved to the end leaves none of the others out.
    const QStringList now {QStringLiteral("90"), QStringLiteral("100"), QStringLiteral("41"), QStringLiteral("9"),
        QStringLiteral("40"), QStringLiteral("42"), QStringLiteral("7"), QStringLiteral("15")};
    // Eight rows exist now; page 0 brings 90 and 100 and leaves six.
    QCOMPARE(ask(0, keys), 6);
    served = keys;
    // This reply, with 41 and 9, is not added to `served`, as if it had never arrived.
    QCOMPARE(ask(1, keys), 4); // lost on its way
    // Row 90, sent with page 0, moves behind all the others.
    QVERIFY(onService(QStringLiteral("UPDATE SRV_COMPANY_DATA SET LAST_UPDATE_TIME = '2030-01-03 00:00:00' WHERE HEAD_SEQ_NO = 90")));
    pagesFrom(1);
    // The repeated page 1 starts after 100 again and brings 41 and 9. Skipping two rows of the new
    // order, 100 and 41, would have lost 41.
    QCOMPARE(served, now + QStringList {QStringLiteral("90")});
    // The repeated page leaves 5 rows and not 4 as the first time, because the moved row 90 is now
    // still to come.
    QCOMPARE(leaves, (QList<int> {5, 3, 1, 0}));
}

QTEST_MAIN(TestDownload)
#include "TestDownload.moc"
