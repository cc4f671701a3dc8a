// TODO(sync): DownloadTable, StartUpload and StopUploadAndWait belong to the synchronisation
// (common/sync), which is not in the tree yet. These four functions are the one place where
// the shell calls it; fill them in when it lands. Until then the shell neither downloads nor
// uploads, and the exit does not wait.
#include "untSyncCalls.h"

void SyncStartUpDownload(const QSqlDatabase& db, const QString& progressText)
{
    Q_UNUSED(db);
    Q_UNUSED(progressText);
    // DownloadTable for CLIENT_BUSINESS_GROUP, COMPANY_DATA, LINKMAN_LIST, COMPANY_DATA_QUOTE
    // (with progressText); then DELETE FROM NEWS and DownloadTable(NEWS) without progress.
}

void SyncStartUpload(const QSqlDatabase& db)
{
    Q_UNUSED(db);
    // StartUpload(db)
}

void SyncBeginExitUpload(const QSqlDatabase& db)
{
    Q_UNUSED(db);
    // Set the exiting flag, then StartUpload(db).
}

bool SyncExitUploadFinished()
{
    // The upload-finished flag.
    return true;
}
