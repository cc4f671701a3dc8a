#pragma once
// Limits on work that anyone can ask for without a session: counters per peer address and per
// account over a time window.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// Counts events per key within a fixed window; a key over its limit is refused until its window ends.
// Safe to share between the worker threads.
class RateLimiter {
public:
    // `maxKeys` bounds the keys kept; a flood of fresh keys makes room by dropping the counters
    // that matter least, never one that is over its limit.
    RateLimiter(unsigned limit, int64_t windowMs, size_t maxKeys = 100000, const char* name = "");
    // True when the key is below its limit; the event is then counted.
    bool take(const std::string& key, int64_t nowMs);
    bool exhausted(const std::string& key, int64_t nowMs) const;
    void count(const std::string& key, int64_t nowMs);
    // Uncounts an event taken for something that turned out not to count (a login that succeeded).
    void giveBack(const std::string& key);
    size_t keys() const;
    // What the counters are kept under where several processes share them (SharedLimit).
    const char* name() const { return m_name; }
    unsigned limit() const { return m_limit; }
    int64_t windowMs() const { return m_windowMs; }

private:
    struct Window {
        int64_t startMs = 0;
        unsigned events = 0;
    };
    bool exhaustedLocked(const std::string& key, int64_t nowMs) const;
    // False when no room could be made for a new key (every counter kept is a lockout).
    bool countLocked(const std::string& key, int64_t nowMs);
    void makeRoom(int64_t nowMs);

    mutable std::mutex m_lock;
    const char* m_name;
    unsigned m_limit;
    int64_t m_windowMs;
    size_t m_maxKeys;
    std::unordered_map<std::string, Window> m_windows;
};

struct RateLimits {
    RateLimiter registrationsPerAddress {10, 3600 * 1000, 100000, "REGISTRATION_ADDRESS"};
    RateLimiter remindersPerAddress {10, 3600 * 1000, 100000, "REMINDER_ADDRESS"};
    RateLimiter remindersPerAccount {3, 3600 * 1000, 100000, "REMINDER_ACCOUNT"};
    RateLimiter failedLoginsPerAddress {20, 900 * 1000, 100000, "FAILED_LOGIN_ADDRESS"};
    RateLimiter failedLoginsPerAccount {10, 900 * 1000, 100000, "FAILED_LOGIN_ACCOUNT"};
};
