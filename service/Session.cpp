#include "Service.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <semaphore>
#include <thread>
#include <unistd.h>

namespace {
// Hashing a password is tens of milliseconds of memory-hard work: it runs on a thread of lower
// priority, so that the short requests of other accounts on the other workers are not held up
// behind logins (on a machine of two cores, two logins would otherwise take both).
// Each hash holds crypto_pwhash_MEMLIMIT_INTERACTIVE (64 MiB) while it runs: logins arriving
// together take turns, one hash at a time, so the service's memory stays bounded however many
// come (two at a time already passes 150 MiB).
std::counting_semaphore<> g_hashing(1);

template <class Work>
auto atLowPriority(Work work)
{
    g_hashing.acquire();
    struct Release {
        ~Release() { g_hashing.release(); }
    } release;
    decltype(work()) result {};
    std::exception_ptr failure;
    std::thread([&] {
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
        try {
            result = work();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}
} // namespace

std::string checkSession(Service& service, const wire::Request& request)
{
    if (request.userId.empty() || request.sessionId.empty())
        return code::IncompleteRequest;
    {
        Statement account(service.db, "SELECT IS_VALID FROM ACCOUNT WHERE USER_ID = ?");
        account.bind(request.userId);
        if (!account.step())
            return code::MustLoginAgain;
        if (account.integer(0) != 1)
            return code::UserNotValid;
    }
    const int64_t now = wire::nowMs();
    const int64_t idleSince = now - service.settings.sessionIdleMs;
    // A session seen a moment ago is not written again: most requests then read only, and do
    // not wait for the disk behind other accounts' writes. The idle clock loses at most this.
    const int64_t touchEvery = std::min<int64_t>(60 * 1000, service.settings.sessionIdleMs / 10);
    // Read, touched when due, and read once more when the touch found it changed meanwhile.
    for (int attempt = 0;; ++attempt) {
        {
            Statement session(service.db,
                "SELECT STATE, LAST_SEEN_MS FROM SESSION WHERE SESSION_ID = ? AND USER_ID = ?");
            session.bind(request.sessionId).bind(request.userId);
            if (!session.step())
                return code::MustLoginAgain;
            const std::string state = session.text(0);
            if (state == "REPLACED")
                return code::LoginOther;
            if (state != "LIVE")
                return code::MustLoginAgain;
            if (session.integer(1) < idleSince)
                return code::SessionOut;
            if (now - session.integer(1) < touchEvery || attempt > 0)
                return {};
        }
        // The touch re-checks what was read in the same statement: a session replaced or gone
        // idle meanwhile is not revived.
        if (service.db.exec("UPDATE SESSION SET LAST_SEEN_MS = CASE WHEN LAST_SEEN_MS > ? THEN LAST_SEEN_MS ELSE ? END WHERE SESSION_ID = ? AND USER_ID = ?"
                            " AND STATE = 'LIVE' AND LAST_SEEN_MS >= ?",
                {now, now, request.sessionId, request.userId, idleSince})
            == 1)
            return {};
    }
}

void PruneSessions(Service& service)
{
    pruneSharedLimits(service.db);
    service.db.exec("DELETE FROM SESSION WHERE LAST_SEEN_MS < ?", {wire::nowMs() - service.settings.sessionKeepMs});
}

bool passwordMatches(const std::string& storedHash, const std::string& md5Hex)
{
    std::string digest = md5Hex;
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (digest.size() != 32 || !std::all_of(digest.begin(), digest.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return false;
    return atLowPriority([&] { return crypto_pwhash_str_verify(storedHash.c_str(), digest.c_str(), digest.size()) == 0; });
}

std::string hashPasswordDigest(const std::string& md5Hex)
{
    char hash[crypto_pwhash_STRBYTES];
    const bool hashed = atLowPriority([&] {
        return crypto_pwhash_str(hash, md5Hex.c_str(), md5Hex.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                   crypto_pwhash_MEMLIMIT_INTERACTIVE)
            == 0;
    });
    if (!hashed)
        throw DbFailure("out of memory while hashing a password");
    return hash;
}

std::string md5HexOfPassword(const std::string& utf8Password)
{
    const std::string bytes = wire::utf8ToGbk(utf8Password).value_or(utf8Password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw DbFailure("MD5 not available");
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        const unsigned char byte = digest[i];
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

bool createAccount(Service& service, const AccountSeed& seed)
{
    {
        Statement exists(service.db, "SELECT 1 FROM ACCOUNT WHERE USER_ID = ?");
        exists.bind(seed.userId);
        if (exists.step())
            return false;
    }
    const std::string hash = seed.passwordHash.empty() ? hashPasswordDigest(md5HexOfPassword(seed.password)) : seed.passwordHash;
    service.db.exec(
        "INSERT INTO ACCOUNT (USER_ID, PASSWORD_HASH, COMPANY_NAME, AMOUNT, CONFIG_MAIL_PRICE, CONFIG_MSG_PRICE,"
        " CONFIG_FAX_LOCAL_PRICE, CONFIG_FAX_LONG_PRICE, PAGE_MAX_COUNT, NO_SEARCH_CONFIG, CREATE_TIME)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {seed.userId, hash, seed.companyName, seed.amount.toText(), seed.mailPrice.toText(), seed.msgPrice.toText(),
            seed.faxLocalPrice.toText(), seed.faxLongPrice.toText(), int64_t(seed.pageMaxCount), seed.noSearchConfig, wire::nowText()});
    return true;
}
