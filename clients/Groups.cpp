/*
 * Reads and adds rows of CLIENT_BUSINESS_GROUP, runs the dialogs that create or rename a group,
 * and sends a new group to the service. A new group starts as a local row under a temporary "T"
 * ID; uploadGroup sends it and, on success, returns the ID the service gave it. Lookups by name
 * see live rows (IS_DELETE '0') only, and the type travels as the code "1" or "2" in SQL and XML
 * alike. The query helpers leave database errors to the caller, while uploadGroup reports failure
 * by an empty string.
 */
#include "Groups.h"
#include "NewGroupDialog.h"

#include "db/TempKeys.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "sync/InFlight.h"
#include "sync/SyncTables.h"
#include "sync/UploadReplies.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "ui/FormRunner.h"

#include <QSqlQuery>

QString groupTypeCode(GroupType type)
{
    return type == GroupType::Client ? QStringLiteral("1") : QStringLiteral("2");
}

QString fixedGroupName(GroupType type)
{
    return type == GroupType::Client ? QString::fromUtf16(kUnprocessedClients) : QStringLiteral("未处理商机");
}

QString groupIdOfName(const QSqlDatabase& db, const QString& name, GroupType type)
{
    QSqlQuery query;
    openSql(query, db,
            QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE='0' AND TYPE=? AND NAME=?"),
            {groupTypeCode(type), name});
    return query.next() ? query.value(0).toString() : QString();
}

// There is no IS_DELETE condition here, so a group marked as deleted still gives its name.
QString groupNameOfId(const QSqlDatabase& db, const QString& id)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE ID=?"), {id});
    return query.next() ? query.value(0).toString() : QString();
}

QStringList liveGroupNames(const QSqlDatabase& db, GroupType type)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE TYPE=? AND IS_DELETE='0' ORDER BY rowid"),
            {groupTypeCode(type)});
    QStringList names;
    while (query.next())
        names.append(query.value(0).toString());
    return names;
}

bool liveGroupNameExists(const QSqlDatabase& db, const QString& name, const GroupType* type)
{
    QSqlQuery query;
    if (type) {
        openSql(query, db,
                QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE='0' AND TYPE=? AND NAME=?"),
                {groupTypeCode(*type), name});
    } else {
        openSql(query, db, QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE='0' AND NAME=?"),
                {name});
    }
    return query.next();
}

// The number is not reserved: a second call before a row is inserted gives the same ID again. With
// T1 and T4 in the table the result is T5.
QString nextTempGroupId(const QSqlDatabase& db)
{
    return QStringLiteral("T%1").arg(maxTempNumber(db, QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID")) + 1);
}

QString insertLocalGroup(const QSqlDatabase& db, const QString& name, GroupType type)
{
    const QString id = nextTempGroupId(db);
    QSqlQuery query;
    // IS_DELETE is left to the column's default, and the live-group queries find the new row only
    // when that is '0'.
    const int rows = openSql(query, db, QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES (?, ?, ?)"),
                             {id, name, groupTypeCode(type)});
    return rows == 1 ? id : QString();
}

NewGroup askNewGroup(const QSqlDatabase& db, GroupType type, QWidget* parent)
{
    NewGroupDialog form(db, parent);
    form.setCreateMode(type);
    if (execForm(&form) != QDialog::Accepted)
        return {};
    return {form.groupId(), form.groupName()};
}

QString askGroupRename(const QSqlDatabase& db, const QString& oldName, QWidget* parent)
{
    NewGroupDialog form(db, parent);
    form.setRenameMode(oldName);
    if (execForm(&form) != QDialog::Accepted)
        return {};
    return form.groupName();
}

// Works in two phases, the request and then the reply, each with its own try block, so that an
// exception of the kinds caught there ends as a log line and an empty result.
QString uploadGroup(const QSqlDatabase& db, const QString& id, const QString& name, bool clientGroup)
{
    static const QString component = QStringLiteral("ADD_GROUP");
    const QString type = clientGroup ? QStringLiteral("1") : QStringLiteral("2");
    QString reply;
    QByteArray digest;
    try {
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT * FROM CLIENT_BUSINESS_GROUP WHERE ID=?"), {id});
        // The digest records the row as it was when sent, so that a change made during the wait
        // can be told apart afterwards. Without a row it stays empty, and the request still goes
        // out with the arguments.
        if (query.next())
            digest = uploadDigest(UploadRecord::Group, query.record());
        // Dropping the query ends the SELECT, so it does not stay open on the database during the
        // wait below.
        query = QSqlQuery();
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        addCopyIdentity(xml, db);
        xml.createBody({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("TYPE")}, {id, name, type},
                       QStringLiteral("CLIENT_BUSINESS_GROUP_UPLOAD"));
        QString error;
        reply = callServiceWaiting(xml.text(), loginInfo().serviceAddress, ModeUploadNew, &error);
    } catch (const std::exception&) {
        writeSysLogQuietly(QStringLiteral("不能连接到WS"), component);
        return {};
    }
    if (reply.isEmpty()) {
        writeSysLogQuietly(QStringLiteral("WS返回结果为空串"), component);
        return {};
    }
    try {
        XmlMessage answer;
        answer.parse(reply);
        const QString flag = answer.value(QString::fromUtf16(kResultFlagPath));
        if (flag != u"SUCCESS") {
            resultCodeText(flag, false);
            return {};
        }
        // A rename made while the add was on its way stays pending and goes up as a change
        // under the new key; a group deleted meanwhile keeps its mark and is deleted there too.
        const UploadReplyOutcome outcome
            = applyUploadReply(db, UploadRecord::Group, UploadAction::Add, answer, {{id, digest}});
        if (!outcome.error.isEmpty()) {
            writeSysLogQuietly(outcome.error, component);
            return {};
        }
        // The outcome maps old keys to new ones. A success reply that has no new key for this ID
        // still counts as a failure.
        const QString serverId = outcome.keys.value(id);
        if (serverId.isEmpty()) {
            writeSysLogQuietly(QStringLiteral("WS返回结果缺少群号"), component);
            return {};
        }
        return serverId;
    } catch (const XmlError& e) {
        writeSysLogQuietly(e.message(), component);
    } catch (const DbError& e) {
        writeSysLogQuietly(e.message(), component);
    }
    return {};
}
