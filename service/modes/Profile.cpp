// Password reminder, registration, the user's profile rows and the service announcements.
#include "ProfileModes.h"
#include "rules/LoginIdRule.h"

#include <atomic>

#include <sodium.h>

#include <cstring>
#include <vector>

namespace {
// Answers the account self-service requests: password reminder, registration, reading the user and
// company profile, and paging through announcements. The handlers first make sure the rows they
// rely on exist: the announcements are seeded once per process, and a missing profile is built
// from its account row. Profiles are column-driven: the two column lists shape the INSERT at
// registration and the SELECT and reply when a profile is read, and a CI_SEQ_NO ties a user row to
// its company row. Refusals are replies with a code and the caller's USER_ID, and writes that
// belong together share one transaction.
constexpr const char* kUserIdExists = "ERROR_USER_ID_EXIST";
// Serves as both the LIMIT and the step of the offset, so the pages neither overlap nor leave
// gaps.
constexpr int kNewsPageRows = 20;

// Columns the service keeps and sends, in reply order.
const std::vector<std::string> kUserColumns = {"USER_NAME", "SEX", "MOBILE", "QQ", "DEPARTMENT", "FAX", "PHONE",
    "TITLE", "MSN", "WANGWANG", "EMAIL"};
// Each name is at once a column of COMPANY_PROFILE and an XML element of CLIENT_INFO, in requests
// and replies alike. A name added here must therefore exist in the table, or both the INSERT and
// the SELECT built from the list fail.
const std::vector<std::string> kCompanyColumns = {"COMPANY_NAME", "COUNTRY", "STATE", "CITY", "DISTRICT", "ZIP",
    "OWN_INDUSTRY1", "OWN_INDUSTRY2", "OWN_TRADE_TYPE1", "OWN_COMPANY_TYPE", "REGISTER_ADDRESS", "DEAL_ADDRESS",
    "COMPANY_URL", "PHONE", "FAX", "EMAIL", "LEGAL_REPRESENTATIVE", "CAPITAL", "EMPLOYEES", "TURNOVER", "BANK",
    "DEAL_BRAND"};

// One announcement as it is written to SERVICE_NEWS.
struct NewsSeed {
    int seqNo;
    const char* subject;
    const char* content;
    // Compared and sorted as text, so it has to keep the zero-padded "2026-09-01 09:00:00" form,
    // in which text order is time order.
    const char* time;
};
// Written only while SERVICE_NEWS is empty: a row added here does not reach a database that
// already holds news.
const NewsSeed kNews[] = {
    {1, "Quillmarch 客户端正式上线", "欢迎使用 Quillmarch 营销管理专家。登录后即可搜索企业、管理客户并开展邮件、短信、传真营销。",
        "2026-09-01 09:00:00"},
    {2, "短信资费调整通知", "自十月一日起，短信群发资费统一为每条 0.10 元，已提交的任务按原资费结算。", "2026-09-20 10:30:00"},
    {3, "企业库新增华东地区数据", "本月企业库新增华东地区企业数据十二万条，欢迎使用搜索功能查找潜在客户。", "2026-10-08 14:00:00"},
    {9, "国庆期间客服安排", "国庆期间客服在线时间为每日九点至十七点，紧急问题请留言，我们将尽快回复。", "2026-10-15 08:45:00"},
    {10, "邮件回执功能说明", "邮件营销支持最多五个回执选项，收件人的回复会出现在反馈管理中。", "2026-11-02 16:20:00"},
    {12, "系统维护公告", "本周六凌晨二点至四点进行系统维护，期间暂停群发任务的提交。", "2026-12-01 11:00:00"},
};

// Set once the news is known to be in place, so later requests skip the write transaction. It is
// shared by all threads of the process.
std::atomic<bool> s_ready {false};

// Reads NULL as an empty string, which appendRow then leaves out of the reply.
std::string text(const Statement& row, int column)
{
    return row.isNull(column) ? std::string() : row.text(column);
}

// Starts a reply, success or refusal, that carries the request's user ID back in its header.
wire::Reply withUser(const char* flag, const wire::Request& request)
{
    wire::Reply reply(flag);
    reply.header("USER_ID", request.userId);
    return reply;
}

// A profile row for an account that has none yet (accounts made before profiles were kept).
// Read and written in one write transaction: two first requests at once add it once, and no
// other connection's commit comes between the read and the writes.
void ensureProfileOf(Database& db, const std::string& userId)
{
    {
        // Cheap check for the usual case: a user with a profile costs one read and no write
        // transaction. The statement sits in its own block so that it is finished before the
        // transaction opens.
        Statement exists(db, "SELECT 1 FROM USER_PROFILE WHERE USER_ID = ?");
        exists.bind(userId);
        if (exists.step())
            return;
    }
    Transaction transaction(db);
    std::string company;
    {
        // Asks again under the write transaction, since another request may have added the profile
        // after the first check. No row means that it did, or that there is no such account;
        // either way nothing is written.
        Statement account(db,
            "SELECT a.COMPANY_NAME FROM ACCOUNT a WHERE a.USER_ID = ?"
            " AND NOT EXISTS (SELECT 1 FROM USER_PROFILE p WHERE p.USER_ID = a.USER_ID)");
        account.bind(userId);
        if (!account.step())
            return;
        company = account.text(0);
    }
    const std::string now = wire::nowText();
    // Derived from the user ID, so "demo" gets "CI-demo". A company row already under that key is
    // kept by ON CONFLICT DO NOTHING, and the new user row links to it.
    const std::string ciSeqNo = "CI-" + userId;
    if (userId == "demo") {
        db.exec("INSERT INTO COMPANY_PROFILE (CI_SEQ_NO, COMPANY_NAME, COUNTRY, STATE, CITY, DISTRICT,"
                " OWN_INDUSTRY1, REGISTER_ADDRESS, COMPANY_URL, PHONE, EMAIL, CAPITAL, EMPLOYEES, CREATE_TIME,"
                " LAST_UPDATE_TIME) VALUES (?, ?, '中国', '山东省', '青岛市', '市南区', '贸易', '青岛市市南区香港中路 66 号',"
                " 'http://www.haifan.example', '0532-85551234', 'sales@haifan.example', '500万', '35', ?, ?) ON CONFLICT DO NOTHING",
            {ciSeqNo, company, now, now});
        db.exec("INSERT INTO USER_PROFILE (USER_ID, CI_SEQ_NO, USER_NAME, SEX, MOBILE, QQ, DEPARTMENT, PHONE, TITLE,"
                " EMAIL, CREATE_TIME, LAST_UPDATE_TIME) VALUES (?, ?, '王海', '男', '13905321234', '800012345', '市场部',"
                " '0532-85551234', '市场经理', 'wanghai@haifan.example', ?, ?)",
            {userId, ciSeqNo, now, now});
    } else {
        db.exec("INSERT INTO COMPANY_PROFILE (CI_SEQ_NO, COMPANY_NAME, CREATE_TIME, LAST_UPDATE_TIME)"
                " VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
            {ciSeqNo, company, now, now});
        db.exec("INSERT INTO USER_PROFILE (USER_ID, CI_SEQ_NO, CREATE_TIME, LAST_UPDATE_TIME) VALUES (?, ?, ?, ?)",
            {userId, ciSeqNo, now, now});
    }
    transaction.commit();
}

// Returns two lowercase hex digits per random byte, so 16 bytes give 32 characters.
std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // One character more than the digits, because sodium_bin2hex also writes a terminating NUL;
    // the resize below cuts it off again.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.resize(bytes * 2);
    return hex;
}

// Adds one element with a child per non-empty value. The vectors run in parallel: values needs at
// least as many entries as names. An empty value yields no child at all, so a client sees a
// missing element, not an empty one.
void appendRow(pugi::xml_node parent, const char* element, const std::vector<std::string>& names,
    const std::vector<std::string>& values)
{
    pugi::xml_node row = parent.append_child(element);
    for (size_t i = 0; i < names.size(); ++i) {
        if (!values[i].empty())
            row.append_child(names[i].c_str()).text().set(values[i].c_str());
    }
}
} // namespace

// Fills the announcements on first use. Threads that pass the flag check together queue at the
// transaction; the later one counts six rows and inserts none.
void seedServiceNews(Database& db)
{
    if (s_ready)
        return;
    // Counted inside the write transaction: two first requests at once seed the news once.
    Transaction transaction(db);
    bool empty = false;
    {
        Statement count(db, "SELECT COUNT(*) FROM SERVICE_NEWS");
        empty = count.step() && count.integer(0) == 0;
    }
    if (empty) {
        for (const NewsSeed& news : kNews)
            db.exec("INSERT INTO SERVICE_NEWS (SEQ_NO, SUBJECT, CONTENT, LAST_UPDATE_TIME) VALUES (?, ?, ?, ?)",
                {int64_t(news.seqNo), std::string(news.subject), std::string(news.content), std::string(news.time)});
    }
    transaction.commit();
    // Set only after the commit: if a statement throws, the flag stays false and the next request
    // tries again.
    s_ready = true;
}

// Queues a reset mail for the account's stored address. An unknown ID, or a profile without an
// address, selects no row, so nothing is inserted and the answer is still Success.
wire::Reply handlePasswordReminder(Service& service, const wire::Request& request)
{
    if (request.userId.empty())
        return withUser(code::IncompleteRequest, request);
    // Each reminder writes a mail: limited per sender and per account, whether the account exists or not.
    const int64_t nowMs = wire::nowMs();
    SharedLimit perAddress(service, service.limits.remindersPerAddress);
    SharedLimit perAccount(service, service.limits.remindersPerAccount);
    // Both limits are asked before either is counted, so a refused request uses up neither
    // allowance.
    if (perAddress.exhausted(request.peer, nowMs) || perAccount.exhausted(request.userId, nowMs))
        return withUser(code::TooManyRequests, request);
    perAddress.count(request.peer, nowMs);
    perAccount.count(request.userId, nowMs);
    seedServiceNews(service.db);
    // Must come before the INSERT below, which takes the address from USER_PROFILE.
    ensureProfileOf(service.db, request.userId);
    // Passwords are kept as salted hashes only: the mail carries a one-time reset token. The
    // answer is the same whether the account exists or not, so it tells nobody which IDs exist.
    // One statement reads the address and writes the mail: no commit of another connection can
    // come between them.
    const std::string token = randomHex(16);
    unsigned char digest[crypto_generichash_BYTES];
    // The hash covers the 32 hex characters of the token, not the 16 bytes behind them, and uses
    // no key. A check of a token has to hash the same text to match TOKEN_HASH.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
        nullptr, 0);
    std::string digestHex(sizeof digest * 2 + 1, '\0');
    sodium_bin2hex(digestHex.data(), digestHex.size(), digest, sizeof digest);
    digestHex.resize(sizeof digest * 2);
    service.db.exec("INSERT INTO PASSWORD_MAIL (USER_ID, EMAIL, TOKEN_HASH, CREATE_TIME)"
                    " SELECT USER_ID, EMAIL, ?, ? FROM USER_PROFILE WHERE USER_ID = ? AND COALESCE(EMAIL, '') <> ''",
        {digestHex, wire::nowText(), request.userId});
    return withUser(code::Success, request);
}

// Creates the account, its company row and its user row in one transaction, so a failure leaves
// none of them behind. The user ID in the body must equal the one in the request header.
wire::Reply handleRegister(Service& service, const wire::Request& request)
{
    seedServiceNews(service.db);
    const pugi::xml_node company = request.root.child("BODY").child("CLIENT_INFO");
    const pugi::xml_node user = company.child("USER_INFO");
    const std::string userId = request.userId;
    const std::string password = user.child("USER_PASSWORD").text().get();
    const std::string companyName = company.child("COMPANY_NAME").text().get();
    if (userId.empty() || password.empty() || companyName.empty()
        || std::string(user.child("USER_ID").text().get()) != userId)
        return withUser(code::IncompleteRequest, request);
    // The ID becomes a folder name on every client that logs in with it.
    if (!rules::isUsableLoginId(userId))
        return withUser(code::UserIdNotValid, request);
    // Taken after the field and ID checks, so a malformed request costs no allowance, and before
    // the password hashing, so a refused one costs no hash. An ID that turns out to be taken has
    // still used one.
    if (!SharedLimit(service, service.limits.registrationsPerAddress).take(request.peer, wire::nowMs()))
        return withUser(code::TooManyRequests, request);

    AccountSeed seed;
    seed.userId = userId;
    seed.password = password;
    seed.companyName = companyName;
    // Every registration starts with these same prices; nothing in the request can change them.
    seed.mailPrice = wire::Money::fromUnits(500);
    seed.msgPrice = wire::Money::fromUnits(1000);
    seed.faxLocalPrice = wire::Money::fromUnits(3000);
    seed.faxLongPrice = wire::Money::fromUnits(6000);
    seed.pageMaxCount = 10;

    // Hashed before the write transaction: other handlers write meanwhile.
    seed.passwordHash = hashPasswordDigest(md5HexOfPassword(password));

    const std::string now = wire::nowText();
    // Random, unlike the key ensureProfileOf derives from the user ID: "CI-" and 16 hex digits.
    const std::string ciSeqNo = "CI-" + randomHex(8);
    Transaction transaction(service.db);
    // Returning here skips the commit, so the taken ID's existing account gets no second profile.
    if (!createAccount(service, seed))
        return withUser(kUserIdExists, request);
    std::vector<std::string> companyValues;
    for (const std::string& column : kCompanyColumns)
        companyValues.push_back(company.child(column.c_str()).text().get());
    std::vector<DbValue> companyRow = {ciSeqNo};
    std::string companySql = "INSERT INTO COMPANY_PROFILE (CI_SEQ_NO";
    std::string marks = "?";
    // Column names, marks and values grow in step: the key, 22 columns and two times make 25 of
    // each. Only the constant names enter the SQL text; what the client sent is bound. An empty
    // field is bound as a default DbValue, not as an empty string.
    for (size_t i = 0; i < kCompanyColumns.size(); ++i) {
        companySql += ", " + kCompanyColumns[i];
        marks += ", ?";
        companyRow.push_back(companyValues[i].empty() ? DbValue() : DbValue(companyValues[i]));
    }
    companySql += ", CREATE_TIME, LAST_UPDATE_TIME) VALUES (" + marks + ", ?, ?)";
    companyRow.push_back(now);
    companyRow.push_back(now);
    service.db.exec(companySql.c_str(), companyRow);

    // Built the same way, with two leading keys: 2 + 11 + 2 = 15 values. The shared ciSeqNo is the
    // link handleUserData follows from user to company.
    std::vector<DbValue> userRow = {userId, ciSeqNo};
    std::string userSql = "INSERT INTO USER_PROFILE (USER_ID, CI_SEQ_NO";
    marks = "?, ?";
    for (const std::string& column : kUserColumns) {
        const std::string value = user.child(column.c_str()).text().get();
        userSql += ", " + column;
        marks += ", ?";
        userRow.push_back(value.empty() ? DbValue() : DbValue(value));
    }
    userSql += ", CREATE_TIME, LAST_UPDATE_TIME) VALUES (" + marks + ", ?, ?)";
    userRow.push_back(now);
    userRow.push_back(now);
    service.db.exec(userSql.c_str(), userRow);
    transaction.commit();

    wire::Reply reply = withUser(code::Success, request);
    reply.header("CI_SEQ_NO", ciSeqNo);
    return reply;
}

// Entry point for callers outside this file that need the profile row to exist. Both steps open
// write transactions of their own when there is something to add.
void ensureProfileRow(Database& db, const std::string& userId)
{
    seedServiceNews(db);
    ensureProfileOf(db, userId);
}

// Returns the user's own row or the company's, depending on which element the body holds. If both
// are present, USER_INFO wins and CLIENT_INFO is not looked at.
wire::Reply handleUserData(Service& service, const wire::Request& request)
{
    seedServiceNews(service.db);
    ensureProfileOf(service.db, request.userId);
    const pugi::xml_node body = request.root.child("BODY");
    Statement own(service.db, "SELECT CI_SEQ_NO FROM USER_PROFILE WHERE USER_ID = ?");
    own.bind(request.userId);
    // Still no row after ensureProfileOf means there is no account with this ID.
    if (!own.step())
        return withUser(code::UserNotValid, request);
    const std::string ownCiSeqNo = own.text(0);

    if (const pugi::xml_node asked = body.child("USER_INFO")) {
        // A session sees its own profile only.
        if (std::string(asked.child("USER_ID").text().get()) != request.userId)
            return withUser(code::UserNotValid, request);
        std::string sql = "SELECT CI_SEQ_NO, LAST_UPDATE_TIME";
        for (const std::string& column : kUserColumns)
            sql += ", " + column;
        sql += " FROM USER_PROFILE WHERE USER_ID = ?";
        Statement row(service.db, sql.c_str());
        row.bind(request.userId);
        row.step();
        std::vector<std::string> names = {"USER_ID", "CI_SEQ_NO", "LAST_UPDATE_TIME"};
        std::vector<std::string> values = {request.userId, text(row, 0), text(row, 1)};
        for (size_t i = 0; i < kUserColumns.size(); ++i) {
            names.push_back(kUserColumns[i]);
            // Offset by the two columns selected ahead of the list: USER_NAME, at index 0, is
            // result column 2.
            values.push_back(text(row, int(i) + 2));
        }
        wire::Reply reply = withUser(code::Success, request);
        appendRow(reply.body(), "USER_INFO", names, values);
        return reply;
    }
    if (const pugi::xml_node asked = body.child("CLIENT_INFO")) {
        // The company key must be the one stored in the caller's own user row, so another
        // company's key is refused.
        if (std::string(asked.child("CI_SEQ_NO").text().get()) != ownCiSeqNo)
            return withUser(code::UserNotValid, request);
        std::string sql = "SELECT LAST_UPDATE_TIME";
        for (const std::string& column : kCompanyColumns)
            sql += ", " + column;
        sql += " FROM COMPANY_PROFILE WHERE CI_SEQ_NO = ?";
        Statement row(service.db, sql.c_str());
        row.bind(ownCiSeqNo);
        if (!row.step())
            return withUser(code::UserNotValid, request);
        std::vector<std::string> names = {"CI_SEQ_NO", "LAST_UPDATE_TIME"};
        std::vector<std::string> values = {ownCiSeqNo, text(row, 0)};
        for (size_t i = 0; i < kCompanyColumns.size(); ++i) {
            names.push_back(kCompanyColumns[i]);
            // Only LAST_UPDATE_TIME precedes the list here, hence an offset of 1.
            values.push_back(text(row, int(i) + 1));
        }
        wire::Reply reply = withUser(code::Success, request);
        appendRow(reply.body(), "CLIENT_INFO", names, values);
        return reply;
    }
    return withUser(code::IncompleteRequest, request);
}

// Sends one page of the announcements newer than the client's last time, oldest first, and how
// many remain after it.
wire::Reply handleNews(Service& service, const wire::Request& request)
{
    seedServiceNews(service.db);
    const pugi::xml_node asked = request.root.child("BODY").child("NEWS");
    if (!asked)
        return withUser(code::IncompleteRequest, request);
    std::string since = asked.child("LAST_UPDATE_TIME").text().get();
    // A client without a time gets everything: this text sorts before all the seeded times.
    if (since.empty())
        since = "1899-12-31 00:00:00";
    // Pages count from 0, and a missing PAGE_COUNT means the first one.
    const int page = asked.child("PAGE_COUNT").text().as_int(0);
    if (page < 0)
        return withUser(code::IncompleteRequest, request);
    Statement total(service.db, "SELECT COUNT(*) FROM SERVICE_NEWS WHERE LAST_UPDATE_TIME > ?");
    total.bind(since);
    total.step();
    const int64_t all = total.integer(0);
    // Widened before multiplying, as a large page number times 20 would overflow an int.
    const int64_t offset = int64_t(page) * kNewsPageRows;
    // SEQ_NO breaks ties between equal times, so rows keep their place from one page request to
    // the next.
    Statement rows(service.db,
        "SELECT SEQ_NO, SUBJECT, CONTENT, LAST_UPDATE_TIME FROM SERVICE_NEWS WHERE LAST_UPDATE_TIME > ?"
        " ORDER BY LAST_UPDATE_TIME, SEQ_NO LIMIT ? OFFSET ?");
    rows.bind(since).bind(int64_t(kNewsPageRows)).bind(offset);
    wire::Reply reply = withUser(code::Success, request);
    int64_t sent = 0;
    while (rows.step()) {
        appendRow(reply.body(), "NEWS", {"SEQ_NO", "SUBJECT", "CONTENT", "LAST_UPDATE_TIME"},
            {std::to_string(rows.integer(0)), rows.text(1), rows.text(2), rows.text(3)});
        ++sent;
    }
    // With 45 matching rows, page 0 leaves 45 - 0 - 20 = 25 and page 2 leaves 45 - 40 - 5 = 0.
    // Page 3 lies past the end and gives 45 - 60 - 0 = -15, which is reported as 0.
    const int64_t leave = all - offset - sent;
    reply.detail("LEAVE_COUNT", std::to_string(leave > 0 ? leave : 0));
    return reply;
}
