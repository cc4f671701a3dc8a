// The one place where the shell calls the data synchronisation.
#include "SyncCalls.h"
#include "db/LocalDatabase.h"
#include "sync/Download.h"
#include "sync/UploadWorker.h"

#include <QSqlQuery>

namespace {
int s_idleChecks = 0;
QSqlDatabase s_exitDb;
} // namespace

void syncStartUpDownload(const QSqlDatabase& db, const QString& progressText)
{
    for (const char* table : {"CLIENT_BUSINESS_GROUP", "COMPANY_DATA", "LINKMAN_LIST", "COMPANY_DATA_QUOTE"})
        downloadTable(QString::fromLatin1(table), db, progressText);
    try {
        QSqlQuery query;
        openSql(query, db, QStringLiteral("DELETE FROM NEWS"));
    } catch (const DbError& e) {
        writeSysLogQuietly(e.message(), QStringLiteral("Shell"));
        return;
    }
    downloadTable(QStringLiteral("NEWS"), db, QString());
}

void syncStartUpload(const QSqlDatabase& db)
{
    startUpload(db);
}

void syncBeginExitUpload(const QSqlDatabase& db)
{
    s_idleChecks = 0;
    s_exitDb = db;
    setUploadFinished(false);
    setUploadExiting(true);
    startUpload(db);
}

bool syncExitUploadFinished()
{
    bool finished = uploadFinished();
    if (!finished) {
        // A thread that never got going leaves the lock idle: the wait does not outlive that.
        const QString lock = s_exitDb.isOpen() ? uploadLockState(s_exitDb) : QString();
        s_idleChecks = (lock.isEmpty() || lock == u"0") ? s_idleChecks + 1 : 0;
        finished = s_idleChecks > 100;
    }
    if (finished)
        s_exitDb = QSqlDatabase();
    return finished;
}
