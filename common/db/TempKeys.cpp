#include "TempKeys.h"
#include "LocalDatabase.h"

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

constexpr int kUserDatabaseVersion = 2;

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
    if (query.next() && query.value(0).toInt() >= kUserDatabaseVersion)
        return;
    query = QSqlQuery();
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
        openSql(query, db, QStringLiteral("PRAGMA user_version = %1").arg(kUserDatabaseVersion));
        query = QSqlQuery();
        commitWrite(db);
    } catch (...) {
        query = QSqlQuery();
        rollbackWrite(db);
        throw;
    }
}
