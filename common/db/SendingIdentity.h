#pragma once
// How the service recognises a campaign or prepared message it has already stored: this working
// database's own identifier, plus a token per unsent row while the row is under a temporary key.
#include <QSqlDatabase>
#include <QString>

// This working database's identifier (SYS_VAR COPY_ID), made on first use.
QString copyIdentifier(const QSqlDatabase& db);
// The SYS_VAR name holding the token of the row `tempId` of `table`.
QString sendingIdentityVar(const QString& table, const QString& tempId);
// The identity sent with row `id`: the copy's identifier for a service key; for a temporary key
// the copy's identifier plus the row's token. Temporary keys are numbered again once a row took
// its service key, so the token goes with the key (delete sendingIdentityVar) and the next row
// under the same temporary key gets a new one.
QString sendingIdentity(const QSqlDatabase& db, const QString& table, const QString& id);
