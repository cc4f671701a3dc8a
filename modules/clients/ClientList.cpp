/*
 * Serves the client list in two ways: some functions query the given connection at once, others
 * just build SqlStatement values that the caller has to run. For paging, a row count from
 * countGroupClients or readGroupPositions goes into groupPageStatement, which picks a short read
 * for the wanted page. Local changes are recorded as marks in the rows, and requestUpload and
 * pauseUpload control the thread that sends them. Nothing is kept between calls, so positions and
 * the shown page travel as arguments.
 */
#include "ClientList.h"

#include "db/TempKeys.h"
#include "ui/RowSetModel.h"
#include "Groups.h"

#if __has_include("sync/UploadWorker.h")
#include "sync/UploadWorker.h"
#endif

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

QStringList sideBarGroupNames(const QSqlDatabase& db)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT ID, NAME FROM CLIENT_BUSINESS_GROUP WHERE TYPE='1' AND IS_DELETE='0' ORDER BY rowid"));
    QStringList names;
    while (query.next()) {
        const QString name = query.value(1).toString();
        if (name != QStringView(kUnprocessedClients))
            names.append(name);
    }
    return names;
}

QList<SqlStatement> removeFromGroupStatements(const QString& groupId, const QStringList& clientIds)
{
    QList<SqlStatement> statements;
    for (const QString& id : clientIds)
        statements.append({QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE='-1' WHERE GROUP_ID=? AND COMPANY_DATA_ID=?"),
                           {groupId, id}});
    return statements;
}

// The conflict target needs a unique index over GROUP_ID and COMPANY_DATA_ID; without one the
// database rejects the statement.
SqlStatement insertMembership(const QString& groupId, const QString& clientId)
{
    // A membership removed earlier keeps its row (its removal waits for or has reached the
    // service): adding the client again revives it as a new membership.
    return {QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES (?, ?)"
                           " ON CONFLICT (GROUP_ID, COMPANY_DATA_ID) DO UPDATE SET IS_DELETE='0', IS_UPLOAD='0'"),
            {groupId, clientId}};
}

QList<SqlStatement> addToGroupStatements(const QSqlDatabase& db, const QString& groupId, const QStringList& clientIds)
{
    QSqlQuery query;
    // Live memberships alone count as held here, so a client removed earlier gets a statement and
    // is revived by the upsert in insertMembership.
    openSql(query, db, QStringLiteral("SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE WHERE GROUP_ID=? AND IS_DELETE='0'"),
            {groupId});
    QSet<QString> held;
    while (query.next())
        held.insert(query.value(0).toString());
    QList<SqlStatement> statements;
    for (const QString& id : clientIds) {
        if (held.contains(id) || id.startsWith(u'T'))
            continue;
        // Noting the id at once keeps a repeated id in clientIds from producing a second
        // statement.
        held.insert(id);
        statements.append(insertMembership(groupId, id));
    }
    return statements;
}

qint64 clientPositionInGroup(const QSqlDatabase& db, const QString& groupId, const QString& clientId)
{
    QSqlQuery query;
    // For a client outside the group the inner SELECT yields NULL, the comparison matches no row
    // and the count is 0. A member with two smaller AUTO_IDs in the group gets 3.
    openSql(query, db,
            QStringLiteral("SELECT COUNT(*) FROM VIEW_CLIENT_GROUP WHERE GROUP_ID=? AND AUTO_ID<="
                           "(SELECT AUTO_ID FROM VIEW_CLIENT_GROUP WHERE GROUP_ID=? AND HEAD_SEQ_NO=?)"),
            {groupId, groupId, clientId});
    return query.next() ? query.value(0).toLongLong() : 0;
}

qint64 countGroupClients(const QSqlDatabase& db, const QString& groupId, qint64 limit)
{
    QSqlQuery query;
    // The inner LIMIT ends the scan early: with limit 100 at most 101 rows are counted.
    openSql(query, db,
            QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM VIEW_CLIENT_GROUP WHERE GROUP_ID=? LIMIT %1)").arg(limit + 1),
            {groupId});
    return query.next() ? query.value(0).toLongLong() : 0;
}

GroupPositions readGroupPositions(const QSqlDatabase& db, const QString& groupId, int stride,
                                  const std::atomic_bool* stop)
{
    GroupPositions positions;
    positions.groupId = groupId;
    positions.stride = qMax(stride, 1);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT AUTO_ID FROM VIEW_CLIENT_GROUP WHERE GROUP_ID=? ORDER BY AUTO_ID")))
        throw DbError(query.lastError().text());
    query.addBindValue(groupId);
    if (!query.exec())
        throw DbError(query.lastError().text());
    qint64 rows = 0;
    while (query.next()) {
        // With stride 50 the keys of rows 0, 50, 100 and so on are noted. The stop flag is read at
        // these rows alone, and a stopped pass drops the keys gathered so far.
        if (rows % positions.stride == 0) {
            if (stop && stop->load(std::memory_order_relaxed))
                return {};
            positions.keys.append(query.value(0).toLongLong());
        }
        ++rows;
    }
    // next() returns false at the end and on failure alike; without this check a broken read would
    // pass for a shorter group.
    if (query.lastError().isValid())
        throw DbError(query.lastError().text());
    positions.rows = rows;
    return positions;
}

SqlStatement groupPageStatement(const QString& groupId, int page, int size, qint64 rows, const ShownPage& shown,
                                const GroupPositions* positions)
{
    size = qMax(size, 1);
    page = qMax(page, 1);
    const QString select = QStringLiteral("SELECT * FROM VIEW_CLIENT_GROUP WHERE GROUP_ID=?");
    // Rows read backwards from the end come back in ascending order.
    const auto backwards = [&](const QString& where, qint64 count, qint64 skipped, const QVariantList& values) {
        return SqlStatement {QStringLiteral("SELECT * FROM (%1%2 ORDER BY AUTO_ID DESC LIMIT %3 OFFSET %4) ORDER BY AUTO_ID")
                                 .arg(select, where)
                                 .arg(count)
                                 .arg(skipped),
            values};
    };
    const auto forwards = [&](const QString& where, qint64 skipped, const QVariantList& values) {
        return SqlStatement {
            QStringLiteral("%1%2 ORDER BY AUTO_ID LIMIT %3 OFFSET %4").arg(select, where).arg(size).arg(skipped), values};
    };
    if (shown.page > 0 && page == shown.page + 1)
        return forwards(QStringLiteral(" AND AUTO_ID>?"), 0, {groupId, shown.lastKey});
    if (shown.page > 0 && page == shown.page - 1)
        return backwards(QStringLiteral(" AND AUTO_ID<?"), size, 0, {groupId, shown.firstKey});
    const qint64 before = qint64(size) * (page - 1);
    // The notes must belong to this group and agree with the caller's count. A stopped pass has
    // stride 0 but also rows -1, which fails before < rows, so it never reaches the division.
    // Example: size 10, page 5, 95 rows, stride 25 gives before 40, anchor 1 and after 45, so the
    // read starts at keys[1] (row 25) and skips 15.
    if (positions && positions->groupId == groupId && positions->rows == rows && before < rows && before > 0) {
        const qint64 anchor = before / positions->stride;
        const qint64 after = rows - before - qMin<qint64>(size, rows - before);
        // The last pages are nearer their end than any noted key.
        if (after >= before - anchor * positions->stride && anchor < positions->keys.size())
            return forwards(QStringLiteral(" AND AUTO_ID>=?"), before - anchor * positions->stride,
                            {groupId, positions->keys.at(int(anchor))});
    }
    // Example: size 10, page 9, 95 rows gives before 80 and after 5, so reading backwards skips 5
    // rows instead of 80. On page 10 onPage is 5, which keeps rows of page 9 out.
    if (rows >= 0 && before < rows) {
        const qint64 onPage = qMin<qint64>(size, rows - before);
        const qint64 after = rows - before - onPage;
        if (after < before)
            return backwards({}, onPage, after, {groupId});
    }
    return forwards({}, before, {groupId});
}

SqlStatement markClientPending(const QString& clientId)
{
    return {QStringLiteral("UPDATE COMPANY_DATA SET IS_UPLOAD='0' WHERE HEAD_SEQ_NO=?"), {clientId}};
}

QHash<QString, QVariant> newClientRow(const QSqlDatabase& db, const QHash<QString, QString>& formValues)
{
    QHash<QString, QVariant> row;
    for (auto it = formValues.cbegin(); it != formValues.cend(); ++it)
        row.insert(it.key(), it.value());
    // Set after the form values, so a form field of the same name cannot override them. If
    // maxTempNumber gives 7 the key is "T8"; nothing reserves it until the caller stores the row.
    row.insert(QStringLiteral("DATA_SOURCE"), QStringLiteral("1"));
    row.insert(QStringLiteral("HEAD_SEQ_NO"),
               QStringLiteral("T%1").arg(maxTempNumber(db, QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO")) + 1));
    return row;
}

int exactSearchRow(const RowSetModel* page, const QString& text)
{
    const QString wanted = text.trimmed();
    if (!page)
        return -1;
    // Columns form the outer loop: a match in the last row of the first column wins over one in
    // the first row of the second.
    for (const GridColumn& column : page->columns()) {
        if (column.check)
            continue;
        for (int row = 0; row < page->rowCount(); ++row) {
            if (page->text(row, column.field).startsWith(wanted, Qt::CaseInsensitive))
                return row;
        }
    }
    return -1;
}

void requestUpload(const QSqlDatabase& db)
{
#if __has_include("sync/UploadWorker.h")
    startUpload(db);
#else
    // Without the upload thread the changes stay marked (IS_UPLOAD '0', IS_DELETE '-1', "T"
    // keys) until the shell's upload at start and exit carries them.
    Q_UNUSED(db);
#endif
}

void pauseUpload(const QSqlDatabase& db)
{
#if __has_include("sync/UploadWorker.h")
    stopUploadAndWait(db);
#else
    Q_UNUSED(db);
#endif
}
