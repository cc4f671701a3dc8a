/*
 * Chooses an engine from the location, brings the schema up to date, and gives callers one set of
 * statement and transaction classes over either engine. Calls pass through the DbConnection held
 * by Database, and a Statement drives a cursor prepared on it. Transaction and ReadSnapshot tie
 * begin and end to scope, so a Database must outlive the objects made from it.
 */
#include "Database.h"
#include "Schema.h"

#include <sqlite3.h>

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
    // SQLite ignores a change of foreign_keys inside a transaction, so both switches stand outside
    // the one migrate() opens.
    migrate();
    exec("PRAGMA foreign_keys=ON");
}

Database::~Database() = default;

void Database::migrate()
{
    // Most opens find the schema current: read without taking the write lock.
    try {
        Statement read(*this, "SELECT VERSION FROM SCHEMA_VERSION");
        if (read.step() && read.integer(0) == schema::newestVersion())
            return;
    } catch (const DbFailure&) {
        // No version table yet: a new database.
    }
    // The account is still empty during construction, so begin() takes no account lock here.
    Transaction transaction(*this);
    // Processes starting together take turns; the first one applies the steps.
    if (isPostgres())
        exec("SELECT pg_advisory_xact_lock(4242028)");
    schema::migrate(*this);
    transaction.commit();
}

void Database::begin()
{
    m_connection->begin();
    if (isPostgres() && !m_account.empty()) {
        // The lock lasts until the transaction ends. Two accounts with the same hash merely wait
        // for each other; if taking the lock fails, the transaction just begun is undone before
        // rethrowing.
        try {
            exec("SELECT pg_advisory_xact_lock(1, hashtext(?))", {m_account});
        } catch (...) {
            rollback();
            throw;
        }
    }
}

int64_t Database::insertKey(const std::string& sql, const std::vector<DbValue>& values, const char* keyColumn)
{
    if (!isPostgres()) {
        exec(sql.c_str(), values);
        return lastInsertId();
    }
    Statement insert(*this, sql + " RETURNING " + keyColumn);
    for (const DbValue& value : values)
        insert.bind(value);
    if (!insert.step())
        throw DbFailure("no row was inserted: " + sql);
    return insert.integer(0);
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
    // Parameters count from 1 and advance with each call, so values must be bound in the order of
    // their marks.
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
    // If the commit throws, m_done stays false and the destructor rolls back.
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
    // A joined transaction is left for its owner to end. A failed commit is swallowed here because
    // a destructor must not throw.
    if (m_own) {
        try {
            m_db.commit();
        } catch (...) {
            m_db.rollback();
        }
    }
}
