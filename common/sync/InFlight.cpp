/*
 * Gives rows whose send was cut off another chance and labels requests with an identifier of this
 * database. Requeueing and reading the identifier let DbError through to the caller. Adding the
 * label catches it, so building the request can go on without one.
 */
#include "InFlight.h"
#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"
#include "protocol/XmlMessage.h"

#include <QSqlQuery>
#include <QUuid>

int requeueStrandedRows(const QSqlDatabase& db)
{
    int count = 0;
    for (const char* table : {"COMPANY_DATA", "LINKMAN_LIST"}) {
        QSqlQuery query;
        // The sum relies on openSql returning the rows changed: two clients and one contact give
        // 3.
        count += openSql(query, db,
            QStringLiteral("UPDATE %1 SET IS_UPLOAD = '0' WHERE IS_UPLOAD = ?").arg(QLatin1String(table)),
            {QString::fromUtf16(kUploadInFlight)});
    }
    if (count > 0)
        writeSysLogQuietly(QStringLiteral("%1条保存时未发送完的记录已重新排队上传").arg(count), QStringLiteral("UploadWorker"));
    return count;
}

QString copyIdentity(const QSqlDatabase& db)
{
    // On later calls the conflict clause discards the fresh UUID, so the stored value must be read
    // back.
    QSqlQuery query;
    // IS_VALID 0 keeps the row out of the settings readers.
    openSql(query, db,
        QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES ('CopyId', ?, 0)"
                       " ON CONFLICT(VAR_NAME) DO NOTHING"),
        {QUuid::createUuid().toString(QUuid::WithoutBraces)});
    openSql(query, db, QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = 'CopyId'"));
    const QString own = query.next() ? query.value(0).toString() : QString();
    // A missing row ends up here too; a machine prefix alone must not pass as an identifier.
    if (own.isEmpty())
        throw DbError(QStringLiteral("SYS_VAR CopyId is empty"));
    // A program folder copied to another computer is another copy.
    return servicesId() + u'-' + own;
}

void addCopyIdentity(XmlMessage& xml, const QSqlDatabase& db)
{
    // Fetched before the XML is touched, so a failure leaves no empty COPY_ID element.
    QString id;
    try {
        id = copyIdentity(db);
    } catch (const DbError& e) {
        writeSysLogQuietly(e.message(), QStringLiteral("UploadWorker"));
        return;
    }
    pugi::xml_node header = xml.root().child("HEADER");
    if (header)
        header.append_child("COPY_ID").text().set(id.toUtf8().constData());
}
