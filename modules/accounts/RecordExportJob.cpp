/*
 * Runs an export on two threads: a reader opens its own database connection and collects lines
 * into blocks, and the calling thread passes them to the RecordWriter. LinePipe joins the two and
 * bounds how far the reader gets ahead. Totals travel with the closing of the pipe and double as
 * the sign of a complete read, so without them the file is cancelled instead of finished.
 */
#include "RecordExportJob.h"

#include "db/LocalDatabase.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {
constexpr int kBlockLines = 512;
// With blocks of 512 lines, at most 4096 lines wait in the pipe.
constexpr size_t kBlocksAhead = 8;

// Blocks of lines from the reader to the writer, at most kBlocksAhead waiting.
class LinePipe {
public:
    bool push(QList<RecordLine>&& block)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_blocks.size() < kBlocksAhead || m_abandoned; });
        if (m_abandoned)
            return false;
        m_blocks.push_back(std::move(block));
        // One condition variable serves both the reader waiting for room and the writer waiting
        // for blocks, hence notify_all.
        m_changed.notify_all();
        return true;
    }
    void close(std::optional<RecordLine> totals)
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_totals = std::move(totals);
        m_changed.notify_all();
    }
    // The next block; nullopt once closed and empty.
    std::optional<QList<RecordLine>> pop()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_blocks.empty() || m_closed; });
        if (m_blocks.empty())
            return std::nullopt;
        QList<RecordLine> block = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_changed.notify_all();
        return block;
    }
    // The writer gave up: the reader stops at its next block.
    void abandon()
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
        m_changed.notify_all();
    }
    // Takes no lock, so call it only after the reader thread has been joined.
    std::optional<RecordLine> totals() const { return m_totals; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QList<RecordLine>> m_blocks;
    std::optional<RecordLine> m_totals;
    bool m_closed = false;
    bool m_abandoned = false;
};
} // namespace

bool runRecordExport(const RecordExportJob& job, QString* error)
{
    error->clear();
    if (!job.writer->begin(AccountRecords::head(job.kind), error))
        return false;
    LinePipe pipe;
    QString readError;
    std::thread reader([&] {
        std::optional<RecordLine> totals;
        {
            // The connection is created, used and closed on this thread, since Qt ties a
            // QSqlDatabase to the thread that made it. The inner scope ends it before the pipe
            // closes.
            DbConnection connection(QStringLiteral("AccountsExport"));
            QSqlDatabase db = connection.db();
            readError = DatabaseOpener(db).open(job.databaseFolder);
            if (readError.isEmpty()) {
                try {
                    QList<RecordLine> block;
                    block.reserve(kBlockLines);
                    totals = AccountRecords(db).forEachLine(job.kind, [&](const RecordLine& line) {
                        if (job.cancel->load(std::memory_order_relaxed))
                            return false;
                        block.append(line);
                        if (block.size() < kBlockLines)
                            return true;
                        // The swap hands over the filled block and leaves an empty one with its
                        // capacity reserved for the next 512 lines.
                        QList<RecordLine> full;
                        full.reserve(kBlockLines);
                        full.swap(block);
                        return pipe.push(std::move(full));
                    });
                    // The remainder goes last: 1100 lines travel as 512, 512 and 76. If the writer
                    // has given up by then, clearing the totals marks the run as incomplete.
                    if (totals && !block.isEmpty() && !pipe.push(std::move(block)))
                        totals.reset();
                } catch (const DbError& e) {
                    readError = e.message();
                }
            }
        }
        // Needed after a failed open or read too, otherwise pop would wait forever.
        pipe.close(totals);
    });
    while (const std::optional<QList<RecordLine>> block = pipe.pop()) {
        if (job.cancel->load(std::memory_order_relaxed)) {
            // Wakes a reader blocked on a full pipe; without this the join below would never
            // return.
            pipe.abandon();
            break;
        }
        for (const RecordLine& line : *block)
            job.writer->addLine(line);
        job.done->fetch_add(block->size(), std::memory_order_relaxed);
    }
    // Only after the join may readError and the totals be read, as the reader sets them without a
    // lock shared with this code.
    reader.join();
    const std::optional<RecordLine> totals = pipe.totals();
    // After a plain cancel readError is empty, which is how the caller tells it from a failure.
    if (!readError.isEmpty() || !totals || job.cancel->load()) {
        *error = readError;
        job.writer->cancel();
        return false;
    }
    if (!job.writer->finish(*totals, error)) {
        job.writer->cancel();
        return false;
    }
    return true;
}
