// Mass-sending rules and the stored campaign rows: address rules, SMS counts, fax prices, the
// confirmation figures, recipients from a group with typed addresses, saving and re-saving.
#include "CampaignRules.h"
#include "CampaignStore.h"
#include "CampaignSubmission.h"
#include "ClientFixture.h"

#include "db/LocalDatabase.h"
#include "db/LoginInfo.h"

#include <QTemporaryDir>
#include <QTest>

// Checks the mass-sending rules in two ways: pure functions on literal values, and the storing
// functions against a local client database. The _data slots fill tables for the slot of the same
// name. The database tests seed a ClientFixture, build a Composition, pass it to saveCampaign and
// read the rows back with SQL. A save writes the draft's key into the Composition, so a later save
// of the same object works on the same row. The tests share prices() and seedGroup() but no stored
// state, apart from the session returned by loginInfo().
class TestCampaignRules : public QObject {
    Q_OBJECT
private:
    // The order is mail, SMS, local fax, long-distance fax. The expected amounts below rest on it:
    // a mail costs 0.05, a three-part SMS 0.3, an 020 fax 0.3 and an 0755 fax 0.6.
    static Prices prices()
    {
        return {Money::parseOr(u"0.05"), Money::parseOr(u"0.1"), Money::parseOr(u"0.3"), Money::parseOr(u"0.6")};
    }
    // Group G1 with three clients: mail, mobile and fax on the company rows and a contact.
    static void seedGroup(ClientFixture& f)
    {
        // Clients carry the group's code G1, while a Composition refers to the group by its name
        // 老客户, so both have to match this row.
        f.addGroup(QStringLiteral("G1"), QStringLiteral("老客户"));
        f.addClient(QStringLiteral("101"), QStringLiteral("甲公司"), QStringLiteral("G1"));
        f.addClient(QStringLiteral("102"), QStringLiteral("乙公司"), QStringLiteral("G1"));
        f.addClient(QStringLiteral("103"), QStringLiteral("丙公司"), QString()); // not in the group
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET EMAIL = 'Buyer@Jia.cn', MOBILE = '13800000001', FAX = '020-87654321' "
                              "WHERE HEAD_SEQ_NO = '101'"));
        // The mobile starts with an extra 0 and is expected as 13900000002 on the recipient rows.
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET EMAIL = 'sales@yi.cn', MOBILE = '013900000002', FAX = '0755-1234567', "
                              "REGISTER_ADDRESS = '深圳' WHERE HEAD_SEQ_NO = '102'"));
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET EMAIL = 'x@bing.cn' WHERE HEAD_SEQ_NO = '103'"));
        // The contact has a mobile and a mail address but no fax, so company 101 gives two mail
        // and two SMS recipients but one fax recipient.
        f.exec(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, LINKMAN, MOBILE, EMAIL1, IS_DELETE) "
                              "VALUES ('L1', '101', '王经理', '13700000003', 'wang@jia.cn', '0')"));
    }

private slots:
    void emailRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "a@b.cn" << true;
        // The rule asks for exactly one @ with text on both sides; a dot in the domain is not
        // required.
        QTest::newRow("no dot") << "a@b" << true;
        QTest::newRow("two at") << "a@b@c.cn" << false;
        QTest::newRow("nothing before") << "@b.cn" << false;
        QTest::newRow("nothing after") << "a@" << false;
        QTest::newRow("empty") << "" << false;
    }
    void emailRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidEmail(text), valid);
    }

    void mobileRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("mobile") << "13812345678" << "13812345678";
        // Twelve digits beginning with 01 lose the 0, which leaves the eleven digits of a mobile.
        QTest::newRow("leading 0") << "013812345678" << "13812345678";
        QTest::newRow("fixed 10") << "0201234567" << "0201234567";
        QTest::newRow("fixed 11") << "07551234567" << "07551234567";
        // Ten digits pass when they start with 0, like 0201234567 above, but not when they start
        // with 1, which is a mobile with a digit missing.
        QTest::newRow("10 from 1") << "1381234567" << "";
        QTest::newRow("letter") << "1381234567a" << "";
        QTest::newRow("blank") << "138 1234567" << "";
        QTest::newRow("short") << "020123456" << "";
        // Dropping the leading 0 still leaves twelve digits, so the number is refused and not cut.
        QTest::newRow("long") << "0138123456789" << "";
        // Qt's QChar::isDigit accepts full-width digits, so the rule has to test for ASCII 0 to 9
        // to refuse this row.
        QTest::newRow("wide digits") << QStringLiteral("１３８１２３４５６７８") << "";
        // The 0 goes because the text starts with 01; whether the remaining digits form a real
        // mobile prefix is not looked at.
        QTest::newRow("01 then 11 digits not mobile") << "012345678901" << "12345678901";
    }
    void mobileRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(normalizeMobile(text), result);
    }

    void faxRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("hyphen") << "020-87654321" << "02087654321";
        // The country code is replaced by the 0 of the area code: 862087654321 becomes 2087654321
        // and then 02087654321.
        QTest::newRow("86") << "862087654321" << "02087654321";
        QTest::newRow("086") << "0862087654321" << "02087654321";
        // Eight digits without an area code are refused, since the price depends on the area.
        QTest::newRow("no area code") << "87654321" << "";
        // A mobile used as a fax number gets a 0 in front, the opposite of what normalizeMobile
        // does.
        QTest::newRow("mobile") << "13812345678" << "013812345678";
        // Once the prefix is taken off nothing remains, and the result must be empty, not a lone
        // 0.
        QTest::newRow("only 86") << "86" << "";
        QTest::newRow("only 086") << "086" << "";
        QTest::newRow("letter") << "020-8765432x" << "";
        // The text is not empty, but it is once the hyphen is removed.
        QTest::newRow("empty") << "-" << "";
    }
    void faxRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(normalizeFax(text), result);
    }

    void smsCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("segments");
        // A message holds 70 characters and the count is rounded up: 70 gives 1, 71 gives 2, 140
        // gives 2 and 141 gives 3. Latin and Chinese characters weigh the same.
        QTest::newRow("70") << QString(70, u'a') << 70 << 1;
        QTest::newRow("71") << QString(71, u'a') << 71 << 2;
        QTest::newRow("140 Chinese") << QString(140, u'汉') << 140 << 2;
        QTest::newRow("141") << QString(141, u'汉') << 141 << 3;
        // Two letters, CR, LF and two letters make 6, so a line break typed on Windows costs two
        // characters.
        QTest::newRow("CR LF counts two") << QStringLiteral("ab\r\ncd") << 6 << 1;
        // Three characters are stored but 2 are counted, so the count can be lower than the length
        // of the string.
        QTest::newRow("tab counts nothing") << QStringLiteral("a\tb") << 2 << 1;
        QTest::newRow("full-width comma") << QStringLiteral("你好，") << 3 << 1;
        QTest::newRow("blank") << QStringLiteral("a b") << 3 << 1;
    }
    void smsCount()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(int, segments);
        QCOMPARE(smsCharCount(text), count);
        // The segments are worked out from the row's expected count. A failed QCOMPARE returns
        // from the slot, so this line runs only when the character count was right.
        QCOMPARE(smsSegments(count), segments);
    }

    void figures()
    {
        // amountText drops trailing zeros and keeps a third decimal, while the confirmation
        // sentences below show two decimals.
        QCOMPARE(amountText(Money::parseOr(u"0.30")), QStringLiteral("0.3"));
        QCOMPARE(amountText(Money::parseOr(u"5")), QStringLiteral("5"));
        QCOMPARE(amountText(Money::parseOr(u"0.045")), QStringLiteral("0.045"));
        // 3 segments times 10 numbers is 30 messages, and 30 at 0.10 is 3.00.
        QCOMPARE(smsConfirmation(3, 10, Money::parseOr(u"0.1")),
            QStringLiteral("本次群发短信数量：3*10=30(按70个字分拆条数*手机号码个数=短信总条数)，单价：0.10，金额：3.00，确定要发送吗？"));
        QCOMPARE(mailConfirmation(3, Money::parseOr(u"0.05")),
            QStringLiteral("本次群发邮件数量：3，单价：0.05，金额：0.15，确定要发送吗？"));
        // Local and long-distance faxes are priced apart and then added: 1 at 0.30 plus 2 at 0.60
        // is 1.50.
        QCOMPARE(faxConfirmation(1, Money::parseOr(u"0.3"), 2, Money::parseOr(u"0.6")),
            QStringLiteral("本次群发本地传真数量：1，单价：0.30，金额：0.30; 长途传真数量：2，单价：0.60，金额：1.20，合计金额：1.50，确定要发送吗？"));
        // 20,000 mails at 0.05: a double sum would drift, the exact one does not.
        QCOMPARE(mailConfirmation(20000, Money::parseOr(u"0.05")),
            QStringLiteral("本次群发邮件数量：20000，单价：0.05，金额：1000.00，确定要发送吗？"));
        // faxCharge is given the normalized number, so the area code stands at the front: 020
        // takes the local price and 0755 the long-distance one.
        QCOMPARE(faxCharge(normalizeFax(QStringLiteral("020-12345678")), prices()), Money::parseOr(u"0.3"));
        QCOMPARE(faxCharge(normalizeFax(QStringLiteral("0755-12345678")), prices()), Money::parseOr(u"0.6"));
    }

    // Follows one mail draft through a first save and a changed save, then does the same selection
    // for a fax, where other rules apply to contacts, prices and the file.
    void recipientsFromGroupAndTyped()
    {
        ClientFixture f;
        seedGroup(f);
        Composition mail;
        mail.channel = Channel::Mail;
        mail.subject = QStringLiteral("新品");
        mail.groupName = QStringLiteral("老客户");
        // Typed twice in other case, one refused, and the group's address in other case.
        mail.typedAddresses = QStringLiteral(" buyer@jia.cn ; BUYER@JIA.CN;bad@;new@x.cn");
        // The test does not create this file and the mail is still expected to save, unlike the
        // fax further down, whose document must exist.
        mail.filePath = QStringLiteral("/tmp/body.html");
        const SaveResult saved = saveCampaign(f.db(), mail, prices());
        QVERIFY2(saved.ok, qPrintable(saved.message));
        // The key is written back into the Composition by the save. Later calls pass mail.id, so
        // they need a successful save first.
        QCOMPARE(mail.id, QStringLiteral("T1"));
        QCOMPARE(f.column(QStringLiteral("SELECT EMAIL || '|' || DATA_FROM || '|' || IFNULL(COMPANY_DATA_ID, '') || '|' || AMOUNT "
                                         "FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = 'T1' ORDER BY EMAIL")),
            QStringList({QStringLiteral("buyer@jia.cn|2||0.05"), QStringLiteral("new@x.cn|2||0.05"),
                QStringLiteral("sales@yi.cn|1|102|0.05"), QStringLiteral("wang@jia.cn|1|101|0.05")}));
        // Four recipients at 0.05.
        QCOMPARE(campaignCharge(f.db(), Channel::Mail, mail.id), Money::parseOr(u"0.2"));

        // Condition 2 "有邮箱无手机号码": every member here has a mobile.
        mail.condition = 2;
        // The condition filters group members, so the typed addresses have to go before an empty
        // result can be expected.
        mail.typedAddresses.clear();
        QVERIFY(saveCampaign(f.db(), mail, prices(), true).ok);
        QCOMPARE(recipientCount(f.db(), Channel::Mail, mail.id), 0);
        QCOMPARE(f.scalar(QStringLiteral("SELECT CONDITION FROM SEND_MAIL WHERE ID = 'T1'")), QStringLiteral("2"));

        // Fax: only company rows, local and long-distance prices.
        Composition fax;
        fax.channel = Channel::Fax;
        fax.groupName = QStringLiteral("老客户");
        fax.typedAddresses = QStringLiteral("0755-7654321");
        QTemporaryDir dir;
        const QString document = dir.filePath(QStringLiteral("doc.pdf"));
        QFile file(document);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("pdf");
        // Closing flushes the bytes, so the save sees a complete document on disk.
        file.close();
        fax.filePath = document;
        QVERIFY(saveCampaign(f.db(), fax, prices()).ok);
        // The group gives the two company faxes, marked 公司, and the typed number has no name. The
        // 020 number costs 0.3 and both 0755 numbers 0.6.
        QCOMPARE(f.column(QStringLiteral("SELECT FAX_NO || '|' || AMOUNT || '|' || IFNULL(LINKMAN, '') FROM SEND_FAX_LIST "
                                         "ORDER BY FAX_NO")),
            QStringList({QStringLiteral("02087654321|0.3|公司"), QStringLiteral("07551234567|0.6|公司"),
                QStringLiteral("07557654321|0.6|")}));
        // faxCounts returns its two figures through these references: one 020 number and two 0755
        // numbers.
        int local = 0;
        int distant = 0;
        faxCounts(f.db(), fax.id, local, distant);
        QCOMPARE(local, 1);
        QCOMPARE(distant, 2);

        // A document deleted after saving cannot be saved again.
        QVERIFY(QFile::remove(document));
        QCOMPARE(saveCampaign(f.db(), fax, prices()).message, QStringLiteral("请选择有效的传真文件"));
    }

    // Turns the fixture's database back into an older form, reopens it to trigger the upgrade, and
    // then checks which names a save puts on the recipient rows.
    void greetingNamesKeptOnRecipientRows()
    {
        ClientFixture f;
        seedGroup(f);
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET LINKMAN = '李总' WHERE HEAD_SEQ_NO = '101'"));
        // A database from before the names were kept gains their columns when opened.
        for (const char* table : {"SEND_MAIL_LIST", "SEND_MSG_LIST"}) {
            // SQLite drops one column per ALTER TABLE, hence a statement for each name.
            f.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN COMPANY_NAME").arg(QLatin1String(table)));
            f.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN LINKMAN").arg(QLatin1String(table)));
        }
        // user_version is the schema number SQLite leaves to the application. Lowering it makes
        // the file look like one that has not been upgraded yet.
        f.exec(QStringLiteral("PRAGMA user_version = 3"));
        {
            // The second connection has its own name, because Qt tells connections apart by name,
            // and the block ends it before f.db() is used again. An empty string from open means
            // success.
            DbConnection again(QStringLiteral("reopened"));
            QCOMPARE(DatabaseOpener(again.db()).open(f.home.path() + QStringLiteral("demo")), QString());
        }
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('SEND_MSG_LIST') WHERE name IN ('COMPANY_NAME', 'LINKMAN')")),
            QStringLiteral("2"));

        // A company's own number greets its contact person; a contact's number the contact.
        Composition sms;
        sms.channel = Channel::Sms;
        sms.groupName = QStringLiteral("老客户");
        sms.content = QStringLiteral("{联系人|先生/女士}您好");
        QVERIFY(saveCampaign(f.db(), sms, prices()).ok);
        // 102 has no contact person, so its name part stays empty, and its mobile appears without
        // the leading 0.
        QCOMPARE(f.column(QStringLiteral("SELECT MOBILE || '|' || COMPANY_NAME || '|' || IFNULL(LINKMAN, '') FROM SEND_MSG_LIST "
                                         "ORDER BY MOBILE")),
            QStringList({QStringLiteral("13700000003|甲公司|王经理"), QStringLiteral("13800000001|甲公司|李总"),
                QStringLiteral("13900000002|乙公司|")}));
        // The first recipient is the company's own number, although the contact's 13700000003
        // sorts before it.
        QCOMPARE(firstRecipientGreeting(f.db(), sms).linkman, QStringLiteral("李总"));
        // The draft is not saved again, yet the answer changes: the greeting follows the
        // Composition in memory, and typed numbers come before the group.
        sms.typedAddresses = QStringLiteral("13600000009");
        QCOMPARE(firstRecipientGreeting(f.db(), sms).companyName, QString()); // typed: no names
    }

    void smsSavesReplaceTheRow()
    {
        ClientFixture f;
        seedGroup(f);
        Composition sms;
        sms.channel = Channel::Sms;
        sms.content = QString(141, u'汉');
        // The second number has ten digits and starts with 1, so it is dropped without failing the
        // save; the third loses its leading 0.
        sms.typedAddresses = QStringLiteral("13800000001;1380000000;013800000009");
        QVERIFY(saveCampaign(f.db(), sms, prices()).ok);
        // sms.id is set by the first save, so this one replaces the draft and its recipients and
        // adds no second row.
        QVERIFY(saveCampaign(f.db(), sms, prices()).ok);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG")), QStringLiteral("1"));
        // 141 characters need three messages, so each recipient costs 3 times 0.1.
        QCOMPARE(f.column(QStringLiteral("SELECT MOBILE || '|' || AMOUNT FROM SEND_MSG_LIST ORDER BY MOBILE")),
            QStringList({QStringLiteral("13800000001|0.3"), QStringLiteral("13800000009|0.3")}));

        Composition empty;
        empty.channel = Channel::Sms;
        // Blanks alone count as no text. This draft has no recipients either, so the expected
        // message also fixes the order of the checks: content first.
        empty.content = QStringLiteral("   ");
        empty.subject = QStringLiteral("s");
        QCOMPARE(saveCampaign(f.db(), empty, prices()).message, QStringLiteral("请输入短信内容"));
        Composition nobody;
        nobody.channel = Channel::Sms;
        nobody.content = QStringLiteral("hi");
        QCOMPARE(saveCampaign(f.db(), nobody, prices()).message, QStringLiteral("请选择有手机号码的客户群或输入手机号码"));
        // A character without a GBK form cannot travel: refused when saved, before any charge.
        Composition emoji;
        emoji.channel = Channel::Sms;
        emoji.content = QStringLiteral("新品😀到货");
        emoji.typedAddresses = QStringLiteral("13800000001");
        QCOMPARE(saveCampaign(f.db(), emoji, prices()).message,
            QStringLiteral("内容中含有无法发送的字符“😀”，请删除或替换后再保存"));
        // The message alone would not show that nothing was written; the count does.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG WHERE CONTENT LIKE '%到货'")), QStringLiteral("0"));
    }

    void deletedDraftForgetsItsSendingIdentity()
    {
        // A send that got no answer leaves the draft's sending identity; deleting the draft must
        // not hand it to the next composition that reuses the temporary key.
        ClientFixture f;
        Composition sms;
        sms.channel = Channel::Sms;
        sms.content = QStringLiteral("hi");
        sms.typedAddresses = QStringLiteral("13800000001");
        QVERIFY(saveCampaign(f.db(), sms, prices()).ok);
        // A draft has two entries, one for its identity and one for its content, both named after
        // the table and the draft's key.
        f.exec(QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, 'copy/token', 1), (?, 'digest', 1)"),
            {QString(QStringLiteral("SEND_IDENTITY_SEND_MSG_") + sms.id), QString(QStringLiteral("SEND_CONTENT_SEND_MSG_") + sms.id)});
        QVERIFY(deleteDraft(f.db(), Channel::Sms, sms.id));
        // The pattern covers both name forms. In LIKE an underscore matches any single character,
        // which does no harm here.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SYS_VAR WHERE VAR_NAME LIKE 'SEND_%_SEND_MSG_%'")), QStringLiteral("0"));
    }

    void mailUpdateClearsWhatWasDropped()
    {
        ClientFixture f;
        Composition mail;
        mail.channel = Channel::Mail;
        mail.subject = QStringLiteral("s");
        mail.typedAddresses = QStringLiteral("a@b.cn");
        mail.attachments = {QStringLiteral("/a.doc"), QStringLiteral("/b.doc")};
        mail.receipts = true;
        mail.receiptCount = 3;
        mail.receiptTexts[0] = QStringLiteral("A");
        mail.receiptTexts[1] = QStringLiteral("B");
        mail.receiptTexts[2] = QStringLiteral("C");
        // The arrays count from 0 and the columns from 1, so index 2 is stored in RETURN3_MAIL_ID.
        mail.replyMailIds[2] = QStringLiteral("T9");
        QVERIFY(saveCampaign(f.db(), mail, prices()).ok);
        // The values are joined without separators: 3, C, T9 and /b.doc. A NULL among them would
        // make the whole result NULL.
        QCOMPARE(f.scalar(QStringLiteral("SELECT RETURN_COUNT || RETURN3_CONTENT || RETURN3_MAIL_ID || ATTACHMENT2_PATH "
                                         "FROM SEND_MAIL")),
            QStringLiteral("3CT9/b.doc"));
        // The third text and reply mail stay in the Composition, so the save has to go by
        // receiptCount when it decides what to store.
        mail.receiptCount = 2;
        mail.attachments.removeLast();
        QVERIFY(saveCampaign(f.db(), mail, prices(), true).ok);
        // The word null stands for a real NULL, so a column that merely became an empty string
        // would not pass.
        QCOMPARE(f.scalar(QStringLiteral("SELECT RETURN_COUNT || '|' || IFNULL(RETURN3_CONTENT, 'null') || '|' || "
                                         "IFNULL(RETURN3_MAIL_ID, 'null') || '|' || IFNULL(ATTACHMENT2_PATH, 'null') || '|' || "
                                         "RETURN2_CONTENT FROM SEND_MAIL")),
            QStringLiteral("2|null|null|null|B"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL")), QStringLiteral("1"));
    }

    void attachmentLimits()
    {
        QTemporaryDir dir;
        // resize sets the length without writing content, which is enough because the sizes
        // decide. The file closes when the lambda returns.
        auto make = [&](const QString& name, qint64 size) -> QString {
            QFile file(dir.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.resize(size);
            return file.fileName();
        };
        const qint64 mib = 1024 * 1024;
        QVERIFY(!attachmentsAcceptable({make(QStringLiteral("a"), 2 * mib), make(QStringLiteral("b"), 2 * mib), make(QStringLiteral("c"), 2 * mib)}));
        // Two files of 2,621,440 bytes come to exactly 5 MiB, which is still allowed; one byte
        // more on the next line is not.
        QVERIFY(attachmentsAcceptable({make(QStringLiteral("d"), 5 * mib / 2), make(QStringLiteral("e"), 5 * mib / 2)}));
        QVERIFY(!attachmentsAcceptable({make(QStringLiteral("f"), 5 * mib / 2), make(QStringLiteral("g"), 5 * mib / 2 + 1)}));
        // Four files of one byte each are far below the size limit, so their number is the reason
        // for the refusal.
        QVERIFY(!attachmentsAcceptable({make(QStringLiteral("h"), 1), make(QStringLiteral("i"), 1), make(QStringLiteral("j"), 1), make(QStringLiteral("k"), 1)}));
        QVERIFY(!attachmentsAcceptable({dir.filePath(QStringLiteral("missing"))}));
    }

    void balanceCheckAndRefund()
    {
        ClientFixture f;
        // The session's balance is set to 15 cents, exactly the price of the three mails below.
        loginInfo().amount = Money::fromCents(15);
        Composition mail;
        mail.channel = Channel::Mail;
        mail.typedAddresses = QStringLiteral("a@b.cn;c@d.cn;e@f.cn");
        QVERIFY(saveCampaign(f.db(), mail, prices()).ok);
        Money charge;
        // A balance equal to the charge is enough and ends at zero.
        QVERIFY(checkBalance(f.db(), Channel::Mail, mail.id, charge));
        QCOMPARE(charge, Money::parseOr(u"0.15"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = 'Amount'")), QStringLiteral("0"));
        // checkBalance has already taken the charge, so a send that does not go through must give
        // it back; both the session and the stored Amount return to 0.15.
        refundCharge(f.db(), charge);
        QCOMPARE(currentBalance(f.db()), Money::parseOr(u"0.15"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = 'Amount'")), QStringLiteral("0.15"));
        // A fourth address raises the charge to 0.20, above the balance of 0.15.
        mail.typedAddresses += QStringLiteral(";g@h.cn");
        QVERIFY(saveCampaign(f.db(), mail, prices(), true).ok);
        QVERIFY(!checkBalance(f.db(), Channel::Mail, mail.id, charge));
        QCOMPARE(f.dialogs.messages().constLast(), QStringLiteral("您帐户的余额不足以支付本次操作所产生的费用，请充值"));
        // A refused check must leave the balance as it was.
        QCOMPARE(currentBalance(f.db()), Money::parseOr(u"0.15"));
    }

    void base64Lines()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 120 bytes become 160 base64 characters, that is lines of 76, 76 and 8. The bytes are
        // above 127, so a detour through text would damage them.
        const QByteArray bytes(120, '\xfe');
        file.write(bytes);
        file.close();
        QString text;
        QVERIFY(fileToBase64(file.fileName(), text));
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.first().size(), 76);
        // remove changes text in place, which is why the lines were split off before.
        QCOMPARE(QByteArray::fromBase64(text.remove(QStringLiteral("\r\n")).toLatin1()), bytes);
        QVERIFY(!fileToBase64(dir.filePath(QStringLiteral("missing")), text));
    }
};

// The class with Q_OBJECT lives in this .cpp, so the generated moc file has to be included at the
// end.
QTEST_MAIN(TestCampaignRules)
#include "TestCampaignRules.moc"
