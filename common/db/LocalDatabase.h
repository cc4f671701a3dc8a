#pragma once
// Local database: where the files lie, opening a connection, running statements.
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <stdexcept>

// The program folder with a trailing "/": the executable's folder, or QUILLMARCH_HOME.
QString appPath();

// The template database's folder, appPath() + "bakdb".
QString templateFolder();

// Name of the database file inside the template folder "bakdb" and a user's folder.
inline constexpr char16_t kDatabaseFileName[] = u"Quillmarch.db";

// A database error raised by openSql; what() and message() carry the driver's text.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// One owner's SQLite connection (shell, a module's frame, a worker thread). The connection
// is usable from the thread that created it only; it is removed when the owner goes.
class DbConnection {
public:
    explicit DbConnection(const QString& owner);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    QSqlDatabase db() const;
    QString name() const { return m_name; }

private:
    QString m_name;
};

// Opens the database of a folder on a connection.
class DatabaseOpener {
public:
    explicit DatabaseOpener(QSqlDatabase db);
    // Closes the connection and opens <folder>/Quillmarch.db. Returns "" or "连接数据库失败".
    // The file must exist: databases are copied from the template, never created here.
    // Working databases switch to WAL; the template keeps its rollback journal, so the file
    // stays as shipped and can be copied while the shell has it open.
    QString open(const QString& folder);

private:
    QSqlDatabase m_db;
};

// A statement with its bound values (positional "?" placeholders).
struct SqlStatement {
    QString sql;
    QVariantList values;
};

// Runs one statement on `query` (rebound to `db`). A statement whose first six characters are
// "SELECT" (any case) is opened and its record count returned, the query left before the first
// row; anything else is executed and the affected-row count returned. Throws DbError.
// Runs a SELECT to be read once, front to back: rows are not cached or counted first, as
// openSql does for queries that scroll.
void readSql(QSqlQuery& query, const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});
int openSql(QSqlQuery& query, const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// Runs the statements in one write transaction. Returns "" on success; otherwise rolls back and
// returns the error message, "\r\n" and the failing statement. Never throws.
QString execSqlBatch(const QSqlDatabase& db, const QList<SqlStatement>& batch);

// The rest of execSqlBatch for a write transaction the caller has begun (after reading what
// the statements depend on): runs them, commits, or rolls back with the same error text.
// `affected` (optional) gets each statement's count as openSql returns it.
QString finishWriteBatch(const QSqlDatabase& db, const QList<SqlStatement>& batch, QList<int>* affected = nullptr);

// Write transaction helpers: BEGIN IMMEDIATE takes the write lock up front, so two writers
// never deadlock on a lock upgrade.
void beginWrite(const QSqlDatabase& db);
void commitWrite(const QSqlDatabase& db);
void rollbackWrite(const QSqlDatabase& db) noexcept;

// The process's main connection, used by writeSysLog on its own thread: the shell's (or the
// command's); a page's only while no other is open. A connection of the same thread that is
// inside a transaction on the same file takes the row instead: another connection would wait
// for its write lock.
void setMainConnection(const QSqlDatabase& db);
QSqlDatabase mainConnection();
// True when a main connection is set and open.
bool hasOpenMainConnection();

// Inserts one SYS_LOG row (message cut to 255 characters). True when one row was inserted.
// Secrets of the session record are masked. While the main connection is the template
// database (before login) the row goes to logFilePath() instead, so the template stays as
// shipped. Throws DbError.
bool writeSysLog(const QString& message, const QString& component);

// The program's log file, appPath() + "Quillmarch.log": what is logged before login.
QString logFilePath();

// For callers that must not be disturbed by a failure of the log itself.
void writeSysLogQuietly(const QString& message, const QString& component) noexcept;

// VAR_VALUE of the valid SYS_VAR row with that key, or "" when there is none.
QString readSysVar(const QSqlDatabase& db, const QString& key);
// Sets VAR_VALUE of the valid rows with that key; true when a row changed. Never inserts.
bool writeSysVar(const QSqlDatabase& db, const QString& key, const QString& value);
