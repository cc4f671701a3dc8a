/*
 * Gives the program's QString code one way into the rules library: text crosses as UTF-8 and comes
 * back as QString, so address checks, SMS counts and greetings are worked out there and not a
 * second time here. Added on this side are the choices by channel, such as table names, the
 * address rule and the confirmation sentences. Nothing is stored but constant tables, and those
 * are indexed by the channel's integer value, so their rows must keep the order mail, SMS, fax.
 */
#include "CampaignRules.h"

#include "db/LoginInfo.h"
#include "rules/AddressRules.h"
#include "rules/Gbk.h"
#include "rules/Greetings.h"
#include "rules/Money.h"
#include "rules/SmsRules.h"

// The reference points into a static table and stays valid for the whole run. A new channel needs
// a row here, since the index is not checked.
const ChannelTables& channelTables(Channel channel)
{
    static const ChannelTables tables[] = {
        {QStringLiteral("SEND_MAIL"), QStringLiteral("SEND_MAIL_LIST"), QStringLiteral("SEND_MAIL_ID"),
            QStringLiteral("EMAIL"), QStringLiteral("VIEW_MARKET_MAIL"), QStringLiteral("EMAIL"),
            QStringLiteral("SendMail.xml"), QStringLiteral("SendMailList.xml")},
        {QStringLiteral("SEND_MSG"), QStringLiteral("SEND_MSG_LIST"), QStringLiteral("SEND_MSG_ID"),
            QStringLiteral("MOBILE"), QStringLiteral("VIEW_MARKET_MSG"), QStringLiteral("MOBILE"),
            QStringLiteral("SendMsg.xml"), QStringLiteral("SendMsgList.xml")},
        {QStringLiteral("SEND_FAX"), QStringLiteral("SEND_FAX_LIST"), QStringLiteral("SEND_FAX_ID"),
            QStringLiteral("FAX_NO"), QStringLiteral("VIEW_MARKET_FAX"), QStringLiteral("FAX"),
            QStringLiteral("SendFax.xml"), QStringLiteral("SendFaxList.xml")},
    };
    return tables[int(channel)];
}

// The rules themselves are the rules library's, which the service charges and checks by.
namespace {
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}
} // namespace

bool isValidEmail(const QString& text)
{
    return rules::isValidEmail(utf8(text));
}

QString normalizeMobile(const QString& text)
{
    return QString::fromStdString(rules::normalizeMobile(utf8(text)));
}

QString normalizeFax(const QString& text)
{
    return QString::fromStdString(rules::normalizeFax(utf8(text)));
}

// A mail address comes back as given, untrimmed, so callers trim first; a phone or fax number may
// come back in another form than it was typed.
QString applyAddressRule(Channel channel, const QString& text)
{
    switch (channel) {
    case Channel::Mail:
        return isValidEmail(text) ? text : QString();
    case Channel::Sms:
        return normalizeMobile(text);
    case Channel::Fax:
        return normalizeFax(text);
    }
    return {};
}

int smsCharCount(const QString& text)
{
    return rules::smsCharCount(utf8(text));
}

int smsSegments(int charCount)
{
    return rules::smsSegments(charCount);
}

int smsSegmentsOf(const QString& text)
{
    return rules::smsSegmentsOf(utf8(text));
}

QString unsendableCharacter(const QString& text)
{
    return QString::fromStdString(rules::firstNonGbkCharacter(utf8(text)));
}

namespace {
rules::GreetingValues valuesOf(const Greeting& greeting)
{
    return {utf8(greeting.companyName), utf8(greeting.linkman)};
}
} // namespace

bool hasGreetings(const QString& text)
{
    return rules::hasGreetingFields(utf8(text));
}

QString filledText(const QString& text, const Greeting& greeting, bool html)
{
    return QString::fromStdString(
        rules::fillGreetings(utf8(text), valuesOf(greeting), html ? rules::GreetingEscape::Html : rules::GreetingEscape::Plain));
}

// Fills first and counts afterwards, so two recipients of one text can differ: a longer company
// name may push it past 70 characters into another message.
int smsSegmentsFor(const QString& text, const Greeting& greeting)
{
    return rules::smsSegmentsOf(rules::fillGreetings(utf8(text), valuesOf(greeting)));
}

// The field names come from the library's constants, so a chip is spelled as the library defines
// the field; the text after the bar is the fallback.
QStringList greetingChips()
{
    return {QStringLiteral("{%1|贵公司}").arg(QString::fromUtf8(rules::kCompanyNameField.data(), rules::kCompanyNameField.size())),
        QStringLiteral("{%1|先生/女士}").arg(QString::fromUtf8(rules::kLinkmanField.data(), rules::kLinkmanField.size()))};
}

// Filled by position in the order mail, SMS, local fax, long-distance fax; all four fields have
// one type, so a swapped pair would go unnoticed.
Prices Prices::fromSession(const LoginInfo& session)
{
    return {session.mailPrice, session.smsPrice, session.faxLocalPrice, session.faxLongPrice};
}

bool isLocalFax(const QString& number)
{
    return rules::isLocalFax(utf8(number));
}

// There is no third case: a number that is not local pays the long-distance price.
Money faxCharge(const QString& number, const Prices& prices)
{
    return isLocalFax(number) ? prices.faxLocal : prices.faxLong;
}

QString amountText(Money amount)
{
    return QString::fromStdString(rules::Money::fromUnits(amount.units()).toShortText());
}

// `charge` is shown as given, so for an SMS it must already cover all `segments`. The fax wording
// stands after the switch, where its case leads.
QString testConfirmation(Channel channel, const QString& address, Money charge, int segments)
{
    switch (channel) {
    case Channel::Mail:
        return QStringLiteral("本邮件将发送一份测试到 %1，收费 %2，确定吗？").arg(address, charge.toDisplayText());
    case Channel::Sms:
        return QStringLiteral("本短信共 %1 条，将发送一份测试到 %2，收费 %3，确定吗？")
            .arg(QString::number(segments), address, charge.toDisplayText());
    case Channel::Fax:
        break;
    }
    return QStringLiteral("本传真将发送一份测试到 %1，收费 %2，确定吗？").arg(address, charge.toDisplayText());
}

QString noTestAddressText(Channel channel)
{
    static const QString kinds[] = {QStringLiteral("电子邮箱"), QStringLiteral("手机号码"), QStringLiteral("传真号码")};
    return QStringLiteral("您的个人资料中没有可用的%1，无法发送测试。请在“基本设置”的个人资料中填写后再试").arg(kinds[int(channel)]);
}

QString mailConfirmation(int recipients, Money price)
{
    return QStringLiteral("本次群发邮件数量：%1，单价：%2，金额：%3，确定要发送吗？")
        .arg(recipients)
        .arg(price.toDisplayText(), (price * recipients).toDisplayText());
}

QString smsConfirmation(int segments, int recipients, Money price)
{
    const qint64 total = qint64(segments) * recipients;
    return QStringLiteral("本次群发短信数量：%1*%2=%3(按70个字分拆条数*手机号码个数=短信总条数)，单价：%4，金额：%5，确定要发送吗？")
        .arg(segments)
        .arg(recipients)
        .arg(total)
        .arg(price.toDisplayText(), (price * total).toDisplayText());
}

QString smsConfirmation(const SmsFigures& figures, Money price)
{
    // The dialog does not wrap: the longest text is shown in lines of a readable width.
    QStringList preview;
    // Cuts by position, not at words: 80 characters give lines of 35, 35 and 10.
    for (qsizetype at = 0; at < figures.largestText.size(); at += 35)
        preview.append(figures.largestText.mid(at, 35));
    // The message text goes in last, so a "%1" inside it is not taken for the place of a later
    // figure.
    return QStringLiteral("本次群发短信：%1 个手机号码，共 %2 条（称呼按每个号码填入后，按70个字分拆计条），\n"
                          "单价：%3，金额：%4。\n其中最长的一条 %5 个字，分 %6 条：\n%7\n确定要发送吗？")
        .arg(figures.recipients)
        .arg(figures.messages)
        .arg(price.toDisplayText(), (price * figures.messages).toDisplayText())
        .arg(smsCharCount(figures.largestText))
        .arg(figures.largestSegments)
        .arg(preview.join(u'\n'));
}

QString faxConfirmation(int localCount, Money localPrice, int longCount, Money longPrice)
{
    const Money local = localPrice * localCount;
    const Money distant = longPrice * longCount;
    return QStringLiteral("本次群发本地传真数量：%1，单价：%2，金额：%3; 长途传真数量：%4，单价：%5，金额：%6，合计金额：%7，确定要发送吗？")
        .arg(localCount)
        .arg(localPrice.toDisplayText(), local.toDisplayText())
        .arg(longCount)
        .arg(longPrice.toDisplayText(), distant.toDisplayText(), (local + distant).toDisplayText());
}
