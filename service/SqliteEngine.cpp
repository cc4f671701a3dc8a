// The SQLite engine: one file, WAL, one writer at a time.
#include "Database.h"

#include <sqlite3.h>

#include <unordered_map>

namespace {
// Must be called right after the failing call, because the next call on the connection can replace
// SQLite's message.
[[noreturn]] void fail(sqlite3* db, const std::string& what)
{
    throw DbFailure(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy text and blobs, so the value may go
// away once it is bound.
void bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const DbValue& value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value))
        rc = sqlite3_bind_null(stmt, index);
    else if (const auto* i = std::get_if<int64_t>(&value))
        rc = sqlite3_bind_int64(stmt, index, *i);
    else if (const auto* d = std::get_if<double>(&value))
        rc = sqlite3_bind_double(stmt, index, *d);
    else if (const auto* b = std::get_if<DbBlob>(&value))
        rc = sqlite3_bind_blob(stmt, index, b->bytes.data(), int(b->bytes.size()), SQLITE_TRANSIENT);
    else {
        const std::string& s = std::get<std::string>(value);
        rc = sqlite3_bind_text(stmt, index, s.data(), int(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(db, "bind");
}

// Leaves a kept statement ready for its next use, also when a step throws.
class ResetOnExit {
public:
    explicit ResetOnExit(sqlite3_stmt* stmt)
        : m_stmt(stmt)
    {
    }
    // A statement left mid-run would keep its read or write open, and old bindings would hold
    // their copies in memory. The result of the reset is ignored, as it only repeats the error of
    // the last step.
    ~ResetOnExit()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

// Limits the number of kept statements per connection, not their size.
constexpr size_t kMaxPrepared = 256;

// Owns a statement of its own, apart from the ones exec() keeps. A cursor has to be destroyed
// before its connection, since sqlite3_close refuses to close while a statement is open.
class SqliteCursor final : public DbCursor {
public:
    SqliteCursor(sqlite3* db, std::string_view sql)
        : m_db(db)
    {
        // The length is passed, so the SQL need not end in a zero byte. On an error SQLite sets
        // the statement to null, which leaves nothing to finalize although the destructor will not
        // run.
        if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
            fail(db, "prepare " + std::string(sql));
    }
    ~SqliteCursor() override { sqlite3_finalize(m_stmt); }

    void bind(int index, const DbValue& value) override { bindValue(m_db, m_stmt, index, value); }
    bool step() override
    {
        // Any result other than a row or the end throws, including a lock still held when the busy
        // timeout runs out.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(m_db, "step");
    }
    void reset() override
    {
        sqlite3_reset(m_stmt);
        // Every parameter must be bound again after this; one left out counts as NULL.
        sqlite3_clear_bindings(m_stmt);
    }
    int columnCount() const override { return sqlite3_column_count(m_stmt); }
    std::string columnName(int column) const override
    {
        const char* name = sqlite3_column_name(m_stmt, column);
        return name ? name : "";
    }
    int64_t integer(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    double real(int column) const override { return sqlite3_column_double(m_stmt, column); }
    // The view points into SQLite's memory and ends with the next step, reset or conversion of
    // this column. The text is asked for before its length, because that call may convert the
    // value and change its size.
    std::string_view textView(int column) const override
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text ? std::string_view(text, size_t(sqlite3_column_bytes(m_stmt, column))) : std::string_view("", 0);
    }
    // NULL and an empty blob both give an empty string; isNull() tells them apart.
    std::string blob(int column) const override
    {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return bytes ? std::string(bytes, size_t(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }
    bool isNull(int column) const override { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    DbValue value(int column) const override
    {
        // Goes by the type stored in this row, not by the column's declaration. Ask before reading
        // the column another way: after a conversion SQLite leaves the reported type undefined.
        switch (sqlite3_column_type(m_stmt, column)) {
        case SQLITE_INTEGER:
            return int64_t(sqlite3_column_int64(m_stmt, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_stmt, column);
        case SQLITE_NULL:
            return std::monostate();
        case SQLITE_BLOB:
            return DbBlob {blob(column)};
        default:
            return std::string(textView(column));
        }
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

class SqliteConnection final : public DbConnection {
public:
    explicit SqliteConnection(const std::string& file)
    {
        // NOMUTEX turns off SQLite's own locking of the connection, so only one thread at a time
        // may use it.
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK) {
            // The message belongs to the handle and is copied before the close. The handle is
            // closed here because a constructor that throws gets no destructor call.
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            m_db = nullptr;
            throw DbFailure("cannot open " + file + ": " + message);
        }
        sqlite3_busy_timeout(m_db, 10000);
        exec("PRAGMA journal_mode=WAL", {});
    }
    ~SqliteConnection() override
    {
        // The statements go first, or sqlite3_close would fail and leave the connection open.
        for (const auto& [sql, stmt] : m_prepared)
            sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }

    DbEngine engine() const override { return DbEngine::Sqlite; }
    std::unique_ptr<DbCursor> prepare(std::string_view sql) override { return std::make_unique<SqliteCursor>(m_db, sql); }

    int exec(const char* sql, const std::vector<DbValue>& values) override
    {
        sqlite3_stmt* stmt = prepared(sql);
        ResetOnExit reset(stmt);
        int index = 1;
        for (const DbValue& value : values)
            bindValue(m_db, stmt, index++, value);
        int rc = SQLITE_ROW;
        while (rc == SQLITE_ROW)
            rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE)
            fail(m_db, "step");
        // Counts the rows of the latest INSERT, UPDATE or DELETE. Other statements leave the
        // number as it was, so it means something only after one of these three.
        return sqlite3_changes(m_db);
    }

    // Runs several statements without parameters and stops at the first error. Those before it
    // stay done unless the caller has a transaction open.
    void execScript(const std::string& sql) override
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw DbFailure(message);
        }
    }

    // Takes the write lock at once, so waiting for another writer happens here. A transaction that
    // starts by reading can be refused when it first writes, if someone else wrote meanwhile.
    void begin() override { exec("BEGIN IMMEDIATE", {}); }
    void beginRead() override { exec("BEGIN", {}); }
    void commit() override { exec("COMMIT", {}); }
    // Goes around exec(), which can throw. An error, such as no open transaction, is ignored.
    void rollback() noexcept override { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); }
    // Asks SQLite instead of keeping a flag, because some errors make it roll back by itself.
    bool inTransaction() const override { return sqlite3_get_autocommit(m_db) == 0; }
    int64_t lastInsertId() override { return sqlite3_last_insert_rowid(m_db); }

    // A table that does not exist gives no rows and so false. The name is compared with case, so
    // it must be spelled as in the table.
    bool hasColumn(const std::string& table, const std::string& column) override
    {
        SqliteCursor info(m_db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
        info.bind(1, table);
        info.bind(2, column);
        return info.step();
    }

    void releaseMemory() override { sqlite3_db_release_memory(m_db); }
    sqlite3* sqliteHandle() const override { return m_db; }

private:
    sqlite3_stmt* prepared(const char* sql)
    {
        const auto it = m_prepared.find(sql);
        if (it != m_prepared.end())
            return it->second;
        // No kept statement is in use here: exec() runs each one to its end and resets it before
        // returning.
        if (m_prepared.size() >= kMaxPrepared) {
            // Statements built from what a request names can be many: start over rather than grow.
            for (const auto& [text, stmt] : m_prepared)
                sqlite3_finalize(stmt);
            m_prepared.clear();
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            fail(m_db, std::string("prepare ") + sql);
        }
        m_prepared.emplace(sql, stmt);
        return stmt;
    }

    sqlite3* m_db = nullptr;
    // Statements run through exec() stay prepared: an upload runs the same INSERT of seventy
    // columns for each of its rows, and preparing it costs several times running it.
    std::unordered_map<std::string, sqlite3_stmt*> m_prepared;
};
} // namespace

std::unique_ptr<DbConnection> openSqlite(const std::string& file)
{
    return std::make_unique<SqliteConnection>(file);
}
