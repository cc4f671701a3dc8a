#pragma once
// Limits on work that anyone can ask for without a session: counters per peer address and per
// account over a time window, and the rule for login IDs (they name folders on the client).
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// Counts events per key within a fixed window; a key over its limit is refused until its window ends.
// Safe to share between the worker threads.
class RateLimiter {
public:
    RateLimiter(unsigned limit, int64_t windowMs);
    // True when the key is below its limit; the event is then counted.
    bool take(const std::string& key, int64_t nowMs);
    bool exhausted(const std::string& key, int64_t nowMs) const;
    void count(const std::string& key, int64_t nowMs);
    // Uncounts an event taken for something that turned out not to count (a login that succeeded).
    void giveBack(const std::string& key);

private:
    bool exhaustedLocked(const std::string& key, int64_t nowMs) const;
    void countLocked(const std::string& key, int64_t nowMs);
    mutable std::mutex m_lock;
    struct Window {
        int64_t startMs = 0;
        unsigned events = 0;
    };
    void prune(int64_t nowMs);
    unsigned m_limit;
    int64_t m_windowMs;
    std::unordered_map<std::string, Window> m_windows;
};

struct RateLimits {
    RateLimiter registrationsPerAddress {10, 3600 * 1000};
    RateLimiter remindersPerAddress {10, 3600 * 1000};
    RateLimiter remindersPerAccount {3, 3600 * 1000};
    RateLimiter failedLoginsPerAddress {20, 900 * 1000};
    RateLimiter failedLoginsPerAccount {10, 900 * 1000};
};

// The client's rule for a login ID (it names the user's folder beside the program): not empty,
// at most 20 characters, no folder separators or control characters, no leading dot, and none
// of the names the program keeps in its folder.
bool IsPlainLoginId(const std::string& utf8);
