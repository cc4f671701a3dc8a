#include "Guards.h"

#include <vector>

namespace {
// Keys are IDs and addresses as sent; a login ID is at most 64 characters (256 bytes of UTF-8),
// so no two usable IDs share a counter. Longer keys are cut: they bound the memory per key.
constexpr size_t kMaxKeyBytes = 256;
} // namespace

RateLimiter::RateLimiter(unsigned limit, int64_t windowMs, size_t maxKeys, const char* name)
    : m_name(name)
    , m_limit(limit)
    , m_windowMs(windowMs)
    , m_maxKeys(maxKeys)
{
}

bool RateLimiter::exhausted(const std::string& key, int64_t nowMs) const
{
    std::lock_guard guard(m_lock);
    return exhaustedLocked(key, nowMs);
}

void RateLimiter::count(const std::string& key, int64_t nowMs)
{
    std::lock_guard guard(m_lock);
    countLocked(key, nowMs);
}

void RateLimiter::giveBack(const std::string& key)
{
    std::lock_guard guard(m_lock);
    const auto it = m_windows.find(key.substr(0, kMaxKeyBytes));
    if (it != m_windows.end() && it->second.events > 0)
        --it->second.events;
}

size_t RateLimiter::keys() const
{
    std::lock_guard guard(m_lock);
    return m_windows.size();
}

bool RateLimiter::exhaustedLocked(const std::string& key, int64_t nowMs) const
{
    const auto it = m_windows.find(key.substr(0, kMaxKeyBytes));
    return it != m_windows.end() && nowMs - it->second.startMs < m_windowMs && it->second.events >= m_limit;
}

bool RateLimiter::countLocked(const std::string& key, int64_t nowMs)
{
    const std::string shortKey = key.substr(0, kMaxKeyBytes);
    auto it = m_windows.find(shortKey);
    if (it == m_windows.end()) {
        if (m_windows.size() >= m_maxKeys)
            makeRoom(nowMs);
        if (m_windows.size() >= m_maxKeys)
            return false;
        it = m_windows.emplace(shortKey, Window {nowMs, 0}).first;
    }
    Window& window = it->second;
    if (nowMs - window.startMs >= m_windowMs)
        window = Window {nowMs, 0};
    ++window.events;
    return true;
}

bool RateLimiter::take(const std::string& key, int64_t nowMs)
{
    std::lock_guard guard(m_lock);
    if (exhaustedLocked(key, nowMs))
        return false;
    // A key that cannot be counted is refused: the table is then full of lockouts, which only a
    // guessing attack produces.
    return countLocked(key, nowMs);
}

// Drops ended windows first, then the counters with the fewest events, until a quarter of the
// room is free (so this runs once per many new keys). A counter at its limit is a lockout and
// is never dropped: a flood of other keys cannot reopen an account or an address.
void RateLimiter::makeRoom(int64_t nowMs)
{
    const size_t target = m_maxKeys - m_maxKeys / 4;
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (nowMs - it->second.startMs >= m_windowMs)
            it = m_windows.erase(it);
        else
            ++it;
    }
    for (unsigned events = 1; events < m_limit && m_windows.size() > target; ++events) {
        for (auto it = m_windows.begin(); it != m_windows.end() && m_windows.size() > target;) {
            if (it->second.events <= events)
                it = m_windows.erase(it);
            else
                ++it;
        }
    }
}
