#include "UploadWorker.h"
#include "InFlight.h"
#include "SyncTables.h"
#include "UploadReplies.h"
#include "db/LoginInfo.h"
#include "notify/Notifier.h"
#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QMutex>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <atomic>
#include <optional>
#include <unistd.h>

namespace {
const QString kLockKey = QStringLiteral("LastLoginUser");
// Who holds the lock: "host<TAB>pid<TAB>process start" in VAR_VALUE, the holder's last sign of
// life in REMARK. IS_VALID 0 keeps the row out of the settings readers.
const QString kOwnerKey = QStringLiteral("UploadLockOwner");
const QString kUploadArea = QStringLiteral("SearchSaveToWS");
const QString kComponent = QStringLiteral("UploadWorker");

// Batches one category may fail in one run before it is left for the next run.
constexpr int kMaxFailedBatches = 2;
// Empty replies in a row after which the service counts as gone for this run.
constexpr int kMaxSilentReplies = 2;
// A holder on another computer that has shown no sign of life for this long is gone.
constexpr qint64 kStaleAfterSeconds = 300;
// A holder whose process still runs but that has shown no sign of life for this long (it
// beats before every batch) has lost its thread: the wait must end.
constexpr qint64 kSilentHolderSeconds = 900;

std::atomic<bool> g_exiting {false};
std::atomic<bool> g_finished {false};
// The newest upload thread of this deliverable: an older one that ends late must not report
// the end of the newer one.
std::atomic<quint64> g_generation {0};
std::atomic<int> g_runsEnded {0};
} // namespace

// The uploads of this program, from their start until they have let go of the lock. A wait for
// the upload of a file to stop asks each of them to stop and waits for it to end: one started a
// moment ago and not yet holding the lock never runs then, so it cannot send beside whatever
// the caller sends next. Uploads of other programs are reached through the lock alone.
struct RunningUpload {
    QString file;
    std::atomic<bool> stop {false};
};

namespace {

QMutex& runningLock()
{
    static QMutex mutex;
    return mutex;
}

QList<RunningUpload*>& running()
{
    static QList<RunningUpload*> list;
    return list;
}

QString fileKey(const QString& file)
{
    const QFileInfo info(file);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// Asks this program's uploads of `file` (but `self`) to stop; true while any of them runs.
bool stopOwnUploads(const QString& file, const RunningUpload* self)
{
    QMutexLocker locker(&runningLock());
    bool any = false;
    for (RunningUpload* upload : running()) {
        if (upload == self || upload->file != file)
            continue;
        upload->stop = true;
        any = true;
    }
    return any;
}

QMutex& summaryLock()
{
    static QMutex mutex;
    return mutex;
}
UploadSummary& lastSummary()
{
    static UploadSummary summary;
    return summary;
}
QMutex& hookLock()
{
    static QMutex mutex;
    return mutex;
}
UploadBatchHook& batchHook()
{
    static UploadBatchHook hook;
    return hook;
}

struct CategoryDef {
    const char16_t* table;
    const char16_t* element;
    int mode;
    int batch;
    const char16_t* where;
    bool deletion;
    const char16_t* applyLogPrefix; // SYS_LOG prefix of a failed reply batch
    const char16_t* errorText;      // dialog text of a failed exchange
};

const CategoryDef kCategories[UploadCategoryCount] = {
    {u"COMPANY_DATA", u"COMPANY_DATA_UPLOAD", ModeUploadNew, 100,
        u"IS_UPLOAD = '0' AND substr(HEAD_SEQ_NO, 1, 1) = 'T'", false, u"处理WS客户数据返回结果出错：",
        u"Add Client Error："},
    {u"COMPANY_DATA", u"COMPANY_DATA_UPLOAD", ModeUploadChanged, 100,
        u"IS_UPLOAD = '0' AND substr(HEAD_SEQ_NO, 1, 1) <> 'T'", false, u"处理WS客户数据返回结果出错：",
        u"Modify Client Error："},
    {u"LINKMAN_LIST", u"LINKMAN_LIST_UPLOAD", ModeUploadNew, 300,
        u"IS_UPLOAD = '0' AND IS_DELETE = '0' AND substr(ID, 1, 1) = 'T' AND substr(HEAD_SEQ_NO, 1, 1) <> 'T'", false,
        u"处理WS联系人数据返回结果出错：", u"Add LinkmanList Error："},
    {u"LINKMAN_LIST", u"LINKMAN_LIST_UPLOAD", ModeUploadChanged, 300,
        u"IS_UPLOAD = '0' AND IS_DELETE = '0' AND substr(ID, 1, 1) <> 'T'", false, u"处理WS联系人数据返回结果出错：",
        u"Modify LinkmanList Error："},
    // A deleted contact whose add is under way waits for the add's answer: its key is sent then.
    {u"LINKMAN_LIST", u"LINKMAN_LIST_UPLOAD", ModeUploadDeleted, 1000,
        u"IS_DELETE = '-1' AND NOT (substr(ID, 1, 1) = 'T' AND IS_UPLOAD = '3')", true,
        u"处理WS联系人数据返回结果出错：", u"Delete LinkmanList Error："},
    {u"CLIENT_BUSINESS_GROUP", u"CLIENT_BUSINESS_GROUP_UPLOAD", ModeUploadNew, 300,
        u"IS_UPLOAD = '0' AND IS_DELETE = '0' AND substr(ID, 1, 1) = 'T'", false, u"处理WS群数据返回结果出错：",
        u"Add ClientBusinessGroup Error："},
    {u"CLIENT_BUSINESS_GROUP", u"CLIENT_BUSINESS_GROUP_UPLOAD", ModeUploadChanged, 300,
        u"IS_UPLOAD = '0' AND IS_DELETE = '0' AND substr(ID, 1, 1) <> 'T'", false, u"处理WS群数据返回结果出错：",
        u"Modify ClientBusinessGroup Error："},
    // A temporary key goes up too: the service finds the group an add of it made, or answers
    // that it never held it.
    {u"CLIENT_BUSINESS_GROUP", u"CLIENT_BUSINESS_GROUP_UPLOAD", ModeUploadDeleted, 1000,
        u"IS_DELETE = '-1' AND NOT (substr(ID, 1, 1) = 'T' AND IS_UPLOAD = '3')", true, u"处理WS群数据返回结果出错：",
        u"Delete ClientBusinessGroup Error："},
    // A membership of a group that has no server key yet waits for the group's upload.
    {u"COMPANY_DATA_QUOTE", u"COMPANY_DATA_QUOTE_UPLOAD", ModeUploadNew, 500,
        u"IS_UPLOAD = '0' AND substr(COMPANY_DATA_ID, 1, 1) <> 'T' AND substr(GROUP_ID, 1, 1) <> 'T'", false,
        u"处理WS客户引用数据返回结果出错：", u"Add CompanyDataQuote Error："},
    {u"COMPANY_DATA_QUOTE", u"COMPANY_DATA_QUOTE_UPLOAD", ModeUploadDeleted, 1000,
        u"IS_DELETE = '-1' AND substr(COMPANY_DATA_ID, 1, 1) <> 'T' AND substr(GROUP_ID, 1, 1) <> 'T'", true,
        u"处理WS客户引用数据返回结果出错：", u"Delete CompanyDataQuote Error："},
};

QString str(const char16_t* text)
{
    return QString::fromUtf16(text);
}

bool onUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Waits; on the UI thread events go on (a dialog of the upload thread may be waiting), input
// only when `withInput` (a cancel on the busy notice is offered).
void pause(int ms, bool withInput = false)
{
    if (onUiThread()) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec(withInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    } else {
        QThread::msleep(ulong(ms));
    }
}

bool idle(const QString& state)
{
    return state.isEmpty() || state == u"0";
}

void setLock(const QSqlDatabase& db, const QString& value)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("UPDATE SYS_VAR SET REMARK = ? WHERE VAR_NAME = ? COLLATE NOCASE"), {value, kLockKey});
}

// Asks a running holder to stop. Conditional in one statement: a holder that released the lock
// since it was read must not find it set to "2" with nobody left to clear it.
void askHolderToStop(const QSqlDatabase& db)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("UPDATE SYS_VAR SET REMARK = '2' WHERE VAR_NAME = ? COLLATE NOCASE AND REMARK = '1'"),
        {kLockKey});
}

QString processStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    // Fields after the command: state is field 3, the start time field 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

QString ownerText()
{
    const qint64 pid = qint64(::getpid());
    return QSysInfo::machineHostName() + u'\t' + QString::number(pid) + u'\t' + processStartTime(pid);
}

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

void writeOwner(const QSqlDatabase& db)
{
    QSqlQuery query;
    openSql(query, db,
        QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, REMARK, IS_VALID) VALUES (?, ?, ?, 0)"
                       " ON CONFLICT(VAR_NAME) DO UPDATE SET VAR_VALUE = excluded.VAR_VALUE, REMARK = excluded.REMARK"),
        {kOwnerKey, ownerText(), nowText()});
}

void heartbeat(const QSqlDatabase& db)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("UPDATE SYS_VAR SET REMARK = ? WHERE VAR_NAME = ? AND VAR_VALUE = ?"),
        {nowText(), kOwnerKey, ownerText()});
}

// Takes the lock when it is idle; false when another upload holds it.
bool takeLock(const QSqlDatabase& db)
{
    beginWrite(db);
    try {
        if (!idle(uploadLockState(db))) {
            rollbackWrite(db);
            return false;
        }
        setLock(db, QStringLiteral("1"));
        writeOwner(db);
        commitWrite(db);
        return true;
    } catch (...) {
        rollbackWrite(db);
        throw;
    }
}

// True when the holder of a busy lock is gone: its process ended (same computer), or it has
// shown no sign of life for long (another computer), or nobody is recorded at all.
bool lockIsStale(const QSqlDatabase& db, QString* owner)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT VAR_VALUE, REMARK FROM SYS_VAR WHERE VAR_NAME = ?"), {kOwnerKey});
    if (!query.next())
        return true;
    *owner = query.value(0).toString();
    const QString beat = query.value(1).toString();
    const QStringList parts = owner->split(u'\t');
    if (parts.size() != 3)
        return true;
    if (parts[0] == QSysInfo::machineHostName()) {
        bool ok = false;
        const qint64 pid = parts[1].toLongLong(&ok);
        if (!ok || pid <= 0)
            return true;
        const QString start = processStartTime(pid);
        if (start.isEmpty() || start != parts[2])
            return true;
        const QDateTime last = QDateTime::fromString(beat, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        return last.isValid() && last.secsTo(QDateTime::currentDateTime()) > kSilentHolderSeconds;
    }
    const QDateTime last = QDateTime::fromString(beat, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return !last.isValid() || last.secsTo(QDateTime::currentDateTime()) > kStaleAfterSeconds;
}

// Clears the lock when it still belongs to the stale holder.
void clearStaleLock(const QSqlDatabase& db, const QString& owner)
{
    beginWrite(db);
    try {
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = ?"), {kOwnerKey});
        const QString now = query.next() ? query.value(0).toString() : QString();
        query = QSqlQuery();
        if (now == owner)
            setLock(db, QStringLiteral("0"));
        commitWrite(db);
    } catch (...) {
        rollbackWrite(db);
        throw;
    }
    writeSysLogQuietly(QStringLiteral("已清除上次运行遗留的上传锁"), kComponent);
}

UploadRecord recordOf(int category)
{
    const QString table = str(kCategories[category].table);
    if (table == u"COMPANY_DATA")
        return UploadRecord::Client;
    if (table == u"LINKMAN_LIST")
        return UploadRecord::Contact;
    if (table == u"CLIENT_BUSINESS_GROUP")
        return UploadRecord::Group;
    return UploadRecord::Membership;
}

UploadAction actionOf(int category)
{
    const int mode = kCategories[category].mode;
    return mode == ModeUploadNew ? UploadAction::Add : mode == ModeUploadChanged ? UploadAction::Modify : UploadAction::Delete;
}

bool isQuote(int category)
{
    return category == UploadQuoteAdd || category == UploadQuoteDelete;
}

class UploadRun {
public:
    UploadRun(const QSqlDatabase& db, UploadVariant variant, const RunningUpload* self)
        : m_db(db)
        , m_variant(variant)
        , m_self(self)
    {
    }

    UploadSummary summary;

    void run()
    {
        QSqlQuery query;
        openSql(query, m_db, QStringLiteral("SELECT 1 FROM SYS_VAR WHERE VAR_NAME = ? COLLATE NOCASE"), {kLockKey});
        // Without the lock row there is nothing to coordinate through: the run goes unguarded.
        m_lockless = m_variant != UploadVariant::Normal || !query.next();
        query = QSqlQuery();
        const bool normal = m_variant == UploadVariant::Normal;
        const bool exiting = g_exiting.load();
        if (normal && exiting) {
            int sum = 0;
            for (int category = 0; category < UploadCategoryCount; ++category)
                sum += pendingUploadRows(m_db, category);
            if (sum == 0) {
                summary.nothingPending = true;
                return;
            }
        }
        for (int category = 0; category < UploadCategoryCount; ++category) {
            if (m_runOver)
                break;
            if (normal)
                runCategory(category, exiting);
            else
                runOnce(category);
        }
        if (normal)
            cleanOrphans();
        int left = 0;
        for (int category = 0; category < UploadCategoryCount; ++category)
            left += pendingUploadRows(m_db, category);
        summary.pendingLeft = left;
    }

private:
    QString lockState()
    {
        if (m_self && m_self->stop)
            return QStringLiteral("2");
        if (m_lockless)
            return QStringLiteral("1");
        heartbeat(m_db);
        return uploadLockState(m_db);
    }

    void runCategory(int category, bool exiting)
    {
        const CategoryDef& def = kCategories[category];
        UploadCategoryStats& stats = summary.categories[size_t(category)];
        int done = 0;
        int batchNumber = 0;
        while (true) {
            if (lockState() != u"1") {
                summary.stopped = true;
                return;
            }
            if (stats.count < 0)
                stats.count = pendingUploadRows(m_db, category);
            if (stats.count == 0)
                return;
            // Rows added while the run goes on wait for the next run.
            if (batchNumber >= (stats.count + def.batch - 1) / def.batch + kMaxFailedBatches)
                return;
            int settled = 0;
            const int rows = sendBatch(category, def.batch, ++batchNumber, &settled);
            if (rows == 0)
                return;
            if (exiting) {
                // Rows the service answered for, never more than were counted: a batch sent
                // again after a failure is no further progress.
                done = std::min(stats.count, done + settled);
                notifyProgress(QStringLiteral("正在上传数据,请稍候...(%1/%2)").arg(done).arg(stats.count));
            }
            if (m_runOver || stats.gaveUp)
                return;
            if (lockState() == u"2") {
                summary.stopped = true;
                return;
            }
        }
    }

    void runOnce(int category)
    {
        int settled = 0;
        sendBatch(category, 0, 1, &settled);
    }

    // Sends the next batch (at most `limit` rows, 0: all) and applies the reply. Returns the
    // rows sent; 0 when there was nothing to send. `settled` gets the rows that left the queue.
    int sendBatch(int category, int limit, int batchNumber, int* settled)
    {
        const CategoryDef& def = kCategories[category];
        const UploadRecord record = recordOf(category);
        UploadCategoryStats& stats = summary.categories[size_t(category)];
        QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2").arg(str(def.table), str(def.where));
        if (limit > 0)
            sql += QStringLiteral(" LIMIT %1").arg(limit);
        QSqlQuery rows;
        openSql(rows, m_db, sql);

        XmlMessage xml;
        QHash<QString, QByteArray> sent; // key -> digest of what was sent
        int count = 0;
        bool acknowledged = false;
        try {
            beginRequest(xml, HeaderKind::Session);
            // The service knows a repeated add, and the record behind a deleted temporary key,
            // by this copy and the temporary key.
            if (def.mode == ModeUploadNew || def.mode == ModeUploadDeleted)
                addCopyIdentity(xml, m_db);
            pugi::xml_node body = xml.createBody({}, {}, QString());
            const std::string element = QString::fromUtf16(def.element).toStdString();
            if (def.deletion) {
                pugi::xml_node node = body.append_child(element.c_str());
                QStringList names;
                QStringList values;
                while (rows.next()) {
                    const QSqlRecord row = rows.record();
                    if (isQuote(category)) {
                        names.append(QStringLiteral("GROUP_ID"));
                        values.append(row.value(QStringLiteral("GROUP_ID")).toString() + u'/'
                            + row.value(QStringLiteral("COMPANY_DATA_ID")).toString());
                    } else {
                        names.append(QStringLiteral("ID"));
                        values.append(row.value(QStringLiteral("ID")).toString());
                    }
                    sent.insert(sentKeyOf(record, row), QByteArray());
                    ++count;
                }
                xml.addFields(names, values, node);
            } else {
                const QStringList columns = uploadColumns(record);
                while (rows.next()) {
                    const QSqlRecord row = rows.record();
                    pugi::xml_node node = body.append_child(element.c_str());
                    xml.addDataSetFields(columns, node, row);
                    sent.insert(sentKeyOf(record, row), uploadDigest(record, row));
                    ++count;
                }
            }
            rows = QSqlQuery();
            if (count == 0)
                return 0;
            stats.batches.append(count);
            ++summary.requests;
            if (debugSavesRequests())
                saveDebugCopy(xml, kUploadArea, QStringLiteral("xx.xml"));

            QString why;
            const QString reply = callService(xml.text(), loginInfo().serviceAddress, def.mode, &why);
            {
                QMutexLocker locker(&hookLock());
                if (batchHook())
                    batchHook()(category, batchNumber);
            }
            if (reply.isEmpty()) {
                writeSysLogQuietly(QStringLiteral("WS返回结果为空串"), QString());
                summary.errors.append(why.isEmpty() ? QStringLiteral("WS返回结果为空串") : why);
                if (++m_silentReplies >= kMaxSilentReplies) {
                    summary.serviceLost = true;
                    m_runOver = true;
                }
            } else {
                m_silentReplies = 0;
                acknowledged = applyReply(category, xml, reply, sent, settled);
            }
        } catch (const XmlError& e) {
            reportFailure(def, e.message());
        } catch (const DbError& e) {
            reportFailure(def, e.message());
        }
        if (!acknowledged && count > 0) {
            ++stats.failedBatches;
            if (stats.failedBatches >= kMaxFailedBatches)
                stats.gaveUp = true;
        }
        return count;
    }

    void reportFailure(const CategoryDef& def, const QString& message)
    {
        summary.errors.append(str(def.errorText) + message);
        if (debugSavesRequests())
            notifyMessage(str(def.errorText) + message, Error);
        else
            writeSysLogQuietly(QStringLiteral("批量上传数据出错：") + message, kComponent);
    }

    // Marks the rows of a batch the service refused (sent, unchanged since, not answered for)
    // IS_UPLOAD "2" and logs each with the service's answer. Returns how many were set aside.
    int setAsideRefused(int category, const QHash<QString, QByteArray>& sent, const QSet<QString>& answered)
    {
        const CategoryDef& def = kCategories[category];
        const UploadRecord record = recordOf(category);
        int count = 0;
        for (auto it = sent.constBegin(); it != sent.constEnd(); ++it) {
            if (answered.contains(it.key()))
                continue;
            const SentRowCondition condition = sentRowCondition(record, it.key());
            QSqlQuery query;
            openSql(query, m_db, QStringLiteral("SELECT * FROM %1 WHERE %2").arg(str(def.table), condition.where),
                condition.values);
            // A row changed after it was sent gets another chance with its new content.
            if (!query.next() || uploadDigest(record, query.record()) != it.value())
                continue;
            openSql(query, m_db,
                QStringLiteral("UPDATE %1 SET IS_UPLOAD = '2' WHERE %2 AND IS_UPLOAD = '0'").arg(str(def.table), condition.where),
                condition.values);
            if (query.numRowsAffected() <= 0)
                continue;
            ++count;
            writeSysLogQuietly(QStringLiteral("服务端拒绝了%1的记录%2（%3），已搁置，不再上传")
                                   .arg(str(def.table), QString(it.key()).replace(QChar(0x1f), u'/'), m_lastFlag),
                kComponent);
        }
        summary.categories[size_t(category)].setAside += count;
        return count;
    }

    // Deletions the service refused (RESULT_DETAIL.REFUSED_ID): a key the account does not hold
    // there, so the local row is no record of the account's either. It goes, logged.
    int dropRefusedDeletions(int category, const XmlMessage& xml, const QHash<QString, QByteArray>& sent)
    {
        const CategoryDef& def = kCategories[category];
        int count = 0;
        for (pugi::xml_node node : xml.root().child("BODY").child("RESULT_DETAIL").children("REFUSED_ID")) {
            const QString text = QString::fromUtf8(node.text().get()).trimmed();
            // Memberships are refused as "group/client".
            const QString sentKey
                = isQuote(category) ? membershipKey(text.section(u'/', 0, 0), text.section(u'/', 1)) : text;
            if (!sent.contains(sentKey))
                continue;
            const SentRowCondition condition = sentRowCondition(recordOf(category), sentKey);
            QSqlQuery query;
            openSql(query, m_db,
                QStringLiteral("DELETE FROM %1 WHERE %2 AND IS_DELETE = '-1'").arg(str(def.table), condition.where),
                condition.values);
            if (query.numRowsAffected() <= 0)
                continue;
            ++count;
            writeSysLogQuietly(QStringLiteral("服务端没有%1的记录%2（%3），本机的删除已完成")
                                   .arg(str(def.table), text, m_lastFlag),
                kComponent);
        }
        summary.categories[size_t(category)].setAside += count;
        return count;
    }

    // True when some record of the batch left the queue (applied, or refused or set aside: they
    // no longer hold back the rows after them); `settled` gets how many.
    bool applyReply(int category, XmlMessage& xml, const QString& reply, const QHash<QString, QByteArray>& sent,
        int* settled)
    {
        const CategoryDef& def = kCategories[category];
        xml.parse(reply);
        if (debugSavesReplies(false))
            saveDebugCopy(xml, kUploadArea, QStringLiteral("xx_Return.xml"));
        const QString flag = xml.value(QString::fromUtf16(kResultFlagPath));
        m_lastFlag = flag;
        if (flag == u"ERROR_ENOUGH_REQUEST_MESSAGE") {
            // The service took none of the records: each is refused on its own content.
            *settled = def.deletion ? dropRefusedDeletions(category, xml, sent) : setAsideRefused(category, sent, {});
            return *settled > 0;
        }
        if (flag != u"SUCCESS") {
            const QString text = resultCodeText(flag, true);
            summary.errors.append(text.isEmpty() ? flag : text);
            if (!text.isEmpty())
                notifyMessage(text, Error);
            // No later batch of this run can pass a session the service refused.
            if (flag == u"ERROR_MUST_LOGIN_AGAIN" || flag == u"ERROR_LOGIN_OTHER" || flag == u"ERROR_USER_IS_NOT_VALID")
                m_runOver = true;
            return false;
        }
        const UploadReplyOutcome outcome = applyUploadReply(m_db, recordOf(category), actionOf(category), xml, sent);
        if (!outcome.error.isEmpty()) {
            summary.errors.append(str(def.applyLogPrefix) + outcome.error);
            if (loginInfo().debugMode == 2)
                notifyMessage(outcome.error, Error);
            else
                writeSysLogQuietly(str(def.applyLogPrefix) + outcome.error, kComponent);
            return false;
        }
        UploadCategoryStats& stats = summary.categories[size_t(category)];
        stats.acknowledged += outcome.acknowledged;
        stats.setAside += outcome.setAside;
        // Rows the service answered for but did not take are refused, not lost in transit.
        const int refused = def.deletion ? dropRefusedDeletions(category, xml, sent)
                                         : setAsideRefused(category, sent, outcome.answered);
        *settled = outcome.acknowledged + outcome.setAside + refused;
        return *settled > 0;
    }

    void cleanOrphans()
    {
        QSqlQuery query;
        openSql(query, m_db, QStringLiteral("SELECT 1 FROM COMPANY_DATA WHERE substr(HEAD_SEQ_NO, 1, 1) = 'T' LIMIT 1"));
        if (query.next())
            return;
        query = QSqlQuery();
        const QString error = execSqlBatch(m_db,
            {{QStringLiteral("DELETE FROM LINKMAN_LIST WHERE HEAD_SEQ_NO IN (SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE"
                             " WHERE substr(COMPANY_DATA_ID, 1, 1) = 'T')"),
                 {}},
                {QStringLiteral("DELETE FROM COMPANY_DATA_QUOTE WHERE substr(COMPANY_DATA_ID, 1, 1) = 'T'"), {}}});
        if (!error.isEmpty())
            writeSysLogQuietly(QStringLiteral("批量上传数据出错：") + error, kComponent);
    }

    QSqlDatabase m_db;
    UploadVariant m_variant;
    int m_silentReplies = 0;
    bool m_runOver = false;
    QString m_lastFlag;       // RESULT_FLAG of the last reply
    const RunningUpload* m_self = nullptr;
    bool m_lockless = false;
};
} // namespace

void setUploadExiting(bool exiting)
{
    g_exiting = exiting;
}

bool uploadExiting()
{
    return g_exiting.load();
}

bool uploadFinished()
{
    return g_finished.load();
}

void setUploadFinished(bool finished)
{
    g_finished = finished;
}

int uploadRunsEnded()
{
    return g_runsEnded.load();
}

UploadSummary lastUploadSummary()
{
    QMutexLocker locker(&summaryLock());
    return lastSummary();
}

void setUploadBatchHook(UploadBatchHook hook)
{
    QMutexLocker locker(&hookLock());
    batchHook() = std::move(hook);
}

int pendingUploadRows(const QSqlDatabase& db, int category)
{
    if (category < 0 || category >= UploadCategoryCount)
        return 0;
    const CategoryDef& def = kCategories[category];
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(str(def.table), str(def.where)));
    return query.next() ? query.value(0).toInt() : 0;
}

QString uploadLockState(const QSqlDatabase& db)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT REMARK FROM SYS_VAR WHERE VAR_NAME = ? COLLATE NOCASE"), {kLockKey});
    return query.next() ? query.value(0).toString().trimmed() : QString();
}

namespace {
bool stopAndWait(const QSqlDatabase& db, const RunningUpload* self)
{
    const QString file = fileKey(db.databaseName());
    // On the UI thread the wait shows the busy notice and, after a while, offers a cancel: a
    // batch may wait up to the gateway's timeout for its reply.
    const bool ui = onUiThread();
    std::optional<BusyScope> busy;
    QElapsedTimer waited;
    bool offered = false;
    bool cancelled = false;
    const auto finish = [&](bool stopped) {
        if (offered)
            notifier().withdrawCancel();
        return stopped;
    };
    while (true) {
        const bool own = stopOwnUploads(file, self);
        QString state;
        QString owner;
        try {
            state = uploadLockState(db);
            if (!own && idle(state))
                return finish(true);
            // A lock that none of this program's uploads holds belongs to another program.
            if (!own && lockIsStale(db, &owner)) {
                clearStaleLock(db, owner);
                continue;
            }
            if (state == u"1")
                askHolderToStop(db);
        } catch (const DbError& e) {
            // Without a readable lock there is nothing to wait for but this program's uploads.
            writeSysLogQuietly(QStringLiteral("读取上传锁出错：") + e.message(), kComponent);
            if (!own)
                return finish(true);
        }
        if (ui && !busy) {
            busy.emplace(QStringLiteral("正在等待上传结束，请稍候..."));
            waited.start();
        }
        // Check often: the holder usually ends its batch well within the waits of 3 s and 1 s.
        const int waitMs = state == u"1" ? 3000 : 1000;
        for (int waited100 = 0; waited100 < waitMs; waited100 += 100) {
            if (ui && !offered && waited.elapsed() >= cancelOfferDelay())
                offered = notifier().offerCancel([&cancelled] { cancelled = true; });
            pause(100, offered);
            if (cancelled) {
                // The batch's rows stay pending; the holder still stops after it.
                writeSysLogQuietly(QStringLiteral("用户停止等待上传结束"), kComponent);
                return finish(false);
            }
            const bool stillOwn = stopOwnUploads(file, self);
            try {
                const QString now = uploadLockState(db);
                if (!stillOwn && idle(now))
                    return finish(true);
                if (now == u"1")
                    askHolderToStop(db); // a run that took the lock since
            } catch (const DbError&) {
                if (!stillOwn)
                    return finish(true);
            }
        }
    }
}
} // namespace

bool stopUploadAndWait(const QSqlDatabase& db)
{
    return stopAndWait(db, nullptr);
}

int runningUploads()
{
    QMutexLocker locker(&runningLock());
    return int(running().size());
}

void startUpload(const QSqlDatabase& db)
{
    stopUploadAndWait(db);
    new UploadWorker(db);
}

void startFeedbackUpload(const QSqlDatabase& db)
{
    new UploadWorker(db, UploadVariant::Feedback);
}

UploadWorker::UploadWorker(const QSqlDatabase& db, UploadVariant variant)
    : m_file(db.databaseName())
    , m_variant(variant)
{
    if (m_variant == UploadVariant::Normal) {
        m_generation = ++g_generation;
        g_finished = false;
        m_running = new RunningUpload;
        m_running->file = fileKey(m_file);
        QMutexLocker locker(&runningLock());
        running().append(m_running);
    }
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

UploadWorker::~UploadWorker()
{
    wait();
}

void UploadWorker::run()
{
    const bool normal = m_variant == UploadVariant::Normal;
    UploadSummary summary;
    {
        DbConnection connection(QStringLiteral("upload"));
        QSqlDatabase db = connection.db();
        const QString error = DatabaseOpener(db).open(QFileInfo(m_file).absolutePath());
        bool locked = false;
        if (!error.isEmpty()) {
            summary.errors.append(error);
            summary.aborted = true;
            writeSysLogQuietly(QStringLiteral("批量上传数据出错：") + error, kComponent);
        } else {
            try {
                if (normal) {
                    // Another program may have started an upload since our start was asked for.
                    while (!m_running->stop) {
                        if (takeLock(db)) {
                            locked = true;
                            break;
                        }
                        stopAndWait(db, m_running); // not for itself
                    }
                }
                if (!normal || locked) {
                    UploadRun run(db, m_variant, m_running);
                    try {
                        run.run();
                    } catch (const DbError& e) {
                        run.summary.errors.append(e.message());
                        run.summary.aborted = true;
                        writeSysLogQuietly(QStringLiteral("批量上传数据出错：") + e.message(), kComponent);
                    }
                    summary = run.summary;
                } else {
                    summary.stopped = true;
                }
            } catch (const DbError& e) {
                summary.errors.append(e.message());
                summary.aborted = true;
                writeSysLogQuietly(QStringLiteral("批量上传数据出错：") + e.message(), kComponent);
            }
            // A lock left behind would hold every later upload of this program: retry a busy file.
            for (int attempt = 0; locked && attempt < 5; ++attempt) {
                try {
                    setLock(db, QStringLiteral("0"));
                    locked = false;
                } catch (const DbError& e) {
                    writeSysLogQuietly(QStringLiteral("批量上传数据出错：") + e.message(), kComponent);
                    QThread::msleep(1000);
                }
            }
            db.close();
        }
    }
    const bool newest = !normal || m_generation == g_generation.load();
    if (newest) {
        QMutexLocker locker(&summaryLock());
        lastSummary() = summary;
    }
    ++g_runsEnded;
    if (normal && newest && g_exiting.load())
        g_finished = true;
    if (m_running) {
        QMutexLocker locker(&runningLock());
        running().removeOne(m_running);
        delete m_running;
        m_running = nullptr;
    }
    emit uploadEnded();
}
