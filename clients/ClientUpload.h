#pragma once
// The immediate upload of a client added or changed by hand (COMPANY_DATA_UPLOAD).
#include "protocol/Exchange.h"

#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>

enum class ClientUploadMode { Add, Modify };

// Sends the COMPANY_DATA row `id` with gateway mode 14 (add) or 11 (modify); afterwards `xml`
// holds the reply. Nothing is sent when the row does not exist (`sent` false). Failures of the
// exchange are not shown: the caller tells the person what failed and what is kept.
struct ClientUploadResult {
    bool sent = false;
    ExchangeResult exchange;
    QSqlRecord sentRow; // the row as it was sent: an edit made meanwhile is not taken as sent
};
ClientUploadResult sendClientUpload(XmlMessage& xml, const QSqlDatabase& db, ClientUploadMode mode, const QString& id);

// Applies the reply through the upload's one reply routine: for an add the service's key (merged
// with a row of that key the book already holds), creation and change time; for a modify the
// change time; both mark the row in step unless it was edited after it was sent (it differs
// from `sent`; without `sent` the row as it is counts as sent): the edit then stays pending,
// after an add under the new key. Returns the client's key afterwards, "" when the reply does
// not answer for `id` or the write fails (shown).
QString readClientUploadReply(const XmlMessage& reply, const QSqlDatabase& db, ClientUploadMode mode, const QString& id,
                              const QSqlRecord& sent = {});
