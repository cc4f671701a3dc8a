#include "ClientUpload.h"
#include "ClientFields.h"

#include "db/LocalDatabase.h"
#include "sync/InFlight.h"
#include "sync/SyncTables.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "ui/MessageDialog.h"

#include <QSqlQuery>
#include <QSqlRecord>

ClientUploadResult sendClientUpload(XmlMessage& xml, const QSqlDatabase& db, ClientUploadMode mode, const QString& id)
{
    ClientUploadResult result;
    try {
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT * FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {id});
        if (!query.next())
            return result;
        beginRequest(xml, HeaderKind::Session);
        if (mode == ClientUploadMode::Add)
            addCopyIdentity(xml, db);
        const pugi::xml_node element = xml.createBody({QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("DATA_SOURCE")},
                                                      {id, QStringLiteral("1")}, QStringLiteral("COMPANY_DATA_UPLOAD"));
        result.sentRow = query.record();
        xml.addDataSetFields(companyDataUploadColumns(), element, result.sentRow);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return result;
    } catch (const XmlError& e) {
        showDialog(e.message(), Error);
        return result;
    }
    Exchange how;
    how.mode = mode == ClientUploadMode::Add ? ModeUploadNew : ModeUploadChanged;
    how.debugArea = QStringLiteral("ClientManage");
    how.requestFile = QStringLiteral("Add_1.xml");
    how.replyFile = QStringLiteral("Add_1_Return.xml");
    how.replyInTestMode = false;
    // The caller says in one message what failed and what is kept.
    how.silent = true;
    result.sent = true;
    result.exchange = runExchange(xml, how);
    return result;
}

namespace {
// Whether the row `id` still holds what was sent (the columns that went up).
bool unchangedSinceSent(const QSqlDatabase& db, const QString& id, const QSqlRecord& sent)
{
    if (sent.isEmpty())
        return true;
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT * FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {id});
    if (!query.next())
        return false;
    const QSqlRecord now = query.record();
    for (const QString& column : companyDataUploadColumns()) {
        // The flag is no content: an edit during an add shows in it and is handled by the caller.
        if (column == u"IS_UPLOAD")
            continue;
        const QVariant before = sent.value(column);
        const QVariant after = now.value(column);
        if (before.isNull() != after.isNull() || before.toString() != after.toString())
            return false;
    }
    return true;
}
} // namespace

QString readClientUploadReply(const XmlMessage& reply, const QSqlDatabase& db, ClientUploadMode mode, const QString& id,
                              const QSqlRecord& sent)
{
    static const QString base = QStringLiteral("BODY.COMPANY_DATA_UPLOAD.");
    try {
        const QString serverId = reply.value(base + QStringLiteral("SERVER_ID")).trimmed();
        const QString clientId = reply.value(base + QStringLiteral("CLIENT_ID")).trimmed();
        const QDateTime parsed = parseDateTime(reply.value(base + QStringLiteral("LAST_UPDATE_TIME")));
        const QVariant time = parsed.isValid() ? QVariant(formatDateTime(parsed)) : QVariant(QMetaType(QMetaType::QString));
        if (clientId != id)
            return {};
        // An edit made while the request was on its way stays pending (and, after an add, goes
        // up as a change under the new key).
        const QString done = unchangedSinceSent(db, clientId, sent) ? QStringLiteral("1") : QStringLiteral("0");
        QList<SqlStatement> statements;
        if (mode == ClientUploadMode::Add) {
            if (serverId.isEmpty() || serverId.startsWith(u'T'))
                return {};
            // Contacts, memberships and recipients made meanwhile follow the new key.
            statements.append(clientKeyReferenceUpdates(serverId, clientId));
            statements.append({QStringLiteral("UPDATE COMPANY_DATA SET HEAD_SEQ_NO=?, CREATE_TIME=?, LAST_UPDATE_TIME=?, "
                                              "IS_UPLOAD=CASE WHEN IS_UPLOAD='0' THEN '0' ELSE ? END WHERE HEAD_SEQ_NO=?"),
                               {serverId, time, time, done, clientId}});
        } else {
            statements.append({QStringLiteral("UPDATE COMPANY_DATA SET LAST_UPDATE_TIME=?, IS_UPLOAD=? WHERE HEAD_SEQ_NO=?"),
                               {time, done, clientId}});
        }
        const QString error = execSqlBatch(db, statements);
        if (!error.isEmpty()) {
            showDialog(error, Error);
            return {};
        }
        // The row must now carry the key: another writer may have re-keyed it meanwhile.
        const QString key = mode == ClientUploadMode::Add ? serverId : clientId;
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {key});
        if (!query.next() || query.value(0).toInt() != 1)
            return {};
        return key;
    } catch (const XmlError& e) {
        showDialog(e.message(), Error);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    return {};
}
