#pragma once
// Incremental download: brings one local table up to date with the service, page by page.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class XmlMessage;

// What one download did, for hosts that report it themselves (the command-line sync, tests).
struct DownloadReport {
    int pages = 0;        // replies received
    int pagesStored = 0;  // pages whose rows were stored
    int rowsInserted = 0;
    int rowsUpdated = 0;
    int total = 0;        // LEAVE_COUNT of the first page
    QString error;        // why the last failed step failed ("" when none)
    QStringList requests; // start time and page number of every request sent ("time#page")
};

// Asks the service for the rows of `table` newer than the newest one stored and writes them
// into `table` on `db`, one transaction per page. `progressText` (may be empty) is shown with
// "(done/total)" in the busy notice. True when the last page was stored without error.
// Runs on the thread that owns `db`; on the UI thread the window keeps painting meanwhile.
bool downloadTable(const QString& table, const QSqlDatabase& db, const QString& progressText,
    DownloadReport* report = nullptr);

// The newest LAST_UPDATE_TIME the download of `table` starts from, as "yyyy-MM-dd hh:mm:ss";
// "" when the table has no row (then the download starts from the earliest time, or, for the
// recipient tables, does not run).
QString downloadStartTime(const QString& table, const QSqlDatabase& db);

// Stores the rows of one parsed reply page (elements under BODY named like the table's reply
// element, up to the first sibling of another name) in one transaction. Returns "" or the
// error text (message, line break, failing statement); nothing of the page is stored then.
QString storeDownloadPage(const QString& table, const QSqlDatabase& db, const XmlMessage& reply,
    int* inserted = nullptr, int* updated = nullptr);

// Stores a Base64 file of a mail under appPath()/Mail/<yyyyMMdd>/<USER_ID>/<mailId>/ (an
// attachment under Attachment/ there) and returns its full path; "" for an empty text and on
// failure (text that is not Base64, a name that is not a plain file name, a file that cannot be
// written), with `error` saying why.
QString saveMailFile(const QString& base64, const QString& fileName, const QString& mailId, bool attachment,
    QString* error = nullptr);
