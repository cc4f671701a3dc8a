// Modes 26 (companies) and 27 (business opportunities): a condition is stored and searched in
// the background; the result is read page by page with the search log's ID.
#include "Search.h"

#include "rules/Gbk.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Text passes through this both when it is indexed and when a keyword is split, so a change to it
// calls for rebuilding the stored index texts.
std::string indexText(const std::string& text);

namespace {
// These texts go out as the reply's flag, in the place where a successful reply has code::Success.
inline constexpr const char* kForbiddenKeyword = "ERROR_SEARCH_KEYWORD_FORBIDDEN";
// The account has as many searches waiting or running as it may have.
inline constexpr const char* kAccountSearchesBusy = "ERROR_SEARCH_LIMIT";
// The service has as many searches waiting as it takes.
inline constexpr const char* kServiceSearchesBusy = "ERROR_SEARCH_BUSY";
// The result was dropped: past its keeping time, or for the account's newer results.
inline constexpr const char* kResultExpired = "ERROR_SEARCH_RESULT_EXPIRED";

// PostgreSQL advisory locks (first key) of a running search.
constexpr int kSearchLock = 3;

// A field ending in _EMPTY works the other way round from its name: "1" asks for companies whose
// column is filled, see companyQuery. The order here is also the order of the lines in
// CONDITION_TEXT.
const char* const kCompanyFields[] = {"PHONE_EMPTY", "MOBILE_EMPTY", "FAX_EMPTY", "ADDRESS_EMPTY", "EMAIL_EMPTY",
    "COMPANY_NAME", "DEAL_BRAND", "OWN_INDUSTRY1", "OWN_TRADE_TYPE1", "STATE", "CITY", "DISTRICT"};
const char* const kOpportunityFields[] = {"KEYWORDS", "DIRECTION", "STATE", "CITY"};
// submitCondition uses these names as column names of SRV_SEARCH_CONDITION, so each one needs a
// column there.
const char* const kSmartFields[] = {"IS_SMART_SEARCH", "SEARCH_CYCLE", "TO_GROUP_ID", "SEND_MAIL_ID", "SEND_MSG_ID",
    "SEND_FAX_ID"};

using Fields = std::map<std::string, std::string>;

// The casts matter: isspace is undefined for negative values, which the bytes of UTF-8 text are
// where char is signed.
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

// Blank entries are dropped, so "a, ,b" gives "a" and "b" and an empty text gives no words. Only
// the ASCII comma separates.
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

// SQLite's own tokenizer (unicode61) splits `text` as the directory's keyword index splits its
// names: one token per letter or digit, case folded, separators dropped. This is the keyword as
// the search sees it. On PostgreSQL too the text is split by it (a connection of this thread to
// a database in memory): both engines then find the same companies.
std::vector<std::string> keywordTokens(const std::string& text)
{
    // Holds a private connection just to reach FTS5's tokenizer. The order is fixed: the
    // connection first, then the FTS5 API, then the tokenizer looked up by name, then an instance
    // of it.
    struct Tokenizer {
        sqlite3* db = nullptr;
        fts5_tokenizer api {};
        Fts5Tokenizer* instance = nullptr;
        Tokenizer()
        {
            if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
                throw DbFailure("the keyword tokenizer cannot start");
            fts5_api* fts = nullptr;
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
                throw DbFailure(sqlite3_errmsg(db));
            // FTS5 hands out its API through this special query: the bound pointer tells it where
            // to write, and the type name has to be exactly this one. The step fills fts; no row
            // is read.
            sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&fts), "fts5_api_ptr", nullptr);
            sqlite3_step(stmt);
            sqlite3_finalize(stmt);
            void* userData = nullptr;
            if (!fts || fts->xFindTokenizer(fts, "unicode61", &userData, &api) != SQLITE_OK)
                throw DbFailure("the keyword index's tokenizer is missing");
            if (api.xCreate(userData, nullptr, 0, &instance) != SQLITE_OK)
                throw DbFailure("the keyword index's tokenizer cannot start");
        }
        ~Tokenizer()
        {
            // The instance goes before the connection, since its code and its data belong to that
            // connection's FTS5 module.
            if (instance)
                api.xDelete(instance);
            sqlite3_close(db);
        }
    };
    // One per thread, because the connection is opened without a mutex and must not be used by two
    // threads at once. It is made at the thread's first keyword and kept until the thread ends.
    thread_local Tokenizer tokenizer;
    std::vector<std::string> tokens;
    const std::string indexed = indexText(text);
    // The tokenizer calls the lambda once per token, in text order. A token is not terminated, so
    // its size has to be used; returning anything but SQLITE_OK would stop the splitting.
    tokenizer.api.xTokenize(tokenizer.instance, &tokens, FTS5_TOKENIZE_QUERY, indexed.data(), int(indexed.size()),
        [](void* context, int, const char* token, int size, int, int) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(token, size_t(size));
            return SQLITE_OK;
        });
    return tokens;
}

// The keyword reduced to what the search compares: its tokens in order.
std::string normalisedKeyword(const std::string& text)
{
    // Separators and case are gone from the result: "Ke-Ji" and "keji" both give "keji". A text
    // made only of separators gives an empty string, which callers must handle.
    std::string joined;
    for (const std::string& token : keywordTokens(text))
        joined += token;
    return joined;
}

// SQLite: `column : ("k e y" OR "w o r d")`, each keyword a phrase of its tokens, for the
// full-text table's MATCH. PostgreSQL: `(column LIKE ? OR column LIKE ?)` over the tokens run
// together (as keywordIndexText keeps them, under a trigram index), one value per keyword.
// Empty when no keyword has a token.
std::string matchExpression(Database& db, const char* column, const std::string& keywords,
    std::vector<std::string>& values)
{
    // For the keywords "ab, c" on NAME_CHARS, SQLite gets NAME_CHARS : ("a b" OR "c") and values
    // stays untouched. PostgreSQL gets (NAME_CHARS LIKE ? OR NAME_CHARS LIKE ?) and values gains
    // "%ab%" and "%c%".
    std::string phrases;
    for (const std::string& keyword : splitList(keywords)) {
        const std::vector<std::string> tokens = keywordTokens(keyword);
        if (tokens.empty())
            continue;
        if (db.isPostgres()) {
            std::string pattern = "%";
            for (const std::string& token : tokens) {
                for (char c : token) {
                    // In a LIKE pattern these three characters have a meaning of their own; the
                    // backslash, PostgreSQL's default escape, makes them match themselves.
                    if (c == '%' || c == '_' || c == '\\')
                        pattern += '\\';
                    pattern += c;
                }
            }
            // Appended in the order in which the question marks are written, as runQuery binds by
            // position.
            values.push_back(pattern + "%");
            phrases += std::string(phrases.empty() ? "" : " OR ") + column + " LIKE ?";
            continue;
        }
        std::string phrase;
        for (const std::string& token : tokens) {
            if (!phrase.empty())
                phrase += ' ';
            // Inside an FTS5 string a quote is written twice; a single one would end the phrase
            // early.
            for (char c : token)
                phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        if (!phrases.empty())
            phrases += " OR ";
        phrases += "\"" + phrase + "\"";
    }
    if (phrases.empty())
        return {};
    return db.isPostgres() ? "(" + phrases + ")" : std::string(column) + " : (" + phrases + ")";
}

// The statement with its values in the order of the question marks. Whoever adds a clause has to
// add its value at the same moment, or all later values shift.
struct Query {
    std::string sql;
    std::vector<std::string> values;
    bool impossible = false; // a keyword box that can match nothing
};

// Turns a condition's fields into one statement whose clauses all have to hold. The constant 1 = 1
// lets each clause start with AND, whichever comes first.
Query companyQuery(Database& db, const Fields& f)
{
    Query q;
    q.sql = "SELECT c.HEAD_SEQ_NO FROM SRV_DIRECTORY_COMPANY c WHERE 1 = 1";
    std::string match;
    std::vector<std::string> matchValues;
    for (const auto& [field, column] : {std::pair {"COMPANY_NAME", "NAME_CHARS"}, std::pair {"DEAL_BRAND", "BRAND_CHARS"}}) {
        const auto it = f.find(field);
        if (it == f.end() || trim(it->second).empty())
            continue;
        const std::string part = matchExpression(db, column, it->second, matchValues);
        // A box holding only separators, such as "--", has no token. The search then finds
        // nothing; leaving the clause out would return the whole directory instead. runQuery does
        // not send the SQL of an impossible query.
        if (part.empty())
            q.impossible = true;
        match += (match.empty() ? "" : " AND ") + part;
    }
    // PostgreSQL has one value per keyword, while SQLite takes the whole match text as a single
    // value. Either way they go in before the values of the later clauses.
    if (!match.empty() && db.isPostgres()) {
        q.sql += " AND c.HEAD_SEQ_NO IN (SELECT ROWID FROM SRV_DIRECTORY_FTS WHERE " + match + ")";
        q.values.insert(q.values.end(), matchValues.begin(), matchValues.end());
    } else if (!match.empty()) {
        q.sql += " AND c.HEAD_SEQ_NO IN (SELECT rowid FROM SRV_DIRECTORY_FTS WHERE SRV_DIRECTORY_FTS MATCH ?)";
        q.values.push_back(match);
    }
    // An absent or empty field sets no restriction. The clause is a literal from the calls below;
    // only the value comes from the request, and it is bound.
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
    // A company counts when the industry is either of its two, so the same value is bound twice.
    if (const auto it = f.find("OWN_INDUSTRY1"); it != f.end() && !it->second.empty()) {
        q.sql += " AND (c.OWN_INDUSTRY1 = ? OR c.OWN_INDUSTRY2 = ?)";
        q.values.push_back(it->second);
        q.values.push_back(it->second);
    }
    // Only "1" adds the clause; "0" and a missing field both mean that it does not matter. The
    // comparison with an empty text also leaves out rows where the column is NULL.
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
    // The order is relied on later: run() takes the last key as the highest, and the position in
    // this order becomes the SEQ by which pages are read.
    q.sql += " ORDER BY c.HEAD_SEQ_NO";
    return q;
}

// An opportunity has its own keywords and direction, but state and city are those of its company,
// which is what the join is for.
Query opportunityQuery(Database& db, const Fields& f)
{
    Query q;
    q.sql = "SELECT o.LIST_SEQ_NO FROM SRV_DIRECTORY_OPPORTUNITY o JOIN SRV_DIRECTORY_COMPANY c"
            " ON c.HEAD_SEQ_NO = o.HEAD_SEQ_NO WHERE 1 = 1";
    if (const auto it = f.find("KEYWORDS"); it != f.end() && !trim(it->second).empty()) {
        std::vector<std::string> matchValues;
        const std::string match = matchExpression(db, "KEYWORD_CHARS", it->second, matchValues);
        // An empty expression means the same as in companyQuery: keywords were given but none has
        // a token, so nothing can match.
        if (match.empty()) {
            q.impossible = true;
        } else if (db.isPostgres()) {
            q.sql += " AND o.LIST_SEQ_NO IN (SELECT ROWID FROM SRV_OPPORTUNITY_FTS WHERE " + match + ")";
            q.values.insert(q.values.end(), matchValues.begin(), matchValues.end());
        } else {
            q.sql += " AND o.LIST_SEQ_NO IN (SELECT rowid FROM SRV_OPPORTUNITY_FTS WHERE SRV_OPPORTUNITY_FTS MATCH ?)";
            q.values.push_back(match);
        }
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

// The matching keys in order, at most `limit` of them (0: all).
std::vector<int64_t> runQuery(Database& db, const Query& q, int64_t limit = 0)
{
    std::vector<int64_t> ids;
    if (q.impossible)
        return ids;
    // The LIMIT stands at the end of the statement, so its value is bound after all the others.
    const std::string sql = limit > 0 ? q.sql + " LIMIT ?" : q.sql;
    Statement statement(db, sql.c_str());
    for (const std::string& value : q.values)
        statement.bind(value);
    if (limit > 0)
        statement.bind(limit);
    while (statement.step())
        ids.push_back(statement.integer(0));
    return ids;
}

// A condition's fields as one text kept with its search ("NAME=value" lines; a backslash and
// a line break inside a value are escaped), and back.
std::string encodeFields(const Fields& fields)
{
    std::string text;
    for (const auto& [name, value] : fields) {
        // Names are written without escaping. They come from the fixed field lists, which contain
        // neither an equals sign nor a line break.
        text += name + '=';
        for (char c : value)
            text += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
        text += '\n';
    }
    return text;
}

Fields decodeFields(const std::string& text)
{
    Fields fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // Only the first equals sign separates, so a value may contain more of them. A line
        // without one is skipped.
        const size_t equal = line.find('=');
        if (equal == std::string::npos)
            continue;
        std::string value;
        for (size_t i = equal + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                // A backslash followed by n becomes a line break; followed by anything else it
                // gives that character. A value with a real backslash before an n is stored with
                // two backslashes, and the first pair is consumed together, so it comes back
                // unchanged.
                value += line[i + 1] == 'n' ? '\n' : line[i + 1];
                ++i;
            } else {
                value += line[i];
            }
        }
        fields[line.substr(0, equal)] = value;
    }
    return fields;
}

// One set of limits for the whole process. SearchPool::start() sets it before it creates its
// threads; until then the defaults of SearchLimits apply.
SearchLimits& limitsInForce()
{
    static SearchLimits limits;
    return limits;
}

// Result rows go in (and out) per transaction: another account's write waits for one of these
// at most.
constexpr size_t kRowsPerCommit = 1000;

// The background searches: a few threads of lower priority take the queued searches from the
// database, oldest first; the queue survives a restart.
class SearchPool {
public:
    // A std::thread destroyed while still joinable ends the process, so the threads are joined
    // first.
    ~SearchPool() { stop(); }

    void start(const std::string& file, const SearchLimits& limits)
    {
        std::lock_guard guard(m_lock);
        // A second start while threads are running changes nothing, the limits included. After
        // stop() the list is empty and the pool can be started again.
        if (!m_threads.empty())
            return;
        m_file = file;
        m_stopping = false;
        limitsInForce() = limits;
        for (unsigned i = 0; i < limits.workers; ++i)
            m_threads.emplace_back([this] { work(); });
    }

    // The signal is counted, not just sent: when every worker is busy the count stays, and the
    // next one to wait goes on at once. The notification comes after the lock is released, so the
    // woken thread need not wait for it.
    void wake()
    {
        {
            std::lock_guard guard(m_lock);
            ++m_signals;
        }
        m_wake.notify_one();
    }

    void stop()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(m_lock);
            m_stopping = true;
            // The threads are moved out and joined without the lock, because a worker needs that
            // lock in stopping() to learn that it should end. A search already running is finished
            // first, so this can take as long as that search.
            threads.swap(m_threads);
        }
        m_wake.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    // A queued search as claim() reads it from SRV_SEARCH_LOG. The mode is 26 for companies, and
    // run() treats any other as opportunities; repeated means the client searched again with a
    // known condition ID.
    struct Job {
        int64_t logId = 0;
        std::string userId;
        int64_t conditionId = 0;
        int mode = 26;
        bool repeated = false;
        Fields fields;
    };

    bool stopping()
    {
        std::lock_guard guard(m_lock);
        return m_stopping;
    }

    void work()
    {
        // Searches are long reads: the short requests of every account go first.
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
        std::unique_ptr<Database> db;
        auto lastSweep = std::chrono::steady_clock::time_point();
        for (;;) {
            {
                std::unique_lock lock(m_lock);
                // Ends after 30 seconds even without a signal. That way the worker also finds
                // searches queued by another process and gets to its sweep of old results.
                m_wake.wait_for(lock, std::chrono::seconds(30), [&] { return m_stopping || m_signals > 0; });
                if (m_stopping)
                    return;
                if (m_signals > 0)
                    --m_signals;
            }
            try {
                // Opened inside the try: when it fails the error is logged, the thread lives on
                // and the next pass tries again. Once open, the connection is kept for all further
                // searches.
                if (!db)
                    db = std::make_unique<Database>(m_file);
                const auto now = std::chrono::steady_clock::now();
                if (now - lastSweep > std::chrono::seconds(60)) {
                    expireOldResults(*db);
                    lastSweep = now;
                }
                // Empties the queue before waiting again, so one signal may serve several searches
                // and a later signal may find nothing to do. Stopping is checked between searches,
                // not within one.
                while (!stopping()) {
                    std::optional<Job> job = claim(*db);
                    if (!job)
                        break;
                    run(*db, *job);
                    // run() handles a failed search itself, so the lock is given back after a
                    // failure as well.
                    release(*db, *job);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quillmarch-service: background search: %s\n", e.what());
            }
        }
    }

    // The oldest queued search, marked as running in the same statement. On PostgreSQL, where
    // other service processes claim too, a search another one is claiming is passed over, and
    // the claim holds a lock of this connection on the search while it runs (released by
    // release()): a process that starts meanwhile leaves it running.
    static std::optional<Job> claim(Database& db)
    {
        // Choosing and marking are one statement, so two workers cannot take the same search. The
        // outer test of STATE repeats the inner one, so a row that is no longer queued is not
        // updated.
        const std::string sql = std::string("UPDATE SRV_SEARCH_LOG SET STATE = 'SEARCHING' WHERE STATE = 'QUEUED' AND ID = ")
            + "(SELECT ID FROM SRV_SEARCH_LOG WHERE STATE = 'QUEUED' ORDER BY ID LIMIT 1" + db.skipLocked() + ")"
            + " RETURNING ID, USER_ID, CONDITION_ID, MODE, REPEATED, FIELDS"
            + (db.isPostgres() ? ", pg_advisory_lock(" + std::to_string(kSearchLock) + ", ID::int4)" : std::string());
        Statement next(db, sql);
        if (!next.step())
            return std::nullopt;
        Job job;
        job.logId = next.integer(0);
        job.userId = next.text(1);
        job.conditionId = next.integer(2);
        job.mode = int(next.integer(3));
        job.repeated = next.integer(4) != 0;
        job.fields = decodeFields(next.text(5));
        // Steps the statement to its end, so the claim is complete before the long search begins.
        while (next.step()) {
        }
        return job;
    }

    // Has to run on the connection that claimed the search: PostgreSQL ties such a lock to its
    // session, and the end of a transaction does not free it.
    static void release(Database& db, const Job& job)
    {
        if (db.isPostgres())
            db.exec("SELECT pg_advisory_unlock(?::int4, ?::int4)", {int64_t(kSearchLock), job.logId});
    }

    // Marks the result dropped (readers see that at once), then deletes its rows a commit's
    // worth at a time, so other writers never wait long.
    static void dropResult(Database& db, int64_t logId, const char* state)
    {
        // Each statement here is meant to commit by itself, so call this outside a transaction;
        // inside one, all the deletes would hold other writers up together.
        db.exec("UPDATE SRV_SEARCH_LOG SET STATE = ? WHERE ID = ?", {std::string(state), logId});
        // Stays -1 when the search has no rows, for which MAX gives NULL, and the loop below then
        // does not run.
        int64_t last = -1;
        {
            Statement rows(db, "SELECT MAX(SEQ) FROM SRV_SEARCH_RESULT WHERE LOG_ID = ?");
            rows.bind(logId);
            if (rows.step() && !rows.isNull(0))
                last = rows.integer(0);
        }
        // With a highest SEQ of 2500 this makes three deletes: 0 to 999, 1000 to 1999 and 2000 to
        // 2999.
        for (int64_t from = 0; from <= last; from += int64_t(kRowsPerCommit))
            db.exec("DELETE FROM SRV_SEARCH_RESULT WHERE LOG_ID = ? AND SEQ >= ? AND SEQ < ?",
                {logId, from, from + int64_t(kRowsPerCommit)});
    }

    // The account keeps at most limits.resultsPerAccount rows: its oldest results go first.
    // The new result's rows are reserved (as its TOTAL_COUNT while it runs) in the same write
    // transaction that counts the others, so two of the account's searches finishing at once
    // cannot both find room for themselves.
    // Returns the rows the search may keep: fewer than it found only when the account's other
    // running search holds the rest of the room.
    static int64_t makeRoomFor(Database& db, const Job& job, int64_t rows)
    {
        std::vector<int64_t> dropped;
        const int64_t room = limitsInForce().resultsPerAccount;
        {
            Transaction transaction(db);
            // Written before the counting, so the sum below already includes this search, whose
            // state is SEARCHING.
            db.exec("UPDATE SRV_SEARCH_LOG SET TOTAL_COUNT = ? WHERE ID = ?", {rows, job.logId});
            int64_t kept = 0;
            std::vector<std::pair<int64_t, int64_t>> done; // oldest first: ID, rows
            {
                Statement account(db,
                    "SELECT ID, TOTAL_COUNT, STATE FROM SRV_SEARCH_LOG WHERE USER_ID = ? AND STATE IN ('DONE', 'SEARCHING')"
                    " ORDER BY ID");
                account.bind(job.userId);
                while (account.step()) {
                    kept += account.integer(1);
                    // Searches still running count towards the sum but cannot be dropped; only
                    // finished ones are candidates.
                    if (account.text(2) == "DONE")
                        done.emplace_back(account.integer(0), account.integer(1));
                }
            }
            // With room for 10000, finished results of 4000 and 5000 and a new one of 3000, the
            // sum is 12000. Dropping the older 4000 leaves 8000, so the 5000 stay and the new
            // result is kept whole.
            for (const auto& [logId, count] : done) {
                if (kept <= room)
                    break;
                db.exec("UPDATE SRV_SEARCH_LOG SET STATE = 'EXPIRED' WHERE ID = ?", {logId});
                kept -= count;
                dropped.push_back(logId);
            }
            // Nothing finished is left to drop. If another running search holds 8000 of 10000 and
            // this one found 3000, the sum is 1000 too high and this one keeps 2000. The
            // reservation is lowered to match.
            if (kept > room) {
                rows = std::max<int64_t>(0, rows - (kept - room));
                db.exec("UPDATE SRV_SEARCH_LOG SET TOTAL_COUNT = ? WHERE ID = ?", {rows, job.logId});
            }
            transaction.commit();
        }
        // The state was already changed above, so readers and counts ignore these results. Their
        // rows are deleted only now, after the commit, to keep the transaction short.
        for (int64_t logId : dropped)
            dropResult(db, logId, "EXPIRED");
        return rows;
    }

    // Takes at most 1000 results per sweep and leaves the rest to the next. The IDs are collected
    // first, so the reading statement is closed before the deletes start. readResult applies the
    // same age limit itself and does not depend on this having run.
    static void expireOldResults(Database& db)
    {
        std::vector<int64_t> old;
        {
            Statement done(db, "SELECT ID FROM SRV_SEARCH_LOG WHERE STATE = 'DONE' AND FINISH_MS < ? LIMIT 1000");
            done.bind(wire::nowMs() - limitsInForce().keepMs);
            while (done.step())
                old.push_back(done.integer(0));
        }
        for (int64_t logId : old)
            dropResult(db, logId, "EXPIRED");
    }

    static void run(Database& db, const Job& job)
    {
        try {
            const Query query = job.mode == 26 ? companyQuery(db, job.fields) : opportunityQuery(db, job.fields);
            std::vector<int64_t> ids = runQuery(db, query, limitsInForce().resultsPerSearch);
            // Cuts from the end, so the lowest keys are the ones kept when room is short.
            ids.resize(size_t(makeRoomFor(db, job, int64_t(ids.size()))));
            const int64_t count = int64_t(ids.size());
            const int64_t maxId = ids.empty() ? 0 : ids.back();
            // The test for zero lets the loop run once even for an empty result, as the clean-up
            // inside it is still needed. 2500 keys are written in three transactions of 1000, 1000
            // and 500.
            for (size_t at = 0; at == 0 || at < ids.size(); at += kRowsPerCommit) {
                Transaction transaction(db);
                if (at == 0) // rows of an attempt a restart broke off
                    db.exec("DELETE FROM SRV_SEARCH_RESULT WHERE LOG_ID = ?", {job.logId});
                for (size_t i = at; i < ids.size() && i < at + kRowsPerCommit; ++i)
                    db.exec("INSERT INTO SRV_SEARCH_RESULT (LOG_ID, SEQ, ITEM_ID) VALUES (?, ?, ?)",
                        {job.logId, int64_t(i), ids[i]});
                transaction.commit();
            }
            // DONE is set only after all rows are in. Until then readResult answers that the
            // search is running, so no client sees a partial result.
            Transaction transaction(db);
            std::string noAdd = "0";
            if (job.repeated) {
                Statement last(db, "SELECT LAST_COUNT, LAST_MAX_ID FROM SRV_SEARCH_CONDITION WHERE ID = ?");
                last.bind(job.conditionId);
                // Nothing new means the same number of rows and the same highest key as the last
                // time this condition was searched; the keys in between are not compared.
                if (last.step() && last.integer(0) == count && last.integer(1) == maxId)
                    noAdd = "1";
            }
            // Stored for a first search as well, so that a later repeat has something to compare
            // with.
            db.exec("UPDATE SRV_SEARCH_CONDITION SET LAST_COUNT = ?, LAST_MAX_ID = ? WHERE ID = ?", {count, maxId, job.conditionId});
            db.exec("UPDATE SRV_SEARCH_LOG SET STATE = 'DONE', TOTAL_COUNT = ?, NO_ADD_DATA = ?, FINISH_MS = ? WHERE ID = ?",
                {count, noAdd, wire::nowMs(), job.logId});
            transaction.commit();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillmarch-service: search %lld failed: %s\n", (long long)job.logId, e.what());
            try {
                // Rows of the batches already committed are removed too. A second error, for
                // instance from a database still out of reach, is swallowed so that the worker
                // carries on.
                dropResult(db, job.logId, "FAILED");
            } catch (...) {
            }
        }
    }

    // Guards m_signals, m_stopping and m_threads. The workers read m_file without it, which holds
    // because start() sets it before they exist.
    std::mutex m_lock;
    std::condition_variable m_wake;
    // Wake-ups that no worker has taken yet.
    unsigned m_signals = 0;
    bool m_stopping = false;
    std::string m_file;
    std::vector<std::thread> m_threads;
};

SearchPool& searchPool()
{
    static SearchPool pool;
    return pool;
}

// Used for refusals as well as successes, so every reply of these modes names the account it is
// for.
wire::Reply withUser(const std::string& flag, const wire::Request& request)
{
    wire::Reply reply(flag);
    reply.header("USER_ID", request.userId);
    return reply;
}

struct AccountLimits {
    int64_t pageMaxCount = 10;
    std::vector<std::string> forbidden; // as the search sees them (normalisedKeyword)
};

// Splitting the forbidden words runs the tokenizer on each, so it is done only on request; reading
// a result needs just the page size. An unknown account gets the defaults.
AccountLimits accountLimits(Service& service, const std::string& userId, bool withForbidden = false)
{
    AccountLimits limits;
    Statement account(service.db, "SELECT PAGE_MAX_COUNT, NO_SEARCH_CONFIG FROM ACCOUNT WHERE USER_ID = ?");
    account.bind(userId);
    if (account.step()) {
        // Zero or less counts as not set and gives 10, so readResult always has a page size above
        // zero.
        limits.pageMaxCount = account.integer(0) > 0 ? account.integer(0) : 10;
        for (const std::string& word : withForbidden ? splitList(account.text(1)) : std::vector<std::string>()) {
            std::string normalised = normalisedKeyword(word);
            // A forbidden word without any token is left out: as an empty string it would equal
            // every keyword that has no token either.
            if (!normalised.empty())
                limits.forbidden.push_back(std::move(normalised));
        }
    }
    return limits;
}

// Checks the condition, stores it and queues a search, all without searching. The reply carries
// the search log's ID, with which the client then asks for the result through readResult.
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
    Fields searched; // what the background search reads
    bool any = false;
    auto collect = [&](const char* const* names, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const auto it = fields.find(names[i]);
            const std::string value = it == fields.end() ? std::string() : it->second;
            // A "0" in one of the _EMPTY fields asks for nothing, so a condition made only of
            // those counts as empty and is refused below.
            const bool empty = value.empty() || (std::string(names[i]).find("_EMPTY") != std::string::npos && value == "0");
            any = any || !empty;
            // The condition text lists every field, the blank ones too, while searched takes only
            // those with a value.
            conditionText += std::string(names[i]) + "=" + value + "\n";
            if (!value.empty())
                searched[names[i]] = value;
        }
    };
    if (company)
        collect(kCompanyFields, std::size(kCompanyFields));
    else
        collect(kOpportunityFields, std::size(kOpportunityFields));
    if (!any)
        return withUser(code::IncompleteRequest, request);

    const AccountLimits limits = accountLimits(service, request.userId, true);
    for (const char* field : {"COMPANY_NAME", "DEAL_BRAND", "KEYWORDS"}) {
        const auto it = fields.find(field);
        if (it == fields.end() || trim(it->second).empty())
            continue;
        // A keyword box holds more than one character (company search) or at least two Chinese
        // characters (opportunities), counted in GBK bytes.
        if (rules::gbkLength(trim(it->second)) < (company ? 3u : 4u))
            return withUser(code::IncompleteRequest, request);
        // Compared as the search compares: "科 技", "科-技" and "ＫＥＪＩ" find what "科技" and
        // "keji" find, so they are refused alike.
        for (const std::string& word : splitList(it->second)) {
            const std::string normalised = normalisedKeyword(word);
            for (const std::string& forbidden : limits.forbidden) {
                // Only a keyword equal to a forbidden word is refused: with "科技" forbidden, "科技园"
                // may still be searched.
                if (normalised == forbidden)
                    return withUser(kForbiddenKeyword, request);
            }
        }
    }

    const std::string now = wire::nowText();
    const std::string type = company ? "1" : "2";
    Transaction transaction(service.db);
    // Counted inside the write transaction: submissions at once cannot all slip under a limit.
    {
        // One query gives both counts: column 0 for the whole service, column 1 for this account.
        // SUM over no rows is NULL, which COALESCE turns into 0.
        Statement pending(service.db,
            "SELECT COUNT(*), COALESCE(SUM(CASE WHEN USER_ID = ? THEN 1 ELSE 0 END), 0) FROM SRV_SEARCH_LOG WHERE STATE IN ('QUEUED', 'SEARCHING')");
        pending.bind(request.userId);
        pending.step();
        const SearchLimits& quota = limitsInForce();
        if (pending.integer(1) >= quota.pendingPerAccount)
            return withUser(kAccountSearchesBusy, request);
        if (pending.integer(0) >= quota.pendingInAll)
            return withUser(kServiceSearchesBusy, request);
    }
    int64_t conditionId = 0;
    bool repeated = false;
    if (const auto it = fields.find("ID"); it != fields.end() && !it->second.empty()) {
        // A given ID has to be a condition of this account and this kind of search; otherwise the
        // request is refused before anything is changed.
        Statement known(service.db, "SELECT ID FROM SRV_SEARCH_CONDITION WHERE ID = ? AND USER_ID = ? AND SEARCH_TYPE = ?");
        known.bind(it->second).bind(request.userId).bind(type);
        if (!known.step())
            return withUser(code::IncompleteRequest, request);
        conditionId = known.integer(0);
        repeated = true;
        service.db.exec("UPDATE SRV_SEARCH_CONDITION SET SEARCH_TIME = ?, CONDITION_TEXT = ? WHERE ID = ?",
            {now, conditionText, conditionId});
    } else {
        conditionId = service.db.insertKey("INSERT INTO SRV_SEARCH_CONDITION (USER_ID, SEARCH_TYPE, SEARCH_TIME, CONDITION_TEXT)"
                                           " VALUES (?, ?, ?, ?)",
            {request.userId, type, now, conditionText}, "ID");
    }
    // The smart-search settings travel with the condition; they are kept for the periodic search.
    for (const char* field : kSmartFields) {
        // A setting absent from the request is stored as empty, so searching again without it
        // clears what was kept before.
        const auto it = fields.find(field);
        // A column name cannot be bound, so it is put into the text; it comes from kSmartFields,
        // never from the request.
        const std::string sql = std::string("UPDATE SRV_SEARCH_CONDITION SET ") + field + " = ? WHERE ID = ?";
        service.db.exec(sql.c_str(), {it == fields.end() ? std::string() : it->second, conditionId});
    }
    const int64_t logId = service.db.insertKey("INSERT INTO SRV_SEARCH_LOG (USER_ID, CONDITION_ID, MODE, CREATE_TIME, STATE,"
                                               " REPEATED, FIELDS) VALUES (?, ?, ?, ?, 'QUEUED', ?, ?)",
        {request.userId, conditionId, int64_t(mode), now, int64_t(repeated ? 1 : 0), encodeFields(searched)}, "ID");
    transaction.commit();
    // After the commit, because a worker woken earlier could look at the queue before the new row
    // is visible and go back to waiting.
    searchPool().wake();

    wire::Reply reply = withUser(code::Success, request);
    pugi::xml_node condition = reply.body().append_child("SEARCH_CONDITION");
    condition.append_child("ID").text().set(std::to_string(conditionId).c_str());
    condition.append_child("SEARCH_TIME").text().set(now.c_str());
    reply.detail("SEARCH_LOG_ID", std::to_string(logId));
    return reply;
}

// Appends one element per non-empty column of the statement's current row.
void appendRow(pugi::xml_node parent, const char* element, const Statement& row, bool withCountry)
{
    // The column names become the element names. The queries select whole rows, so a column added
    // to a directory table appears in the replies without a change here.
    pugi::xml_node node = parent.append_child(element);
    const int columns = row.columnCount();
    for (int i = 0; i < columns; ++i) {
        const std::string_view text = row.textView(i);
        if (!text.empty())
            node.append_child(row.columnName(i).c_str()).text().set(text.data());
    }
    if (withCountry) {
        node.append_child("COUNTRY").text().set("中国");
        node.append_child("DATA_FROM").text().set("2");
    }
}

wire::Reply readResult(Service& service, const wire::Request& request, int mode)
{
    const std::string logText = request.value("BODY.RESULT_DETAIL.SEARCH_LOG_ID");
    char* end = nullptr;
    const long long page = std::strtoll(request.value("BODY.RESULT_DETAIL.PAGE_COUNT").c_str(), &end, 10);
    if (logText.empty() || page < 1 || (end && *end))
        return withUser(code::IncompleteRequest, request);
    // The log has to match the account and the mode as well as the ID, so the result of a company
    // search cannot be read as opportunities.
    Statement log(service.db,
        "SELECT ID, STATE, TOTAL_COUNT, NO_ADD_DATA, FINISH_MS FROM SRV_SEARCH_LOG WHERE ID = ? AND USER_ID = ? AND MODE = ?");
    log.bind(logText).bind(request.userId).bind(int64_t(mode));
    if (!log.step())
        return withUser(code::IncompleteRequest, request);
    const int64_t logId = log.integer(0);
    const std::string state = log.text(1);
    wire::Reply reply = withUser(code::Success, request);
    reply.detail("SEARCH_LOG_ID", std::to_string(logId));
    if (state == "QUEUED" || state == "SEARCHING") {
        reply.detail("IS_SEARCHING", "1");
        return reply;
    }
    // A result past its keeping time is refused even while its rows are still there, so the answer
    // does not depend on when the sweep runs.
    if (state == "EXPIRED" || (state == "DONE" && log.integer(4) < wire::nowMs() - limitsInForce().keepMs))
        return withUser(kResultExpired, request);
    // What is left is a failed search.
    if (state != "DONE")
        return withUser(code::ProgramException, request);
    const int64_t total = log.integer(2);
    const int64_t size = accountLimits(service, request.userId).pageMaxCount;
    // Pages count from 1 and SEQ from 0. With pages of 10, page 2 starts at SEQ 10; of 25 rows, 25
    // - 10 - 10 = 5 remain after it, and after page 3 the count is held at 0.
    const int64_t first = (page - 1) * size;
    reply.detail("IS_SEARCHING", "0");
    reply.detail("SEARCH_NO_ADD_DATA", log.text(3));
    reply.detail("TOTAL_COUNT", std::to_string(total));
    reply.detail("PAGE_MAX_COUNT", std::to_string(size));
    reply.detail("LEAVE_COUNT", std::to_string(std::max<int64_t>(0, total - first - size)));
    Database& db = service.db;
    if (mode == 26) {
        // The companies are read from the directory as they are now, since the result keeps only
        // their keys. A company no longer there is missing from the page. A page past the end
        // comes back without rows.
        Statement rows(db, "SELECT c.* FROM SRV_SEARCH_RESULT r JOIN SRV_DIRECTORY_COMPANY c ON c.HEAD_SEQ_NO = r.ITEM_ID"
                           " WHERE r.LOG_ID = ? AND r.SEQ >= ? ORDER BY r.SEQ LIMIT ?");
        rows.bind(logId).bind(first).bind(size);
        while (rows.step())
            appendRow(reply.body(), "COMPANY_DATA", rows, true);
        return reply;
    }
    // Opportunities: their companies first, then the opportunities of the page.
    Statement companies(db, "SELECT c.* FROM SRV_DIRECTORY_COMPANY c WHERE c.HEAD_SEQ_NO IN (SELECT o.HEAD_SEQ_NO FROM"
                            " SRV_SEARCH_RESULT r JOIN SRV_DIRECTORY_OPPORTUNITY o ON o.LIST_SEQ_NO = r.ITEM_ID"
                            " WHERE r.LOG_ID = ? AND r.SEQ >= ? AND r.SEQ < ?) ORDER BY c.HEAD_SEQ_NO");
    companies.bind(logId).bind(first).bind(first + size);
    while (companies.step())
        appendRow(reply.body(), "COMPANY_DATA", companies, true);
    Statement opportunities(db, "SELECT o.* FROM SRV_SEARCH_RESULT r JOIN SRV_DIRECTORY_OPPORTUNITY o"
                                " ON o.LIST_SEQ_NO = r.ITEM_ID WHERE r.LOG_ID = ? AND r.SEQ >= ? ORDER BY r.SEQ LIMIT ?");
    opportunities.bind(logId).bind(first).bind(size);
    while (opportunities.step())
        appendRow(reply.body(), "OPPORTUNITY_DATA", opportunities, false);
    return reply;
}

wire::Reply handleSearch(Service& service, const wire::Request& request, int mode)
{
    // A request that holds both parts counts as a new search.
    if (request.has("BODY.SEARCH_CONDITION"))
        return submitCondition(service, request, mode);
    if (request.has("BODY.RESULT_DETAIL.SEARCH_LOG_ID"))
        return readResult(service, request, mode);
    return withUser(code::IncompleteRequest, request);
}
} // namespace

// Counts without a limit, in the caller's thread. The field should be COMPANY_NAME or DEAL_BRAND:
// for a name companyQuery does not read, or for blank keywords, no clause is added and the whole
// directory is counted.
int64_t countKeywordMatches(Database& db, const std::string& field, const std::string& keywords)
{
    Fields fields;
    fields[field] = keywords;
    return int64_t(runQuery(db, companyQuery(db, fields)).size());
}

// The states are reset before the pool starts; done later, this would put searches back into the
// queue that the new workers are already running.
void startBackgroundSearches(Database& db, const SearchLimits& limits)
{
    // Searches a stop broke off run again; one kept without its fields (older data) cannot.
    // On PostgreSQL those another running process holds are its own, still running.
    if (db.isPostgres())
        db.exec("UPDATE SRV_SEARCH_LOG SET STATE = CASE WHEN FIELDS = '' THEN 'FAILED' ELSE 'QUEUED' END"
                " WHERE STATE = 'SEARCHING' AND pg_try_advisory_xact_lock(?::int4, ID::int4)",
            {int64_t(kSearchLock)});
    else
        db.exec("UPDATE SRV_SEARCH_LOG SET STATE = CASE WHEN FIELDS = '' THEN 'FAILED' ELSE 'QUEUED' END"
                " WHERE STATE = 'SEARCHING'");
    searchPool().start(db.location(), limits);
    // One signal per worker, so searches left in the queue start at once instead of after the 30
    // seconds of the first wait.
    for (unsigned i = 0; i < limits.workers; ++i)
        searchPool().wake();
}

void stopBackgroundSearches()
{
    searchPool().stop();
}

wire::Reply handleCompanySearch(Service& service, const wire::Request& request)
{
    return handleSearch(service, request, 26);
}

wire::Reply handleOpportunitySearch(Service& service, const wire::Request& request)
{
    return handleSearch(service, request, 27);
}

// What is stored has to fit what matchExpression looks for. PostgreSQL compares by LIKE over
// tokens run together, so they are stored run together; SQLite's full-text table splits its text
// itself and gets the unsplit form.
std::string keywordIndexText(Database& db, const std::string& text)
{
    return db.isPostgres() ? normalisedKeyword(text) : indexText(text);
}
