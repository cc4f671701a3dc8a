#pragma once
// The service's own database: SQLite (one file, the default) or PostgreSQL (a server several
// service processes share). Each worker thread holds its own Database; the statements are
// written once, with `?` parameters, in the SQL both engines speak. Where the dialects differ,
// the connection names the engine (engine()) and a small per-engine piece sits beside the
// common one.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

class DbFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raw bytes (a key, a file): a BLOB in SQLite, a bytea in PostgreSQL.
struct DbBlob {
    std::string bytes;
};

using DbValue = std::variant<std::monostate, int64_t, double, std::string, DbBlob>;

enum class DbEngine { Sqlite, Postgres };

// One engine's running statement.
class DbCursor {
public:
    virtual ~DbCursor() = default;
    virtual void bind(int index, const DbValue& value) = 0;
    virtual bool step() = 0;
    // Back to before the first step, with no values bound.
    virtual void reset() = 0;
    virtual int columnCount() const = 0;
    virtual std::string columnName(int column) const = 0;
    virtual int64_t integer(int column) const = 0;
    virtual double real(int column) const = 0;
    // Valid until the next step; its data() ends in a NUL, also for NULL ("").
    virtual std::string_view textView(int column) const = 0;
    virtual std::string blob(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    // The value with the type it was stored with (numbers stay numbers).
    virtual DbValue value(int column) const = 0;
};

// One engine's connection.
class DbConnection {
public:
    virtual ~DbConnection() = default;
    virtual DbEngine engine() const = 0;
    virtual std::unique_ptr<DbCursor> prepare(std::string_view sql) = 0;
    virtual int exec(const char* sql, const std::vector<DbValue>& values) = 0;
    // Several statements without parameters (a schema step).
    virtual void execScript(const std::string& sql) = 0;
    virtual void begin() = 0;
    virtual void beginRead() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual bool inTransaction() const = 0;
    virtual int64_t lastInsertId() = 0;
    virtual bool hasColumn(const std::string& table, const std::string& column) = 0;
    virtual void releaseMemory() {}
    virtual sqlite3* sqliteHandle() const { return nullptr; }
};

class Database;

class Statement {
public:
    Statement(Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(const DbValue& value);
    // Steps once: true while a row is there.
    bool step();
    // Ready to run again with new values.
    void reset();
    int64_t integer(int column) const { return m_cursor->integer(column); }
    double real(int column) const { return m_cursor->real(column); }
    std::string text(int column) const { return std::string(m_cursor->textView(column)); }
    std::string_view textView(int column) const { return m_cursor->textView(column); }
    std::string blob(int column) const { return m_cursor->blob(column); }
    bool isNull(int column) const { return m_cursor->isNull(column); }
    DbValue value(int column) const { return m_cursor->value(column); }
    int columnCount() const { return m_cursor->columnCount(); }
    std::string columnName(int column) const { return m_cursor->columnName(column); }

private:
    std::unique_ptr<DbCursor> m_cursor;
    int m_next = 1;
};

class Database {
public:
    // `location` is a SQLite file, or a postgresql:// (postgres://) connection URI.
    explicit Database(const std::string& location);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    static bool isServerLocation(const std::string& location);

    DbEngine engine() const { return m_connection->engine(); }
    bool isPostgres() const { return engine() == DbEngine::Postgres; }
    // Where another connection to the same database is opened.
    const std::string& location() const { return m_location; }
    DbConnection& connection() { return *m_connection; }
    // The SQLite engine's own handle (its full-text index); nullptr on PostgreSQL.
    sqlite3* handle() const { return m_connection->sqliteHandle(); }

    // Runs a statement with bound values to the end; returns the changed-row count.
    int exec(const char* sql, const std::vector<DbValue>& values = {})
    {
        return m_connection->exec(sql, values);
    }
    void execScript(const std::string& sql) { m_connection->execScript(sql); }
    // The key the last INSERT into a table with an identity key gave its row.
    int64_t lastInsertId() { return m_connection->lastInsertId(); }
    // Runs an INSERT into a table whose identity key is `keyColumn`; returns the key its row got
    // (on PostgreSQL in the same round trip, RETURNING it).
    int64_t insertKey(const std::string& sql, const std::vector<DbValue>& values, const char* keyColumn);
    bool hasColumn(const std::string& table, const std::string& column) { return m_connection->hasColumn(table, column); }
    // Adds a column a table made by an older service lacks; nothing when it is there (also when
    // another process adds it at the same moment).
    void addColumn(const std::string& table, const std::string& column, const std::string& type);
    void releaseMemory() { m_connection->releaseMemory(); }

    // The account the requests on this connection are for ("" for none): on PostgreSQL a
    // write transaction takes this account's lock at its start, so the transactions of one
    // account run one after the other, across processes, as all of SQLite's do, while those of
    // different accounts run at once.
    void setAccount(const std::string& userId) { m_account = userId; }
    const std::string& account() const { return m_account; }

    // A write transaction: SQLite takes its one writer lock at once; PostgreSQL the account's.
    void begin();
    // A read transaction: its statements see one state of the database.
    void beginRead() { m_connection->beginRead(); }
    void commit() { m_connection->commit(); }
    void rollback() noexcept { m_connection->rollback(); }
    bool inTransaction() const { return m_connection->inTransaction(); }

    // " FOR UPDATE" where a read inside a transaction must lock its rows against other
    // processes (PostgreSQL); "" on SQLite, whose write transaction holds the whole file.
    const char* forUpdate() const { return isPostgres() ? " FOR UPDATE" : ""; }
    // " FOR UPDATE SKIP LOCKED": work another process holds is passed over.
    const char* skipLocked() const { return isPostgres() ? " FOR UPDATE SKIP LOCKED" : ""; }

private:
    void migrate();
    std::string m_location;
    std::string m_account;
    std::unique_ptr<DbConnection> m_connection;
};

// Commits on commit(), rolls back when left otherwise.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();

private:
    Database& m_db;
    bool m_done = false;
};

// A read transaction, so that several reads agree; joins one already open.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Database& db);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Database& m_db;
    bool m_own;
};

// The engines (SqliteEngine.cpp, PostgresEngine.cpp).
std::unique_ptr<DbConnection> openSqlite(const std::string& file);
std::unique_ptr<DbConnection> openPostgres(const std::string& uri);
