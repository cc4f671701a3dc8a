#pragma once
#include <QSqlDatabase>
#include <QString>

// Largest number behind a leading "T" in `column` of `table` (0 when none). The next
// temporary key is "T" + (maxTempNumber(...) + 1). Table and column are code constants.
qint64 maxTempNumber(const QSqlDatabase& db, const QString& table, const QString& column);
