#pragma once
// The mail, SMS and fax a smart opportunity search names: stored locally under temporary keys
// (SEND_MAIL, SEND_MSG, SEND_FAX) and uploaded with mode 3 before the condition, which then
// carries their service keys.
#include "db/LocalDatabase.h"
#include "db/LoginInfo.h"

#include <QSqlDatabase>
#include <QString>

enum class PreparedKind { Mail, Sms, Fax };

struct PreparedMessage {
    bool exists = false;
    QString subject;
    QString filePath; // mail body or fax document
    QString content;  // SMS text
};

// The row of that kind and ID. Throws DbError.
PreparedMessage readPreparedMessage(const QSqlDatabase& db, PreparedKind kind, const QString& id);
// "T" + one above the largest temporary key of the kind's table. Throws DbError.
QString nextPreparedId(const QSqlDatabase& db, PreparedKind kind);
// A new row under `id` (insert), or the subject and text of an existing one (update). True when
// a row changed. Throws DbError.
bool storePreparedMessage(const QSqlDatabase& db, PreparedKind kind, bool editing, const QString& id,
                          const PreparedMessage& message);
// Where a new prepared mail's body goes: Mail/Business/<time>/<id>.html in the program folder.
QString preparedMailPath(const QString& id);
// SMS text length in GBK bytes (the count the service charges by).
int smsByteLength(const QString& text);

struct PreparedUpload {
    bool sent = false;  // a request went out (not in test mode, the row exists)
    QString serverId;   // the row's key afterwards when the service took it, else ""
    QString message;    // why it failed (already shown)
};
// Sends the row with mode 3 (a mail's or fax's file inside, Base64) and gives it the service's
// key. Failures are shown.
PreparedUpload uploadPreparedMessage(const QSqlDatabase& db, const LoginInfo& session, PreparedKind kind, const QString& id);
