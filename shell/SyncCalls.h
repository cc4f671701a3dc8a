#pragma once
// The start-up and the exit reach the data synchronisation through these calls only.
#include <QSqlDatabase>
#include <QString>

// The start-up download: CLIENT_BUSINESS_GROUP, COMPANY_DATA, LINKMAN_LIST, COMPANY_DATA_QUOTE
// with `progressText` as progress, then NEWS afresh.
void syncStartUpDownload(const QSqlDatabase& db, const QString& progressText);
// Starts an upload of the local changes of `db` (stopping a running one first).
void syncStartUpload(const QSqlDatabase& db);
// At exit: sets the exiting flag and starts the last upload.
void syncBeginExitUpload(const QSqlDatabase& db);
// True once the last upload has ended.
bool syncExitUploadFinished();
