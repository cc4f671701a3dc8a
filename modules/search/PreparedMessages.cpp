/*
 * Keeps the mails, SMS and faxes of a smart search in three local tables and uploads one of them
 * on request. A new row gets a key starting with "T" from nextPreparedId and is written by
 * storePreparedMessage; uploadPreparedMessage later sends it and replaces that key with the one
 * the service returns. The first letter of the key therefore tells callers whether a message still
 * has to go up. Reading, key making and storing let DbError through, while the upload catches it,
 * shows it and hands its text back.
 */
#include "PreparedMessages.h"

#include "SearchCondition.h"
#include "db/SendingIdentity.h"
#include "db/TempKeys.h"
#include "notify/Notifier.h"
#include "protocol/Base64File.h"
#include "protocol/Exchange.h"
#include "protocol/XmlMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>

namespace {
// The result is put into SQL text with arg() and not bound as a value, so it must stay one of
// these fixed names. Fax leaves the switch and reaches the last return, which gives the function a
// value on each path.
QString tableOf(PreparedKind kind)
{
    switch (kind) {
    case PreparedKind::Mail:
        return QStringLiteral("SEND_MAIL");
    case PreparedKind::Sms:
        return QStringLiteral("SEND_MSG");
    case PreparedKind::Fax:
        break;
    }
    return QStringLiteral("SEND_FAX");
}

void addText(pugi::xml_node parent, const char* name, const QString& value)
{
    // An empty value leaves the element out of the request instead of sending it empty. The set()
    // call copies the text, so the temporary UTF-8 buffer may go away at the end of the statement.
    if (!value.isEmpty())
        parent.append_child(name).text().set(value.toUtf8().constData());
}
} // namespace

PreparedMessage readPreparedMessage(const QSqlDatabase& db, PreparedKind kind, const QString& id)
{
    PreparedMessage message;
    QSqlQuery query(db);
    // An SMS keeps its text in the row itself, while mail and fax rows hold the path of a file.
    // The second selected column is therefore read into content for an SMS and into filePath for
    // the others.
    const QString column = kind == PreparedKind::Sms ? QStringLiteral("CONTENT") : QStringLiteral("FILE_PATH");
    openSql(query, db, QStringLiteral("SELECT SUBJECT, %1 FROM %2 WHERE ID=?").arg(column, tableOf(kind)), {id});
    // Without a row the default message goes back with exists still false; that flag, and not an
    // empty subject, tells a missing row from one that has no subject.
    if (!query.next())
        return message;
    message.exists = true;
    message.subject = query.value(0).toString();
    (kind == PreparedKind::Sms ? message.content : message.filePath) = query.value(1).toString();
    return message;
}

QString nextPreparedId(const QSqlDatabase& db, PreparedKind kind)
{
    // With "T7" as the largest temporary key the result is "T8". The number is not reserved: two
    // calls with no row stored between them give the same key, so store the row before asking
    // again.
    return QStringLiteral("T%1").arg(maxTempNumber(db, tableOf(kind), QStringLiteral("ID")) + 1);
}

bool storePreparedMessage(const QSqlDatabase& db, PreparedKind kind, bool editing, const QString& id,
                          const PreparedMessage& message)
{
    const QString subject = message.subject.trimmed();
    QSqlQuery query(db);
    switch (kind) {
    case PreparedKind::Mail:
        // Editing a mail writes the subject alone and ignores message.filePath. The row goes on
        // pointing to the file named at the insert, so a changed body has to be saved to that same
        // path.
        if (editing)
            openSql(query, db, QStringLiteral("UPDATE SEND_MAIL SET SUBJECT=? WHERE ID=?"), {subject, id});
        else
            openSql(query, db,
                QStringLiteral("INSERT INTO SEND_MAIL (ID, SUBJECT, FILE_PATH, IS_UPLOAD, SAVE_POSITION, STATUS) "
                               "VALUES (?, ?, ?, '0', '8', '0')"),
                {id, subject, message.filePath});
        break;
    case PreparedKind::Sms:
        if (editing)
            openSql(query, db, QStringLiteral("UPDATE SEND_MSG SET SUBJECT=?, CONTENT=? WHERE ID=?"), {subject, message.content, id});
        else
            openSql(query, db,
                QStringLiteral("INSERT INTO SEND_MSG (ID, SUBJECT, CONTENT, IS_UPLOAD, SAVE_POSITION) VALUES (?, ?, ?, '-', '-')"),
                {id, subject, message.content.trimmed()});
        break;
    case PreparedKind::Fax:
        if (editing)
            openSql(query, db, QStringLiteral("UPDATE SEND_FAX SET SUBJECT=?, FILE_PATH=? WHERE ID=?"), {subject, message.filePath, id});
        else
            openSql(query, db,
                QStringLiteral("INSERT INTO SEND_FAX (ID, SUBJECT, FILE_PATH, IS_UPLOAD, SAVE_POSITION) VALUES (?, ?, ?, '-', '-')"),
                {id, subject, message.filePath});
        break;
    }
    // An UPDATE whose ID matches no row changes nothing and gives false here, without an
    // exception.
    return query.numRowsAffected() > 0;
}

// Creates the folder but not the file. The folder name holds the current time to the second, so a
// later call for the same ID gives another path: keep the result instead of asking again. For "T3"
// the path ends in <time>/T3.html.
QString preparedMailPath(const QString& id)
{
    const QString folder = appPath() + QStringLiteral("Mail/Business/")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    QDir().mkpath(folder);
    return folder + u'/' + id + QStringLiteral(".html");
}

int smsByteLength(const QString& text)
{
    return gbkLength(text);
}

PreparedUpload uploadPreparedMessage(const QSqlDatabase& db, const LoginInfo& session, PreparedKind kind, const QString& id)
{
    PreparedUpload out;
    const QString table = tableOf(kind);
    const char* element = kind == PreparedKind::Mail ? "SEND_MAIL" : kind == PreparedKind::Sms ? "SEND_MSG" : "SEND_FAX";
    const QString stem = kind == PreparedKind::Mail ? QStringLiteral("BusinessMail")
        : kind == PreparedKind::Sms                 ? QStringLiteral("BusinessMsg")
                                                    : QStringLiteral("BusinessFax");
    try {
        QSqlQuery row(db);
        openSql(row, db,
            kind == PreparedKind::Sms
                ? QStringLiteral("SELECT ID, SUBJECT, CONTENT, TO_GROUP_ID, STATUS, SAVE_POSITION FROM SEND_MSG WHERE ID=?")
                : QStringLiteral("SELECT ID, SUBJECT, FILE_PATH, STATUS, SAVE_POSITION FROM %1 WHERE ID=?").arg(table),
            {id});
        // A missing row ends the upload quietly: sent stays false and message stays empty.
        if (!row.next())
            return out;
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session, session.userId, session.sessionId);
        pugi::xml_node node = xml.createBody({}, {}).append_child(element);
        addText(node, "ID", row.value(QStringLiteral("ID")).toString());
        addText(node, "SUBJECT", row.value(QStringLiteral("SUBJECT")).toString());
        addText(node, "STATUS", row.value(QStringLiteral("STATUS")).toString());
        addText(node, "SAVE_POSITION", row.value(QStringLiteral("SAVE_POSITION")).toString());
        if (kind == PreparedKind::Sms) {
            addText(node, "CONTENT", row.value(QStringLiteral("CONTENT")).toString());
            addText(node, "TO_GROUP_ID", row.value(QStringLiteral("TO_GROUP_ID")).toString());
        } else {
            const QString path = row.value(QStringLiteral("FILE_PATH")).toString();
            QString base64;
            // An unreadable file throws to the handler below, so no request goes out and sent
            // stays false. The caller can tell this from a request that the service did not
            // accept.
            if (!fileToBase64(path, base64))
                throw XmlError(QStringLiteral("无法读取文件：") + path);
            pugi::xml_node file = node.append_child("FILE_PATH");
            file.append_attribute("FILENAME").set_value(QFileInfo(path).fileName().toUtf8().constData());
            file.text().set(base64.toLatin1().constData());
        }
        // The SYS_VAR entry of this identity is deleted only after the row has its service key. A
        // failed upload leaves the entry in place for the next attempt.
        addText(node, "COPY_ID", sendingIdentity(db, table, id));
        const int debugMode = session.debugMode;
        if (debugMode == 1 || debugMode == 2)
            saveDebugCopy(xml, QStringLiteral("Business"), stem + QStringLiteral(".xml"));
        // Modes 1 and 2 both save a debug copy, but only 0 and 2 go on to the exchange. In mode 1
        // the function ends here with sent false.
        if (debugMode != 0 && debugMode != 2)
            return out;
        Exchange how;
        how.mode = 3;
        how.address = session.serviceAddress;
        how.debugArea = QStringLiteral("Business");
        how.replyFile = stem + QStringLiteral("_Return.xml");
        how.replyInTestMode = false;
        how.debugMode = debugMode;
        // Set before the exchange, so a failed exchange or an unusable reply comes back as sent
        // with an empty serverId. SearchPage unticks the message's box in just that case.
        out.sent = true;
        const ExchangeResult result = runExchange(xml, how);
        if (!result.ok) {
            out.message = result.message;
            return out;
        }
        const QString base = QStringLiteral("BODY.") + QString::fromLatin1(element) + u'.';
        const QString serverId = xml.value(base + QStringLiteral("SERVER_ID")).trimmed();
        const QString clientId = xml.value(base + QStringLiteral("CLIENT_ID")).trimmed();
        const QDateTime parsed = parseDateTime(xml.value(base + QStringLiteral("LAST_UPDATE_TIME")));
        const QString time = parsed.isValid() ? formatDateTime(parsed) : QString();
        // The reply counts only if it names a key that is not a temporary one and repeats the ID
        // that was sent. Otherwise the row keeps its "T" key and can be sent again.
        if (serverId.isEmpty() || serverId.startsWith(u'T') || clientId != id) {
            out.message = QStringLiteral("服务器应答不完整");
            notifyMessage(out.message, Error);
            return out;
        }
        QSqlQuery update(db);
        openSql(update, db,
            QStringLiteral("UPDATE %1 SET ID=?, STATUS='1', POST_TIME=?, LAST_UPDATE_TIME=?, IS_UPLOAD='1' WHERE ID=?").arg(table),
            {serverId, time, time, clientId});
        // The new key is reported only when the row really carries it, since the caller puts
        // serverId into the search condition.
        if (update.numRowsAffected() == 1) {
            out.serverId = serverId;
            openSql(update, db, QStringLiteral("DELETE FROM SYS_VAR WHERE VAR_NAME=?"), {sendingIdentityVar(table, clientId)});
        }
    } catch (const DbError& e) {
        out.message = e.message();
        notifyMessage(out.message, Error);
    } catch (const XmlError& e) {
        out.message = e.message();
        notifyMessage(out.message, Error);
    }
    return out;
}
