#pragma once
#include <QSqlDatabase>
#include <QString>

// Largest number behind a leading "T" in `column` of `table` that this database has ever used
// (0 when none): the rows holding one now, and those gone since (handed a service key, or
// deleted), which a trigger remembers. The next temporary key is "T" + (maxTempNumber(...) + 1),
// so a temporary key is never used twice within a copy: the service knows a repeated add by the
// copy and the temporary key. Table and column are code constants.
qint64 maxTempNumber(const QSqlDatabase& db, const QString& table, const QString& column);

// Brings a user database up to the current version (the triggers that remember temporary keys
// gone). Idempotent; throws DbError.
void migrateUserDatabase(const QSqlDatabase& db);
