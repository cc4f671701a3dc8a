#include "Database.h"

namespace {
[[noreturn]] void fail(sqlite3* db, const std::string& what)
{
    throw DbFailure(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// Schema steps in order; the index of the last applied one is kept in SCHEMA_VERSION.
const char* const kMigrations[] = {
    R"(CREATE TABLE ACCOUNT (
         USER_ID                TEXT PRIMARY KEY,
         PASSWORD_HASH          TEXT NOT NULL,
         COMPANY_NAME           TEXT NOT NULL DEFAULT '',
         AMOUNT                 REAL NOT NULL DEFAULT 0,
         CONFIG_MAIL_PRICE      REAL NOT NULL DEFAULT 0,
         CONFIG_MSG_PRICE       REAL NOT NULL DEFAULT 0,
         CONFIG_FAX_LOCAL_PRICE REAL NOT NULL DEFAULT 0,
         CONFIG_FAX_LONG_PRICE  REAL NOT NULL DEFAULT 0,
         PAGE_MAX_COUNT         INTEGER NOT NULL DEFAULT 10,
         NO_SEARCH_CONFIG       TEXT NOT NULL DEFAULT '',
         LOGIN_NUM              INTEGER NOT NULL DEFAULT 0,
         LAST_LOGIN_TIME        TEXT,
         IS_VALID               INTEGER NOT NULL DEFAULT 1,
         CREATE_TIME            TEXT NOT NULL);
       CREATE TABLE SESSION (
         SESSION_ID   TEXT PRIMARY KEY,
         USER_ID      TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         SERVICES_ID  TEXT NOT NULL DEFAULT '',
         CREATE_TIME  TEXT NOT NULL,
         LAST_SEEN_MS INTEGER NOT NULL,
         STATE        TEXT NOT NULL DEFAULT 'LIVE');
       CREATE INDEX SESSION_USER ON SESSION(USER_ID, STATE);)",
    "CREATE INDEX IF NOT EXISTS SESSION_SEEN ON SESSION(LAST_SEEN_MS);",
    // Balances and prices become exact decimal text; the old binary values are read back at the
    // four decimals they were written with.
    R"(CREATE TABLE ACCOUNT_EXACT (
         USER_ID                TEXT PRIMARY KEY,
         PASSWORD_HASH          TEXT NOT NULL,
         COMPANY_NAME           TEXT NOT NULL DEFAULT '',
         AMOUNT                 TEXT NOT NULL DEFAULT '0.00',
         CONFIG_MAIL_PRICE      TEXT NOT NULL DEFAULT '0.00',
         CONFIG_MSG_PRICE       TEXT NOT NULL DEFAULT '0.00',
         CONFIG_FAX_LOCAL_PRICE TEXT NOT NULL DEFAULT '0.00',
         CONFIG_FAX_LONG_PRICE  TEXT NOT NULL DEFAULT '0.00',
         PAGE_MAX_COUNT         INTEGER NOT NULL DEFAULT 10,
         NO_SEARCH_CONFIG       TEXT NOT NULL DEFAULT '',
         LOGIN_NUM              INTEGER NOT NULL DEFAULT 0,
         LAST_LOGIN_TIME        TEXT,
         IS_VALID               INTEGER NOT NULL DEFAULT 1,
         CREATE_TIME            TEXT NOT NULL);
       INSERT INTO ACCOUNT_EXACT SELECT USER_ID, PASSWORD_HASH, COMPANY_NAME, printf('%.4f', AMOUNT),
         printf('%.4f', CONFIG_MAIL_PRICE), printf('%.4f', CONFIG_MSG_PRICE), printf('%.4f', CONFIG_FAX_LOCAL_PRICE),
         printf('%.4f', CONFIG_FAX_LONG_PRICE), PAGE_MAX_COUNT, NO_SEARCH_CONFIG, LOGIN_NUM, LAST_LOGIN_TIME,
         IS_VALID, CREATE_TIME FROM ACCOUNT;
       DROP TABLE ACCOUNT;
       ALTER TABLE ACCOUNT_EXACT RENAME TO ACCOUNT;)",
};
void bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const DbValue& value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value))
        rc = sqlite3_bind_null(stmt, index);
    else if (const auto* i = std::get_if<int64_t>(&value))
        rc = sqlite3_bind_int64(stmt, index, *i);
    else if (const auto* d = std::get_if<double>(&value))
        rc = sqlite3_bind_double(stmt, index, *d);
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

constexpr size_t kMaxPrepared = 256;
} // namespace

Statement::Statement(sqlite3* db, const char* sql)
    : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
        fail(db, std::string("prepare ") + sql);
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement& Statement::bind(const DbValue& value)
{
    bindValue(m_db, m_stmt, m_next++, value);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, "step");
}

int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

std::string Statement::text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(m_stmt, column))) : std::string();
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Database::Database(const std::string& file)
{
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbFailure("cannot open " + file + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 10000);
    exec("PRAGMA journal_mode=WAL");
    // Off while the schema steps run: a step that rebuilds a referenced table drops it first.
    exec("PRAGMA foreign_keys=OFF");
    migrate();
    exec("PRAGMA foreign_keys=ON");
}

Database::~Database()
{
    for (const auto& [sql, stmt] : m_prepared)
        sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

sqlite3_stmt* Database::prepared(const char* sql)
{
    const auto it = m_prepared.find(sql);
    if (it != m_prepared.end())
        return it->second;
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

int Database::exec(const char* sql, const std::vector<DbValue>& values)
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
    return sqlite3_changes(m_db);
}

void Database::begin()
{
    exec("BEGIN IMMEDIATE");
}

void Database::commit()
{
    exec("COMMIT");
}

void Database::rollback() noexcept
{
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::migrate()
{
    exec("CREATE TABLE IF NOT EXISTS SCHEMA_VERSION (VERSION INTEGER NOT NULL)");
    int64_t version = 0;
    {
        Statement read(m_db, "SELECT VERSION FROM SCHEMA_VERSION");
        if (read.step())
            version = read.integer(0);
        else
            exec("INSERT INTO SCHEMA_VERSION (VERSION) VALUES (0)");
    }
    const int64_t target = int64_t(std::size(kMigrations));
    for (int64_t step = version; step < target; ++step) {
        Transaction transaction(*this);
        char* error = nullptr;
        if (sqlite3_exec(m_db, kMigrations[step], nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw DbFailure("schema step " + std::to_string(step + 1) + ": " + message);
        }
        exec("UPDATE SCHEMA_VERSION SET VERSION = ?", {step + 1});
        transaction.commit();
    }
}

Transaction::Transaction(Database& db)
    : m_db(db)
{
    m_db.begin();
}

Transaction::~Transaction()
{
    if (!m_done)
        m_db.rollback();
}

void Transaction::commit()
{
    m_db.commit();
    m_done = true;
}
