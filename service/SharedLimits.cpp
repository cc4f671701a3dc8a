/*
 * Counts events per limiter name and key in fixed windows, either in the in-memory limiter or,
 * under PostgreSQL, in a table row. take() and count() share one upsert, which differs only in
 * whether the limit applies; exhausted() just reads, and giveBack() lowers the count. The limit,
 * the window's length and the name come from the in-memory limiter in both cases.
 */
#include "Service.h"
#include "Wire.h"

#include <cstdint>

namespace {
// Keys are cut as the in-memory counters cut them.
constexpr size_t kMaxKeyBytes = 256;

// Counts one event; with `limit`, only while the key is below it. True when counted.
bool countEvent(Database& db, const RateLimiter& memory, const std::string& key, int64_t nowMs, bool limited)
{
    // With limit 3 and a window of 60000, a first event at 100000 stores 1. Two more raise it to
    // 3; a fourth fails the WHERE, changes no row and returns false. At 160000 windowStart is
    // 100000, the old window counts as ended, and the row restarts at 1.
    const int64_t windowStart = nowMs - memory.windowMs();
    // A window that ended starts again with this event.
    return db.exec("INSERT INTO SRV_RATE_WINDOW (NAME, KEY, START_MS, EVENTS) VALUES (?, ?, ?, 1)"
                   " ON CONFLICT (NAME, KEY) DO UPDATE SET"
                   " EVENTS = CASE WHEN SRV_RATE_WINDOW.START_MS <= ? THEN 1 ELSE SRV_RATE_WINDOW.EVENTS + 1 END,"
                   " START_MS = CASE WHEN SRV_RATE_WINDOW.START_MS <= ? THEN excluded.START_MS ELSE SRV_RATE_WINDOW.START_MS END"
                   " WHERE SRV_RATE_WINDOW.START_MS <= ? OR SRV_RATE_WINDOW.EVENTS < ?",
               {std::string(memory.name()), key.substr(0, kMaxKeyBytes), nowMs, windowStart, windowStart, windowStart,
                   limited ? int64_t(memory.limit()) : INT64_MAX})
        == 1;
}
} // namespace

bool SharedLimit::take(const std::string& key, int64_t nowMs)
{
    if (!m_db.isPostgres())
        return m_memory.take(key, nowMs);
    return countEvent(m_db, m_memory, key, nowMs, true);
}

bool SharedLimit::exhausted(const std::string& key, int64_t nowMs)
{
    if (!m_db.isPostgres())
        return m_memory.exhausted(key, nowMs);
    // An ended window does not match, so a row not yet pruned reads as free, as does a key without
    // a row.
    Statement window(m_db, "SELECT EVENTS FROM SRV_RATE_WINDOW WHERE NAME = ? AND KEY = ? AND START_MS > ?");
    window.bind(std::string(m_memory.name())).bind(key.substr(0, kMaxKeyBytes)).bind(nowMs - m_memory.windowMs());
    return window.step() && window.integer(0) >= int64_t(m_memory.limit());
}

void SharedLimit::count(const std::string& key, int64_t nowMs)
{
    if (!m_db.isPostgres()) {
        m_memory.count(key, nowMs);
        return;
    }
    // Counts beyond the limit too.
    countEvent(m_db, m_memory, key, nowMs, false);
}

void SharedLimit::giveBack(const std::string& key)
{
    if (!m_db.isPostgres()) {
        m_memory.giveBack(key);
        return;
    }
    // The window's start stays as it was, and the count cannot fall below zero.
    m_db.exec("UPDATE SRV_RATE_WINDOW SET EVENTS = EVENTS - 1 WHERE NAME = ? AND KEY = ? AND EVENTS > 0",
        {std::string(m_memory.name()), key.substr(0, kMaxKeyBytes)});
}

void pruneSharedLimits(Database& db)
{
    if (!db.isPostgres())
        return;
    // Every window is shorter than a day.
    db.exec("DELETE FROM SRV_RATE_WINDOW WHERE START_MS < ?", {wire::nowMs() - 24LL * 3600 * 1000});
}
