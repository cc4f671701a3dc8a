/*
 * Checks what the settings page collects, sends it to the service and mirrors accepted changes in
 * the local database. A profile or password change goes out first through one exchange helper, and
 * the local row is written only after the service answers with success, so a refused request
 * leaves it as it was. The login choice is purely local and skips the service. The flags
 * IS_SAVE_PASS and IS_AUTO_LOGIN decide whether a protected password stays in USER_INFO, and the
 * methods that write them keep flags and password in step.
 */
#include "ProfileSettings.h"

#include "db/LoginInfo.h"
#include "notify/Notifier.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "secret/PasswordProtection.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
const QString kDebugArea = QStringLiteral("BaseSet");

// Reads the first matching row into a map. Column names are upper-cased, so lookups must use
// capitals whatever case the database reports. A NULL comes out as an empty text, and no match
// gives an empty map, which callers test with isEmpty().
QHash<QString, QString> readRow(const QSqlDatabase& db, const QString& sql, const QString& key)
{
    QHash<QString, QString> row;
    QSqlQuery query;
    if (openSql(query, db, sql, {key}) > 0 && query.next()) {
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i).toUpper(), query.value(i).toString());
    }
    return row;
}

// Sends the request built in `xml`; true when the service answered SUCCESS.
bool send(XmlMessage& xml, int mode)
{
    Exchange how;
    how.mode = mode;
    how.busyText = QStringLiteral("正在提交数据，请稍候...");
    how.debugArea = kDebugArea;
    how.requestFile = QStringLiteral("xx.xml");
    how.replyFile = QStringLiteral("xx_Return.xml");
    how.replyInTestMode = true;
    return runExchange(xml, how).ok;
}
} // namespace

// Digits are required and blanks may stand before the unit: "500 万元" and ".5亿" pass, while "万",
// "1,000" and "1e5" fail.
bool isCapitalText(const QString& text)
{
    // The service keeps capitals as companies write them, "500万" or "1000万元".
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)\\s*(万元|亿元|万|亿|元)?$"));
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || number.match(trimmed).hasMatch();
}

// The first failing rule decides the message: with a wrong old password and a confirmation that
// differs as well, the user hears about the confirmation first.
QString passwordChangeError(const QString& oldText, const QString& newText, const QString& confirmText,
    const QString& loginPassword)
{
    const QString oldPassword = oldText.trimmed();
    const QString newPassword = newText.trimmed();
    const QString confirm = confirmText.trimmed();
    if (oldPassword.isEmpty() || newPassword.isEmpty() || confirm.isEmpty())
        return QStringLiteral("请输入旧密码和新密码，确认新密码必须与新密码完全一样");
    if (newPassword != confirm)
        return QStringLiteral("确认新密码必须与新密码完全一样");
    if (oldPassword != loginPassword.trimmed())
        return QStringLiteral("旧密码错误，请检查");
    return {};
}

ProfileSettings::ProfileSettings(const QSqlDatabase& db, const QString& userId)
    : m_db(db)
    , m_userId(userId)
{
}

QHash<QString, QString> ProfileSettings::userRow() const
{
    return readRow(m_db, QStringLiteral("SELECT * FROM USER_INFO WHERE USER_ID = ?"), m_userId);
}

// The company is reached through the user's own row, so a missing user row gives an empty result
// here too.
QHash<QString, QString> ProfileSettings::companyRow() const
{
    return readRow(m_db,
        QStringLiteral("SELECT * FROM CLIENT_INFO WHERE CI_SEQ_NO IN (SELECT CI_SEQ_NO FROM USER_INFO WHERE USER_ID = ?)"),
        m_userId);
}

// Returns the first column of each row, so the query must select the name first; its ORDER BY, if
// it has one, sets the order of the list.
QStringList ProfileSettings::names(const QString& sql, const QVariantList& values) const
{
    QStringList list;
    QSqlQuery query;
    openSql(query, m_db, sql, values);
    while (query.next()) {
        const QString name = query.value(0).toString();
        if (name != u"未处理客户" && name != u"未处理商机")
            list.append(name);
    }
    return list;
}

bool ProfileSettings::postProfile(SettingsKind kind, const Fields& fields)
{
    // Only Company selects CLIENT_INFO; any other kind is handled as the user's own row.
    const bool company = kind == SettingsKind::Company;
    const QString element = company ? QStringLiteral("CLIENT_INFO") : QStringLiteral("USER_INFO");
    QString key;
    if (company) {
        // The company key comes from the local row and is needed for both the request and the
        // UPDATE, so nothing is sent without it.
        key = companyRow().value(QStringLiteral("CI_SEQ_NO"));
        if (key.isEmpty()) {
            notifyMessage(QStringLiteral("没有找到公司资料，请重新登录后再试"), Error);
            return false;
        }
    }
    XmlMessage xml;
    try {
        beginRequest(xml, HeaderKind::Session);
        pugi::xml_node row = xml.createBody({}, {}, element);
        QStringList names{company ? QStringLiteral("CI_SEQ_NO") : QStringLiteral("USER_ID")};
        QStringList values{company ? key : m_userId};
        QString foundDate;
        for (const auto& [column, value] : fields) {
            // The date goes as "yyyy-mm-dd", not as the date-time other date columns carry.
            if (column == u"FOUND_DATE") {
                foundDate = value;
                continue;
            }
            names.append(column);
            values.append(value);
        }
        xml.addFields(names, values, row);
        if (!foundDate.isEmpty())
            row.append_child("FOUND_DATE").text().set(foundDate.toUtf8().constData());
    } catch (const XmlError& e) {
        notifyMessage(e.message(), Error);
        return false;
    }
    if (!send(xml, ModeSaveProfile))
        return false;

    // The local UPDATE repeats the sent fields. A single field BANK gives "UPDATE CLIENT_INFO SET
    // BANK = ?, IS_UPLOAD = '1' WHERE CI_SEQ_NO = ?". Column names go into the SQL text unchanged,
    // so they must come from code and never from user input.
    QStringList pairs;
    QVariantList values;
    for (const auto& [column, value] : fields) {
        pairs.append(column + QStringLiteral(" = ?"));
        // An emptied field is stored as NULL, not as an empty text.
        values.append(value.isEmpty() ? QVariant() : QVariant(value));
    }
    pairs.append(QStringLiteral("IS_UPLOAD = '1'"));
    // The key is bound last because its placeholder stands in the WHERE clause, after those of the
    // fields.
    values.append(company ? key : m_userId);
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                            .arg(element, pairs.join(QStringLiteral(", ")),
                                company ? QStringLiteral("CI_SEQ_NO") : QStringLiteral("USER_ID"));
    const QString error = execSqlBatch(m_db, {{sql, values}});
    if (!error.isEmpty()) {
        notifyMessage(error, Error);
        return false;
    }
    notifyMessage(QStringLiteral("提交成功"), Infor);
    return true;
}

// The service is asked first; the remembered password is touched only after it accepts. The caller
// still has to put the new password into the running session.
bool ProfileSettings::postPassword(const QString& oldPassword, const QString& newPassword)
{
    XmlMessage xml;
    try {
        beginRequest(xml, HeaderKind::Session);
        // Digests as the login sends them: the password never travels in clear.
        xml.createBody({QStringLiteral("USER_PASSWORD"), QStringLiteral("OLD_PASSWORD")},
            {md5Hex(newPassword), md5Hex(oldPassword)}, QStringLiteral("USER_INFO"));
    } catch (const XmlError& e) {
        notifyMessage(e.message(), Error);
        return false;
    }
    if (!send(xml, ModeChangePassword))
        return false;
    const QString error = storeRememberedPassword(newPassword);
    if (!error.isEmpty()) {
        notifyMessage(error, Error);
        return false;
    }
    return true;
}

QString ProfileSettings::storeRememberedPassword(const QString& password)
{
    const QHash<QString, QString> row = userRow();
    if (row.isEmpty())
        return QStringLiteral("没有找到用户资料");
    // Either flag counts as remembered, the same rule loginChoice() applies.
    const bool remembered = row.value(QStringLiteral("IS_SAVE_PASS")) == u"1"
        || row.value(QStringLiteral("IS_AUTO_LOGIN")) == u"1";
    QString stored;
    if (remembered) {
        QString why;
        // A failure here is logged and not returned, since the service already uses the new
        // password. The empty text then selects the UPDATE that clears the password and both
        // flags.
        stored = protectPassword(m_userId, password, &why);
        if (stored.isEmpty())
            writeSysLogQuietly(QStringLiteral("记住密码失败：") + why, QStringLiteral("BaseSet"));
    }
    // The old password is never left behind: the new one replaces it, or nothing does.
    SqlStatement update = stored.isEmpty()
        ? SqlStatement{QStringLiteral("UPDATE USER_INFO SET USER_PASSWORD = NULL, IS_SAVE_PASS = '0', IS_AUTO_LOGIN = '0'"
                                      " WHERE USER_ID = ?"),
            {m_userId}}
        : SqlStatement{QStringLiteral("UPDATE USER_INFO SET USER_PASSWORD = ? WHERE USER_ID = ?"), {stored, m_userId}};
    return execSqlBatch(m_db, {update});
}

// Automatic login implies a remembered password: IS_AUTO_LOGIN '1' with IS_SAVE_PASS '0' reads as
// both true. A missing row reads as both false.
ProfileSettings::LoginChoice ProfileSettings::loginChoice() const
{
    const QHash<QString, QString> row = userRow();
    LoginChoice choice;
    choice.autoLogin = row.value(QStringLiteral("IS_AUTO_LOGIN")) == u"1";
    choice.rememberPassword = choice.autoLogin || row.value(QStringLiteral("IS_SAVE_PASS")) == u"1";
    return choice;
}

QString ProfileSettings::saveLoginChoice(LoginChoice choice, const QString& password)
{
    // An UPDATE that matches no row is not an SQL error, so a missing user has to be caught
    // beforehand.
    if (userRow().isEmpty())
        return QStringLiteral("没有找到用户资料");
    if (choice.autoLogin)
        choice.rememberPassword = true;
    if (!choice.rememberPassword)
        return execSqlBatch(m_db,
            {{QStringLiteral("UPDATE USER_INFO SET USER_PASSWORD = NULL, IS_SAVE_PASS = '0', IS_AUTO_LOGIN = '0'"
                             " WHERE USER_ID = ?"),
                {m_userId}}});
    QString why;
    // If protection fails, the function returns before any write, and the stored choice stays as
    // it was.
    const QString stored = protectPassword(m_userId, password, &why);
    if (stored.isEmpty())
        return QStringLiteral("无法保存密码：") + why;
    // Password and flags change in one statement, so the row cannot end up with automatic login
    // but no password.
    return execSqlBatch(m_db,
        {{QStringLiteral("UPDATE USER_INFO SET USER_PASSWORD = ?, IS_SAVE_PASS = '1', IS_AUTO_LOGIN = ? WHERE USER_ID = ?"),
            {stored, choice.autoLogin ? QStringLiteral("1") : QStringLiteral("0"), m_userId}}});
}
