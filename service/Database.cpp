#include "Database.h"

#include <sqlite3.h>

namespace {
// Schema steps in order, each in the SQLite form and, where PostgreSQL needs another, in its
// form (nullptr: the same text; "": nothing to do there). The index of the last applied one is
// kept in SCHEMA_VERSION. A PostgreSQL database starts at the exact amounts of step 3.
struct SchemaStep {
    const char* sqlite;
    const char* postgres;
};

const SchemaStep kMigrations[] = {
    {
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
        R"(CREATE TABLE ACCOUNT (
         USER_ID                TEXT PRIMARY KEY,
         PASSWORD_HASH          TEXT NOT NULL,
         COMPANY_NAME           TEXT NOT NULL DEFAULT '',
         AMOUNT                 TEXT NOT NULL DEFAULT '0.00',
         CONFIG_MAIL_PRICE      TEXT NOT NULL DEFAULT '0.00',
         CONFIG_MSG_PRICE       TEXT NOT NULL DEFAULT '0.00',
         CONFIG_FAX_LOCAL_PRICE TEXT NOT NULL DEFAULT '0.00',
         CONFIG_FAX_LONG_PRICE  TEXT NOT NULL DEFAULT '0.00',
         PAGE_MAX_COUNT         BIGINT NOT NULL DEFAULT 10,
         NO_SEARCH_CONFIG       TEXT NOT NULL DEFAULT '',
         LOGIN_NUM              BIGINT NOT NULL DEFAULT 0,
         LAST_LOGIN_TIME        TEXT,
         IS_VALID               BIGINT NOT NULL DEFAULT 1,
         CREATE_TIME            TEXT NOT NULL);
       CREATE TABLE SESSION (
         SESSION_ID   TEXT PRIMARY KEY,
         USER_ID      TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         SERVICES_ID  TEXT NOT NULL DEFAULT '',
         CREATE_TIME  TEXT NOT NULL,
         LAST_SEEN_MS BIGINT NOT NULL,
         STATE        TEXT NOT NULL DEFAULT 'LIVE');
       CREATE INDEX SESSION_OF_USER ON SESSION(USER_ID, STATE);)"},
    {"CREATE INDEX IF NOT EXISTS SESSION_SEEN ON SESSION(LAST_SEEN_MS);", nullptr},
    {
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
        ""},
};
} // namespace

bool Database::isServerLocation(const std::string& location)
{
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

Database::Database(const std::string& location)
    : m_location(location)
{
    if (isServerLocation(location)) {
        m_connection = openPostgres(location);
        migrate();
        return;
    }
    m_connection = openSqlite(location);
    // Off while the schema steps run: a step that rebuilds a referenced table drops it first.
    exec("PRAGMA foreign_keys=OFF");
    migrate();
    exec("PRAGMA foreign_keys=ON");
}

Database::~Database() = default;

void Database::migrate()
{
    if (isPostgres()) {
        // Processes starting together take turns; the first one applies the steps.
        Transaction transaction(*this);
        exec("SELECT pg_advisory_xact_lock(4242028)");
        migrateSteps();
        transaction.commit();
        return;
    }
    migrateSteps();
}

void Database::migrateSteps()
{
    exec("CREATE TABLE IF NOT EXISTS SCHEMA_VERSION (VERSION INTEGER NOT NULL)");
    int64_t version = 0;
    {
        Statement read(*this, "SELECT VERSION FROM SCHEMA_VERSION");
        if (read.step())
            version = read.integer(0);
        else
            exec("INSERT INTO SCHEMA_VERSION (VERSION) VALUES (0)");
    }
    const int64_t target = int64_t(std::size(kMigrations));
    for (int64_t step = version; step < target; ++step) {
        // On PostgreSQL the steps run inside the transaction of migrate().
        std::optional<Transaction> transaction;
        if (!isPostgres())
            transaction.emplace(*this);
        const SchemaStep& schemaStep = kMigrations[step];
        const char* text = isPostgres() && schemaStep.postgres ? schemaStep.postgres : schemaStep.sqlite;
        try {
            if (*text)
                execScript(text);
        } catch (const DbFailure& e) {
            throw DbFailure("schema step " + std::to_string(step + 1) + ": " + e.what());
        }
        exec("UPDATE SCHEMA_VERSION SET VERSION = ?", {step + 1});
        if (transaction)
            transaction->commit();
    }
}

void Database::begin()
{
    m_connection->begin();
    if (isPostgres() && !m_account.empty()) {
        try {
            exec("SELECT pg_advisory_xact_lock(1, hashtext(?))", {m_account});
        } catch (...) {
            rollback();
            throw;
        }
    }
}

void Database::addColumn(const std::string& table, const std::string& column, const std::string& type)
{
    if (isPostgres())
        exec(("ALTER TABLE " + table + " ADD COLUMN IF NOT EXISTS " + column + " " + type).c_str());
    else if (!hasColumn(table, column))
        exec(("ALTER TABLE " + table + " ADD COLUMN " + column + " " + type).c_str());
}

Statement::Statement(Database& db, std::string_view sql)
    : m_cursor(db.connection().prepare(sql))
{
}

Statement::~Statement() = default;

Statement& Statement::bind(const DbValue& value)
{
    m_cursor->bind(m_next++, value);
    return *this;
}

bool Statement::step()
{
    return m_cursor->step();
}

void Statement::reset()
{
    m_cursor->reset();
    m_next = 1;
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

ReadSnapshot::ReadSnapshot(Database& db)
    : m_db(db)
    , m_own(!db.inTransaction())
{
    if (m_own)
        m_db.beginRead();
}

ReadSnapshot::~ReadSnapshot()
{
    if (m_own) {
        try {
            m_db.commit();
        } catch (...) {
            m_db.rollback();
        }
    }
}
