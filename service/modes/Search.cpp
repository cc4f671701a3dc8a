// Modes 26 (companies) and 27 (business opportunities): a condition is stored and searched in
// the background; the result is read page by page with the search log's ID.
#include "Search.h"

#include "rules/Gbk.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

std::string indexText(const std::string& text);

namespace {
inline constexpr const char* kForbiddenKeyword = "ERROR_SEARCH_KEYWORD_FORBIDDEN";

const char* const kCompanyFields[] = {"PHONE_EMPTY", "MOBILE_EMPTY", "FAX_EMPTY", "ADDRESS_EMPTY", "EMAIL_EMPTY",
    "COMPANY_NAME", "DEAL_BRAND", "OWN_INDUSTRY1", "OWN_TRADE_TYPE1", "STATE", "CITY", "DISTRICT"};
const char* const kOpportunityFields[] = {"KEYWORDS", "DIRECTION", "STATE", "CITY"};
const char* const kSmartFields[] = {"IS_SMART_SEARCH", "SEARCH_CYCLE", "TO_GROUP_ID", "SEND_MAIL_ID", "SEND_MSG_ID",
    "SEND_FAX_ID"};

using Fields = std::map<std::string, std::string>;

std::string trim(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string word = trim(text.substr(start, comma - start));
        if (!word.empty())
            words.push_back(word);
        start = comma + 1;
    }
    return words;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// `column : ("k e y" OR "w o r d")`: each keyword a phrase of its characters; "" when no
// keyword has a character the index holds.
std::string matchExpression(const char* column, const std::string& keywords)
{
    std::string phrases;
    for (const std::string& keyword : splitList(keywords)) {
        std::string phrase;
        for (char c : indexText(keyword)) {
            if (c == '"')
                phrase += "\"\"";
            else
                phrase += c;
        }
        bool hasToken = false;
        for (char c : keyword)
            hasToken = hasToken || std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) >= 0x80);
        if (!hasToken)
            continue;
        if (!phrases.empty())
            phrases += " OR ";
        phrases += "\"" + phrase + "\"";
    }
    return phrases.empty() ? std::string() : std::string(column) + " : (" + phrases + ")";
}

struct Query {
    std::string sql;
    std::vector<std::string> values;
    bool impossible = false; // a keyword box that can match nothing
};

Query companyQuery(const Fields& f)
{
    Query q;
    q.sql = "SELECT c.HEAD_SEQ_NO FROM SRV_DIRECTORY_COMPANY c WHERE 1";
    std::string match;
    for (const auto& [field, column] : {std::pair {"COMPANY_NAME", "NAME_CHARS"}, std::pair {"DEAL_BRAND", "BRAND_CHARS"}}) {
        const auto it = f.find(field);
        if (it == f.end() || trim(it->second).empty())
            continue;
        const std::string part = matchExpression(column, it->second);
        if (part.empty())
            q.impossible = true;
        match += (match.empty() ? "" : " AND ") + part;
    }
    if (!match.empty()) {
        q.sql += " AND c.HEAD_SEQ_NO IN (SELECT rowid FROM SRV_DIRECTORY_FTS WHERE SRV_DIRECTORY_FTS MATCH ?)";
        q.values.push_back(match);
    }
    auto equal = [&](const char* field, const char* clause) {
        const auto it = f.find(field);
        if (it != f.end() && !it->second.empty()) {
            q.sql += clause;
            q.values.push_back(it->second);
        }
    };
    equal("STATE", " AND c.STATE = ?");
    equal("CITY", " AND c.CITY = ?");
    equal("DISTRICT", " AND c.DISTRICT = ?");
    equal("OWN_TRADE_TYPE1", " AND c.OWN_TRADE_TYPE1 = ?");
    if (const auto it = f.find("OWN_INDUSTRY1"); it != f.end() && !it->second.empty()) {
        q.sql += " AND (c.OWN_INDUSTRY1 = ? OR c.OWN_INDUSTRY2 = ?)";
        q.values.push_back(it->second);
        q.values.push_back(it->second);
    }
    auto filled = [&](const char* field, const char* clause) {
        const auto it = f.find(field);
        if (it != f.end() && it->second == "1")
            q.sql += clause;
    };
    filled("PHONE_EMPTY", " AND c.PHONE <> ''");
    filled("MOBILE_EMPTY", " AND c.MOBILE <> ''");
    filled("FAX_EMPTY", " AND c.FAX <> ''");
    filled("ADDRESS_EMPTY", " AND c.REGISTER_ADDRESS <> ''");
    filled("EMAIL_EMPTY", " AND c.EMAIL <> ''");
    q.sql += " ORDER BY c.HEAD_SEQ_NO";
    return q;
}

Query opportunityQuery(const Fields& f)
{
    Query q;
    q.sql = "SELECT o.LIST_SEQ_NO FROM SRV_DIRECTORY_OPPORTUNITY o JOIN SRV_DIRECTORY_COMPANY c"
            " ON c.HEAD_SEQ_NO = o.HEAD_SEQ_NO WHERE 1";
    if (const auto it = f.find("KEYWORDS"); it != f.end() && !trim(it->second).empty()) {
        const std::string match = matchExpression("KEYWORD_CHARS", it->second);
        if (match.empty())
            q.impossible = true;
        q.sql += " AND o.LIST_SEQ_NO IN (SELECT rowid FROM SRV_OPPORTUNITY_FTS WHERE SRV_OPPORTUNITY_FTS MATCH ?)";
        q.values.push_back(match);
    }
    auto equal = [&](const char* field, const char* clause) {
        const auto it = f.find(field);
        if (it != f.end() && !it->second.empty()) {
            q.sql += clause;
            q.values.push_back(it->second);
        }
    };
    equal("DIRECTION", " AND o.DIRECTION = ?");
    equal("STATE", " AND c.STATE = ?");
    equal("CITY", " AND c.CITY = ?");
    q.sql += " ORDER BY o.LIST_SEQ_NO";
    return q;
}

std::vector<int64_t> runQuery(sqlite3* db, const Query& q)
{
    std::vector<int64_t> ids;
    if (q.impossible)
        return ids;
    Statement statement(db, q.sql.c_str());
    for (const std::string& value : q.values)
        statement.bind(value);
    while (statement.step())
        ids.push_back(statement.integer(0));
    return ids;
}

// The background searches: one thread per submitted condition, each on its own connection.
struct Searches {
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex lock;
    std::vector<Running> threads;
    ~Searches() { stop(); }
    // Starts `work` and joins the searches that have ended meanwhile.
    template <typename Work>
    void start(Work work)
    {
        std::lock_guard guard(lock);
        for (auto it = threads.begin(); it != threads.end();) {
            if (*it->done) {
                it->thread.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads.push_back({std::thread([work, done] {
                               work();
                               *done = true;
                           }),
            done});
    }
    void stop()
    {
        std::vector<Running> running;
        {
            std::lock_guard guard(lock);
            running.swap(threads);
        }
        for (Running& search : running)
            search.thread.join();
    }
};
Searches& searches()
{
    static Searches instance;
    return instance;
}

struct Job {
    std::string file;
    int64_t logId = 0;
    int64_t conditionId = 0;
    int mode = 26;
    bool repeated = false;
    Fields fields;
};

void runJob(const Job& job)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(job.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "quillmarch-service: search %lld cannot open its database\n", (long long)job.logId);
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, 10000);
    auto exec = [&](const char* sql, const std::vector<DbValue>& values) {
        Statement statement(db, sql);
        for (const DbValue& value : values)
            statement.bind(value);
        while (statement.step()) {
        }
    };
    try {
        const std::vector<int64_t> ids = runQuery(db, job.mode == 26 ? companyQuery(job.fields) : opportunityQuery(job.fields));
        const int64_t count = int64_t(ids.size());
        const int64_t maxId = ids.empty() ? 0 : ids.back();
        std::string noAdd = "0";
        exec("BEGIN IMMEDIATE", {});
        if (job.repeated) {
            Statement last(db, "SELECT LAST_COUNT, LAST_MAX_ID FROM SRV_SEARCH_CONDITION WHERE ID = ?");
            last.bind(job.conditionId);
            if (last.step() && last.integer(0) == count && last.integer(1) == maxId)
                noAdd = "1";
        }
        {
            sqlite3_stmt* raw = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO SRV_SEARCH_RESULT (LOG_ID, SEQ, ITEM_ID) VALUES (?, ?, ?)", -1, &raw, nullptr);
            for (int64_t i = 0; i < count && raw; ++i) {
                sqlite3_bind_int64(raw, 1, job.logId);
                sqlite3_bind_int64(raw, 2, i);
                sqlite3_bind_int64(raw, 3, ids[size_t(i)]);
                const int rc = sqlite3_step(raw);
                sqlite3_reset(raw);
                if (rc != SQLITE_DONE) {
                    sqlite3_finalize(raw);
                    throw DbFailure(sqlite3_errmsg(db));
                }
            }
            sqlite3_finalize(raw);
        }
        exec("UPDATE SRV_SEARCH_CONDITION SET LAST_COUNT = ?, LAST_MAX_ID = ? WHERE ID = ?", {count, maxId, job.conditionId});
        exec("UPDATE SRV_SEARCH_LOG SET STATE = 'DONE', TOTAL_COUNT = ?, NO_ADD_DATA = ? WHERE ID = ?",
            {count, noAdd, job.logId});
        exec("COMMIT", {});
    } catch (const std::exception& e) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        std::fprintf(stderr, "quillmarch-service: search %lld failed: %s\n", (long long)job.logId, e.what());
        try {
            exec("UPDATE SRV_SEARCH_LOG SET STATE = 'FAILED' WHERE ID = ?", {job.logId});
        } catch (...) {
        }
    }
    sqlite3_close(db);
}

wire::Reply withUser(const std::string& flag, const wire::Request& request)
{
    wire::Reply reply(flag);
    reply.header("USER_ID", request.userId);
    return reply;
}

struct AccountLimits {
    int64_t pageMaxCount = 10;
    std::vector<std::string> forbidden;
};

AccountLimits accountLimits(Service& service, const std::string& userId)
{
    AccountLimits limits;
    Statement account(service.db.handle(), "SELECT PAGE_MAX_COUNT, NO_SEARCH_CONFIG FROM ACCOUNT WHERE USER_ID = ?");
    account.bind(userId);
    if (account.step()) {
        limits.pageMaxCount = account.integer(0) > 0 ? account.integer(0) : 10;
        for (const std::string& word : splitList(account.text(1)))
            limits.forbidden.push_back(lowerAscii(word));
    }
    return limits;
}

wire::Reply submitCondition(Service& service, const wire::Request& request, int mode)
{
    const pugi::xml_node conditionNode = request.root.child("BODY").child("SEARCH_CONDITION");
    Fields fields;
    for (pugi::xml_node child : conditionNode.children()) {
        if (child.type() == pugi::node_element)
            fields[child.name()] = child.text().get();
    }
    const bool company = mode == 26;
    std::string conditionText;
    bool any = false;
    auto collect = [&](const char* const* names, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const auto it = fields.find(names[i]);
            const std::string value = it == fields.end() ? std::string() : it->second;
            const bool empty = value.empty() || (std::string(names[i]).find("_EMPTY") != std::string::npos && value == "0");
            any = any || !empty;
            conditionText += std::string(names[i]) + "=" + value + "\n";
        }
    };
    if (company)
        collect(kCompanyFields, std::size(kCompanyFields));
    else
        collect(kOpportunityFields, std::size(kOpportunityFields));
    if (!any)
        return withUser(code::IncompleteRequest, request);

    const AccountLimits limits = accountLimits(service, request.userId);
    for (const char* field : {"COMPANY_NAME", "DEAL_BRAND", "KEYWORDS"}) {
        const auto it = fields.find(field);
        if (it == fields.end() || trim(it->second).empty())
            continue;
        // A keyword box holds more than one character (company search) or at least two Chinese
        // characters (opportunities), counted in GBK bytes.
        if (rules::gbkLength(trim(it->second)) < (company ? 3u : 4u))
            return withUser(code::IncompleteRequest, request);
        for (const std::string& word : splitList(it->second)) {
            for (const std::string& forbidden : limits.forbidden) {
                if (lowerAscii(word) == forbidden)
                    return withUser(kForbiddenKeyword, request);
            }
        }
    }

    const std::string now = wire::nowText();
    const std::string type = company ? "1" : "2";
    ensureDirectoryTables(service.db);
    Transaction transaction(service.db);
    int64_t conditionId = 0;
    bool repeated = false;
    if (const auto it = fields.find("ID"); it != fields.end() && !it->second.empty()) {
        Statement known(service.db.handle(), "SELECT ID FROM SRV_SEARCH_CONDITION WHERE ID = ? AND USER_ID = ? AND SEARCH_TYPE = ?");
        known.bind(it->second).bind(request.userId).bind(type);
        if (!known.step())
            return withUser(code::IncompleteRequest, request);
        conditionId = known.integer(0);
        repeated = true;
        service.db.exec("UPDATE SRV_SEARCH_CONDITION SET SEARCH_TIME = ?, CONDITION_TEXT = ? WHERE ID = ?",
            {now, conditionText, conditionId});
    } else {
        service.db.exec("INSERT INTO SRV_SEARCH_CONDITION (USER_ID, SEARCH_TYPE, SEARCH_TIME, CONDITION_TEXT)"
                        " VALUES (?, ?, ?, ?)",
            {request.userId, type, now, conditionText});
        conditionId = sqlite3_last_insert_rowid(service.db.handle());
    }
    // The smart-search settings travel with the condition; they are kept for the periodic search.
    for (const char* field : kSmartFields) {
        const auto it = fields.find(field);
        const std::string sql = std::string("UPDATE SRV_SEARCH_CONDITION SET ") + field + " = ? WHERE ID = ?";
        service.db.exec(sql.c_str(), {it == fields.end() ? std::string() : it->second, conditionId});
    }
    service.db.exec("INSERT INTO SRV_SEARCH_LOG (USER_ID, CONDITION_ID, MODE, CREATE_TIME) VALUES (?, ?, ?, ?)",
        {request.userId, conditionId, int64_t(mode), now});
    const int64_t logId = sqlite3_last_insert_rowid(service.db.handle());
    transaction.commit();

    Job job;
    job.file = sqlite3_db_filename(service.db.handle(), "main");
    job.logId = logId;
    job.conditionId = conditionId;
    job.mode = mode;
    job.repeated = repeated;
    job.fields = fields;
    searches().start([job] { runJob(job); });

    wire::Reply reply = withUser(code::Success, request);
    pugi::xml_node condition = reply.body().append_child("SEARCH_CONDITION");
    condition.append_child("ID").text().set(std::to_string(conditionId).c_str());
    condition.append_child("SEARCH_TIME").text().set(now.c_str());
    reply.detail("SEARCH_LOG_ID", std::to_string(logId));
    return reply;
}

// Appends one element per non-empty column of the statement's current row.
void appendRow(pugi::xml_node parent, const char* element, sqlite3_stmt* row, bool withCountry)
{
    pugi::xml_node node = parent.append_child(element);
    const int columns = sqlite3_column_count(row);
    for (int i = 0; i < columns; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
        if (text && *text)
            node.append_child(sqlite3_column_name(row, i)).text().set(text);
    }
    if (withCountry) {
        node.append_child("COUNTRY").text().set("中国");
        node.append_child("DATA_FROM").text().set("2");
    }
}

class Rows {
public:
    Rows(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw DbFailure(sqlite3_errmsg(db));
    }
    ~Rows() { sqlite3_finalize(m_stmt); }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

wire::Reply readResult(Service& service, const wire::Request& request, int mode)
{
    const std::string logText = request.value("BODY.RESULT_DETAIL.SEARCH_LOG_ID");
    char* end = nullptr;
    const long long page = std::strtoll(request.value("BODY.RESULT_DETAIL.PAGE_COUNT").c_str(), &end, 10);
    if (logText.empty() || page < 1 || (end && *end))
        return withUser(code::IncompleteRequest, request);
    ensureDirectoryTables(service.db);
    Statement log(service.db.handle(),
        "SELECT ID, STATE, TOTAL_COUNT, NO_ADD_DATA FROM SRV_SEARCH_LOG WHERE ID = ? AND USER_ID = ? AND MODE = ?");
    log.bind(logText).bind(request.userId).bind(int64_t(mode));
    if (!log.step())
        return withUser(code::IncompleteRequest, request);
    const int64_t logId = log.integer(0);
    const std::string state = log.text(1);
    wire::Reply reply = withUser(code::Success, request);
    reply.detail("SEARCH_LOG_ID", std::to_string(logId));
    if (state == "SEARCHING") {
        reply.detail("IS_SEARCHING", "1");
        return reply;
    }
    if (state != "DONE")
        return withUser(code::ProgramException, request);
    const int64_t total = log.integer(2);
    const int64_t size = accountLimits(service, request.userId).pageMaxCount;
    const int64_t first = (page - 1) * size;
    reply.detail("IS_SEARCHING", "0");
    reply.detail("SEARCH_NO_ADD_DATA", log.text(3));
    reply.detail("TOTAL_COUNT", std::to_string(total));
    reply.detail("PAGE_MAX_COUNT", std::to_string(size));
    reply.detail("LEAVE_COUNT", std::to_string(std::max<int64_t>(0, total - first - size)));
    sqlite3* db = service.db.handle();
    if (mode == 26) {
        Rows rows(db, "SELECT c.* FROM SRV_SEARCH_RESULT r JOIN SRV_DIRECTORY_COMPANY c ON c.HEAD_SEQ_NO = r.ITEM_ID"
                      " WHERE r.LOG_ID = ? AND r.SEQ >= ? ORDER BY r.SEQ LIMIT ?");
        sqlite3_bind_int64(rows.get(), 1, logId);
        sqlite3_bind_int64(rows.get(), 2, first);
        sqlite3_bind_int64(rows.get(), 3, size);
        while (sqlite3_step(rows.get()) == SQLITE_ROW)
            appendRow(reply.body(), "COMPANY_DATA", rows.get(), true);
        return reply;
    }
    // Opportunities: their companies first, then the opportunities of the page.
    Rows companies(db, "SELECT c.* FROM SRV_DIRECTORY_COMPANY c WHERE c.HEAD_SEQ_NO IN (SELECT o.HEAD_SEQ_NO FROM"
                       " SRV_SEARCH_RESULT r JOIN SRV_DIRECTORY_OPPORTUNITY o ON o.LIST_SEQ_NO = r.ITEM_ID"
                       " WHERE r.LOG_ID = ?1 AND r.SEQ >= ?2 AND r.SEQ < ?2 + ?3) ORDER BY c.HEAD_SEQ_NO");
    sqlite3_bind_int64(companies.get(), 1, logId);
    sqlite3_bind_int64(companies.get(), 2, first);
    sqlite3_bind_int64(companies.get(), 3, size);
    while (sqlite3_step(companies.get()) == SQLITE_ROW)
        appendRow(reply.body(), "COMPANY_DATA", companies.get(), true);
    Rows opportunities(db, "SELECT o.* FROM SRV_SEARCH_RESULT r JOIN SRV_DIRECTORY_OPPORTUNITY o"
                           " ON o.LIST_SEQ_NO = r.ITEM_ID WHERE r.LOG_ID = ? AND r.SEQ >= ? ORDER BY r.SEQ LIMIT ?");
    sqlite3_bind_int64(opportunities.get(), 1, logId);
    sqlite3_bind_int64(opportunities.get(), 2, first);
    sqlite3_bind_int64(opportunities.get(), 3, size);
    while (sqlite3_step(opportunities.get()) == SQLITE_ROW)
        appendRow(reply.body(), "OPPORTUNITY_DATA", opportunities.get(), false);
    return reply;
}

wire::Reply handleSearch(Service& service, const wire::Request& request, int mode)
{
    if (request.has("BODY.SEARCH_CONDITION"))
        return submitCondition(service, request, mode);
    if (request.has("BODY.RESULT_DETAIL.SEARCH_LOG_ID"))
        return readResult(service, request, mode);
    return withUser(code::IncompleteRequest, request);
}
} // namespace

int64_t countKeywordMatches(Database& db, const std::string& field, const std::string& keywords)
{
    Fields fields;
    fields[field] = keywords;
    return int64_t(runQuery(db.handle(), companyQuery(fields)).size());
}

void stopBackgroundSearches()
{
    searches().stop();
}

wire::Reply handleCompanySearch(Service& service, const wire::Request& request)
{
    return handleSearch(service, request, 26);
}

wire::Reply handleOpportunitySearch(Service& service, const wire::Request& request)
{
    return handleSearch(service, request, 27);
}
