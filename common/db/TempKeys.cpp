#include "TempKeys.h"
#include "LocalDatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {
struct TempKeyTable {
    const char* table;
    const char* column;
};

// Tables whose rows are made locally under temporary keys.
constexpr TempKeyTable kTempKeyTables[] = {
    {"COMPANY_DATA", "HEAD_SEQ_NO"},
    {"LINKMAN_LIST", "ID"},
    {"CLIENT_BUSINESS_GROUP", "ID"},
    {"SEND_MAIL", "ID"},
    {"SEND_MSG", "ID"},
    {"SEND_FAX", "ID"},
};

// 2: the triggers that remember temporary keys gone; 3: the receipt views list every answering
// recipient, a client of the book or not; 4: mail and SMS recipients keep the company and contact
// names their greetings were filled and charged with.
constexpr int kUserDatabaseVersion = 4;
constexpr int kTempKeyVersion = 2;

// Views (with their triggers) a version changed, taken over from the template database so that
// their text lives in one place.
const char* const kRefreshedViews[] = {"VIEW_RETURN1_RESULT", "VIEW_RETURN2_RESULT", "VIEW_RETURN3_RESULT"};

// The statements that create the refreshed views and their triggers as the template has them;
// empty when the template cannot be read (the step is tried again at the next open).
QStringList templateViewStatements()
{
    QStringList statements;
    const QString name = QStringLiteral("TemplateViews-%1").arg(quintptr(&statements));
    {
        QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        source.setDatabaseName(templateFolder() + QStringLiteral("/Quillmarch.db"));
        source.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (source.open()) {
            QSqlQuery query(source);
            for (const char* view : kRefreshedViews) {
                query.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = ? AND sql IS NOT NULL"
                                             " ORDER BY type = 'trigger'"));
                query.addBindValue(QLatin1String(view));
                if (!query.exec()) {
                    statements.clear();
                    break;
                }
                int found = 0;
                while (query.next()) {
                    statements.append(query.value(0).toString());
                    ++found;
                }
                if (found == 0) {
                    statements.clear();
                    break;
                }
            }
        }
        source.close();
    }
    QSqlDatabase::removeDatabase(name);
    return statements;
}

QString markName(const QString& table)
{
    return QStringLiteral("TempKeyMark.") + table;
}
} // namespace

qint64 maxTempNumber(const QSqlDatabase& db, const QString& table, const QString& column)
{
    // Table and column are names from the code, never from data.
    QSqlQuery query;
    openSql(query, db,
        QStringLiteral("SELECT MAX(IFNULL((SELECT MAX(CAST(substr(%2, 2, 19) AS INTEGER)) FROM %1"
                       " WHERE substr(%2, 1, 1) = 'T'), 0),"
                       " IFNULL((SELECT CAST(VAR_VALUE AS INTEGER) FROM SYS_VAR WHERE VAR_NAME = ?), 0))")
            .arg(table, column),
        {markName(table)});
    if (!query.next() || query.value(0).isNull())
        return 0;
    return query.value(0).toLongLong();
}

void migrateUserDatabase(const QSqlDatabase& db)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("PRAGMA user_version"));
    const int version = query.next() ? query.value(0).toInt() : 0;
    if (version >= kUserDatabaseVersion)
        return;
    query = QSqlQuery();
    const QStringList views = templateViewStatements();
    beginWrite(db);
    try {
        for (const TempKeyTable& entry : kTempKeyTables) {
            const QString table = QLatin1String(entry.table);
            const QString column = QLatin1String(entry.column);
            openSql(query, db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
            if (!query.next())
                continue;
            openSql(query, db,
                QStringLiteral("INSERT OR IGNORE INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, '0', 0)"),
                {markName(table)});
            // The mark only rises: the number of a temporary key that leaves the table.
            const QString raise = QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = MAX(IFNULL(CAST(VAR_VALUE AS INTEGER), 0),"
                                                 " CAST(substr(OLD.%1, 2, 19) AS INTEGER)) WHERE VAR_NAME = '%2';")
                                      .arg(column, markName(table));
            openSql(query, db,
                QStringLiteral("CREATE TRIGGER IF NOT EXISTS TEMP_KEY_RENAMED_%1 AFTER UPDATE OF %2 ON %1"
                               " WHEN substr(OLD.%2, 1, 1) = 'T' AND NEW.%2 IS NOT OLD.%2 BEGIN %3 END")
                    .arg(table, column, raise));
            openSql(query, db,
                QStringLiteral("CREATE TRIGGER IF NOT EXISTS TEMP_KEY_DELETED_%1 AFTER DELETE ON %1"
                               " WHEN substr(OLD.%2, 1, 1) = 'T' BEGIN %3 END")
                    .arg(table, column, raise));
        }
        for (const char* table : {"SEND_MAIL_LIST", "SEND_MSG_LIST"}) {
            for (const char* column : {"COMPANY_NAME", "LINKMAN"}) {
                openSql(query, db, QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"),
                    {QLatin1String(table), QLatin1String(column)});
                if (!query.next())
                    openSql(query, db, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT").arg(QLatin1String(table), QLatin1String(column)));
            }
        }
        if (!views.isEmpty()) {
            for (const char* view : kRefreshedViews)
                openSql(query, db, QStringLiteral("DROP VIEW IF EXISTS %1").arg(QLatin1String(view)));
            for (const QString& statement : views)
                openSql(query, db, statement);
        }
        openSql(query, db,
            QStringLiteral("PRAGMA user_version = %1").arg(views.isEmpty() ? kTempKeyVersion : kUserDatabaseVersion));
        query = QSqlQuery();
        commitWrite(db);
    } catch (...) {
        query = QSqlQuery();
        rollbackWrite(db);
        throw;
    }
}
