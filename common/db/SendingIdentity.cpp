/*
 * Builds the identities on values kept in SYS_VAR, creating each one when it is first asked for. A
 * temporary key's token is prefixed with the copy's identifier.
 */
#include "SendingIdentity.h"
#include "LocalDatabase.h"

#include <QSqlQuery>
#include <QUuid>

QString copyIdentifier(const QSqlDatabase& db)
{
    const QString id = readSysVar(db, QStringLiteral("COPY_ID"));
    if (!id.isEmpty())
        return id;
    QSqlQuery query(db);
    openSql(query, db, QStringLiteral("INSERT OR IGNORE INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES ('COPY_ID', ?, 1)"),
        {QUuid::createUuid().toString(QUuid::WithoutBraces)});
    // Reading back returns the stored value, even if another connection's row made the insert be
    // ignored.
    return readSysVar(db, QStringLiteral("COPY_ID"));
}

QString sendingIdentityVar(const QString& table, const QString& tempId)
{
    return QStringLiteral("SEND_IDENTITY_") + table + u'_' + tempId;
}

QString sendingIdentity(const QSqlDatabase& db, const QString& table, const QString& id)
{
    if (!id.startsWith(u'T'))
        return copyIdentifier(db);
    // Row T5 of SEND_FAX, for example, keeps its token under SEND_IDENTITY_SEND_FAX_T5.
    const QString name = sendingIdentityVar(table, id);
    const QString known = readSysVar(db, name);
    if (!known.isEmpty())
        return known;
    QSqlQuery query(db);
    openSql(query, db, QStringLiteral("INSERT OR IGNORE INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, ?, 1)"),
        {name, QString(copyIdentifier(db) + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces))});
    return readSysVar(db, name);
}
