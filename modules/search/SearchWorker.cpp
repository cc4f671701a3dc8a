/*
 * Runs one submitted search in its own thread, from waiting for the service to storing the last
 * page. waitForResult polls until the service has finished searching and leaves the total and the
 * log ID in members; run() then works out where to resume, requests page after page, stores each
 * and reports through signals. The loops end early once stopRequested() is true. The idle flag
 * shared with the page tells it that the search is over, and searchEnded is the last signal sent
 * on every path.
 */
#include "SearchWorker.h"

#include "SearchStore.h"
#include "notify/Notifier.h"
#include "protocol/Exchange.h"

#include <QAtomicInteger>
#include <QSqlQuery>

#include <algorithm>

namespace {
const QString kDebugArea = QStringLiteral("ClientSearch");
// The first wait, unless the job's own interval is shorter.
constexpr int kFirstPollMs = 200;
// Gives each worker its own connection name, because Qt replaces a connection when another is
// added under the same name. Atomic since several workers may start at once.
QAtomicInteger<int> connectionNumber;

QString detail(const XmlMessage& reply, const char* name)
{
    return reply.value(QStringLiteral("BODY.RESULT_DETAIL.") + QString::fromLatin1(name));
}
} // namespace

SearchWorker::SearchWorker(const SearchJob& job, std::shared_ptr<std::atomic<bool>> idle, QObject* parent)
    : QThread(parent)
    , m_job(job)
    , m_idle(std::move(idle))
{
}

// A QThread must not be destroyed while it runs. wait() blocks the destroying thread until run()
// returns, which can take as long as the request in progress.
SearchWorker::~SearchWorker()
{
    requestInterruption();
    wait();
}

// The wait doubles from call to call: with an interval of 5000 ms it is 200, 400, 800, 1600, 3200
// and then 5000 each time. The last step is cut to what is left, so a wait of 120 sleeps 50, 50
// and 20.
void SearchWorker::pause()
{
    // Most searches end within a moment: ask again soon, then less and less often, up to the
    // interval the service allows, so that results show at once and a long search costs the
    // service a handful of requests more.
    m_nextPollMs = m_nextPollMs <= 0 ? std::min(kFirstPollMs, m_job.pollIntervalMs)
                                     : std::min(m_nextPollMs * 2, m_job.pollIntervalMs);
    // In short steps, so a stop is heard at once.
    for (int waited = 0; waited < m_nextPollMs && !stopRequested(); waited += 50)
        msleep(ulong(std::min(50, m_nextPollMs - waited)));
}

// Returns when a reply no longer says the search is running, or on a stop. After a stop the total
// and the log ID are as they were before, so run() tests for the stop again.
void SearchWorker::waitForResult()
{
    while (!stopRequested()) {
        XmlMessage xml;
        try {
            beginRequest(xml, HeaderKind::Session, m_job.session.userId, m_job.session.sessionId);
            xml.createBody({QStringLiteral("IS_SPLIT"), QStringLiteral("SEARCH_LOG_ID"), QStringLiteral("PAGE_COUNT")},
                {QStringLiteral("1"), m_job.searchLogId, QStringLiteral("1")}, QStringLiteral("RESULT_DETAIL"));
            Exchange how;
            how.mode = m_job.mode;
            how.address = m_job.session.serviceAddress;
            how.debugArea = kDebugArea;
            how.requestFile = QStringLiteral("ClientSearch2.xml");
            how.replyFile = QStringLiteral("ClientSearch2_Return.xml");
            how.replyInTestMode = false;
            how.checkResult = false;
            how.silent = true;
            how.debugMode = m_job.session.debugMode;
            const ExchangeResult result = runExchange(xml, how);
            if (!result.replied) {
                // No answer: ask again after a short breath rather than hammering the service.
                for (int waited = 0; waited < 1000 && !stopRequested(); waited += 50)
                    msleep(50);
                continue;
            }
            if (detail(xml, "IS_SEARCHING") == u"1") {
                pause();
                continue;
            }
            // Together with conditionExisted this decides in resumePoint whether stored pages may
            // be skipped.
            m_noAddData = detail(xml, "SEARCH_NO_ADD_DATA") == u"1";
            // The service may answer with another log ID; the page requests in run() must then use
            // that one.
            const QString logId = detail(xml, "SEARCH_LOG_ID");
            if (!logId.isEmpty())
                m_job.searchLogId = logId;
            // A missing or unreadable count becomes 0, and run() then requests no pages.
            m_totalCount = detail(xml, "TOTAL_COUNT").toLongLong();
            return;
        } catch (const XmlError&) {
            continue;
        }
    }
}

void SearchWorker::run()
{
    const bool business = opportunities();
    // Opened here and not in the constructor, because run() executes in the new thread and a Qt
    // database connection may be used only in the thread that created it.
    DbConnection connection(QStringLiteral("SearchWorker%1").arg(connectionNumber.fetchAndAddRelaxed(1)));
    const QSqlDatabase db = connection.db();
    const QString opened = DatabaseOpener(db).open(m_job.databaseFolder);
    if (!opened.isEmpty()) {
        *m_idle = true;
        // The flag is already up when these signals go out, so a receiver that reads it finds the
        // search over.
        emit message(opened, Error);
        emit searchEnded(false);
        return;
    }

    waitForResult();
    bool allStored = false;
    const int pageMax = m_job.session.pageMaxCount > 0 ? m_job.session.pageMaxCount : 10;
    try {
        if (!stopRequested() && m_totalCount > 0) {
            const qint64 stored = storedResultCount(db, m_job.conditionId, business);
            const ResumePoint point = resumePoint(m_job.conditionExisted, m_noAddData, stored, m_totalCount, pageMax);
            if (point.allStored) {
                // Kept apart from the flag, which is raised here too; without it the end of run()
                // would take this case for a stop by the person.
                allStored = true;
                *m_idle = true;
                emit resultsStored(false);
            } else {
                // Counting the skipped pages as done keeps the page numbers and the percentage
                // right for a resumed search.
                m_pagesDone = point.pagesDone;
                if (point.progress > 0)
                    emit progressChanged(point.progress);
            }
        }
        if (!stopRequested() && m_totalCount > 0) {
            int page = m_pagesDone;
            // Declared outside the loop so that a page without a usable reply keeps the previous
            // count and the loop goes on to the next page. If the very first page fails it is
            // still 0 and the loop ends.
            qint64 leave = 0;
            do {
                ++page;
                if (m_firstPage == 0)
                    m_firstPage = page;
                m_lastPage = page;
                XmlMessage xml;
                try {
                    beginRequest(xml, HeaderKind::Session, m_job.session.userId, m_job.session.sessionId);
                    xml.createBody({QStringLiteral("IS_SPLIT"), QStringLiteral("SEARCH_LOG_ID"), QStringLiteral("PAGE_COUNT")},
                        {QStringLiteral("1"), m_job.searchLogId, QString::number(page)}, QStringLiteral("RESULT_DETAIL"));
                    Exchange how;
                    how.mode = m_job.mode;
                    how.address = m_job.session.serviceAddress;
                    how.debugArea = kDebugArea;
                    how.requestFile = QStringLiteral("ClientSearch.xml");
                    how.replyFile = QStringLiteral("ClientSearch_Return.xml");
                    how.replyInTestMode = false;
                    how.checkResult = false;
                    how.silent = true;
                    how.debugMode = m_job.session.debugMode;
                    const ExchangeResult result = runExchange(xml, how);
                    // Counted whether or not a reply came, so the progress bar moves on past a
                    // failed page.
                    ++m_pagesDone;
                    if (result.replied) {
                        const QString flag = xml.value(QString::fromUtf16(kResultFlagPath));
                        if (flag != u"SUCCESS") {
                            const QString text = resultCodeText(flag, true);
                            if (!text.isEmpty())
                                emit message(text, Error);
                        } else {
                            const qint64 total = detail(xml, "TOTAL_COUNT").toLongLong();
                            // Rounded up, and at least 1 because it is a divisor below: 45 results
                            // at 20 to a page give (45 + 19) / 20 = 3 pages.
                            m_pageTotal = int(qMax<qint64>(1, (total + pageMax - 1) / pageMax));
                            const StoredPage stored = foundPageStatements(db, xml.body(), m_job.conditionId, business);
                            // A page that cannot be stored is reported, and the loop carries on
                            // with the next.
                            const QString error = execSqlBatch(db, stored.statements);
                            if (!error.isEmpty())
                                emit message(error, Error);
                        }
                        if (page == m_firstPage)
                            emit resultsStored(true);
                        // What the service still holds after this page; 0 ends the loop.
                        leave = detail(xml, "LEAVE_COUNT").toLongLong();
                    }
                } catch (const XmlError&) {
                    // The page is skipped; the last LEAVE_COUNT stays in force.
                } catch (const DbError& e) {
                    emit message(e.message(), Error);
                }
                // Sent after each page, failed ones included; the call with true above comes at
                // most once in a run, for its first page.
                emit resultsStored(false);
                emit progressChanged(m_pagesDone * 100 / qMax(1, m_pageTotal));
            } while (!stopRequested() && leave > 0);
        }
    } catch (const DbError& e) {
        emit message(e.message(), Error);
    }

    // Stopped by the person (not by the program's end): what was found so far stays.
    const bool stopped = *m_idle && !allStored && !isInterruptionRequested();
    *m_idle = true;
    qint64 count = 0;
    try {
        count = shownResultCount(db, m_job.conditionId, business);
        // A condition that shows no results is removed from the history, unless its smart search
        // setting is anything but 0.
        if (count == 0) {
            QSqlQuery query(db);
            openSql(query, db, QStringLiteral("SELECT IS_SMART_SEARCH FROM SEARCH_CONDITION WHERE ID=?"), {m_job.conditionId});
            if (query.next() && query.value(0).toString() == u"0") {
                // Ends the SELECT before the same query object is used for the DELETE.
                query.finish();
                openSql(query, db, QStringLiteral("DELETE FROM SEARCH_CONDITION WHERE ID=?"), {m_job.conditionId});
            }
        }
    } catch (const DbError& e) {
        emit message(e.message(), Error);
    }
    // Both must be 0. If the service reported 5 results but none could be stored, the search
    // counts as completed and not as having found nothing.
    const bool nothing = count == 0 && m_totalCount == 0;
    if (stopped)
        emit message(QStringLiteral("搜索已停止"), Infor);
    else
        emit message(nothing ? QStringLiteral("没有搜索到数据，您可以换一个关键词再进行搜索") : QStringLiteral("搜索完成"), Infor);
    emit searchEnded(nothing);
}
