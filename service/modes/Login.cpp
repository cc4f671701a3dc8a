// Login (both steps), re-login after an idle session, logout.
#include "Modes.h"

#include <sodium.h>

#include <string>
#include <vector>

namespace {
std::string newSessionId()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

wire::Reply withUser(const char* flag, const wire::Request& request)
{
    wire::Reply reply(flag);
    reply.header("USER_ID", request.userId);
    return reply;
}

// Password guesses are counted per sender and per account; while either is over its limit
// every attempt is refused before the password is looked at, so the answer tells nothing.
// Each attempt counts while it is checked (attempts run at once) and is given back when the
// password was right.
bool takeGuess(Service& service, const wire::Request& request)
{
    const int64_t now = wire::nowMs();
    SharedLimit perAddress(service, service.limits.failedLoginsPerAddress);
    if (!perAddress.take(request.peer, now))
        return false;
    if (!SharedLimit(service, service.limits.failedLoginsPerAccount).take(request.userId, now)) {
        perAddress.giveBack(request.peer);
        return false;
    }
    return true;
}

void giveBackGuess(Service& service, const wire::Request& request)
{
    SharedLimit(service, service.limits.failedLoginsPerAddress).giveBack(request.peer);
    SharedLimit(service, service.limits.failedLoginsPerAccount).giveBack(request.userId);
}

// The stored hash and validity of an account, read and let go before the slow check.
struct Credentials {
    bool found = false;
    std::string hash;
    bool valid = false;
};

Credentials credentialsOf(Service& service, const std::string& userId)
{
    Statement account(service.db, "SELECT PASSWORD_HASH, IS_VALID FROM ACCOUNT WHERE USER_ID = ?");
    account.bind(userId);
    if (!account.step())
        return {};
    return {true, account.text(0), account.integer(1) == 1};
}

// A stored hash no digest matches (made of random bytes), checked in place of an unknown
// account's so that both cost one hash.
const std::string& unknownAccountHash()
{
    static const std::string hash = [] {
        unsigned char bytes[16];
        randombytes_buf(bytes, sizeof bytes);
        char hex[sizeof bytes * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
        return hashPasswordDigest(std::string(hex) + "-");
    }();
    return hash;
}

// Checks the password against the account with no statement or transaction open (the hash
// takes a while and other handlers run meanwhile). "" when it matches.
const char* checkPassword(Service& service, const wire::Request& request, const std::string& digest)
{
    if (!takeGuess(service, request))
        return code::TooManyRequests;
    const Credentials account = credentialsOf(service, request.userId);
    // An unknown user gets the same answer as a wrong password, after the same work: the hash
    // is checked against one made once with the same cost, so the time tells nothing either.
    const bool matches = passwordMatches(account.found ? account.hash : unknownAccountHash(), digest);
    if (!account.found || !matches)
        return code::Password;
    giveBackGuess(service, request);
    if (!account.valid)
        return code::UserNotValid;
    return "";
}
} // namespace

wire::Reply handleLogin(Service& service, const wire::Request& request)
{
    const std::string digest = request.value("BODY.CONDITION.USER_PASSWORD");
    if (request.userId.empty() || digest.empty())
        return withUser(code::IncompleteRequest, request);

    // Step 1: which service serves this user. This service serves every account itself.
    if (request.value("BODY.CONDITION.SERVICE_ADDRESS") == "GETIP") {
        wire::Reply reply = withUser(code::Success, request);
        reply.detail("SERVICE_ADDRESS", service.settings.address);
        return reply;
    }

    // Step 2: the login itself.
    if (const char* refused = checkPassword(service, request, digest); *refused)
        return withUser(refused, request);

    PruneSessions(service);
    const std::string now = wire::nowText();
    const std::string sessionId = newSessionId();
    Transaction transaction(service.db);
    // Read inside the write transaction (two logins at once count two), and copied out before
    // the writes below change the row.
    std::vector<std::string> row;
    bool firstLogin = false;
    {
        Statement account(service.db,
            "SELECT COMPANY_NAME, AMOUNT, CONFIG_MAIL_PRICE, CONFIG_MSG_PRICE,"
            " CONFIG_FAX_LOCAL_PRICE, CONFIG_FAX_LONG_PRICE, PAGE_MAX_COUNT, NO_SEARCH_CONFIG, LOGIN_NUM,"
            " LAST_LOGIN_TIME FROM ACCOUNT WHERE USER_ID = ?");
        account.bind(request.userId);
        if (!account.step())
            return withUser(code::Password, request); // removed meanwhile
        for (int column = 0; column < 10; ++column)
            row.push_back(account.text(column));
        firstLogin = account.isNull(9);
    }
    const int64_t loginNum = std::stoll(row[8].empty() ? "0" : row[8]) + 1;
    // One live session per account: a login elsewhere ends the others.
    service.db.exec("UPDATE SESSION SET STATE = 'REPLACED' WHERE USER_ID = ? AND STATE = 'LIVE'", {request.userId});
    service.db.exec("INSERT INTO SESSION (SESSION_ID, USER_ID, SERVICES_ID, CREATE_TIME, LAST_SEEN_MS)"
                    " VALUES (?, ?, ?, ?, ?)",
        {sessionId, request.userId, request.servicesId, now, wire::nowMs()});
    service.db.exec("UPDATE ACCOUNT SET LOGIN_NUM = ?, LAST_LOGIN_TIME = ? WHERE USER_ID = ?",
        {loginNum, now, request.userId});

    wire::Reply reply = withUser(code::Success, request);
    reply.header("SESSION_ID", sessionId);
    reply.detail("LOGIN_NUM", std::to_string(loginNum));
    // The previous login; a first login has none and the client takes the server time.
    if (!firstLogin)
        reply.detail("LAST_LOGIN_TIME", row[9]);
    reply.detail("SYS_DATE_TIME", now);
    reply.detail("SERVICE_ADDRESS", service.settings.address);
    reply.detail("COMPANY_NAME", row[0]);
    // Amounts go out as the exact decimal text they are stored as.
    const char* const moneyFields[] = {"AMOUNT", "CONFIG_MAIL_PRICE", "CONFIG_MSG_PRICE", "CONFIG_FAX_LOCAL_PRICE",
        "CONFIG_FAX_LONG_PRICE"};
    for (int i = 0; i < 5; ++i) {
        const std::optional<wire::Money> amount = wire::Money::parse(row[1 + i]);
        if (!amount)
            throw DbFailure(std::string("ACCOUNT.") + moneyFields[i] + " of " + request.userId + " is not an amount");
        reply.detail(moneyFields[i], amount->toText());
    }
    reply.detail("PAGE_MAX_COUNT", row[6]);
    reply.detail("NO_SEARCH_CONFIG", row[7]);
    transaction.commit();
    return reply;
}

wire::Reply handleReLogin(Service& service, const wire::Request& request)
{
    const std::string digest = request.value("BODY.CONDITION.USER_PASSWORD");
    if (request.userId.empty() || request.sessionId.empty() || digest.empty())
        return withUser(code::IncompleteRequest, request);
    if (const char* refused = checkPassword(service, request, digest); *refused)
        return withUser(refused, request);
    // The same session lives on: touched in one statement, so no commit comes between a read
    // and the write. Only when nothing was touched is the reason read.
    if (service.db.exec("UPDATE SESSION SET LAST_SEEN_MS = ? WHERE SESSION_ID = ? AND USER_ID = ? AND STATE = 'LIVE'",
            {wire::nowMs(), request.sessionId, request.userId})
        != 1) {
        Statement session(service.db, "SELECT STATE FROM SESSION WHERE SESSION_ID = ? AND USER_ID = ?");
        session.bind(request.sessionId).bind(request.userId);
        if (session.step() && session.text(0) == "REPLACED")
            return withUser(code::LoginOther, request);
        return withUser(code::MustLoginAgain, request);
    }
    wire::Reply reply = withUser(code::Success, request);
    reply.header("SESSION_ID", request.sessionId);
    return reply;
}

wire::Reply handleLogout(Service& service, const wire::Request& request)
{
    // The logout names the session it ends; a user ID alone would let anyone end any session.
    if (request.userId.empty() || request.sessionId.empty())
        return withUser(code::IncompleteRequest, request);
    // An ended session is gone: a later request with it is told to log in again, as before.
    const int changed = service.db.exec("DELETE FROM SESSION WHERE SESSION_ID = ? AND USER_ID = ? AND STATE = 'LIVE'",
        {request.sessionId, request.userId});
    return withUser(changed == 1 ? code::Success : code::MustLoginAgain, request);
}
