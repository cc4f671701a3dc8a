#include "Guards.h"

#include <algorithm>
#include <cctype>

namespace {
// Beyond this many keys the expired ones are dropped; a flood of fresh keys cannot grow the map
// without bound.
constexpr size_t kMaxKeys = 100000;
// Keys are IDs and addresses as sent; a prefix is enough to count them and bounds their memory.
constexpr size_t kMaxKeyBytes = 64;

std::string folded(const std::string& text)
{
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}
} // namespace

RateLimiter::RateLimiter(unsigned limit, int64_t windowMs)
    : m_limit(limit)
    , m_windowMs(windowMs)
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

bool RateLimiter::exhaustedLocked(const std::string& key, int64_t nowMs) const
{
    const auto it = m_windows.find(key.substr(0, kMaxKeyBytes));
    return it != m_windows.end() && nowMs - it->second.startMs < m_windowMs && it->second.events >= m_limit;
}

void RateLimiter::countLocked(const std::string& key, int64_t nowMs)
{
    const std::string shortKey = key.substr(0, kMaxKeyBytes);
    if (m_windows.size() >= kMaxKeys && !m_windows.count(shortKey))
        prune(nowMs);
    Window& window = m_windows[shortKey];
    if (nowMs - window.startMs >= m_windowMs)
        window = Window {nowMs, 0};
    ++window.events;
}

bool RateLimiter::take(const std::string& key, int64_t nowMs)
{
    std::lock_guard guard(m_lock);
    if (exhaustedLocked(key, nowMs))
        return false;
    countLocked(key, nowMs);
    return true;
}

void RateLimiter::prune(int64_t nowMs)
{
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (nowMs - it->second.startMs >= m_windowMs)
            it = m_windows.erase(it);
        else
            ++it;
    }
    if (m_windows.size() >= kMaxKeys)
        m_windows.clear(); // fails open rather than growing
}

bool IsPlainLoginId(const std::string& utf8)
{
    if (utf8.empty() || utf8.front() == '.')
        return false;
    size_t characters = 0;
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
        if ((c & 0xC0) != 0x80)
            ++characters;
    }
    if (characters > 20)
        return false;
    static const char* const kReserved[] = {"bakdb", "xml", "mail", "config.ini", "publisher.pub", "verinfo.txt",
        "postbridge.so", "quillmarch", "quillmarch-sync"};
    const std::string name = folded(utf8);
    if (std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved))
        return false;
    // The module files Pane0.so ... Pane9.so.
    return !(name.size() == 8 && name.rfind("pane", 0) == 0 && std::isdigit(static_cast<unsigned char>(name[4]))
        && name.compare(5, 3, ".so") == 0);
}
