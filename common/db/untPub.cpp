#include "untPub.h"
#include "untSystem.h"

qint64 MaxTempNumber(const QSqlDatabase& db, const QString& table, const QString& column)
{
    // Table and column are names from the code, never from data.
    QSqlQuery query;
    OpenSql(query, db,
        QStringLiteral("SELECT MAX(CAST(substr(%2, 2, 19) AS INTEGER)) AS MaxID FROM %1 WHERE substr(%2, 1, 1) = 'T'")
            .arg(table, column));
    if (!query.next() || query.value(0).isNull())
        return 0;
    return query.value(0).toLongLong();
}
