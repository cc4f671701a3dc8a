/*
 * Logs a user in with two exchanges and fills the caller's record from the second reply. The first
 * request, sent to the login address, asks for the address of the service to use; the second goes
 * to that address with the same credentials. RunExchange leaves the reply in the TXMLBuild that
 * carried the request, so the read helpers take that same object afterwards. Each failure returns
 * early with a message, before the record is changed.
 */
#include "untLogin.h"
#include "untExchange.h"
#include "untService.h"

#include <cmath>

namespace {
const QString kDetail = QStringLiteral("BODY.RESULT_DETAIL.");

// A field that is missing, holds child elements or does not parse takes its default.
QString readText(const TXMLBuild& reply, const QString& path)
{
    // Missing, empty and unreadable fields all come back as empty text, so callers cannot tell
    // them apart. Exceptions other than XmlError pass through.
    try {
        return reply.Value(path, QString());
    } catch (const XmlError&) {
        return {};
    }
}

int readInt(const TXMLBuild& reply, const QString& field, int fallback)
{
    bool ok = false;
    // toInt() also fails on empty text, on "10.0" and on numbers outside the int range; these take
    // the fallback. Zero and negative numbers are passed on as they are.
    const int value = readText(reply, kDetail + field).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

double readDouble(const TXMLBuild& reply, const QString& field, double fallback)
{
    bool ok = false;
    const double value = readText(reply, kDetail + field).trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

QDateTime readDateTime(const TXMLBuild& reply, const QString& field)
{
    return ParseDateTime(readText(reply, kDetail + field));
}

void buildLoginRequest(TXMLBuild& xml, const QString& userId, const QString& password, bool firstStep)
{
    BeginRequest(xml, THeaderKind::Login, userId);
    // The two lists must grow in pairs. Both steps send the Md5Hex form of the password; the first
    // differs only by the extra SERVICE_ADDRESS field with the value GETIP.
    QStringList names{QStringLiteral("USER_PASSWORD")};
    QStringList values{Md5Hex(password)};
    if (firstStep) {
        names.append(QStringLiteral("SERVICE_ADDRESS"));
        values.append(QStringLiteral("GETIP"));
    }
    xml.CreateBody(names, values, QStringLiteral("CONDITION"));
}
} // namespace

void FillLoginInfo(const TXMLBuild& reply, TLoginInfo& record, const QDateTime& now)
{
    record.SESSION_ID = readText(reply, QStringLiteral("HEADER.SESSION_ID"));
    record.LOGIN_NUM = readInt(reply, QStringLiteral("LOGIN_NUM"), 1);
    // The first valid time wins: the reply's last login, then its SYS_DATE_TIME, then the caller's
    // `now`. The record thus gets a valid time whenever `now` is valid.
    QDateTime last = readDateTime(reply, QStringLiteral("LAST_LOGIN_TIME"));
    if (!last.isValid())
        last = readDateTime(reply, QStringLiteral("SYS_DATE_TIME"));
    if (!last.isValid())
        last = now;
    record.LAST_LOGIN_TIME = last;
    record.SERVICE_ADDRESS = readText(reply, kDetail + QStringLiteral("SERVICE_ADDRESS"));
    record.COMPANY_NAME = readText(reply, kDetail + QStringLiteral("COMPANY_NAME"));
    record.AMOUNT = readDouble(reply, QStringLiteral("AMOUNT"), 0);
    record.CONFIG_FAX_LOCAL_PRICE = readDouble(reply, QStringLiteral("CONFIG_FAX_LOCAL_PRICE"), 0);
    record.CONFIG_FAX_LONG_PRICE = readDouble(reply, QStringLiteral("CONFIG_FAX_LONG_PRICE"), 0);
    record.CONFIG_MSG_PRICE = readDouble(reply, QStringLiteral("CONFIG_MSG_PRICE"), 0);
    record.CONFIG_MAIL_PRICE = readDouble(reply, QStringLiteral("CONFIG_MAIL_PRICE"), 0);
    record.PAGE_MAX_COUNT = readInt(reply, QStringLiteral("PAGE_MAX_COUNT"), 10);
    record.NO_SEARCH_CONFIG = readText(reply, kDetail + QStringLiteral("NO_SEARCH_CONFIG"));
}

TLoginResult LoginRequest(const QString& loginAddress, const QString& userId, const QString& password,
    TLoginInfo& record, bool busyNotice)
{
    TLoginResult result;
    // Shared by both steps: address, busyText and checkResult are set anew before each exchange,
    // the rest stays as set here.
    TExchange how;
    how.mode = ModeLogin;
    how.debugArea = QStringLiteral("Login");
    how.requestFile = QStringLiteral("Login.xml");
    how.replyFile = QStringLiteral("Login_return.xml");
    how.silent = true;
    how.debugMode = record.DEBUG_MODE; // the shell's record: the shared one is filled later

    // Step 1: which service serves this user. Its result flag is not consulted.
    QString serviceAddress;
    {
        TXMLBuild xml;
        try {
            buildLoginRequest(xml, userId, password, true);
        } catch (const XmlError& e) {
            result.message = e.message();
            return result;
        }
        how.address = loginAddress;
        how.busyText = busyNotice ? QStringLiteral("正在请求登录，请稍候...") : QString();
        how.checkResult = false;
        const TExchangeResult step = RunExchange(xml, how);
        if (!step.ok) {
            result.message = step.message;
            return result;
        }
        serviceAddress = readText(xml, kDetail + QStringLiteral("SERVICE_ADDRESS"));
    }
    // Since step 1 ignores the result flag, a reply that names no service is caught here, whether
    // the field is missing or empty.
    if (serviceAddress.isEmpty()) {
        result.message = QStringLiteral("请求失败");
        return result;
    }

    // Step 2: the login at that service.
    TXMLBuild xml;
    try {
        buildLoginRequest(xml, userId, password, false);
    } catch (const XmlError& e) {
        result.message = e.message();
        return result;
    }
    how.address = serviceAddress;
    how.busyText = busyNotice ? QStringLiteral("正在登录服务器，请稍候...") : QString();
    how.checkResult = true;
    const TExchangeResult step = RunExchange(xml, how);
    if (!step.ok) {
        result.message = step.message;
        return result;
    }
    // Reached only after both exchanges succeeded. The password is kept as given, not in its
    // Md5Hex form, because buildLoginRequest applies Md5Hex itself.
    record.USER_ID = userId;
    record.USER_PASSWORD = password;
    FillLoginInfo(xml, record);
    result.ok = true;
    return result;
}
