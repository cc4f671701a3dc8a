/*
 * Looks up client and business groups by name or ID, creates them locally and exchanges their
 * local keys for the service's. InsertLocalGroup stores a group under a T key; UploadGroup sends
 * it and, in one transaction, re-keys the group and the rows that refer to it. The lookups let
 * database errors pass to the caller, while UploadGroup logs them and returns an empty string. The
 * two dialog functions wrap one form in its create and rename modes.
 */
#include "untGroup.h"
#include "frmNewGroup.h"

#include "db/untPub.h"
#include "db/untSession.h"
#include "db/untSystem.h"
#include "sync/untSyncTables.h"
#include "protocol/untExchange.h"
#include "protocol/untService.h"
#include "protocol/untXml.h"
#include "ui/untFormRunner.h"

#include <QSqlQuery>

QString GroupTypeCode(TGroupType type)
{
    return type == TGroupType::Client ? QStringLiteral("1") : QStringLiteral("2");
}

QString FixedGroupName(TGroupType type)
{
    return type == TGroupType::Client ? QString::fromUtf16(kUnprocessedClients) : QStringLiteral("未处理商机");
}

QString GroupIdOfName(const QSqlDatabase& db, const QString& name, TGroupType type)
{
    QSqlQuery query;
    OpenSql(query, db,
            QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE='0' AND TYPE=? AND NAME=?"),
            {GroupTypeCode(type), name});
    // An empty string means that no live group of this type has the name; the same name under the
    // other type does not count.
    return query.next() ? query.value(0).toString() : QString();
}

QString GroupNameOfId(const QSqlDatabase& db, const QString& id)
{
    QSqlQuery query;
    // Has no IS_DELETE condition, so the name of a deleted group is still found.
    OpenSql(query, db, QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE ID=?"), {id});
    return query.next() ? query.value(0).toString() : QString();
}

QStringList LiveGroupNames(const QSqlDatabase& db, TGroupType type)
{
    QSqlQuery query;
    OpenSql(query, db, QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE TYPE=? AND IS_DELETE='0' ORDER BY rowid"),
            {GroupTypeCode(type)});
    QStringList names;
    while (query.next())
        names.append(query.value(0).toString());
    return names;
}

bool LiveGroupNameExists(const QSqlDatabase& db, const QString& name, const TGroupType* type)
{
    QSqlQuery query;
    // Without a type the name is looked for among the live groups of both types.
    if (type) {
        OpenSql(query, db,
                QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE='0' AND TYPE=? AND NAME=?"),
                {GroupTypeCode(*type), name});
    } else {
        OpenSql(query, db, QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE='0' AND NAME=?"),
                {name});
    }
    return query.next();
}

QString NextTempGroupId(const QSqlDatabase& db)
{
    // One above the number found: if MaxTempNumber gives 7, the new key is T8. The T prefix is
    // also how UploadGroup recognises a key that is not the service's.
    return QStringLiteral("T%1").arg(MaxTempNumber(db, QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID")) + 1);
}

QString InsertLocalGroup(const QSqlDatabase& db, const QString& name, TGroupType type)
{
    const QString id = NextTempGroupId(db);
    QSqlQuery query;
    // Columns not listed take the table's defaults, among them IS_DELETE, by which the lookups
    // above select.
    const int rows = OpenSql(query, db, QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES (?, ?, ?)"),
                             {id, name, GroupTypeCode(type)});
    return rows == 1 ? id : QString();
}

TNewGroup NewGroupDialog(const QSqlDatabase& db, TGroupType type, QWidget* parent)
{
    TFormNewGroup form(db, parent);
    form.setCreateMode(type);
    // Anything but acceptance gives a default TNewGroup; the form is a local object, so its
    // results are copied out before it goes.
    if (ExecForm(&form) != QDialog::Accepted)
        return {};
    return {form.groupId(), form.groupName()};
}

QString RenameGroupDialog(const QSqlDatabase& db, const QString& oldName, QWidget* parent)
{
    TFormNewGroup form(db, parent);
    form.setRenameMode(oldName);
    if (ExecForm(&form) != QDialog::Accepted)
        return {};
    return form.groupName();
}

namespace {
QVariant isoTime(const QString& text)
{
    const QDateTime time = ParseDateTime(text);
    // A missing or unreadable time becomes NULL, so that no malformed text reaches the time
    // columns.
    return time.isValid() ? QVariant(FormatDateTime(time)) : QVariant(QMetaType(QMetaType::QString));
}
} // namespace

QString UploadGroup(const QSqlDatabase& db, const QString& id, const QString& name, bool clientGroup)
{
    static const QString component = QStringLiteral("ADD_GROUP");
    // Must stay the same codes as GroupTypeCode gives.
    const QString type = clientGroup ? QStringLiteral("1") : QStringLiteral("2");
    QString reply;
    try {
        TXMLBuild xml;
        BeginRequest(xml, THeaderKind::Session);
        xml.CreateBody({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("TYPE")}, {id, name, type},
                       QStringLiteral("CLIENT_BUSINESS_GROUP_UPLOAD"));
        QString error;
        reply = CallServiceWaiting(xml.GetXML(), LoginInfo().SERVICE_ADDRESS, ModeUploadNew, &error);
    } catch (const std::exception&) {
        WriteSysLogQuietly(QStringLiteral("不能连接到WS"), component);
        return {};
    }
    if (reply.isEmpty()) {
        WriteSysLogQuietly(QStringLiteral("WS返回结果为空串"), component);
        return {};
    }
    try {
        TXMLBuild answer;
        answer.StrToXMLDoc(reply);
        const QString flag = answer.Value(QString::fromUtf16(kResultFlagPath));
        if (flag != u"SUCCESS") {
            ResultCodeText(flag, false);
            return {};
        }
        const QString serverId = answer.Value(QStringLiteral("BODY.CLIENT_BUSINESS_GROUP_UPLOAD.SERVER_ID")).trimmed();
        const QString clientId = answer.Value(QStringLiteral("BODY.CLIENT_BUSINESS_GROUP_UPLOAD.CLIENT_ID")).trimmed();
        const QString time = answer.Value(QStringLiteral("BODY.CLIENT_BUSINESS_GROUP_UPLOAD.LAST_UPDATE_TIME"));
        // The reply must answer for the group that was sent and give it a key of the service.
        if (serverId.isEmpty() || serverId.startsWith(u'T') || clientId != id) {
            WriteSysLogQuietly(QStringLiteral("WS返回结果缺少群号"), component);
            return {};
        }
        // The reply has a single time, which serves for both CREATE_TIME and LAST_UPDATE_TIME.
        const QVariant stamp = isoTime(time);
        QSqlQuery query;
        // Stands outside the inner try: if the transaction cannot begin there is nothing to roll
        // back, and the outer handler logs the error.
        BeginWrite(db);
        try {
            const int rows = OpenSql(query, db,
                                     QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET ID=?, CREATE_TIME=?, LAST_UPDATE_TIME=?, "
                                                    "IS_UPLOAD='1' WHERE ID=?"),
                                     {serverId, stamp, stamp, clientId});
            // No row under the sent key means the group was removed or re-keyed during the call,
            // so the reply no longer applies.
            if (rows != 1) {
                // Replacing the query finalizes its statement, so that none is pending on the
                // connection when the transaction ends. The same is done before the commit and in
                // the handler.
                query = QSqlQuery();
                RollbackWrite(db);
                return {};
            }
            // Members and campaigns already made for the group follow its new key.
            for (const SqlStatement& statement : GroupKeyReferenceUpdates(serverId, clientId))
                OpenSql(query, db, statement.sql, statement.values);
            query = QSqlQuery();
            CommitWrite(db);
        } catch (const DbError&) {
            query = QSqlQuery();
            RollbackWrite(db);
            // Passed on after the rollback so that the outer handler logs it.
            throw;
        }
        // Reached after the commit, so a non-empty result is a key the database already carries.
        return serverId;
    } catch (const XmlError& e) {
        WriteSysLogQuietly(e.message(), component);
    } catch (const DbError& e) {
        WriteSysLogQuietly(e.message(), component);
    }
    return {};
}
