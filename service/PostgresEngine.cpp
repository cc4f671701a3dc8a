// The PostgreSQL engine over libpq: one connection per worker, statements prepared once per
// connection, values sent as text with their types left to the server to infer from where they
// stand (as SQLite's loose typing lets the same statements run there).
#include "Database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {
// Type OIDs of the server's built-in types (pg_type.h; stable across versions).
constexpr Oid kBool = 16;
// These OIDs steer blob() and value() in PostgresCursor; a column of a type not listed here comes
// back as a string.
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;

// Statements kept per connection; at this number prepared() drops them all and starts again.
constexpr size_t kMaxPrepared = 256;
// The advisory lock schema changes are made under (Database::migrate takes it too).
constexpr int64_t kDefinitionLock = 4242028;

// libpq ends its messages with a newline, trimmed here so the text can stand inside a DbFailure. A
// null connection is what PQconnectdb gives when it runs out of memory.
std::string errorOf(PGconn* conn)
{
    std::string message = conn ? PQerrorMessage(conn) : "no connection";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// `?` and `?NNN` become `$n`; quoted text and names are left alone.
std::string numberedParameters(std::string_view sql, int& count)
{
    std::string out;
    out.reserve(sql.size() + 16);
    count = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // A doubled quote ends one run and opens the next at once, so 'it''s ?' is copied whole
        // and its question mark stays. An unclosed quote takes the rest of the text with it.
        if (c == '\'' || c == '"') {
            const size_t end = sql.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        size_t digitsEnd = i + 1;
        while (digitsEnd < sql.size() && sql[digitsEnd] >= '0' && sql[digitsEnd] <= '9')
            ++digitsEnd;
        int number = 0;
        if (digitsEnd > i + 1) {
            number = std::atoi(std::string(sql.substr(i + 1, digitsEnd - i - 1)).c_str());
            i = digitsEnd - 1;
        } else {
            // A bare `?` takes the number after the highest so far, as in SQLite: "?2, ?" becomes
            // "$2, $3" and count ends at 3.
            number = count + 1;
        }
        count = std::max(count, number);
        out += '$';
        out += std::to_string(number);
    }
    return out;
}

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces the whole word `word` (as written, capitals) by `by`.
void replaceWord(std::string& text, std::string_view word, std::string_view by)
{
    size_t at = 0;
    while ((at = text.find(word, at)) != std::string::npos) {
        const size_t end = at + word.size();
        // A neighbouring word character means the match is part of a longer name: INTEGER inside
        // MY_INTEGER stays as it is.
        if ((at > 0 && isWordChar(text[at - 1])) || (end < text.size() && isWordChar(text[end]))) {
            at = end;
            continue;
        }
        text.replace(at, word.size(), by);
        at += by.size();
    }
}

// The leading keyword in capitals, by which exec() and execScript() tell definitions from other
// statements. Empty when the text holds only blanks and line comments.
std::string firstWord(std::string_view sql)
{
    size_t at = 0;
    // Blanks and line comments before the statement's first word.
    for (;;) {
        while (at < sql.size() && (sql[at] == ' ' || sql[at] == '\n' || sql[at] == '\t' || sql[at] == '\r'))
            ++at;
        if (sql.substr(at, 2) != "--")
            break;
        at = sql.find('\n', at);
        if (at == std::string_view::npos)
            return {};
    }
    std::string word;
    while (at < sql.size() && isWordChar(sql[at]))
        word += char(std::toupper(static_cast<unsigned char>(sql[at++])));
    return word;
}

// Where the statement from `start` ends: its semicolon outside quotes and line comments, or the end.
size_t statementEnd(const std::string& script, size_t start)
{
    for (size_t at = start; at < script.size(); ++at) {
        if (script[at] == ';')
            return at;
        if (script.compare(at, 2, "--") == 0) {
            // Stops on the newline, so a semicolon or an apostrophe inside the comment neither
            // ends the statement nor opens a literal.
            at = script.find('\n', at);
            if (at == std::string::npos)
                break;
        } else if (script[at] == '\'') {
            at = script.find('\'', at + 1); // a doubled quote closes and opens again
            if (at == std::string::npos)
                break;
        }
    }
    return script.size();
}

// The service's table definitions use SQLite's type names; these are their PostgreSQL forms.
// Integers are 64 bits in both; an INTEGER PRIMARY KEY (SQLite's row key) is an identity
// column. SQLite's full-text tables have a PostgreSQL index of their own (SearchIndex).
std::string postgresDefinitions(const std::string& script)
{
    std::string out;
    size_t start = 0;
    while (start < script.size()) {
        const size_t end = statementEnd(script, start);
        std::string statement = script.substr(start, end - start);
        // One past the semicolon, or one past the end of the script when the last statement has
        // none; either way the loop moves on or stops.
        start = end + 1;
        const std::string verb = firstWord(statement);
        // An empty verb is what remains after the last semicolon, blanks or a closing comment.
        // When every statement is dropped the result is empty, and execScript() then sends
        // nothing.
        if (verb.empty() || verb == "PRAGMA" || statement.find("CREATE VIRTUAL TABLE") != std::string::npos)
            continue;
        const std::string identity = "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
        // Has to come before INTEGER is replaced below: the key would by then read BIGINT PRIMARY
        // KEY, match neither form and no longer number its rows by itself.
        for (const char* key : {"INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER PRIMARY KEY"}) {
            size_t at = 0;
            while ((at = statement.find(key, at)) != std::string::npos) {
                statement.replace(at, std::strlen(key), identity);
                at += identity.size();
            }
        }
        replaceWord(statement, "AUTOINCREMENT", "");
        replaceWord(statement, "WITHOUT ROWID", "");
        replaceWord(statement, "INTEGER", "BIGINT");
        replaceWord(statement, "REAL", "DOUBLE PRECISION");
        replaceWord(statement, "BLOB", "BYTEA");
        out += statement;
        out += ";\n";
    }
    return out;
}

// PostgreSQL's hex input form for bytea: the bytes 0 and 255 become \x00ff. Text parameters end at
// their first zero byte, so raw bytes could not be sent this way.
std::string hexBytes(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "\\x";
    text.reserve(2 + bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Parameters as the text the server parses (nullptr for NULL).
class Parameters {
public:
    void set(int index, const DbValue& value)
    {
        if (index < 1)
            throw DbFailure("bind: no parameter " + std::to_string(index));
        // Indexes count from 1, and a gap stays NULL: binding only parameter 3 makes three
        // entries, with 1 and 2 marked null.
        if (size_t(index) > m_texts.size()) {
            m_texts.resize(size_t(index));
            m_null.resize(size_t(index), true);
        }
        const size_t at = size_t(index - 1);
        m_null[at] = std::holds_alternative<std::monostate>(value);
        if (const auto* i = std::get_if<int64_t>(&value))
            m_texts[at] = std::to_string(*i);
        else if (const auto* d = std::get_if<double>(&value)) {
            char buffer[40];
            // Seventeen significant digits carry any finite double through text and back
            // unchanged.
            std::snprintf(buffer, sizeof buffer, "%.17g", *d);
            m_texts[at] = buffer;
        } else if (const auto* s = std::get_if<std::string>(&value))
            m_texts[at] = *s;
        else if (const auto* b = std::get_if<DbBlob>(&value))
            m_texts[at] = hexBytes(b->bytes);
        else
            m_texts[at].clear();
    }
    void clear()
    {
        m_texts.clear();
        m_null.clear();
    }
    // Pointers for libpq; `count` parameters, the ones never bound as NULL.
    std::vector<const char*> pointers(int count) const
    {
        // The pointers aim into m_texts, so they hold only until the next set() or clear().
        std::vector<const char*> values(size_t(count), nullptr);
        for (size_t i = 0; i < size_t(count) && i < m_texts.size(); ++i)
            values[i] = m_null[i] ? nullptr : m_texts[i].c_str();
        return values;
    }
    // The highest index bound since the last clear(), not the number of set() calls; run()
    // compares it with what the statement takes.
    size_t size() const { return m_texts.size(); }

private:
    std::vector<std::string> m_texts;
    std::vector<bool> m_null;
};

class PostgresConnection;

// Runs its statement on the first step() and then walks a result that libpq has already fetched
// whole, so later steps do not go back to the server. m_row is -1 before the first row and equals
// the row count after the last. The cursor owns m_result, and its connection must outlive the step
// that runs the statement.
class PostgresCursor final : public DbCursor {
public:
    PostgresCursor(PostgresConnection& connection, std::string_view sql);
    ~PostgresCursor() override { PQclear(m_result); }

    // Takes effect only before the first step(), which is when the values are sent.
    void bind(int index, const DbValue& value) override { m_parameters.set(index, value); }
    bool step() override;
    void reset() override
    {
        PQclear(m_result);
        m_result = nullptr;
        m_row = -1;
        m_ran = false;
        // The bindings go too, unlike with sqlite3_reset: each new run needs its values bound
        // again, and those left out are sent as NULL.
        m_parameters.clear();
    }
    // Zero until the first step(), since the columns are known only from the result.
    int columnCount() const override { return m_result ? PQnfields(m_result) : 0; }
    std::string columnName(int column) const override
    {
        // Unquoted names fold to lower case on the server; the service names columns in capitals.
        std::string name = m_result ? PQfname(m_result, column) : "";
        for (char& c : name) {
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        }
        return name;
    }
    int64_t integer(int column) const override
    {
        const char* text = raw(column);
        // A boolean arrives as "t" or "f". With "f", NULL or no current row, strtoll finds no
        // digits and the answer is 0.
        if (*text == 't')
            return 1;
        return std::strtoll(text, nullptr, 10);
    }
    double real(int column) const override { return std::strtod(raw(column), nullptr); }
    // The view points into m_result: it ends with reset() or the cursor, so copy what must last
    // longer.
    std::string_view textView(int column) const override
    {
        if (!onRow())
            return std::string_view("", 0);
        return std::string_view(PQgetvalue(m_result, m_row, column), size_t(PQgetlength(m_result, m_row, column)));
    }
    std::string blob(int column) const override
    {
        if (PQftype(m_result, column) != kBytea)
            return std::string(textView(column));
        size_t length = 0;
        // Results come in text format, so bytea arrives escaped. The decoded buffer is libpq's own
        // allocation and has to go back through PQfreemem.
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(raw(column)), &length);
        if (!bytes)
            throw DbFailure("bytea value cannot be read");
        std::string out(reinterpret_cast<const char*>(bytes), length);
        PQfreemem(bytes);
        return out;
    }
    bool isNull(int column) const override { return !onRow() || PQgetisnull(m_result, m_row, column); }
    DbValue value(int column) const override
    {
        if (isNull(column))
            return std::monostate();
        switch (PQftype(m_result, column)) {
        case kInt2:
        case kInt4:
        case kInt8:
        case kBool:
            return integer(column);
        case kFloat4:
        case kFloat8:
        // SUM over a BIGINT column is numeric on the server, so value() gives it as a double;
        // integer() reads the same text as a whole number.
        case kNumeric:
            return real(column);
        case kBytea:
            return DbBlob {blob(column)};
        default:
            return std::string(textView(column));
        }
    }

private:
    // False before the first step() and after the last row; the readers then answer with empty
    // text, zero or NULL instead of asking libpq for a row that is not there.
    bool onRow() const { return m_result && m_row >= 0 && m_row < PQntuples(m_result); }
    const char* raw(int column) const
    {
        if (!onRow())
            return "";
        return PQgetvalue(m_result, m_row, column);
    }

    PostgresConnection& m_connection;
    // A copy, because the text behind the string_view need not last until the first step().
    std::string m_sql;
    Parameters m_parameters;
    PGresult* m_result = nullptr;
    int m_row = -1;
    bool m_ran = false;
};

// One libpq connection with the statements prepared on it. Definitions go as plain text through
// execScript(), other statements through run(), which prepares each distinct text once; exec()
// picks between them by the first word. libpq does not allow two threads on one connection at a
// time, and nothing here locks.
class PostgresConnection final : public DbConnection {
public:
    explicit PostgresConnection(const std::string& uri)
    {
        m_conn = PQconnectdb(uri.c_str());
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            // Copied before PQfinish frees it. The destructor does not run for a constructor that
            // throws, so the connection is closed here.
            const std::string message = errorOf(m_conn);
            PQfinish(m_conn);
            m_conn = nullptr;
            throw DbFailure("cannot connect to PostgreSQL: " + message);
        }
        // "already exists, skipping" and the like are no news for the service's log.
        PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
        execScript("SET client_encoding = 'UTF8'");
    }
    ~PostgresConnection() override { PQfinish(m_conn); }

    DbEngine engine() const override { return DbEngine::Postgres; }
    std::unique_ptr<DbCursor> prepare(std::string_view sql) override
    {
        return std::make_unique<PostgresCursor>(*this, sql);
    }

    // Runs `sql` (with `?` parameters) as a statement prepared once on this connection.
    PGresult* run(const std::string& sql, const Parameters& parameters)
    {
        Prepared* statement = prepared(sql);
        const std::vector<const char*> values = parameters.pointers(statement->parameters);
        // Too many values is an error, while too few is not: pointers() has filled the rest with
        // NULL.
        if (parameters.size() > size_t(statement->parameters))
            throw DbFailure("bind: " + std::to_string(parameters.size()) + " values for "
                + std::to_string(statement->parameters) + " parameters");
        // The null arrays mean that every value is zero-terminated text of the type inferred at
        // prepare time. The final 0 asks for text results, which the cursor's number readers
        // depend on. The caller owns the result and must clear it.
        PGresult* result = PQexecPrepared(m_conn, statement->name.c_str(), statement->parameters, values.data(),
            nullptr, nullptr, 0);
        check(result, sql);
        return result;
    }

    int exec(const char* sql, const std::vector<DbValue>& values) override
    {
        const std::string verb = firstWord(sql);
        if (verb == "CREATE" || verb == "ALTER" || verb == "DROP" || verb == "PRAGMA") {
            // Definitions are not prepared; they run as they come, with no values.
            if (!values.empty())
                throw DbFailure(std::string("a definition takes no values: ") + sql);
            execScript(sql);
            return 0;
        }
        Parameters parameters;
        int index = 1;
        for (const DbValue& value : values)
            parameters.set(index++, value);
        PGresult* result = run(sql, parameters);
        // Empty for statements that report no row count, which then return 0.
        const char* changed = PQcmdTuples(result);
        const int count = changed && *changed ? std::atoi(changed) : 0;
        PQclear(result);
        return count;
    }

    void execScript(const std::string& sql) override
    {
        // Only the first word is looked at, so a script that opens with a definition is translated
        // and wrapped as a whole.
        const std::string verb = firstWord(sql);
        const bool definitions = verb == "CREATE" || verb == "ALTER" || verb == "DROP" || verb == "PRAGMA";
        std::string text = definitions ? postgresDefinitions(sql) : sql;
        if (text.empty())
            return;
        if (definitions) {
            // Connections defining the same tables at once would collide in the catalogue: they
            // take turns, and the later ones find the tables there.
            const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(kDefinitionLock) + ");\n";
            // The lock lasts until its transaction ends, so there has to be one. Within a caller's
            // transaction the script joins it, since a COMMIT here would end the caller's work
            // early; the lock is then held until the caller finishes.
            text = inTransaction() ? lock + text : "BEGIN;\n" + lock + text + "COMMIT;\n";
        }
        // PQexec accepts several statements in one call, stops at the first that fails and returns
        // only the last result.
        PGresult* result = PQexec(m_conn, text.c_str());
        check(result, text);
        PQclear(result);
    }

    void begin() override { execScript("BEGIN"); }
    // Every read until commit() or rollback() sees the same snapshot, and the server refuses
    // writes.
    void beginRead() override { execScript("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
    void commit() override { execScript("COMMIT"); }
    void rollback() noexcept override
    {
        // Not idle includes a transaction the server has marked as failed, which accepts nothing
        // useful until it is rolled back. The outcome is ignored because this function may not
        // throw.
        if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            PQclear(PQexec(m_conn, "ROLLBACK"));
    }
    bool inTransaction() const override { return PQtransactionStatus(m_conn) != PQTRANS_IDLE; }

    int64_t lastInsertId() override
    {
        // lastval() is the latest value any sequence gave in this session, so call this right
        // after the insert. If no sequence has been used yet the server reports an error, which
        // step() throws as DbFailure.
        PostgresCursor last(*this, "SELECT lastval()");
        if (!last.step())
            throw DbFailure("no row was inserted");
        return last.integer(0);
    }

    bool hasColumn(const std::string& table, const std::string& column) override
    {
        // Both sides are upper-cased because the server stores unquoted names in lower case. The
        // schema test keeps a table of the same name elsewhere from answering.
        PostgresCursor info(*this,
            "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
            " AND upper(table_name) = upper(?) AND upper(column_name) = upper(?)");
        info.bind(1, table);
        info.bind(2, column);
        return info.step();
    }

private:
    struct Prepared {
        std::string name;
        int parameters = 0;
    };

    // Returns only for a result that succeeded; otherwise it clears the result itself and throws,
    // so callers clear just what came through. A null result counts as a failure, its message
    // taken from the connection.
    void check(PGresult* result, const std::string& sql)
    {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        std::string message = result ? PQresultErrorMessage(result) : errorOf(m_conn);
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        PQclear(result);
        if (message.empty())
            message = errorOf(m_conn);
        throw DbFailure(message + " [" + sql.substr(0, 200) + "]");
    }

    // The pointer holds until the map is next cleared, as adding entries to an unordered_map does
    // not move the existing ones; run() uses it at once.
    Prepared* prepared(const std::string& sql)
    {
        const auto it = m_prepared.find(sql);
        if (it != m_prepared.end())
            return &it->second;
        if (m_prepared.size() >= kMaxPrepared) {
            // Statements built from what a request names can be many: start over rather than grow.
            PQclear(PQexec(m_conn, "DEALLOCATE ALL"));
            // Emptied together with the server's side: an entry left here would name a statement
            // that no longer exists there.
            m_prepared.clear();
        }
        Prepared statement;
        // The counter keeps going when the map is cleared, so no name is used twice on a
        // connection.
        statement.name = "qm" + std::to_string(++m_counter);
        const std::string text = numberedParameters(sql, statement.parameters);
        PGresult* result = PQprepare(m_conn, statement.name.c_str(), text.c_str(), statement.parameters, nullptr);
        check(result, sql);
        PQclear(result);
        // Entered only once the server has accepted the statement, so a text that failed is
        // prepared afresh next time.
        return &m_prepared.emplace(sql, std::move(statement)).first->second;
    }

    PGconn* m_conn = nullptr;
    std::unordered_map<std::string, Prepared> m_prepared;
    uint64_t m_counter = 0;
};

// Nothing is sent yet: a mistake in the SQL shows at the first step(), not in prepare().
PostgresCursor::PostgresCursor(PostgresConnection& connection, std::string_view sql)
    : m_connection(connection)
    , m_sql(sql)
{
}

bool PostgresCursor::step()
{
    if (!m_ran) {
        m_result = m_connection.run(m_sql, m_parameters);
        // Set only after run() has returned, so a step() that threw runs the statement again when
        // called once more.
        m_ran = true;
        m_row = -1;
    }
    if (!m_result)
        return false;
    if (m_row + 1 >= PQntuples(m_result)) {
        // Parked past the last row, so further calls keep returning false without running the
        // statement again. A statement that yields no rows, such as a plain INSERT, gets here on
        // its first step, already carried out.
        m_row = PQntuples(m_result);
        return false;
    }
    ++m_row;
    return true;
}
} // namespace

// Connects before returning and throws DbFailure if that fails, so the caller does not get a null
// or unconnected object.
std::unique_ptr<DbConnection> openPostgres(const std::string& uri)
{
    return std::make_unique<PostgresConnection>(uri);
}
