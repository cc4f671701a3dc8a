#pragma once
// The service's own SQLite database: accounts and sessions. One connection, guarded by the
// dispatcher's lock (the HTTP server runs handlers on a thread pool).
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

class DbFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using DbValue = std::variant<std::monostate, int64_t, double, std::string>;

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(const DbValue& value);
    // Steps once: true while a row is there.
    bool step();
    int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_next = 1;
};

class Database {
public:
    explicit Database(const std::string& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return m_db; }
    // Runs a statement with bound values to the end; returns the changed-row count.
    int exec(const char* sql, const std::vector<DbValue>& values = {});

    void begin();
    void commit();
    void rollback() noexcept;

private:
    void migrate();
    sqlite3_stmt* prepared(const char* sql);
    sqlite3* m_db = nullptr;
    // Statements run through exec() stay prepared: an upload runs the same INSERT of seventy
    // columns for each of its rows, and preparing it costs several times running it.
    std::unordered_map<std::string, sqlite3_stmt*> m_prepared;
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
