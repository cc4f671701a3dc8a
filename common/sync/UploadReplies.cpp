#include "UploadReplies.h"
#include "SyncTables.h"

#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"
#include "protocol/XmlMessage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

namespace {
const QString kComponent = QStringLiteral("UploadWorker");

QString childText(pugi::xml_node node, const char* name)
{
    return QString::fromUtf8(node.child(name).text().get()).trimmed();
}

QVariant replyTime(pugi::xml_node node)
{
    const QDateTime when = parseDateTime(childText(node, "LAST_UPDATE_TIME"));
    return when.isValid() ? QVariant(formatDateTime(when)) : QVariant(QMetaType(QMetaType::QString));
}

QString keyColumn(UploadRecord record)
{
    return record == UploadRecord::Client ? QStringLiteral("HEAD_SEQ_NO") : QStringLiteral("ID");
}

QString logPrefix(UploadRecord record)
{
    switch (record) {
    case UploadRecord::Client:
        return QStringLiteral("处理WS客户数据返回结果出错：");
    case UploadRecord::Contact:
        return QStringLiteral("处理WS联系人数据返回结果出错：");
    case UploadRecord::Group:
        return QStringLiteral("处理WS群数据返回结果出错：");
    case UploadRecord::Membership:
        break;
    }
    return QStringLiteral("处理WS客户引用数据返回结果出错：");
}

void run(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {}, int* changed = nullptr)
{
    QSqlQuery query;
    const int rows = openSql(query, db, sql, values);
    if (changed)
        *changed = rows;
}

void runAll(const QSqlDatabase& db, const QList<SqlStatement>& statements)
{
    for (const SqlStatement& statement : statements)
        run(db, statement.sql, statement.values);
}

struct LocalRow {
    bool found = false;
    QSqlRecord row;
};

LocalRow readRow(const QSqlDatabase& db, UploadRecord record, const QString& sentKey)
{
    const SentRowCondition condition = sentRowCondition(record, sentKey);
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT * FROM %1 WHERE %2").arg(uploadTable(record), condition.where),
        condition.values);
    LocalRow local;
    if (query.next()) {
        local.found = true;
        local.row = query.record();
    }
    return local;
}

// "1" when the row still holds what was sent, "0" when it was changed meanwhile: the change then
// goes up with a later upload instead of being taken for sent.
QString uploadedFlag(UploadRecord record, const LocalRow& local, const QByteArray& digest)
{
    return local.found && uploadDigest(record, local.row) == digest ? QStringLiteral("1") : QStringLiteral("0");
}

// Everything that points at a temporary key follows the key the row has now.
void moveReferences(const QSqlDatabase& db, UploadRecord record, const QString& temporary, const QString& key)
{
    if (record == UploadRecord::Client)
        runAll(db, clientKeyReferenceUpdates(key, temporary));
    else if (record == UploadRecord::Group)
        runAll(db, groupKeyReferenceUpdates(key, temporary));
}

// A temporary row whose record the service deleted (or never took and never will): it goes,
// with what only exists for it.
void dropRow(const QSqlDatabase& db, UploadRecord record, const QString& key)
{
    run(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(uploadTable(record), keyColumn(record)), {key});
    if (record == UploadRecord::Group)
        run(db, QStringLiteral("DELETE FROM COMPANY_DATA_QUOTE WHERE GROUP_ID = ?"), {key});
    if (record == UploadRecord::Client && key.startsWith(u'T')) {
        run(db, QStringLiteral("DELETE FROM COMPANY_DATA_QUOTE WHERE COMPANY_DATA_ID = ?"), {key});
        run(db, QStringLiteral("DELETE FROM LINKMAN_LIST WHERE HEAD_SEQ_NO = ?"), {key});
    }
}

// Hands the service's key `key` over to the temporary row `temporary`. When the book already
// holds `key` (a download brought it first) the two rows become one: the downloaded one when the
// temporary row still holds what was sent or the record was deleted elsewhere, else the
// temporary row's content, pending as a change of `key`.
void handOver(const QSqlDatabase& db, UploadRecord record, const QString& temporary, const QString& key,
    const QVariant& time, const QByteArray& digest)
{
    const LocalRow local = readRow(db, record, temporary);
    if (!local.found)
        return; // handed over already, by another path
    const QString flag = uploadedFlag(record, local, digest);
    const QString table = uploadTable(record);
    const QString column = keyColumn(record);
    // Whether the book holds the key already, and as a record deleted elsewhere.
    QSqlQuery query;
    openSql(query, db,
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
            .arg(record == UploadRecord::Client ? QStringLiteral("'0'") : QStringLiteral("IS_DELETE"), table, column),
        {key});
    const bool heldAlready = query.next();
    const bool tombstone = heldAlready && query.value(0).toString() == u"-2";
    query = QSqlQuery();
    if (heldAlready) {
        if (tombstone || flag == u"1") {
            // A deletion made here while the add was unanswered still goes up, now for `key`.
            const bool deletedHere = local.row.indexOf(QStringLiteral("IS_DELETE")) >= 0
                && local.row.value(QStringLiteral("IS_DELETE")).toString() == u"-1";
            run(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, column), {temporary});
            if (deletedHere && !tombstone)
                run(db, QStringLiteral("UPDATE %1 SET IS_DELETE = '-1' WHERE %2 = ?").arg(table, column), {key});
            moveReferences(db, record, temporary, key);
            return;
        }
        run(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, column), {key});
    }
    if (record == UploadRecord::Contact)
        run(db, QStringLiteral("UPDATE LINKMAN_LIST SET ID = ?, LAST_UPDATE_TIME = ?, IS_UPLOAD = ? WHERE ID = ?"),
            {key, time, flag, temporary});
    else
        run(db,
            QStringLiteral("UPDATE %1 SET %2 = ?, CREATE_TIME = ?, LAST_UPDATE_TIME = ?, IS_UPLOAD = ? WHERE %2 = ?")
                .arg(table, column),
            {key, time, time, flag, temporary});
    moveReferences(db, record, temporary, key);
}

// The statements for one answered record. Returns false for an answer that does not fit the
// request (not sent, repeated, no usable key): it is not applied.
bool applyOne(const QSqlDatabase& db, UploadRecord record, UploadAction action, pugi::xml_node node,
    const QString& sentKey, const QByteArray& digest, UploadReplyOutcome& outcome)
{
    const QVariant time = replyTime(node);
    const QString table = uploadTable(record);
    if (record == UploadRecord::Membership) {
        const SentRowCondition condition = sentRowCondition(record, sentKey);
        if (action == UploadAction::Delete) {
            run(db, QStringLiteral("DELETE FROM COMPANY_DATA_QUOTE WHERE %1 AND IS_DELETE = '-1'").arg(condition.where),
                condition.values);
            return true;
        }
        const QString flag = uploadedFlag(record, readRow(db, record, sentKey), digest);
        run(db, QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET LAST_UPDATE_TIME = ?, IS_UPLOAD = ? WHERE %1").arg(condition.where),
            QVariantList {time, flag} + condition.values);
        return true;
    }

    const QString serverId = childText(node, "SERVER_ID");
    switch (action) {
    case UploadAction::Add:
        if (childText(node, "IS_DELETE") == u"-2") {
            // Added before, deleted elsewhere since: the deletion wins.
            dropRow(db, record, sentKey);
            ++outcome.dropped;
            return true;
        }
        // A new record needs a key of the service's own: never empty, never temporary.
        if (serverId.isEmpty() || serverId.startsWith(u'T'))
            return false;
        handOver(db, record, sentKey, serverId, time, digest);
        outcome.keys.insert(sentKey, serverId);
        return true;
    case UploadAction::Modify:
        run(db, QStringLiteral("UPDATE %1 SET LAST_UPDATE_TIME = ?, IS_UPLOAD = ? WHERE %2 = ?").arg(table, keyColumn(record)),
            {time, uploadedFlag(record, readRow(db, record, sentKey), digest), sentKey});
        return true;
    case UploadAction::Delete:
        if (record == UploadRecord::Group) {
            // A deleted group stays, marked, and its memberships go with it as on the service;
            // one the service never held goes.
            QString key = sentKey;
            if (sentKey.startsWith(u'T')) {
                if (serverId.isEmpty() || serverId.startsWith(u'T')) {
                    dropRow(db, record, sentKey);
                    return true;
                }
                handOver(db, record, sentKey, serverId, time, QByteArray());
                outcome.keys.insert(sentKey, serverId);
                key = serverId;
            }
            run(db, QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET IS_DELETE = '-2', BBIT = 0, IS_UPLOAD = '1' WHERE ID = ?"),
                {key});
            run(db, QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE = '-2', IS_UPLOAD = '1'"
                                   " WHERE GROUP_ID = ? AND IS_DELETE <> '-2'"),
                {key});
            return true;
        }
        run(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND IS_DELETE = '-1'").arg(table, keyColumn(record)), {sentKey});
        return true;
    }
    return false;
}

void savepoint(const QSqlDatabase& db, const QString& command)
{
    QSqlQuery query(db);
    if (!query.exec(command))
        throw DbError(query.lastError().text());
}
} // namespace

QString uploadTable(UploadRecord record)
{
    switch (record) {
    case UploadRecord::Client:
        return QStringLiteral("COMPANY_DATA");
    case UploadRecord::Contact:
        return QStringLiteral("LINKMAN_LIST");
    case UploadRecord::Group:
        return QStringLiteral("CLIENT_BUSINESS_GROUP");
    case UploadRecord::Membership:
        break;
    }
    return QStringLiteral("COMPANY_DATA_QUOTE");
}

QString uploadElement(UploadRecord record)
{
    return uploadTable(record) + QStringLiteral("_UPLOAD");
}

QStringList uploadColumns(UploadRecord record)
{
    switch (record) {
    case UploadRecord::Client:
        return QStringList {QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("DATA_SOURCE")} + companyDataUploadColumns();
    case UploadRecord::Contact:
        return linkmanListUploadColumns();
    case UploadRecord::Group:
        return clientGroupUploadColumns();
    case UploadRecord::Membership:
        break;
    }
    return companyDataQuoteUploadColumns();
}

QString membershipKey(const QString& group, const QString& client)
{
    return group + QChar(0x1f) + client;
}

QString sentKeyOf(UploadRecord record, const QSqlRecord& row)
{
    if (record == UploadRecord::Membership)
        return membershipKey(row.value(QStringLiteral("GROUP_ID")).toString(),
            row.value(QStringLiteral("COMPANY_DATA_ID")).toString());
    return row.value(keyColumn(record)).toString();
}

SentRowCondition sentRowCondition(UploadRecord record, const QString& sentKey)
{
    if (record == UploadRecord::Membership) {
        const QStringList parts = sentKey.split(QChar(0x1f));
        return {QStringLiteral("GROUP_ID = ? AND COMPANY_DATA_ID = ?"), {parts.value(0), parts.value(1)}};
    }
    return {keyColumn(record) + QStringLiteral(" = ?"), {sentKey}};
}

QByteArray uploadDigest(UploadRecord record, const QSqlRecord& row)
{
    static const QStringList skipped {QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("ID"), QStringLiteral("GROUP_ID"),
        QStringLiteral("COMPANY_DATA_ID"), QStringLiteral("IS_UPLOAD"), QStringLiteral("LAST_UPDATE_TIME"),
        QStringLiteral("CREATE_TIME"), QStringLiteral("BBIT")};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& column : uploadColumns(record)) {
        // A contact's client is content: a contact moved to another client was changed.
        if (skipped.contains(column) && !(column == u"HEAD_SEQ_NO" && record == UploadRecord::Contact))
            continue;
        const QVariant value = row.value(column);
        hash.addData(value.isNull() ? QByteArrayLiteral("\x01null") : value.toString().toUtf8());
        hash.addData(QByteArrayLiteral("\x1f"));
    }
    return hash.result();
}

UploadReplyOutcome applyUploadReply(const QSqlDatabase& db, UploadRecord record, UploadAction action,
    const XmlMessage& reply, const QHash<QString, QByteArray>& sent)
{
    UploadReplyOutcome outcome;
    outcome.flag = reply.value(QString::fromUtf16(kResultFlagPath));
    if (outcome.flag != u"SUCCESS")
        return outcome;
    const std::string element = uploadElement(record).toStdString();
    // The records the reply answers for: the run of elements named like the request's.
    const QList<pugi::xml_node> nodes = reply.bodyRun(element);
    const auto keyOf = [record](pugi::xml_node answer) {
        return record == UploadRecord::Membership
            ? membershipKey(childText(answer, "GROUP_ID"), childText(answer, "COMPANY_DATA_ID"))
            : childText(answer, "CLIENT_ID");
    };
    for (pugi::xml_node answer : reply.root().child("BODY").children()) {
        if (answer.type() == pugi::node_element && XmlMessage::nameIs(answer.name(), element) && sent.contains(keyOf(answer)))
            outcome.answered.insert(keyOf(answer));
    }

    QStringList logLines;
    try {
        beginWrite(db);
    } catch (const DbError& e) {
        outcome.error = e.message();
        return outcome;
    }
    try {
        QSet<QString> seen;
        for (pugi::xml_node answer : nodes) {
            const QString key = keyOf(answer);
            if (key.isEmpty() || !sent.contains(key) || seen.contains(key))
                continue;
            seen.insert(key);
            // One record that cannot be applied must not hold back the others of its batch.
            savepoint(db, QStringLiteral("SAVEPOINT reply_record"));
            QString failure;
            bool applied = false;
            try {
                applied = applyOne(db, record, action, answer, key, sent.value(key), outcome);
            } catch (const DbError& e) {
                failure = e.message();
            }
            if (failure.isEmpty()) {
                savepoint(db, QStringLiteral("RELEASE reply_record"));
                if (applied)
                    ++outcome.acknowledged;
                continue;
            }
            savepoint(db, QStringLiteral("ROLLBACK TO reply_record"));
            savepoint(db, QStringLiteral("RELEASE reply_record"));
            const SentRowCondition condition = sentRowCondition(record, key);
            run(db, QStringLiteral("UPDATE %1 SET IS_UPLOAD = '2' WHERE %2").arg(uploadTable(record), condition.where),
                condition.values);
            ++outcome.setAside;
            logLines.append(logPrefix(record) + QStringLiteral("记录%1已搁置：").arg(QString(key).replace(QChar(0x1f), u'/'))
                + failure);
        }
        commitWrite(db);
    } catch (const DbError& e) {
        rollbackWrite(db);
        outcome.error = e.message();
        outcome.acknowledged = 0;
        outcome.setAside = 0;
        outcome.dropped = 0;
        outcome.keys.clear();
        logLines.clear();
    }
    // The log has its own connection: written once this transaction no longer holds the file.
    for (const QString& line : logLines)
        writeSysLogQuietly(line, kComponent);
    return outcome;
}
