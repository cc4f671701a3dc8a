#include "CampaignRules.h"

#include "db/LoginInfo.h"
#include "protocol/GbkCodec.h"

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

bool isValidEmail(const QString& text)
{
    const qsizetype at = text.indexOf(u'@');
    return at > 0 && text.count(u'@') == 1 && at < text.size() - 1;
}

namespace {
bool digitsOnly(const QString& text)
{
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}
} // namespace

QString normalizeMobile(const QString& text)
{
    // Digits only also rules out bytes above 126 and blanks.
    if (text.size() < 10 || text.size() > 12 || !digitsOnly(text))
        return {};
    if (text.size() == 11 && text.startsWith(u'1'))
        return text;
    if (text.size() == 12 && text.startsWith(QStringLiteral("01")))
        return text.mid(1);
    if (text.size() >= 2 && text[0] == u'0' && text[1] >= u'2' && text[1] <= u'9')
        return text;
    return {};
}

QString normalizeFax(const QString& text)
{
    QString number = text;
    number.remove(u'-');
    if (number.isEmpty() || !digitsOnly(number))
        return {};
    if (number.startsWith(QStringLiteral("086")))
        number.remove(0, 3);
    else if (number.startsWith(QStringLiteral("86")))
        number.remove(0, 2);
    if (!number.startsWith(u'0'))
        number.prepend(u'0');
    return number.size() >= 10 && number.size() <= 12 ? number : QString();
}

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
    QByteArray bytes;
    if (!toGbk(text, bytes))
        bytes = text.toUtf8(); // a character without GBK form still counts as wide
    int wide = 0;
    int narrow = 0;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 126)
            ++wide;
        else if ((b >= 33 && b <= 126) || b == ' ' || b == '\r' || b == '\n')
            ++narrow;
    }
    return wide / 2 + narrow;
}

int smsSegments(int charCount)
{
    if (charCount <= 70)
        return 1;
    return charCount / 70 + (charCount % 70 ? 1 : 0);
}

Prices Prices::fromSession(const LoginInfo& session)
{
    return {session.mailPrice, session.smsPrice, session.faxLocalPrice, session.faxLongPrice};
}

bool isLocalFax(const QString& number)
{
    return number.startsWith(QStringLiteral("020"));
}

Money faxCharge(const QString& number, const Prices& prices)
{
    return isLocalFax(number) ? prices.faxLocal : prices.faxLong;
}

QString amountText(Money amount)
{
    QString text = amount.toText();
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text;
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
