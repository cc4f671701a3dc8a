// Login (both steps), re-login after an idle session, logout.
#include "Modes.h"

#include <sodium.h>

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
bool guessesExhausted(Service& service, const wire::Request& request)
{
    const int64_t now = wire::nowMs();
    return service.limits.failedLoginsPerAddress.exhausted(request.peer, now)
        || service.limits.failedLoginsPerAccount.exhausted(request.userId, now);
}

void countFailedGuess(Service& service, const wire::Request& request)
{
    const int64_t now = wire::nowMs();
    service.limits.failedLoginsPerAddress.count(request.peer, now);
    service.limits.failedLoginsPerAccount.count(request.userId, now);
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
    if (guessesExhausted(service, request))
        return withUser(code::TooManyRequests, request);
    Statement account(service.db.handle(),
        "SELECT PASSWORD_HASH, IS_VALID, COMPANY_NAME, AMOUNT, CONFIG_MAIL_PRICE, CONFIG_MSG_PRICE,"
        " CONFIG_FAX_LOCAL_PRICE, CONFIG_FAX_LONG_PRICE, PAGE_MAX_COUNT, NO_SEARCH_CONFIG, LOGIN_NUM,"
        " LAST_LOGIN_TIME FROM ACCOUNT WHERE USER_ID = ?");
    account.bind(request.userId);
    // An unknown user gets the same answer as a wrong password.
    if (!account.step() || !passwordMatches(account.text(0), digest)) {
        countFailedGuess(service, request);
        return withUser(code::Password, request);
    }
    if (account.integer(1) != 1)
        return withUser(code::UserNotValid, request);

    PruneSessions(service);
    const std::string now = wire::nowText();
    const int64_t loginNum = account.integer(10) + 1;
    const std::string sessionId = newSessionId();
    {
        Transaction transaction(service.db);
        // One live session per account: a login elsewhere ends the others.
        service.db.exec("UPDATE SESSION SET STATE = 'REPLACED' WHERE USER_ID = ? AND STATE = 'LIVE'", {request.userId});
        service.db.exec("INSERT INTO SESSION (SESSION_ID, USER_ID, SERVICES_ID, CREATE_TIME, LAST_SEEN_MS)"
                        " VALUES (?, ?, ?, ?, ?)",
            {sessionId, request.userId, request.servicesId, now, wire::nowMs()});
        service.db.exec("UPDATE ACCOUNT SET LOGIN_NUM = ?, LAST_LOGIN_TIME = ? WHERE USER_ID = ?",
            {loginNum, now, request.userId});
        transaction.commit();
    }

    wire::Reply reply = withUser(code::Success, request);
    reply.header("SESSION_ID", sessionId);
    reply.detail("LOGIN_NUM", std::to_string(loginNum));
    // The previous login; a first login has none and the client takes the server time.
    if (!account.isNull(11))
        reply.detail("LAST_LOGIN_TIME", account.text(11));
    reply.detail("SYS_DATE_TIME", now);
    reply.detail("SERVICE_ADDRESS", service.settings.address);
    reply.detail("COMPANY_NAME", account.text(2));
    // Amounts go out as the exact decimal text they are stored as.
    const char* const moneyFields[] = {"AMOUNT", "CONFIG_MAIL_PRICE", "CONFIG_MSG_PRICE", "CONFIG_FAX_LOCAL_PRICE",
        "CONFIG_FAX_LONG_PRICE"};
    for (int i = 0; i < 5; ++i) {
        const std::optional<wire::Money> amount = wire::Money::parse(account.text(3 + i));
        if (!amount)
            throw DbFailure(std::string("ACCOUNT.") + moneyFields[i] + " of " + request.userId + " is not an amount");
        reply.detail(moneyFields[i], amount->toText());
    }
    reply.detail("PAGE_MAX_COUNT", std::to_string(account.integer(8)));
    reply.detail("NO_SEARCH_CONFIG", account.text(9));
    return reply;
}

wire::Reply handleReLogin(Service& service, const wire::Request& request)
{
    const std::string digest = request.value("BODY.CONDITION.USER_PASSWORD");
    if (request.userId.empty() || request.sessionId.empty() || digest.empty())
        return withUser(code::IncompleteRequest, request);
    if (guessesExhausted(service, request))
        return withUser(code::TooManyRequests, request);
    {
        Statement account(service.db.handle(), "SELECT PASSWORD_HASH, IS_VALID FROM ACCOUNT WHERE USER_ID = ?");
        account.bind(request.userId);
        if (!account.step() || !passwordMatches(account.text(0), digest)) {
            countFailedGuess(service, request);
            return withUser(code::Password, request);
        }
        if (account.integer(1) != 1)
            return withUser(code::UserNotValid, request);
    }
    Statement session(service.db.handle(), "SELECT STATE FROM SESSION WHERE SESSION_ID = ? AND USER_ID = ?");
    session.bind(request.sessionId).bind(request.userId);
    if (!session.step())
        return withUser(code::MustLoginAgain, request);
    const std::string state = session.text(0);
    if (state == "REPLACED")
        return withUser(code::LoginOther, request);
    if (state != "LIVE")
        return withUser(code::MustLoginAgain, request);
    // The same session lives on.
    service.db.exec("UPDATE SESSION SET LAST_SEEN_MS = ? WHERE SESSION_ID = ?", {wire::nowMs(), request.sessionId});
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
