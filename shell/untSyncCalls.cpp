// The one place where the shell calls the data synchronisation.
#include "untSyncCalls.h"
#include "db/untSystem.h"
#include "sync/untDownload.h"
#include "sync/untUpload.h"

#include <QSqlQuery>

namespace {
int s_idleChecks = 0;
QSqlDatabase s_exitDb;
} // namespace

void SyncStartUpDownload(const QSqlDatabase& db, const QString& progressText)
{
    for (const char* table : {"CLIENT_BUSINESS_GROUP", "COMPANY_DATA", "LINKMAN_LIST", "COMPANY_DATA_QUOTE"})
        DownloadTable(QString::fromLatin1(table), db, progressText);
    try {
        QSqlQuery query;
        OpenSql(query, db, QStringLiteral("DELETE FROM NEWS"));
    } catch (const DbError& e) {
        WriteSysLogQuietly(e.message(), QStringLiteral("Shell"));
        return;
    }
    DownloadTable(QStringLiteral("NEWS"), db, QString());
}

void SyncStartUpload(const QSqlDatabase& db)
{
    StartUpload(db);
}

void SyncBeginExitUpload(const QSqlDatabase& db)
{
    s_idleChecks = 0;
    s_exitDb = db;
    SetUploadFinished(false);
    SetUploadExiting(true);
    StartUpload(db);
}

bool SyncExitUploadFinished()
{
    bool finished = UploadFinished();
    if (!finished) {
        // A thread that never got going leaves the lock idle: the wait does not outlive that.
        const QString lock = s_exitDb.isOpen() ? UploadLockState(s_exitDb) : QString();
        s_idleChecks = (lock.isEmpty() || lock == u"0") ? s_idleChecks + 1 : 0;
        finished = s_idleChecks > 100;
    }
    if (finished)
        s_exitDb = QSqlDatabase();
    return finished;
}
