/*
 * Logs a user in with two exchanges of the same mode: the first asks the login address which
 * service serves the user, the second logs in there and its reply fills the record. Reply fields
 * are read through a helper that swallows XML errors, so a bad field costs a default and not the
 * login. Every failure returns before the first write to the record.
 */
#include "LoginExchange.h"
#include "Exchange.h"
#include "ServiceCall.h"


namespace {
const QString kDetail = QStringLiteral("BODY.RESULT_DETAIL.");

// A field that is missing, holds child elements or does not parse takes its default.
QString readText(const XmlMessage& reply, const QString& path)
{
    try {
        return reply.value(path, QString());
    } catch (const XmlError&) {
        return {};
    }
}

int readInt(const XmlMessage& reply, const QString& field, int fallback)
{
    bool ok = false;
    // Empty text, "12.5" and numbers beyond int leave `ok` false and give the fallback; " 12 "
    // gives 12.
    const int value = readText(reply, kDetail + field).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

Money readMoney(const XmlMessage& reply, const QString& field)
{
    return Money::parseOr(readText(reply, kDetail + field));
}

QDateTime readDateTime(const XmlMessage& reply, const QString& field)
{
    return parseDateTime(readText(reply, kDetail + field));
}

void buildLoginRequest(XmlMessage& xml, const QString& userId, const QString& password, bool firstStep)
{
    beginRequest(xml, HeaderKind::Login, userId);
    // Both lists grow together, so each name keeps its value at the same index: step 1 sends two
    // pairs, step 2 just the password digest.
    QStringList names{QStringLiteral("USER_PASSWORD")};
    QStringList values{md5Hex(password)};
    if (firstStep) {
        names.append(QStringLiteral("SERVICE_ADDRESS"));
        values.append(QStringLiteral("GETIP"));
    }
    xml.createBody(names, values, QStringLiteral("CONDITION"));
}
} // namespace

void fillLoginInfo(const XmlMessage& reply, LoginInfo& record, const QDateTime& now)
{
    record.sessionId = readText(reply, QStringLiteral("HEADER.SESSION_ID"));
    record.loginCount = readInt(reply, QStringLiteral("LOGIN_NUM"), 1);
    QDateTime last = readDateTime(reply, QStringLiteral("LAST_LOGIN_TIME"));
    // Each fallback runs only while `last` is still invalid, so a usable LAST_LOGIN_TIME is never
    // overwritten.
    if (!last.isValid())
        last = readDateTime(reply, QStringLiteral("SYS_DATE_TIME"));
    if (!last.isValid())
        last = now;
    record.lastLoginTime = last;
    record.serviceAddress = readText(reply, kDetail + QStringLiteral("SERVICE_ADDRESS"));
    record.companyName = readText(reply, kDetail + QStringLiteral("COMPANY_NAME"));
    record.amount = readMoney(reply, QStringLiteral("AMOUNT"));
    record.faxLocalPrice = readMoney(reply, QStringLiteral("CONFIG_FAX_LOCAL_PRICE"));
    record.faxLongPrice = readMoney(reply, QStringLiteral("CONFIG_FAX_LONG_PRICE"));
    record.smsPrice = readMoney(reply, QStringLiteral("CONFIG_MSG_PRICE"));
    record.mailPrice = readMoney(reply, QStringLiteral("CONFIG_MAIL_PRICE"));
    record.pageMaxCount = readInt(reply, QStringLiteral("PAGE_MAX_COUNT"), 10);
    record.noSearchConfig = readText(reply, kDetail + QStringLiteral("NO_SEARCH_CONFIG"));
}

LoginResult loginRequest(const QString& loginAddress, const QString& userId, const QString& password,
    LoginInfo& record, bool busyNotice)
{
    LoginResult result;
    // One Exchange serves both steps. What is set here holds for both; address, busyText and
    // checkResult are set again before each run.
    Exchange how;
    how.mode = ModeLogin;
    how.debugArea = QStringLiteral("Login");
    how.requestFile = QStringLiteral("Login.xml");
    how.replyFile = QStringLiteral("Login_return.xml");
    how.silent = true;
    how.debugMode = record.debugMode; // the shell's record: the shared one is filled later

    // Step 1: which service serves this user. Its result flag is not consulted.
    QString serviceAddress;
    {
        XmlMessage xml;
        try {
            buildLoginRequest(xml, userId, password, true);
        } catch (const XmlError& e) {
            result.message = e.message();
            return result;
        }
        how.address = loginAddress;
        how.busyText = busyNotice ? QStringLiteral("正在请求登录，请稍候...") : QString();
        how.checkResult = false;
        const ExchangeResult step = runExchange(xml, how);
        if (!step.ok) {
            result.message = step.message;
            return result;
        }
        // runExchange has replaced the request in `xml` with the reply, so the address is read
        // from the same document.
        serviceAddress = readText(xml, kDetail + QStringLiteral("SERVICE_ADDRESS"));
    }
    // With the result flag unchecked, `ok` meant merely that a reply was parsed. The address is
    // the real test of step 1: missing or unreadable, it reads as empty.
    if (serviceAddress.isEmpty()) {
        result.message = QStringLiteral("请求失败");
        return result;
    }

    // Step 2: the login at that service.
    XmlMessage xml;
    try {
        buildLoginRequest(xml, userId, password, false);
    } catch (const XmlError& e) {
        result.message = e.message();
        return result;
    }
    how.address = serviceAddress;
    how.busyText = busyNotice ? QStringLiteral("正在登录服务器，请稍候...") : QString();
    // Must be switched back on, since `how` still carries false from step 1; now `ok` also
    // requires the flag "SUCCESS".
    how.checkResult = true;
    const ExchangeResult step = runExchange(xml, how);
    if (!step.ok) {
        result.message = step.message;
        return result;
    }
    record.userId = userId;
    record.userPassword = password;
    fillLoginInfo(xml, record);
    result.ok = true;
    return result;
}
