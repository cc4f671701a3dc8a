/*
 * Uploads one client row at once and applies the service's answer. The two halves are called in
 * turn: sendClientUpload leaves the reply in the XmlMessage and returns the row as sent, and
 * readClientUploadReply compares that row with the book through a digest, so that an edit made
 * during the exchange isn't mistaken for uploaded data.
 */
#include "ClientUpload.h"
#include "ClientFields.h"

#include "db/LocalDatabase.h"
#include "sync/InFlight.h"
#include "sync/SyncTables.h"
#include "sync/UploadReplies.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "ui/MessageDialog.h"

#include <QSqlQuery>
#include <QSqlRecord>

// Returns with `sent` false if the row is missing or the request can't be built; database and XML
// errors are shown here. Exchange failures are left to the caller.
ClientUploadResult sendClientUpload(XmlMessage& xml, const QSqlDatabase& db, ClientUploadMode mode, const QString& id)
{
    ClientUploadResult result;
    try {
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT * FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {id});
        if (!query.next())
            return result;
        beginRequest(xml, HeaderKind::Session);
        // Only an add carries the copy's identity; a modify refers to the row by its key alone.
        if (mode == ClientUploadMode::Add)
            addCopyIdentity(xml, db);
        const pugi::xml_node element = xml.createBody({QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("DATA_SOURCE")},
                                                      {id, QStringLiteral("1")}, QStringLiteral("COMPANY_DATA_UPLOAD"));
        // The request is filled from this same record, so the returned row is exactly what the
        // fields were taken from.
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
    // Set before the exchange, so it means that sending was attempted; success has to be read from
    // `exchange`.
    result.sent = true;
    result.exchange = runExchange(xml, how);
    return result;
}

QString readClientUploadReply(const XmlMessage& reply, const QSqlDatabase& db, ClientUploadMode mode, const QString& id,
                              const QSqlRecord& sent)
{
    try {
        // Without the row as it was sent, the row as it is now counts as what was sent.
        QByteArray digest;
        // The digest stands for the state the service has received. If the row is gone as well, it
        // stays empty.
        if (sent.isEmpty()) {
            QSqlQuery query;
            openSql(query, db, QStringLiteral("SELECT * FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {id});
            if (query.next())
                digest = uploadDigest(UploadRecord::Client, query.record());
        } else {
            digest = uploadDigest(UploadRecord::Client, sent);
        }
        const UploadReplyOutcome outcome = applyUploadReply(db, UploadRecord::Client,
            mode == ClientUploadMode::Add ? UploadAction::Add : UploadAction::Modify, reply, {{id, digest}});
        if (!outcome.error.isEmpty()) {
            showDialog(outcome.error, Error);
            return {};
        }
        // No error, but the reply doesn't acknowledge the row: the caller gets "" without a
        // message.
        if (outcome.acknowledged == 0)
            return {};
        // An add moves the row from its local ID to the key the service assigned, while a modify
        // keeps `id`.
        const QString key = mode == ClientUploadMode::Add ? outcome.keys.value(id) : id;
        // The row must now carry the key: another writer may have re-keyed it meanwhile.
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {key});
        if (key.isEmpty() || !query.next() || query.value(0).toInt() != 1)
            return {};
        return key;
    } catch (const XmlError& e) {
        showDialog(e.message(), Error);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    return {};
}
