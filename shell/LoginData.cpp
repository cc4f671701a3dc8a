/*
 * Looks after what the shell keeps locally about a login. It creates and opens a database for each
 * user from a template, copies the user and client rows from the service into it, and stores or
 * reads back the remembered password and automatic login. The user row has to come first, because
 * the number it yields is the key for fetching the client row. Small helpers read and write
 * Config.ini and ask the service to mail a password. Most failures end in a dialog, while the
 * functions for remembered logins report theirs through the return value.
 */
#include "LoginData.h"
#include "ShellDatabase.h"
#include "db/LoginId.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "secret/PasswordProtection.h"
#include "ui/MessageDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
const QString kTemplateFolder = QStringLiteral("bakdb");

// Element names from a reply end up as column names in SQL text, where they cannot be bound, so
// just letters, digits and underscores pass. An empty name fails too.
bool isColumnName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]+$"));
    return pattern.match(name).hasMatch();
}

// Names are put in upper case so they compare with the upper-cased element names. An unknown table
// gives an empty set, and then no field of the reply is taken.
QSet<QString> columnsOf(const QSqlDatabase& db, const QString& table)
{
    QSet<QString> columns;
    const QSqlRecord record = db.record(table);
    for (int i = 0; i < record.count(); ++i)
        columns.insert(record.fieldName(i).toUpper());
    return columns;
}

QString elementName(pugi::xml_node node)
{
    return QString::fromUtf8(node.name());
}

// Mode 25 for one profile row. Returns the row element of the reply, or a null node.
bool downloadProfile(XmlMessage& xml, const LoginInfo& record, const QString& element, const QString& keyName,
                     const QString& keyValue, const QString& debugName, const QString& busyText)
{
    try {
        beginRequest(xml, HeaderKind::Session, record.userId, record.sessionId);
        xml.createBody({keyName}, {keyValue}, element);
    } catch (const XmlError& e) {
        showDialog(e.message(), Error);
        return false;
    }
    Exchange how;
    how.mode = ModeDownloadUserInfo;
    how.address = record.serviceAddress;
    how.busyText = busyText;
    how.debugArea = QStringLiteral("DownLoad");
    how.requestFile = debugName + QStringLiteral(".xml");
    how.replyFile = debugName + QStringLiteral("_return.xml");
    // True says only that the exchange succeeded. The reply is left in xml, and the caller must
    // fetch the row from it and check for a null node.
    return runExchange(xml, how).ok;
}
} // namespace

bool isUsableUserId(const QString& userId)
{
    return isUsableLoginId(userId);
}

bool ensureUserDatabase(const QString& userId)
{
    // This text stands unless openShellDb replaces it, so an unusable id is reported as a failed
    // connection. An empty text means success.
    QString error = QStringLiteral("连接数据库失败");
    // The id becomes a folder name under the application path, so nothing on disk is touched until
    // it passes.
    if (isUsableUserId(userId)) {
        const QString folder = appPath() + userId;
        const QString file = folder + u'/' + QString::fromUtf16(kDatabaseFileName);
        // Owner-only rights are set just when the folder is created here; an existing folder keeps
        // its own.
        if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // An existing database is never copied over, since it holds the user's data.
        if (!QFileInfo::exists(file)) {
            // The copy lands under a temporary name first: a half-copied database is never opened.
            const QString partial = file + QStringLiteral(".part");
            // QFile::copy refuses to overwrite, so a partial file left by a broken run would block
            // every later copy.
            QFile::remove(partial);
            const QString source = appPath() + kTemplateFolder + u'/' + QString::fromUtf16(kDatabaseFileName);
            if (QFile::copy(source, partial)) {
                QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner);
                // Checked again because another instance may have put the database in place during
                // the copy; its file is then kept.
                if (!QFileInfo::exists(file))
                    QFile::rename(partial, file);
            }
            // After a successful rename there is nothing left to remove; otherwise this clears the
            // unused copy.
            QFile::remove(partial);
        }
        error = openShellDb(folder);
    }
    if (!error.isEmpty()) {
        showDialog(QStringLiteral("重") + error, Error);
        return false;
    }
    return true;
}

// Inserts or updates one row from the child elements of a reply. The table and keyColumn go into
// the SQL unchecked, so they must be fixed names from the code. The keyColumn and skipped names
// must be in upper case, as they are compared with upper-cased element names.
void storeProfileRow(const QSqlDatabase& db, const QString& table, const QString& keyColumn, const QString& keyValue,
                     pugi::xml_node row, const QStringList& skipped)
{
    const QSet<QString> columns = columnsOf(db, table);
    QStringList names;
    QVariantList values;
    for (pugi::xml_node child = row.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const QString name = elementName(child).toUpper();
        // The key comes from the argument alone, so a reply cannot move the row to another key.
        // Fields the local table lacks are dropped, which lets the service send more than this
        // database knows. Of repeated elements the first wins, since a column may be listed only
        // once in an INSERT.
        if (name == u"BBIT" || name == keyColumn || !isColumnName(name) || !columns.contains(name)
            || skipped.contains(name) || names.contains(name))
            continue;
        names.append(name);
        // An empty element overwrites the column with an empty text, while a column with no
        // element at all keeps its value on an update.
        values.append(QString::fromUtf8(child.text().get()));
    }
    QSqlQuery query;
    const int existing = openSql(query, db, QStringLiteral("SELECT %1 FROM %2 WHERE %1 = ?").arg(keyColumn, table), {keyValue});
    // Ends the SELECT before the same query object is used to write to that table.
    query.clear();
    if (existing == 0) {
        // One mark more than there are fields, for the key in front. Fields A and B give
        // "(KEY,A,B) VALUES (?,?,?)". With no fields at all, a row holding just the key is still
        // inserted.
        QStringList marks(names.size() + 1, QStringLiteral("?"));
        values.prepend(keyValue);
        openSql(query, db,
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table, (QStringList(keyColumn) + names).join(u','), marks.join(u',')),
            values);
    } else if (!names.isEmpty()) {
        QStringList pairs;
        for (const QString& name : std::as_const(names))
            pairs.append(name + QStringLiteral(" = ?"));
        // The key is bound last here, as its mark stands in the WHERE after the SET list: "A = ?,B
        // = ? WHERE KEY = ?". With no fields the update is left out, because an empty SET is not
        // valid SQL.
        values.append(keyValue);
        openSql(query, db, QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(table, pairs.join(u','), keyColumn), values);
    }
}

// Returns the client number that downloadClientInfo takes as its key. An empty result is not
// always a failure: the row may have been stored without the reply giving a number.
QString downloadUserInfo(const LoginInfo& record, const QSqlDatabase& db)
{
    XmlMessage xml;
    if (!downloadProfile(xml, record, QStringLiteral("USER_INFO"), QStringLiteral("USER_ID"), record.userId,
            QStringLiteral("UserInfo"), QStringLiteral("正在下载用户数据，请稍候...")))
        return {};
    const pugi::xml_node row = xml.root().child("BODY").child("USER_INFO");
    if (!row)
        return {};
    const QString ciSeqNo = QString::fromUtf8(row.child("CI_SEQ_NO").text().get()).trimmed();
    try {
        // USER_PASSWORD holds the remembered password of this computer only; the local choices
        // and the row's validity are not the service's to change.
        storeProfileRow(db, QStringLiteral("USER_INFO"), QStringLiteral("USER_ID"), record.userId, row,
            {QStringLiteral("USER_PASSWORD"), QStringLiteral("IS_SAVE_PASS"), QStringLiteral("IS_AUTO_LOGIN"),
                QStringLiteral("IS_VALID")});
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return {};
    }
    return ciSeqNo;
}

bool downloadClientInfo(const LoginInfo& record, const QSqlDatabase& db, const QString& ciSeqNo)
{
    XmlMessage xml;
    if (!downloadProfile(xml, record, QStringLiteral("CLIENT_INFO"), QStringLiteral("CI_SEQ_NO"), ciSeqNo,
            QStringLiteral("ClientInfo"), QStringLiteral("正在下载客户数据，请稍候...")))
        return false;
    const pugi::xml_node row = xml.root().child("BODY").child("CLIENT_INFO");
    if (!row)
        return false;
    try {
        storeProfileRow(db, QStringLiteral("CLIENT_INFO"), QStringLiteral("CI_SEQ_NO"), ciSeqNo, row);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return false;
    }
    return true;
}

// Checks and protection come first, and the changes to USER_INFO and the last user are collected
// for one execSqlBatch call. The result is a database error's message or whatever that batch
// returns.
QString saveLoginChoices(const QSqlDatabase& db, const LoginChoices& choices)
{
    QList<SqlStatement> batch;
    const QString user = choices.userId;
    // A local copy, because it drops to false when the password cannot be protected. The code
    // below then acts as if the user had not asked, which also erases a password stored earlier.
    bool remember = choices.rememberPassword;
    QString stored;
    if (remember) {
        QString why;
        stored = protectPassword(user, choices.password, &why);
        if (stored.isEmpty()) {
            // Without protection the password is not kept at all.
            writeSysLogQuietly(QStringLiteral("记住密码失败：") + why, QStringLiteral("Login"));
            remember = false;
        }
    }
    try {
        QSqlQuery query;
        // Runs at once rather than with the batch, so it stays in effect even if the batch fails.
        if (remember) {
            // A lock left by an upload of an earlier run is cleared.
            openSql(query, db, QStringLiteral("UPDATE SYS_VAR SET REMARK = '0' WHERE VAR_NAME = 'LastLoginUser'"));
            const int rows = openSql(query, db, QStringLiteral("SELECT USER_ID FROM USER_INFO WHERE USER_ID = ?"), {user});
            if (rows == 0)
                batch.append({QStringLiteral("INSERT INTO USER_INFO (USER_ID, USER_PASSWORD, IS_SAVE_PASS) VALUES (?, ?, '1')"),
                    {user, stored}});
            else
                batch.append({QStringLiteral("UPDATE USER_INFO SET USER_PASSWORD = ?, IS_SAVE_PASS = '1' WHERE USER_ID = ?"),
                    {stored, user}});
            const int lastUser = openSql(query, db,
                QStringLiteral("SELECT VAR_NAME FROM SYS_VAR WHERE VAR_NAME = 'LastLoginUser' AND IS_VALID = 1"));
            // Only a valid row counts. One marked invalid leads to the insert, where OR REPLACE
            // keeps a unique-key clash with it from failing the statement.
            if (lastUser == 0)
                batch.append({QStringLiteral("INSERT OR REPLACE INTO SYS_VAR (VAR_NAME, VAR_VALUE, REMARK, IS_VALID)"
                                             " VALUES ('LastLoginUser', ?, '0', 1)"),
                    {user}});
            else
                batch.append({QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = ? WHERE VAR_NAME = 'LastLoginUser' AND IS_VALID = 1"),
                    {user}});
        } else {
            // A password the user no longer wants remembered is not kept either.
            batch.append({QStringLiteral("UPDATE USER_INFO SET IS_SAVE_PASS = '0', USER_PASSWORD = NULL WHERE USER_ID = ?"),
                {user}});
        }
    } catch (const DbError& e) {
        return e.message();
    }
    // Comes last so that it also reaches a row inserted earlier in the batch. Automatic login
    // needs a stored password: with autoLogin set but remember false, '0' is written.
    batch.append({QStringLiteral("UPDATE USER_INFO SET IS_AUTO_LOGIN = ? WHERE USER_ID = ?"),
        {(remember && choices.autoLogin) ? QStringLiteral("1") : QStringLiteral("0"), user}});
    return execSqlBatch(db, batch);
}

RememberedLogin readRememberedLogin(const QSqlDatabase& db, const QString& userId)
{
    RememberedLogin login;
    try {
        QSqlQuery query;
        if (openSql(query, db,
                QStringLiteral("SELECT USER_ID, IS_SAVE_PASS, IS_AUTO_LOGIN, USER_PASSWORD FROM USER_INFO"
                               " WHERE IS_VALID = '1' AND USER_ID = ?"),
                {userId})
            == 0)
            return login;
        // A Qt query stands before its first row after running, so no value can be read until it
        // is moved on.
        query.next();
        login.found = true;
        login.userId = query.value(0).toString();
        login.savePassword = query.value(1).toString() == u"1";
        login.autoLogin = query.value(2).toString() == u"1";
        if (login.autoLogin || login.savePassword) {
            bool ok = false;
            // The user id also went into protecting the password, so the same id is passed to undo
            // it.
            login.password = unprotectPassword(login.userId, query.value(3).toString(), &ok);
            // A password that cannot be recovered turns automatic login off, as there is nothing
            // to log in with. The found and savePassword values stay as stored.
            if (!ok || login.password.isEmpty()) {
                login.password.clear();
                login.autoLogin = false;
            }
        }
    } catch (const DbError&) {
        // Returns a fresh object, so a login half filled before the error is not passed on.
        return {};
    }
    return login;
}

QString configIniPath()
{
    return appPath() + QStringLiteral("Config.ini");
}

// A missing key gives an empty text, the same as a key stored empty.
QString readConfigValue(const QString& key)
{
    QSettings ini(configIniPath(), QSettings::IniFormat);
    return ini.value(key).toString();
}

void writeConfigValue(const QString& key, const QString& value)
{
    QSettings ini(configIniPath(), QSettings::IniFormat);
    ini.setValue(key, value);
    // Writes the change to disk before returning, so a later read from the file sees it.
    ini.sync();
}

void requestPasswordMail(const QString& loginAddress, const QString& userId)
{
    if (userId.trimmed().isEmpty()) {
        showDialog(QStringLiteral("请输入用户名"), Infor);
        return;
    }
    XmlMessage xml;
    try {
        // Carries the user id without a session, unlike the profile downloads.
        beginRequest(xml, HeaderKind::UserOnly, userId.trimmed());
    } catch (const XmlError& e) {
        showDialog(e.message(), Error);
        return;
    }
    const int mode = loginInfo().debugMode;
    // Modes 0 and 2 go on to the service; in any other mode the function ends here without a
    // message.
    if (mode != 0 && mode != 2) {
        // Test mode talks to no service; the request is only kept as a copy.
        if (debugSavesRequests())
            saveDebugCopy(xml, QStringLiteral("Login"), QStringLiteral("GetPass.xml"));
        return;
    }
    Exchange how;
    how.mode = ModeGetPassword;
    how.address = loginAddress;
    how.debugArea = QStringLiteral("Login");
    how.requestFile = QStringLiteral("GetPass.xml");
    if (runExchange(xml, how).ok)
        showDialog(QStringLiteral("您的密码已经发送到注册时填写的邮箱中"), Infor);
}
