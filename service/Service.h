#pragma once
// What every mode handler gets: the database, the settings and the session checks.
#include "Database.h"
#include "Guards.h"
#include "Money.h"
#include "Wire.h"

#include <cstdint>
#include <string>

struct ServiceSettings {
    std::string address;          // host:port this service answers on (SERVICE_ADDRESS)
    std::string dataDir;          // the service's folder: outbox, download files, demo password
    int64_t sessionIdleMs = 1800 * 1000;
    // Ended, replaced and idle sessions are removed once unseen this long.
    int64_t sessionKeepMs = 24 * 3600 * 1000;
    std::string smtpRelay;        // HOST:PORT mails are also handed to; "" when none
    int deliveryRate = 0;         // messages a second the delivery worker keeps to; 0: no limit
    std::string publicAddress;    // host:port mail recipients reach this service at (answer links)
};

// Each worker thread gets its own Service over its own connection; the limits are shared.
struct Service {
    Database& db;
    ServiceSettings settings;
    RateLimits& limits;
};

// Result codes the service answers with.
namespace code {
inline constexpr const char* Success = "SUCCESS";
inline constexpr const char* Password = "ERROR_PASSWORD";
inline constexpr const char* ProgramException = "ERROR_PROGRAM_EXCEPTION";
inline constexpr const char* NoRequest = "ERROR_TO_GET_REQUEST_MESSAGE";
inline constexpr const char* IncompleteRequest = "ERROR_ENOUGH_REQUEST_MESSAGE";
inline constexpr const char* MustLoginAgain = "ERROR_MUST_LOGIN_AGAIN";
inline constexpr const char* LoginOther = "ERROR_LOGIN_OTHER";
inline constexpr const char* UserNotValid = "ERROR_USER_IS_NOT_VALID";
inline constexpr const char* NotEnoughAmount = "ERROR_ENOUGH_AMOUNT";
inline constexpr const char* SessionOut = "ERROR_SESSION_OUT_LOGIN";
inline constexpr const char* ModeNotServed = "ERROR_MODE_NOT_SUPPORTED";
inline constexpr const char* TooManyRequests = "ERROR_TOO_MANY_REQUESTS";
inline constexpr const char* UserIdNotValid = "ERROR_USER_ID_NOT_VALID";
inline constexpr const char* CampaignNotWaiting = "ERROR_CAMPAIGN_NOT_WAITING";
// A test send whose address is not the one the user's profile on the service holds.
inline constexpr const char* NoTestAddress = "ERROR_TEST_ADDRESS";
} // namespace code

// A rate limit as this service counts it: in this process's memory (SQLite: one process), or in
// the database, where the processes sharing it count together (PostgreSQL). The same window
// rules either way: a key over its limit is refused until its window ends.
class SharedLimit {
public:
    SharedLimit(Service& service, RateLimiter& memory)
        : m_db(service.db)
        , m_memory(memory)
    {
    }
    // True when the key is below its limit; the event is then counted.
    bool take(const std::string& key, int64_t nowMs);
    bool exhausted(const std::string& key, int64_t nowMs);
    void count(const std::string& key, int64_t nowMs);
    // Uncounts an event taken for something that turned out not to count.
    void giveBack(const std::string& key);

private:
    Database& m_db;
    RateLimiter& m_memory;
};
// Removes the database's counters whose windows ended long ago.
void pruneSharedLimits(Database& db);

// Checks the request's user and session: "" when the session is live (its idle clock is then
// restarted), otherwise the result code to answer.
std::string checkSession(Service& service, const wire::Request& request);
// Removes the sessions unseen for longer than settings.sessionKeepMs.
void PruneSessions(Service& service);

// The account's password check: the client sends the MD5 hex of the password, which is
// compared with the stored salted hash of it.
bool passwordMatches(const std::string& storedHash, const std::string& md5Hex);
// Salted hash (Argon2id) of an MD5 hex digest, as stored in ACCOUNT.PASSWORD_HASH.
std::string hashPasswordDigest(const std::string& md5Hex);
// MD5 hex of a clear password's GBK bytes, as the client sends it.
std::string md5HexOfPassword(const std::string& utf8Password);

// Creates an account (or leaves an existing one alone); false when it existed.
struct AccountSeed {
    std::string userId;
    std::string password; // clear; stored as the salted hash of its MD5 only
    std::string passwordHash; // when set, stored instead of hashing `password` (hashed before a transaction)
    std::string companyName;
    wire::Money amount;
    wire::Money mailPrice;
    wire::Money msgPrice;
    wire::Money faxLocalPrice;
    wire::Money faxLongPrice;
    int pageMaxCount = 10;
    std::string noSearchConfig;
};
bool createAccount(Service& service, const AccountSeed& seed);
