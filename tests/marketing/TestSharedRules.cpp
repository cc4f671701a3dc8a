// The rules client and service share, run as one table: what the client counts and confirms
// through its own wrappers must be what the rules library (the service's side) counts and
// charges, for the texts, amounts and addresses where the two used to disagree.
#include "CampaignRules.h"

#include "rules/AddressRules.h"
#include "rules/Gbk.h"
#include "rules/Greetings.h"
#include "rules/Money.h"
#include "rules/SmsRules.h"

#include <QTest>

namespace {
// The rules library takes UTF-8 std::string where the client's functions take QString, so table
// values cross over here. The length travels with the bytes, so the NUL in an address row reaches
// the library instead of ending the text early.
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}
} // namespace

// Each slot with a matching _data function runs once per table row. A row holds one expected
// result, and both the rules library and the client's wrapper are compared with it, so a change on
// one side alone fails the row by name.
class TestSharedRules : public QObject {
    Q_OBJECT
private slots:
    void smsTexts_data()
    {
        QTest::addColumn<QString>("typed");   // as the person typed it (line breaks as CR LF)
        QTest::addColumn<int>("count");       // characters of the stored, trimmed text
        QTest::addColumn<int>("segments");
        QTest::addColumn<bool>("sendable");
        // The first four rows stand on either side of the limits: 70 characters fill one message,
        // 71 need two, 140 = 2 * 70 still fit two and 141 need a third. Latin and Chinese
        // characters count alike.
        QTest::newRow("70") << QString(70, u'a') << 70 << 1 << true;
        QTest::newRow("71") << QString(71, u'a') << 71 << 2 << true;
        QTest::newRow("140 Chinese") << QString(140, u'汉') << 140 << 2 << true;
        QTest::newRow("141 Chinese") << QString(141, u'汉') << 141 << 3 << true;
        // The final Enter is trimmed before counting. Left in, CR and LF would make 72 characters
        // and charge a second message.
        QTest::newRow("70 and a final Enter") << QString(70, u'汉') + QStringLiteral("\r\n") << 70 << 1 << true;
        // CR and LF each count when they stand inside the text: a, b, CR, LF, c, d make 6.
        QTest::newRow("line break inside counts two") << QStringLiteral("ab\r\ncd") << 6 << 1 << true;
        QTest::newRow("tab inside counts nothing") << QStringLiteral("a\tb") << 2 << 1 << true;
        QTest::newRow("blanks around trimmed") << QStringLiteral(" \t你好 \r\n") << 2 << 1 << true;
        // The literal is split because a hex escape takes every hex digit that follows, so an
        // unsplit b would become part of the escape.
        QTest::newRow("control character counts nothing") << QStringLiteral("a\x01" "b") << 2 << 1 << true;
        QTest::newRow("full-width comma") << QStringLiteral("你好，") << 3 << 1 << true;
        // An emoji is two UTF-16 units in a QString but counts as one character, giving 2 here. It
        // still has a count and a segment number although the text can't be sent.
        QTest::newRow("emoji has no GBK form") << QStringLiteral("好😀") << 2 << 1 << false;
        // 69 letters and one emoji stay at 70 and one message. Counting UTF-16 units would give 71
        // and two.
        QTest::newRow("emoji at 70") << QString(69, u'a') + QStringLiteral("😀") << 70 << 1 << false;
    }
    void smsTexts()
    {
        QFETCH(QString, typed);
        QFETCH(int, count);
        QFETCH(int, segments);
        QFETCH(bool, sendable);
        const std::string stored = rules::smsText(utf8(typed));
        // The client stores the trimmed text; the service counts what it stored.
        QCOMPARE(QString::fromStdString(stored), typed.trimmed());
        QCOMPARE(rules::smsCharCount(stored), count);
        QCOMPARE(smsCharCount(typed.trimmed()), count);
        // Both segment functions get the untrimmed text here, so they must trim for themselves.
        // The charge check at the end passes the stored text to the same library function and
        // expects the same number.
        QCOMPARE(rules::smsSegmentsOf(utf8(typed)), segments);
        QCOMPARE(smsSegmentsOf(typed), segments);
        // Both functions return the offending character, so an empty result means the text can be
        // sent.
        QCOMPARE(unsendableCharacter(typed).isEmpty(), sendable);
        QCOMPARE(rules::firstNonGbkCharacter(stored).empty(), sendable);
        // What the person confirms is what the recipient rows are charged.
        const Money price = Money::parseOr(u"0.1");
        // Three recipients at 0.1 each per message. For the row of 71 letters the confirmation
        // must contain 2*3=6, the message count times the recipients.
        const QString confirmation = smsConfirmation(smsSegmentsOf(typed), 3, price);
        QVERIFY2(confirmation.contains(QStringLiteral("%1*3=%2").arg(segments).arg(segments * 3)), qPrintable(confirmation));
        // The charge for one recipient in short form: two messages at 0.1 must read 0.2 on both
        // sides.
        QCOMPARE(amountText(price * smsSegmentsOf(typed)),
            QString::fromStdString((rules::Money::parse("0.1").value() * rules::smsSegmentsOf(stored)).toShortText()));
    }

    void amounts_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("sum");     // exact, as balances are written
        QTest::addColumn<QString>("shortText"); // as recipient amounts are written
        QTest::addColumn<QString>("display"); // as the confirmation shows it
        // One sum has three written forms. The exact text keeps at least two decimals (0.30), the
        // short text drops trailing zeros (0.3), and the display text has exactly two.
        QTest::newRow("0.1 + 0.2") << "0.1" << "0.2" << "0.30" << "0.3" << "0.30";
        // A price may have more than two decimals. Only the display text rounds, 0.045 to 0.05, so
        // it must not be parsed back into a balance.
        QTest::newRow("sub-cent price") << "0.045" << "0" << "0.045" << "0.045" << "0.05";
        QTest::newRow("negative rounds away from zero") << "-0.045" << "0" << "-0.045" << "-0.045" << "-0.05";
        QTest::newRow("whole") << "5" << "0" << "5.00" << "5" << "5.00";
        // Counted in ten-thousandths the sum is 9223372036854776, above 2^53, where a double can
        // no longer hold every whole number. The last digit survives only in integer arithmetic.
        QTest::newRow("large balance") << "922337203685.4775" << "0.0001" << "922337203685.4776" << "922337203685.4776"
                                       << "922337203685.48";
        QTest::newRow("large and small") << "99999999999.99" << "0.01" << "100000000000.00" << "100000000000" << "100000000000.00";
    }
    void amounts()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, sum);
        QFETCH(QString, shortText);
        QFETCH(QString, display);
        const rules::Money total = rules::Money::parse(utf8(a)).value() + rules::Money::parse(utf8(b)).value();
        QCOMPARE(QString::fromStdString(total.toText()), sum);
        QCOMPARE(QString::fromStdString(total.toShortText()), shortText);
        QCOMPARE(QString::fromStdString(total.toDisplayText()), display);
        // The client's Money reads and writes through the same rules.
        const Money client = Money::parse(a).value() + Money::parse(b).value();
        // The units are compared as well as the texts, since rounding in the display text could
        // hide a difference.
        QCOMPARE(client.units(), total.units());
        QCOMPARE(client.toText(), sum);
        QCOMPARE(amountText(client), shortText);
        QCOMPARE(client.toDisplayText(), display);
    }

    void refusedAmounts()
    {
        // None of these may be read in part, such as 1e3 as 1. The long number is 2^63
        // ten-thousandths, one more than a signed 64-bit integer holds, and must be refused, not
        // wrapped round to a negative amount.
        for (const char* text : {"", " ", "1e3", "1,000", "0.12345", "--1", ".", "922337203685477.5808", "1 000", "0x10"}) {
            QVERIFY2(!rules::Money::parse(text), text);
            QVERIFY2(!Money::parse(QString::fromLatin1(text)), text);
        }
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mail");
        QTest::newRow("plain") << "buyer@example.cn" << true;
        // The domain needs no dot, so a bare host name passes.
        QTest::newRow("no dot") << "a@b" << true;
        QTest::newRow("a second address after a comma") << "x@bad.example,baz" << false;
        QTest::newRow("semicolon") << "x@a.cn;y@b.cn" << false;
        // A line break in an address would start a header of its own once the address is written
        // into a mail.
        QTest::newRow("header line after CR LF") << "x@a.cn\r\nBcc: all@b.cn" << false;
        QTest::newRow("log line after LF") << "x@a.cn\nforged" << false;
        QTest::newRow("blank") << "x y@a.cn" << false;
        QTest::newRow("angle brackets") << "<x@a.cn>" << false;
        QTest::newRow("two at") << "a@b@c.cn" << false;
        QTest::newRow("nothing before") << "@b.cn" << false;
        QTest::newRow("nothing after") << "a@" << false;
        QTest::newRow("NUL") << QStringLiteral("a@b.cn") + QChar(0) << false;
    }
    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, mail);
        QCOMPARE(rules::isValidEmail(utf8(text)), mail);
        QCOMPARE(isValidEmail(text), mail);
        // The rule for the mail channel answers with an empty string for an address it refuses, so
        // emptiness is the opposite of validity.
        QCOMPARE(applyAddressRule(Channel::Mail, text).isEmpty(), !mail);
    }

    void faxAndFileNames()
    {
        QCOMPARE(rules::normalizeFax("020-87654321"), std::string("02087654321"));
        // A number written with the country code must still be recognised as local after
        // normalizing, or it would be charged at the other fax price.
        QVERIFY(rules::isLocalFax(rules::normalizeFax("86-20-87654321")));
        QVERIFY(!rules::isLocalFax(rules::normalizeFax("0755-1234567")));
        // The prices are given by position. A local number takes the third, 0.3, and not the
        // fourth.
        QCOMPARE(faxCharge(QStringLiteral("02087654321"), {Money(), Money(), Money::parseOr(u"0.3"), Money::parseOr(u"0.6")}),
            Money::parseOr(u"0.3"));
        QVERIFY(rules::isSafeFileName("价格表.xls"));
        QVERIFY(!rules::isSafeFileName("a.xls\r\nContent-Type: text/html"));
        QVERIFY(!rules::isSafeFileName("../a.xls"));
        QVERIFY(!rules::isSafeFileName(""));
    }

    void gbkLengths()
    {
        // The length is in GBK bytes: one for an ASCII letter, two for a Chinese character.
        QCOMPARE(rules::gbkLength("abc"), size_t(3));
        QCOMPARE(rules::gbkLength("汉字"), size_t(4));
        // Without a GBK form a character still takes two, not its four UTF-8 bytes.
        QCOMPARE(rules::gbkLength("a😀"), size_t(3));
        QCOMPARE(rules::firstNonGbkCharacter("ab😀c"), std::string("😀"));
        // On failure the out parameter receives the position of the character that has no GBK
        // form, here 2, after a and b.
        size_t bad = 0;
        QVERIFY(!rules::utf8ToGbk("ab😀", &bad));
        QCOMPARE(bad, size_t(2));
        QCOMPARE(rules::gbkToUtf8(rules::utf8ToGbk("密码abc").value()).value(), std::string("密码abc"));
    }

    void greetings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("linkman");
        QTest::addColumn<bool>("html");
        QTest::addColumn<QString>("filled");
        QTest::newRow("both") << "{公司名称}{联系人|先生}好" << "甲" << "王" << false << "甲王好";
        QTest::newRow("fallback when empty") << "{联系人|先生/女士}好" << "甲" << "" << false << "先生/女士好";
        QTest::newRow("blank counts as empty") << "{联系人|先生}" << "" << " \t\r\n" << false << "先生";
        QTest::newRow("no fallback") << "您好{联系人}！" << "" << "" << false << "您好！";
        QTest::newRow("value trimmed") << "[{公司名称}]" << "  甲  " << "" << false << "[甲]";
        // CR and LF each become a blank, hence the two blanks in the result. A company name can
        // therefore not add a header line to a mail.
        QTest::newRow("line break in a value") << "{公司名称}" << "甲\r\nBcc: x@y" << "" << false << "甲  Bcc: x@y";
        QTest::newRow("unknown field kept") << "{姓名}{公司名称" << "甲" << "" << false << "{姓名}{公司名称";
        QTest::newRow("brace before a field") << "{{公司名称}}" << "甲" << "" << false << "{甲}";
        QTest::newRow("field with a bar and no close") << "{联系人|先生" << "" << "王" << false << "{联系人|先生";
        // Only the recipient's value is escaped. The fallback is part of the text its author
        // wrote, so its markup stays, as the next row shows.
        QTest::newRow("html escapes the value") << "<p>{公司名称}</p>" << "A&B <i>" << "" << true << "<p>A&amp;B &lt;i&gt;</p>";
        QTest::newRow("html keeps the fallback") << "{公司名称|<b>贵司</b>}" << "" << "" << true << "<b>贵司</b>";
        QTest::newRow("plain keeps markup") << "{公司名称}" << "A&B" << "" << false << "A&B";
    }
    void greetings()
    {
        QFETCH(QString, text);
        QFETCH(QString, company);
        QFETCH(QString, linkman);
        QFETCH(bool, html);
        QFETCH(QString, filled);
        const rules::GreetingValues values {utf8(company), utf8(linkman)};
        const std::string result
            = rules::fillGreetings(utf8(text), values, html ? rules::GreetingEscape::Html : rules::GreetingEscape::Plain);
        QCOMPARE(QString::fromStdString(result), filled);
        // The client fills with the same rule.
        QCOMPARE(filledText(text, {company, linkman}, html), filled);
        // Every row but the ones with nothing to fill has a field.
        QCOMPARE(rules::hasGreetingFields(utf8(text)), filled != text);
    }

    void greetingsChargedOnTheFilledText()
    {
        // The field must be filled before counting. The raw text has 10 characters for the field,
        // 3 for the greeting and 60 more, 73 in all, and would be charged as two messages even
        // where the fallback makes it one.
        const QString text = QStringLiteral("{公司名称|贵公司}您好，") + QString(60, u'汉');
        // 贵公司 + 您好， + 60 = 66: one message; a 12-character name makes 75: two.
        QCOMPARE(smsSegmentsFor(text, {}), 1);
        QCOMPARE(smsSegmentsFor(text, {QString(12, u'甲'), QString()}), 2);
        QCOMPARE(rules::smsSegmentsOf(rules::fillGreetings(utf8(text), {utf8(QString(12, u'甲')), ""})), 2);
        // The chips the editors offer are fields of the rule.
        for (const QString& chip : greetingChips())
            QVERIFY2(hasGreetings(chip) && filledText(chip, {}) != chip, qPrintable(chip));
        // Many braces that open nothing are read once: a body of them is filled at once.
        const std::string braces(400000, '{');
        QCOMPARE(rules::fillGreetings(braces, {}), braces);
        // A known field name and a bar are not enough. Without a closing brace there is no field,
        // however much text follows.
        QVERIFY(!rules::hasGreetingFields(braces + "{联系人|" + braces));
    }
};

// No widgets are used here, so the test runs without a GUI application and needs no display.
QTEST_GUILESS_MAIN(TestSharedRules)
#include "TestSharedRules.moc"
