#pragma once
// Rows whose immediate send (a new client or contact saved in a dialog) is under way carry
// IS_UPLOAD "3": the background upload leaves them alone so they do not reach the service twice.
// A program that dies during the send leaves them so; the next start puts them back in the queue.
#include <QSqlDatabase>
#include <QString>

inline constexpr char16_t kUploadInFlight[] = u"3";

// Puts rows left in flight back in the upload queue (IS_UPLOAD "0"); returns how many.
// Throws DbError.
int requeueStrandedRows(const QSqlDatabase& db);

class XmlMessage;

// This database's own identifier (with the machine's), made once and kept in SYS_VAR "CopyId":
// with it and the temporary key the service knows a repeated add whose reply was lost.
// Throws DbError.
QString copyIdentity(const QSqlDatabase& db);
// Adds HEADER.COPY_ID to a request begun with beginRequest; leaves it out when the database
// cannot give one (the add then goes without the service's duplicate check).
void addCopyIdentity(XmlMessage& xml, const QSqlDatabase& db);
