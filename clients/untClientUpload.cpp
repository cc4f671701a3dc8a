/*
 * Sends one row of COMPANY_DATA to the service and writes the answer back to that row.
 * SendClientUpload builds the request and runs the exchange; ReadClientUploadReply then takes the
 * parsed reply, marks the row as uploaded and, for a new client, replaces its local key by the
 * service's. Both need the same mode and id, because the reply is checked against that id.
 * Database and XML errors are shown in a dialog and end in an unsent result or an empty key.
 */
#include "untClientUpload.h"
#include "untClientFields.h"

#include "db/untSystem.h"
#include "sync/untSyncTables.h"
#include "protocol/untService.h"
#include "protocol/untXml.h"
#include "ui/frmDialogs.h"

#include <QSqlQuery>
#include <QSqlRecord>

TClientUploadResult SendClientUpload(TXMLBuild& xml, const QSqlDatabase& db, TClientUploadMode mode, const QString& id)
{
    TClientUploadResult result;
    try {
        QSqlQuery query;
        OpenSql(query, db, QStringLiteral("SELECT * FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {id});
        // Leaves before sent is set: for an id without a row nothing goes out.
        if (!query.next())
            return result;
        BeginRequest(xml, THeaderKind::Session);
        const pugi::xml_node element = xml.CreateBody({QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("DATA_SOURCE")},
                                                      {id, QStringLiteral("1")}, QStringLiteral("COMPANY_DATA_UPLOAD"));
        xml.AddDataSetFields(CompanyDataUploadColumns(), element, query.record());
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
        return result;
    } catch (const XmlError& e) {
        ShowDialog(e.message(), Error);
        return result;
    }
    TExchange how;
    how.mode = mode == TClientUploadMode::Add ? ModeUploadNew : ModeUploadChanged;
    how.debugArea = QStringLiteral("ClientManage");
    how.requestFile = QStringLiteral("Add_1.xml");
    how.replyFile = QStringLiteral("Add_1_Return.xml");
    how.replyInTestMode = false;
    // Says that an exchange was tried, not that it succeeded; its outcome is in exchange.
    result.sent = true;
    result.exchange = RunExchange(xml, how);
    return result;
}

QString ReadClientUploadReply(const TXMLBuild& reply, const QSqlDatabase& db, TClientUploadMode mode, const QString& id)
{
    static const QString base = QStringLiteral("BODY.COMPANY_DATA_UPLOAD.");
    try {
        const QString serverId = reply.Value(base + QStringLiteral("SERVER_ID")).trimmed();
        const QString clientId = reply.Value(base + QStringLiteral("CLIENT_ID")).trimmed();
        const QDateTime parsed = ParseDateTime(reply.Value(base + QStringLiteral("LAST_UPDATE_TIME")));
        // A time that cannot be parsed is bound as NULL, not as an empty text.
        const QVariant time = parsed.isValid() ? QVariant(FormatDateTime(parsed)) : QVariant(QMetaType(QMetaType::QString));
        if (clientId != id)
            return {};
        QList<SqlStatement> statements;
        if (mode == TClientUploadMode::Add) {
            // Keys made locally start with T, so a reply bringing such a key, or none, has not
            // given the client a service key.
            if (serverId.isEmpty() || serverId.startsWith(u'T'))
                return {};
            // Contacts, memberships and recipients made meanwhile follow the new key.
            statements.append(ClientKeyReferenceUpdates(serverId, clientId));
            statements.append({QStringLiteral("UPDATE COMPANY_DATA SET HEAD_SEQ_NO=?, CREATE_TIME=?, LAST_UPDATE_TIME=?, "
                                              "IS_UPLOAD='1' WHERE HEAD_SEQ_NO=?"),
                               {serverId, time, time, clientId}});
        } else {
            statements.append({QStringLiteral("UPDATE COMPANY_DATA SET LAST_UPDATE_TIME=?, IS_UPLOAD='1' WHERE HEAD_SEQ_NO=?"),
                               {time, clientId}});
        }
        // References and row travel in one batch, so the new key is not written by separate calls
        // that could succeed singly.
        const QString error = ExecSqlBatch(db, statements);
        if (!error.isEmpty()) {
            ShowDialog(error, Error);
            return {};
        }
        // The row must now carry the key: another writer may have re-keyed it meanwhile.
        const QString key = mode == TClientUploadMode::Add ? serverId : clientId;
        QSqlQuery query;
        OpenSql(query, db, QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA WHERE HEAD_SEQ_NO=? AND IS_UPLOAD='1'"), {key});
        if (!query.next() || query.value(0).toInt() != 1)
            return {};
        // The key under which the row is now found: the service's after Add, the unchanged one
        // otherwise. Each refusal or error above gives an empty string instead.
        return key;
    } catch (const XmlError& e) {
        ShowDialog(e.message(), Error);
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
    }
    return {};
}
