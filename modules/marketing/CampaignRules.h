#pragma once
// The rules of mass sending that need no database: address checks, SMS character count and
// segments, fax prices, the charge texts the person confirms.
#include "protocol/Money.h"

#include <QString>

struct LoginInfo;

enum class Channel { Mail = 0, Sms = 1, Fax = 2 };

// Tables, stored query and columns of a channel.
struct ChannelTables {
    QString campaignTable; // SEND_MAIL
    QString listTable;     // SEND_MAIL_LIST
    QString keyColumn;     // SEND_MAIL_ID
    QString addressColumn; // EMAIL
    QString view;          // VIEW_MARKET_MAIL
    QString viewAddress;   // EMAIL
    QString requestFile;   // "SendMail.xml"
    QString listFile;      // "SendMailList.xml"
};
const ChannelTables& channelTables(Channel channel);

// One mailbox: exactly one "@" with something on either side, nothing that makes it two.
bool isValidEmail(const QString& text);
// The mobile or fixed-line number, or "" when the text is not one.
QString normalizeMobile(const QString& text);
// The fax number with area code, or "" when the text is not one.
QString normalizeFax(const QString& text);
// The channel's rule: the normalised address, "" when refused.
QString applyAddressRule(Channel channel, const QString& text);

// Characters an SMS text counts, on its GBK bytes (tabs and control characters count nothing).
int smsCharCount(const QString& text);
// Messages per recipient: 70 characters each.
int smsSegments(int charCount);
// Messages per recipient for the text as it is stored and sent (trimmed), as the service charges.
int smsSegmentsOf(const QString& text);
// The first character of a text that has no GBK form and so cannot be sent; "" when none.
QString unsendableCharacter(const QString& text);

// A recipient's own fields, which fill a text's greetings ("{公司名称}", "{联系人|先生/女士}").
struct Greeting {
    QString companyName;
    QString linkman;
};
bool hasGreetings(const QString& text);
// The text filled for one recipient, by the rule the service fills and charges by.
QString filledText(const QString& text, const Greeting& greeting, bool html = false);
// Messages one recipient's SMS counts: the text filled with his fields, stored and counted as
// the service counts it.
int smsSegmentsFor(const QString& text, const Greeting& greeting);
// The chips the editors offer, each a field with its fallback.
QStringList greetingChips();

// An SMS campaign's messages as its recipients receive them.
struct SmsFigures {
    int recipients = 0;
    qint64 messages = 0;  // the recipients' segments, summed
    int largestSegments = 0;
    QString largestText;  // the longest filled text
};

// Prices of the session record as exact amounts.
struct Prices {
    Money mail;
    Money sms;
    Money faxLocal;
    Money faxLong;
    static Prices fromSession(const LoginInfo& session);
};
bool isLocalFax(const QString& number);
Money faxCharge(const QString& number, const Prices& prices);

// The general number form of stored amounts: "0.3", "5", "0.045".
QString amountText(Money amount);

// Confirmation texts with the exact figures.
QString mailConfirmation(int recipients, Money price);
QString smsConfirmation(int segments, int recipients, Money price);
// The same for a text with greetings, whose recipients' messages differ in length.
QString smsConfirmation(const SmsFigures& figures, Money price);
QString faxConfirmation(int localCount, Money localPrice, int longCount, Money longPrice);
// A test send's confirmation: where its one copy goes and what it costs (an SMS's messages).
QString testConfirmation(Channel channel, const QString& address, Money charge, int segments = 1);
// Why there is no test send when the profile holds no address of the channel.
QString noTestAddressText(Channel channel);
