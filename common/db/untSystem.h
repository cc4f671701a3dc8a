#pragma once
// Local database: where the files lie, opening a connection, running statements.
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <stdexcept>

// The program folder with a trailing "/": the executable's folder, or QUILLMARCH_HOME.
QString GetAppPath();

// The template database's folder, GetAppPath() + "bakdb".
QString TemplateFolder();

// Name of the database file inside the template folder "bakdb" and a user's folder.
inline constexpr char16_t kDatabaseFileName[] = u"Quillmarch.db";

// A database error raised by OpenSql; what() and message() carry the driver's text.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// One owner's SQLite connection (shell, a module's frame, a worker thread). The connection
// is usable from the thread that created it only; it is removed when the owner goes.
class TDbConnection {
public:
    explicit TDbConnection(const QString& owner);
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    QSqlDatabase db() const;
    QString name() const { return m_name; }

private:
    QString m_name;
};

// Opens the database of a folder on a connection.
class TConnectDB {
public:
    explicit TConnectDB(QSqlDatabase db);
    // Closes the connection and opens <folder>/Quillmarch.db. Returns "" or "连接数据库失败".
    // The file must exist: databases are copied from the template, never created here.
    // Working databases switch to WAL; the template keeps its rollback journal, so the file
    // stays as shipped and can be copied while the shell has it open.
    QString Connect(const QString& folder);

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
int OpenSql(QSqlQuery& query, const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// Runs the statements in one write transaction. Returns "" on success; otherwise rolls back and
// returns the error message, "\r\n" and the failing statement. Never throws.
QString ExecSqlBatch(const QSqlDatabase& db, const QList<SqlStatement>& batch);

// The rest of ExecSqlBatch for a write transaction the caller has begun (after reading what
// the statements depend on): runs them, commits, or rolls back with the same error text.
// `affected` (optional) gets each statement's count as OpenSql returns it.
QString FinishWriteBatch(const QSqlDatabase& db, const QList<SqlStatement>& batch, QList<int>* affected = nullptr);

// Write transaction helpers: BEGIN IMMEDIATE takes the write lock up front, so two writers
// never deadlock on a lock upgrade.
void BeginWrite(const QSqlDatabase& db);
void CommitWrite(const QSqlDatabase& db);
void RollbackWrite(const QSqlDatabase& db) noexcept;

// The deliverable's main connection, used by WriteSysLog on its own thread.
void SetMainConnection(const QSqlDatabase& db);
QSqlDatabase MainConnection();

// Inserts one SYS_LOG row (message cut to 255 characters). True when one row was inserted.
// Secrets of the session record are masked. Throws DbError.
bool WriteSysLog(const QString& message, const QString& component);

// For callers that must not be disturbed by a failure of the log itself.
void WriteSysLogQuietly(const QString& message, const QString& component) noexcept;

// VAR_VALUE of the valid SYS_VAR row with that key, or "" when there is none.
QString ReadSysVar(const QSqlDatabase& db, const QString& key);
// Sets VAR_VALUE of the valid rows with that key; true when a row changed. Never inserts.
bool WriteSysVar(const QSqlDatabase& db, const QString& key, const QString& value);
