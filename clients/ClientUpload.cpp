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
        xml.addDataSetFields(companyDataUploadColumns(), element, query.record());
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

QString readClientUploadReply(const XmlMessage& reply, const QSqlDatabase& db, ClientUploadMode mode, const QString& id)
{
    static const QString base = QStringLiteral("BODY.COMPANY_DATA_UPLOAD.");
    try {
        const QString serverId = reply.value(base + QStringLiteral("SERVER_ID")).trimmed();
        const QString clientId = reply.value(base + QStringLiteral("CLIENT_ID")).trimmed();
        const QDateTime parsed = parseDateTime(reply.value(base + QStringLiteral("LAST_UPDATE_TIME")));
        const QVariant time = parsed.isValid() ? QVariant(formatDateTime(parsed)) : QVariant(QMetaType(QMetaType::QString));
        if (clientId != id)
            return {};
        QList<SqlStatement> statements;
        if (mode == ClientUploadMode::Add) {
            if (serverId.isEmpty() || serverId.startsWith(u'T'))
                return {};
            // Contacts, memberships and recipients made meanwhile follow the new key.
            statements.append(clientKeyReferenceUpdates(serverId, clientId));
            statements.append({QStringLiteral("UPDATE COMPANY_DATA SET HEAD_SEQ_NO=?, CREATE_TIME=?, LAST_UPDATE_TIME=?, "
                                              "IS_UPLOAD='1' WHERE HEAD_SEQ_NO=?"),
                               {serverId, time, time, clientId}});
        } else {
            statements.append({QStringLiteral("UPDATE COMPANY_DATA SET LAST_UPDATE_TIME=?, IS_UPLOAD='1' WHERE HEAD_SEQ_NO=?"),
                               {time, clientId}});
        }
        const QString error = execSqlBatch(db, statements);
        if (!error.isEmpty()) {
            showDialog(error, Error);
            return {};
        }
        // The row must now carry the key: another writer may have re-keyed it meanwhile.
        const QString key = mode == ClientUploadMode::Add ? serverId : clientId;
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA WHERE HEAD_SEQ_NO=? AND IS_UPLOAD='1'"), {key});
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
