/*
 * Opens the program's SQLite databases, runs statements on them and writes the system log. A
 * DbConnection owns one named Qt connection and DatabaseOpener opens a file on it; the statement
 * functions turn Qt's error states into DbError, which the batch functions catch, roll back and
 * return as text. setMainConnection is called once a connection has its file, because logging
 * takes both from there. writeSysLog then chooses between the log file and a connection that the
 * calling thread may use.
 */
#include "LocalDatabase.h"
#include "LoginInfo.h"
#include "TempKeys.h"
#include "protocol/Exchange.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>
#include <QThreadStorage>

#include <sqlite3.h>
#include <algorithm>
#include <vector>

QString appPath()
{
    // The environment variable takes precedence over the program's own folder.
    QString path = qEnvironmentVariable("QUILLMARCH_HOME");
    if (path.isEmpty())
        path = QCoreApplication::applicationDirPath();
    // cleanPath drops a trailing slash and the next step puts one back, so callers can append a
    // name directly; a root path keeps the one it has.
    path = QDir::cleanPath(path);
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

QString templateFolder()
{
    return appPath() + QStringLiteral("bakdb");
}

DbError::DbError(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

namespace {
QString uniqueConnectionName(const QString& owner)
{
    // Connection names are global to the process, and adding one under a name in use replaces the
    // older connection; the counter keeps them distinct.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("qm:%1:%2:%3")
        .arg(owner)
        .arg(quintptr(&counter), 0, 16) // tells the copies of this unit apart
        .arg(counter.fetchAndAddRelaxed(1));
}

QString errorText(const QSqlError& error)
{
    // Tries the driver's own text, then Qt's, then a fixed one, so that a DbError does not arrive
    // without a message.
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.text();
    if (text.isEmpty())
        text = QStringLiteral("数据库错误");
    return text;
}

void execOrThrow(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw DbError(errorText(query.lastError()));
}
} // namespace

namespace {
// The connections made through DbConnection, with their threads: writeSysLog looks among them
// for one inside a transaction.
struct ConnectionEntry {
    QString name;
    QThread* thread;
};
QMutex& connectionsLock()
{
    static QMutex lock;
    return lock;
}
std::vector<ConnectionEntry>& connections()
{
    static std::vector<ConnectionEntry> list;
    return list;
}
} // namespace

DbConnection::DbConnection(const QString& owner)
    : m_name(uniqueConnectionName(owner))
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    QMutexLocker locker(&connectionsLock());
    connections().push_back({m_name, QThread::currentThread()});
}

DbConnection::~DbConnection()
{
    {
        // Taken off the list first, so that no log lookup finds a name whose connection is about
        // to go.
        QMutexLocker locker(&connectionsLock());
        std::erase_if(connections(), [this](const ConnectionEntry& entry) { return entry.name == m_name; });
    }
    {
        // The inner block ends this handle's life before removeDatabase, which must not run while
        // a QSqlDatabase for the connection is still held.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase DbConnection::db() const
{
    // false returns the connection as it is, without trying to open it.
    return QSqlDatabase::database(m_name, false);
}

DatabaseOpener::DatabaseOpener(QSqlDatabase db)
    : m_db(std::move(db))
{
}

QString DatabaseOpener::open(const QString& folder)
{
    static const QString failed = QStringLiteral("连接数据库失败");
    // File name and options take effect at the next open, so a connection in use is closed first.
    m_db.close();
    QString dir = folder;
    if (!dir.endsWith(u'/') && !dir.endsWith(u'\\'))
        dir += u'/';
    const QString file = dir + QString::fromUtf16(kDatabaseFileName);
    // SQLite would create a missing file as an empty database, so its absence has to be caught
    // here.
    if (!QFileInfo(file).isFile())
        return failed;
    m_db.setDatabaseName(file);
    // Several connections (shell, modules, upload thread) share the file: wait for a lock
    // instead of failing at once.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_db.open())
        return failed;
    try {
        // The template is opened without WAL or migration. WAL mode is recorded in the file
        // itself, so setting it would alter the template.
        if (QDir(dir) != QDir(templateFolder())) {
            execOrThrow(m_db, QStringLiteral("PRAGMA journal_mode=WAL"));
            // With WAL, NORMAL may lose the last commits in a power failure but does not corrupt
            // the file.
            execOrThrow(m_db, QStringLiteral("PRAGMA synchronous=NORMAL"));
        }
        // Statement journals and sorts stay in memory: written to temporary files they cost
        // a write call per row of every insert that may fail half way (triggers, conflicts).
        execOrThrow(m_db, QStringLiteral("PRAGMA temp_store=MEMORY"));
        // A file that is not a database only shows on the first read.
        execOrThrow(m_db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (QDir(dir) != QDir(templateFolder()))
            migrateUserDatabase(m_db);
    } catch (const DbError&) {
        // A failed step leaves the connection closed, not open and half prepared.
        m_db.close();
        return failed;
    }
    return {};
}

namespace {
void run(QSqlQuery& query, const QSqlDatabase& db, const QString& sql, const QVariantList& values, bool forwardOnly)
{
    // A fresh query drops the previous result and statement and ties the object to db.
    query = QSqlQuery(db);
    query.setForwardOnly(forwardOnly);
    if (!query.prepare(sql))
        throw DbError(errorText(query.lastError()));
    // Values are matched to the question marks by order.
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DbError(errorText(query.lastError()));
}
} // namespace

// Runs one statement and returns the rows found or changed. Counting walks through the whole
// result, so readSql is the choice for large ones.
int openSql(QSqlQuery& query, const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    const bool isSelect = sql.left(6).toUpper() == u"SELECT";
    run(query, db, sql, values, false);
    if (!isSelect)
        return query.isSelect() ? 0 : query.numRowsAffected(); // an executed query changes no rows
    int count = 0;
    // The SQLite driver does not report a result's size, so the last position gives it: three rows
    // end at position 2, count 3. An empty result fails last() and stays at 0.
    if (query.last())
        count = query.at() + 1;
    // Back before the first row, so that the caller's first next() lands on row one. This needs a
    // query that is not forward-only.
    query.seek(QSql::BeforeFirstRow);
    return count;
}

void readSql(QSqlQuery& query, const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    // Forward-only spares Qt from caching the rows, but they can be read just once, in order.
    run(query, db, sql, values, true);
}

void beginWrite(const QSqlDatabase& db)
{
    // IMMEDIATE takes the write lock at once. Any waiting under the busy timeout happens here, not
    // at a later write, where a transaction that began by reading can be refused.
    execOrThrow(db, QStringLiteral("BEGIN IMMEDIATE"));
}

void commitWrite(const QSqlDatabase& db)
{
    execOrThrow(db, QStringLiteral("COMMIT"));
}

void rollbackWrite(const QSqlDatabase& db) noexcept
{
    QSqlQuery query(db);
    // The result is ignored: after some errors SQLite has already ended the transaction, and
    // ROLLBACK then fails with nothing left to undo.
    query.exec(QStringLiteral("ROLLBACK"));
}

QString execSqlBatch(const QSqlDatabase& db, const QList<SqlStatement>& batch)
{
    // An empty batch counts as success and opens no transaction.
    if (batch.isEmpty())
        return {};
    try {
        beginWrite(db);
    } catch (const DbError& e) {
        return e.message();
    }
    return finishWriteBatch(db, batch);
}

// Expects a transaction begun by the caller and ends it: commit when all statements ran, rollback
// at the first that fails. An empty string means success. affected receives one count per
// statement, and after a failure still holds those of the statements before it, although they were
// rolled back.
QString finishWriteBatch(const QSqlDatabase& db, const QList<SqlStatement>& batch, QList<int>* affected)
{
    QSqlQuery query(db);
    // A run of the same statement (thousands of recipient rows) is prepared once.
    QString prepared;
    for (const SqlStatement& statement : batch) {
        try {
            int rows = 0;
            if (statement.sql.left(6).toUpper() == u"SELECT") {
                // openSql replaces query, so the remembered text no longer describes a prepared
                // statement.
                prepared.clear();
                rows = openSql(query, db, statement.sql, statement.values);
            } else {
                // Only neighbours share a statement: the texts A, A, B, A are prepared three
                // times.
                if (statement.sql != prepared) {
                    query = QSqlQuery(db);
                    prepared.clear();
                    if (!query.prepare(statement.sql))
                        throw DbError(errorText(query.lastError()));
                    prepared = statement.sql;
                }
                // Overwrites the values of the previous run by position, so statements with the
                // same text need the same number of values.
                for (int i = 0; i < statement.values.size(); ++i)
                    query.bindValue(i, statement.values.at(i));
                if (!query.exec())
                    throw DbError(errorText(query.lastError()));
                rows = query.isSelect() ? 0 : query.numRowsAffected();
            }
            if (affected)
                affected->append(rows);
        } catch (const DbError& e) {
            // Lets go of the statement before the rollback, as it must not be pending then; line
            // order matters for the commit below in the same way.
            query = QSqlQuery();
            rollbackWrite(db);
            return e.message() + QStringLiteral("\r\n") + statement.sql;
        }
    }
    query = QSqlQuery();
    try {
        commitWrite(db);
    } catch (const DbError& e) {
        // A refused commit, for instance on a busy file, leaves the transaction open, and the next
        // BEGIN on this connection would fail.
        rollbackWrite(db);
        return e.message();
    }
    return {};
}

namespace {
QString& mainConnectionName()
{
    static QString name;
    return name;
}

// Worker threads log through a connection of their own to the same file.
struct ThreadLogConnection {
    QString name;
    // Runs when its thread ends, through QThreadStorage, and so on the thread that made the
    // connection, as Qt requires.
    ~ThreadLogConnection()
    {
        if (name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

QString& mainDatabaseFile()
{
    static QString file;
    return file;
}

// A connection of this thread to `file` inside a transaction, or an invalid one.
QSqlDatabase connectionInTransaction(const QString& file)
{
    // The names are copied under the lock and examined after it, so the lock is not held during
    // database calls.
    QStringList names;
    {
        QMutexLocker locker(&connectionsLock());
        for (const ConnectionEntry& entry : connections()) {
            if (entry.thread == QThread::currentThread())
                names.append(entry.name);
        }
    }
    for (const QString& name : names) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isOpen() || db.databaseName() != file || !db.driver())
            continue;
        const QVariant handle = db.driver()->handle();
        // The cast below is valid only if the handle really holds a sqlite3 pointer.
        if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
            continue;
        sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
        // Autocommit is off exactly while a transaction started by BEGIN is open.
        if (connection && sqlite3_get_autocommit(connection) == 0)
            return db;
    }
    return {};
}

QSqlDatabase logConnection()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        // A second connection would wait for a write lock that this same thread holds, until the
        // timeout. Logging inside the open transaction avoids that, but the log row then vanishes
        // if the transaction is rolled back.
        if (QSqlDatabase open = connectionInTransaction(mainDatabaseFile()); open.isValid())
            return open;
        QSqlDatabase main = mainConnection();
        if (!main.isValid() || !main.isOpen())
            throw DbError(QStringLiteral("没有数据库连接"));
        return main;
    }
    // Connections belong to the thread that made them: the file name is all we share.
    const QString file = mainDatabaseFile();
    if (file.isEmpty())
        throw DbError(QStringLiteral("没有数据库连接"));
    static QThreadStorage<ThreadLogConnection*> perThread;
    if (!perThread.hasLocalData()) {
        auto* holder = new ThreadLogConnection;
        holder->name = uniqueConnectionName(QStringLiteral("log"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder->name);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        // QThreadStorage owns the holder from here on and deletes it at the end of the thread.
        perThread.setLocalData(holder);
    }
    QSqlDatabase db = QSqlDatabase::database(perThread.localData()->name, false);
    // The main file can change with a later setMainConnection; the thread's connection is moved to
    // the new one before it logs.
    if (db.databaseName() != file) {
        db.close();
        db.setDatabaseName(file);
    }
    if (!db.isOpen() && !db.open())
        throw DbError(errorText(db.lastError()));
    return db;
}

QString maskSecrets(const QString& message)
{
    return maskSecretsIn(message, loginInfo().userPassword);
}
} // namespace

void setMainConnection(const QSqlDatabase& db)
{
    // Copies the names at this moment, so the connection must already have its file, and opening
    // another file on it needs a new call.
    mainConnectionName() = db.connectionName();
    mainDatabaseFile() = db.databaseName();
}

bool hasOpenMainConnection()
{
    const QSqlDatabase main = mainConnection();
    return main.isValid() && main.isOpen();
}

QSqlDatabase mainConnection()
{
    if (mainConnectionName().isEmpty())
        return {};
    return QSqlDatabase::database(mainConnectionName(), false);
}

QString logFilePath()
{
    return appPath() + QStringLiteral("Quillmarch.log");
}

namespace {
bool isTemplateDatabase(const QString& file)
{
    if (file.isEmpty())
        return false;
    // Canonical paths make links and different spellings of the folder compare equal. They are
    // empty for a folder that does not exist, hence the test before comparing.
    const QString folder = QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();
    return !folder.isEmpty() && folder == QFileInfo(templateFolder()).canonicalFilePath();
}

// Before login the shell's connection is the template, which is copied into every new user's
// database: its rows go to the program's log file instead.
bool appendLogFile(const QString& message, const QString& component)
{
    static QMutex lock;
    // Keeps lines from different threads from mixing.
    QMutexLocker locker(&lock);
    QFile file(logFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        throw DbError(QStringLiteral("无法写入日志文件%1：%2").arg(file.fileName(), file.errorString()));
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u'\t' + component + u'\t'
        + QString::number(loginInfo().debugMode) + u'\t' + maskSecrets(message);
    // Line breaks become blanks so that each message stays one line of tab-separated fields.
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    return file.write((line + u'\n').toUtf8()) > 0;
}
} // namespace

bool writeSysLog(const QString& message, const QString& component)
{
    if (isTemplateDatabase(mainDatabaseFile()))
        return appendLogFile(message, component);
    QSqlDatabase db = logConnection();
    QSqlQuery query;
    // Masking comes before the cut to 255 characters; a secret cut in two at that limit would no
    // longer match as a whole.
    const int rows = openSql(query, db,
        QStringLiteral("INSERT INTO SYS_LOG (NAME, DLL_NAME, DEBUG_MODE) VALUES (?, ?, ?)"),
        {maskSecrets(message).left(255), component, QString::number(loginInfo().debugMode)});
    return rows == 1;
}

void writeSysLogQuietly(const QString& message, const QString& component) noexcept
{
    // Callers log from their own error handlers, and an exception leaving a noexcept function
    // would end the program.
    try {
        writeSysLog(message, component);
    } catch (...) {
    }
}

QString readSysVar(const QSqlDatabase& db, const QString& key)
{
    QSqlQuery query;
    openSql(query, db,
        QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = ? COLLATE NOCASE AND IS_VALID = 1"),
        {key});
    // A missing variable, an invalid one and an empty value all read as an empty string.
    if (!query.next())
        return {};
    return query.value(0).toString();
}

bool writeSysVar(const QSqlDatabase& db, const QString& key, const QString& value)
{
    QSqlQuery query;
    // Updates existing variables only: an unknown or invalid key changes no row and gives false.
    return openSql(query, db,
               QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = ? WHERE VAR_NAME = ? COLLATE NOCASE AND IS_VALID = 1"),
               {value, key})
        > 0;
}
