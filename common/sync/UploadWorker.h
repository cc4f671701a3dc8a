#pragma once
// The upload thread: sends the local changes of clients, contacts, groups and memberships to
// the service and applies its answers (server keys for temporary "T" keys, acknowledged flags,
// removed rows). One upload per database at a time, coordinated through the lock in the
// SYS_VAR row LastLoginUser (REMARK "0" idle, "1" running, "2" asked to stop).
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <array>
#include <functional>

enum class UploadVariant {
    Normal,   // batches, counts, lock, progress, orphan clean-up
    Feedback, // the feedback module's: each category once in one request, no lock
};

// Stops a running upload of `db`'s file (waiting for it) and starts a new one.
void startUpload(const QSqlDatabase& db);
// The feedback module's upload: no lock, no waiting.
void startFeedbackUpload(const QSqlDatabase& db);
// Asks a running upload of `db`'s file to stop and waits until the lock is idle. A lock left
// by a program that is gone is cleared. On the UI thread events keep being processed (an
// upload thread may be waiting for a dialog) under the busy notice, user input excepted; after
// a while the notice offers a cancel. False when the person cancelled: the running batch goes
// on (its rows stay pending until its reply) and the upload still stops after it.
bool stopUploadAndWait(const QSqlDatabase& db);
// Uploads of this program that have not ended yet (tests wait for none between cases).
int runningUploads();
// REMARK of SYS_VAR LastLoginUser: "0"/"" idle, "1" running, "2" asked to stop.
QString uploadLockState(const QSqlDatabase& db);

// The exiting flag (set by the close handler before its last startUpload) and the
// upload-finished flag (set by the thread when it ends while exiting). One pair per deliverable.
void setUploadExiting(bool exiting);
bool uploadExiting();
bool uploadFinished();
void setUploadFinished(bool finished);

// Categories, in the order of a run.
enum UploadCategory : int {
    UploadClientAdd, UploadClientModify, UploadContactAdd, UploadContactModify, UploadContactDelete,
    UploadGroupAdd, UploadGroupModify, UploadGroupDelete, UploadQuoteAdd, UploadQuoteDelete,
    UploadCategoryCount
};

struct UploadCategoryStats {
    int count = -1;        // rows pending when the category started (-1: not taken)
    QList<int> batches;    // rows of every batch sent
    int acknowledged = 0;  // reply elements applied
    int failedBatches = 0; // batches the service did not acknowledge
    bool gaveUp = false;   // left for the next run after repeated failures
    int setAside = 0;      // rows the service refused, marked IS_UPLOAD "2" and logged
};

struct UploadSummary {
    std::array<UploadCategoryStats, UploadCategoryCount> categories {};
    int requests = 0;
    bool stopped = false;      // a stop request ended the run early
    bool serviceLost = false;  // the service stopped answering; the rest waits for the next run
    bool nothingPending = false;
    bool aborted = false;      // the database failed the run before it could finish
    QStringList errors;        // messages of failed batches, in order (a retry may have succeeded)
    int pendingLeft = 0;       // rows of all categories still pending at the end
    // Whether the run left the book in step: nothing pending, not stopped. Errors of batches a
    // later batch made good do not count.
    bool ok() const { return !stopped && !serviceLost && !aborted && pendingLeft == 0; }
};

// The summary of the last run that ended in this deliverable, and how many runs have ended.
UploadSummary lastUploadSummary();
int uploadRunsEnded();

class UploadWorker : public QThread {
    Q_OBJECT
public:
    // Starts at once on its own connection to the file of `db`; deletes itself when done.
    explicit UploadWorker(const QSqlDatabase& db, UploadVariant variant = UploadVariant::Normal);
    ~UploadWorker() override;

signals:
    void uploadEnded();

protected:
    void run() override;

private:
    QString m_file;
    UploadVariant m_variant;
    quint64 m_generation = 0;
    struct RunningUpload* m_running = nullptr; // this program's record of the run (Normal only)
};

// Test seam: called on the upload thread after a batch was sent and before its reply is applied.
using UploadBatchHook = std::function<void(int category, int batchNumber)>;
void setUploadBatchHook(UploadBatchHook hook);

// The rows pending per category (the counts an exiting run adds up).
int pendingUploadRows(const QSqlDatabase& db, int category);
