#include "TempKeys.h"
#include "LocalDatabase.h"

qint64 maxTempNumber(const QSqlDatabase& db, const QString& table, const QString& column)
{
    // Table and column are names from the code, never from data.
    QSqlQuery query;
    openSql(query, db,
        QStringLiteral("SELECT MAX(CAST(substr(%2, 2, 19) AS INTEGER)) AS MaxID FROM %1 WHERE substr(%2, 1, 1) = 'T'")
            .arg(table, column));
    if (!query.next() || query.value(0).isNull())
        return 0;
    return query.value(0).toLongLong();
}
