#include "Download.h"
#include "InFlight.h"
#include "SyncTables.h"
#include "db/LoginInfo.h"
#include "notify/Notifier.h"
#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"

#include <QDate>
#include <algorithm>
#include <QDir>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cstring>
#include <deque>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
const QString kDownloadArea = QStringLiteral("DownLoad");
constexpr int kKeyChunk = 400; // bound values per key query
// Keys of a page found in the table one by one before the rest of the page is looked up at once.
constexpr int kConflictsBeforeLookup = 16;

QString serverKeyCondition(const QString& column)
{
    return QStringLiteral("substr(%1, 1, 1) <> 'T'").arg(column);
}

bool isPlainName(const char* name)
{
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c) {
        const char ch = *c;
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
            return false;
    }
    return true;
}

// One field's text: UTF-8 held by the parsed reply or by the page's own strings.
struct FieldText {
    const char* data;
    int size;
};

// Already "yyyy-MM-dd hh:mm:ss": stored as sent.
bool isPlainTime(const FieldText& text)
{
    const char* v = text.data;
    return text.size == 19 && v[4] == '-' && v[7] == '-' && v[10] == ' ' && v[13] == ':' && v[16] == ':';
}

// "yyyy-MM-dd hh:mm:ss" as it is, anything else through the date parser.
QString normalisedTime(const QString& value)
{
    if (value.size() == 19 && value[4] == u'-' && value[7] == u'-' && value[10] == u' ' && value[13] == u':'
        && value[16] == u':')
        return value;
    const QDateTime when = parseDateTime(value);
    return when.isValid() ? formatDateTime(when) : value;
}

// Columns of a local table: upper-case name -> (index, name as declared).
struct TableColumns {
    std::unordered_map<std::string, int> index;
    QStringList names;

    int find(const char* name)
    {
        auto it = index.find(name);
        if (it != index.end())
            return it->second;
        std::string upper(name);
        for (char& ch : upper) {
            if (ch >= 'a' && ch <= 'z')
                ch = char(ch - 'a' + 'A');
        }
        it = index.find(upper);
        const int found = it == index.end() ? -1 : it->second;
        index.emplace(name, found); // remember misses and other spellings too
        return found;
    }
};

TableColumns readColumns(const QSqlDatabase& db, const QString& table)
{
    TableColumns columns;
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table});
    while (query.next()) {
        const QString name = query.value(0).toString();
        columns.index.emplace(name.toUpper().toStdString(), int(columns.names.size()));
        columns.names.append(name);
    }
    if (columns.names.isEmpty())
        throw DbError(QStringLiteral("本地数据库中没有表%1").arg(table));
    return columns;
}

QString keyOf(const QStringList& parts)
{
    return parts.join(QChar(0x1f));
}

// Which of the page's keys the table already holds (read once per page), and whether the local
// row holds a change that is not uploaded yet.
QHash<QString, bool> existingKeys(const QSqlDatabase& db, const DownloadTableDef& def, const QList<QStringList>& keys)
{
    QHash<QString, bool> found;
    if (def.keys.isEmpty() || keys.isEmpty())
        return found;
    const int width = int(def.keys.size());
    QSqlQuery query;
    for (qsizetype from = 0; from < keys.size(); from += kKeyChunk) {
        const qsizetype count = std::min<qsizetype>(kKeyChunk, keys.size() - from);
        QVariantList values;
        QStringList tuples;
        for (qsizetype i = 0; i < count; ++i) {
            const QStringList& key = keys[from + i];
            for (const QString& part : key)
                values.append(part);
            tuples.append(width == 1 ? QStringLiteral("?") : QStringLiteral("(?, ?)"));
        }
        const QString pending = def.journaled ? def.pendingCondition : QStringLiteral("0");
        QString sql;
        if (width == 1)
            sql = QStringLiteral("SELECT %1, %4 FROM %2 WHERE %1 IN (%3)")
                      .arg(def.keys[0], def.table, tuples.join(u", "), pending);
        else
            sql = QStringLiteral("SELECT %1, %2, %5 FROM %3 WHERE (%1, %2) IN (VALUES %4)")
                      .arg(def.keys[0], def.keys[1], def.table, tuples.join(u", "), pending);
        if (def.serverKeysOnly)
            sql += QStringLiteral(" AND ") + serverKeyCondition(def.keys[0]);
        openSql(query, db, sql, values);
        while (query.next()) {
            QStringList parts;
            for (int i = 0; i < width; ++i)
                parts.append(query.value(i).toString());
            found.insert(keyOf(parts), query.value(width).toInt() != 0);
        }
    }
    return found;
}

struct PageRow {
    bool looked = false; // exists and pending are known
    bool exists = false;
    bool pending = false;
    bool tombstone = false; // IS_DELETE "-2": deleted on the service
    std::string shape;   // the column indexes, one byte pair each: rows of one shape share a statement
    std::vector<FieldText> values;
    QStringList key;
    QString copyKey; // the temporary key this copy's add of the row had (COPY_KEY)
    QString time;    // LAST_UPDATE_TIME
};

void addColumn(PageRow& row, int column, FieldText value)
{
    row.shape.push_back(char(column & 0xff));
    row.shape.push_back(char(column >> 8));
    row.values.push_back(value);
}

// The connection's own SQLite handle: the page binds the UTF-8 the parser holds, without a
// round trip through QString and QVariant for each of its tens of thousands of fields.
sqlite3* nativeHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

struct NativeStatement {
    sqlite3_stmt* statement = nullptr;
    QString sql;
    NativeStatement() = default;
    NativeStatement(const NativeStatement&) = delete;
    NativeStatement& operator=(const NativeStatement&) = delete;
    ~NativeStatement() { sqlite3_finalize(statement); }
};

QStringList shapeColumns(const std::string& shape, const TableColumns& columns)
{
    QStringList names;
    for (size_t i = 0; i + 1 < shape.size(); i += 2)
        names.append(columns.names[int(uchar(shape[i])) | (int(uchar(shape[i + 1])) << 8)]);
    return names;
}

void logOnce(QSet<QString>& logged, const QString& text)
{
    if (logged.contains(text))
        return;
    logged.insert(text);
    writeSysLogQuietly(text, QStringLiteral("DownloadTable"));
}

// Of the temporary keys, those the table still holds: rows of this copy whose add the service
// took but whose answer has not been applied yet.
QSet<QString> heldTemporaryKeys(const QSqlDatabase& db, const DownloadTableDef& def, const QStringList& keys)
{
    QSet<QString> held;
    QSqlQuery query;
    for (qsizetype from = 0; from < keys.size(); from += kKeyChunk) {
        const QStringList chunk = keys.mid(from, kKeyChunk);
        QStringList marks;
        QVariantList values;
        for (const QString& key : chunk) {
            marks.append(QStringLiteral("?"));
            values.append(key);
        }
        openSql(query, db,
            QStringLiteral("SELECT %1 FROM %2 WHERE %1 IN (%3)").arg(def.keys[0], def.table, marks.join(u", ")), values);
        while (query.next())
            held.insert(query.value(0).toString());
    }
    return held;
}

QString storePage(const DownloadTableDef& def, const QSqlDatabase& db, const XmlMessage& reply, TableColumns& columns,
    QSet<QString>& logged, int* inserted, int* updated, QString* newest = nullptr, QString* heldFrom = nullptr)
{
    const std::string element = def.element.toStdString();
    const bool isNews = def.table == u"NEWS";
    const int bbit = columns.find("BBIT");
    const int newsId = isNews ? columns.find("ID") : -1;
    std::vector<int> keyColumns;
    for (const QString& key : def.keys)
        keyColumns.push_back(columns.find(key.toStdString().c_str()));
    const int createTime = columns.find("CREATE_TIME");
    const int lastUpdate = columns.find("LAST_UPDATE_TIME");
    const int isDelete = columns.find("IS_DELETE");

    // The run of row elements: from the first one, up to the first sibling with another name.
    pugi::xml_node node = reply.root().child("BODY").first_child();
    while (node && !(node.type() == pugi::node_element && XmlMessage::nameIs(node.name(), element)))
        node = node.next_sibling();

    std::vector<PageRow> rows;
    std::deque<std::string> owned; // texts the page rewrote (times); stable addresses
    std::vector<char> used(size_t(columns.names.size()), 0);
    std::vector<std::pair<std::string, int>> byPosition; // -1 no such column, -2 not a plain name
    for (; node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        if (!XmlMessage::nameIs(node.name(), element))
            break;
        PageRow row;
        std::fill(used.begin(), used.end(), 0);
        row.key = QStringList();
        for (size_t k = 0; k < keyColumns.size(); ++k)
            row.key.append(QString());
        size_t position = 0;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            const char* name = child.name();
            if (std::strcmp(name, "COPY_KEY") == 0) {
                row.copyKey = QString::fromUtf8(child.text().get());
                ++position;
                continue;
            }
            // Rows of a page name their fields in the same order: look each name up once.
            int column = -1;
            if (position < byPosition.size() && byPosition[position].first == name) {
                column = byPosition[position].second;
            } else {
                column = isPlainName(name) ? columns.find(name) : -2;
                if (position >= byPosition.size())
                    byPosition.resize(position + 1);
                byPosition[position] = {name, column};
            }
            ++position;
            if (column == -2)
                continue;
            if (column < 0) {
                logOnce(logged,
                    QStringLiteral("下载的字段%1在表%2中不存在，已忽略").arg(QString::fromUtf8(name), def.table));
                continue;
            }
            if (column == bbit || column == newsId || used[size_t(column)])
                continue;
            used[size_t(column)] = 1;
            const char* raw = child.text().get();
            FieldText text {raw, int(std::strlen(raw))};
            if ((column == createTime || column == lastUpdate) && text.size > 0 && !isPlainTime(text)) {
                owned.push_back(normalisedTime(QString::fromUtf8(raw, text.size)).toStdString());
                text = {owned.back().data(), int(owned.back().size())};
            }
            for (size_t k = 0; k < keyColumns.size(); ++k) {
                if (column == keyColumns[k])
                    row.key[qsizetype(k)] = QString::fromUtf8(text.data, text.size);
            }
            if (column == lastUpdate) {
                row.time = QString::fromUtf8(text.data, text.size);
                if (newest && row.time > *newest)
                    *newest = row.time;
            }
            if (column == isDelete)
                row.tombstone = QString::fromUtf8(text.data, text.size).trimmed() == u"-2";
            addColumn(row, column, text);
        }
        if (isNews && newsId >= 0)
            addColumn(row, newsId, {">", 1});
        bool keyComplete = true;
        for (const QString& part : row.key)
            keyComplete = keyComplete && !part.isEmpty();
        if (!keyComplete) {
            logOnce(logged, QStringLiteral("下载的%1记录缺少主键，已忽略").arg(def.table));
            continue;
        }
        if (row.shape.empty())
            continue;
        rows.push_back(std::move(row));
    }
    if (rows.empty())
        return {};
    sqlite3* handle = nativeHandle(db);
    if (!handle)
        return QStringLiteral("本地数据库连接不是SQLite");

    // Most rows of a page are new: they are inserted first, and only a row whose key the table
    // already holds is looked up. Rows naming a temporary key of this copy are looked up before
    // (they may have to wait), and so is the rest of a page once it proves to be mostly rows
    // already here.
    auto lookUp = [&](size_t from, bool (*wanted)(const PageRow&)) {
        QList<QStringList> keys;
        std::vector<size_t> at;
        for (size_t i = from; i < rows.size(); ++i) {
            if (!rows[i].looked && wanted(rows[i])) {
                keys.append(rows[i].key);
                at.push_back(i);
            }
        }
        if (at.empty())
            return;
        const QHash<QString, bool> existing = existingKeys(db, def, keys);
        for (size_t i : at) {
            PageRow& row = rows[i];
            const auto it = existing.constFind(keyOf(row.key));
            row.looked = true;
            row.exists = it != existing.constEnd();
            row.pending = row.exists && it.value();
        }
    };
    const bool keyed = !def.keys.isEmpty();
    if (keyed)
        lookUp(0, [](const PageRow& row) { return row.copyKey.startsWith(u'T'); });
    else
        for (PageRow& row : rows)
            row.looked = true;
    QStringList copyKeys;
    for (PageRow& row : rows) {
        if (row.looked && !row.exists && row.copyKey.startsWith(u'T'))
            copyKeys.append(row.copyKey);
    }
    // A record this copy added whose answer it has not applied yet is still its temporary row
    // here: stored now it would be a second copy of it. It is held back; the upload hands the
    // key over, and the next download, starting no later than the row, brings it again.
    if (!copyKeys.isEmpty()) {
        const QSet<QString> held = heldTemporaryKeys(db, def, copyKeys);
        std::vector<PageRow> kept;
        kept.reserve(rows.size());
        for (PageRow& row : rows) {
            if (row.looked && !row.exists && held.contains(row.copyKey)) {
                if (heldFrom && (heldFrom->isEmpty() || row.time < *heldFrom))
                    *heldFrom = row.time;
                continue;
            }
            kept.push_back(std::move(row));
        }
        rows = std::move(kept);
        if (rows.empty())
            return {};
    }

    // One transaction for the page; statements of the same shape share one prepared statement.
    std::unordered_map<std::string, std::unique_ptr<NativeStatement>> prepared;
    try {
        beginWrite(db);
    } catch (const DbError& e) {
        return e.message();
    }
    int added = 0;
    int changed = 0;
    int conflicts = 0;
    QSet<QString> addedKeys; // a key twice in one page: the second insert fails, as it always did
    QStringList dropped; // local changes a deletion elsewhere overrode
    auto fail = [&](const QString& message, const QString& sql) {
        prepared.clear();
        rollbackWrite(db);
        return message + QStringLiteral("\r\n") + sql;
    };
    for (size_t rowIndex = 0; rowIndex < rows.size(); ++rowIndex) {
        PageRow& row = rows[rowIndex];
        if (!row.looked) {
            // Inserted unless the key is here already (ON CONFLICT DO NOTHING: no row, no error).
            std::unique_ptr<NativeStatement>& statement = prepared[row.shape + 'N'];
            int rc = SQLITE_OK;
            if (!statement) {
                const QStringList names = shapeColumns(row.shape, columns);
                QStringList marks;
                for (qsizetype i = 0; i < names.size(); ++i)
                    marks.append(QStringLiteral("?"));
                statement = std::make_unique<NativeStatement>();
                statement->sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT DO NOTHING")
                                     .arg(def.table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
                const QByteArray text = statement->sql.toUtf8();
                rc = sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &statement->statement, nullptr);
            }
            sqlite3_stmt* native = statement->statement;
            int index = 1;
            for (const FieldText& value : row.values) {
                if (rc == SQLITE_OK)
                    rc = sqlite3_bind_text(native, index++, value.data, value.size, SQLITE_STATIC);
            }
            if (rc == SQLITE_OK)
                rc = sqlite3_step(native) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
            sqlite3_reset(native);
            if (rc != SQLITE_OK)
                return fail(QString::fromUtf8(sqlite3_errmsg(handle)), statement->sql);
            const QString key = keyOf(row.key);
            if (sqlite3_changes(handle) > 0) {
                addedKeys.insert(key);
                ++added;
                continue;
            }
            // The key is here: the row is looked up and stored as before. A page of rows already
            // here has the rest of its keys looked up at once.
            try {
                if (++conflicts == kConflictsBeforeLookup)
                    lookUp(rowIndex + 1, [](const PageRow&) { return true; });
                const QHash<QString, bool> existing = existingKeys(db, def, {row.key});
                const auto it = existing.constFind(key);
                row.exists = it != existing.constEnd();
                row.pending = row.exists && it.value();
            } catch (const DbError& e) {
                prepared.clear();
                rollbackWrite(db);
                return e.message();
            }
            row.looked = true;
        }
        // A key this page added already counts as new again: its plain insert fails.
        if (row.exists && keyed && addedKeys.contains(keyOf(row.key)))
            row.exists = row.pending = false;
        // A local change not uploaded yet wins over the service's older copy: the upload that
        // follows sends it, and the row comes back with the next download. A deletion wins over
        // it: the service refuses changes to a deleted row for ever.
        if (row.pending && !row.tombstone)
            continue;
        if (row.pending)
            dropped.append(row.key.join(u'/'));
        if (row.tombstone && row.exists) {
            if (def.table == u"CLIENT_BUSINESS_GROUP") {
                // Its memberships go with it, pending and refused ones included.
                QSqlQuery members(db);
                if (!members.prepare(QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE = '-2', IS_UPLOAD = '1'"
                                                    " WHERE GROUP_ID = ? AND IS_DELETE <> '-2'"))) {
                    const QString message = members.lastError().text();
                    members = QSqlQuery();
                    prepared.clear();
                    rollbackWrite(db);
                    return message;
                }
                members.addBindValue(row.key.value(0));
                if (!members.exec()) {
                    const QString message = members.lastError().text();
                    members = QSqlQuery();
                    prepared.clear();
                    rollbackWrite(db);
                    return message;
                }
            }
        }
        std::unique_ptr<NativeStatement>& statement = prepared[row.shape + (row.exists ? 'U' : 'I')];
        int rc = SQLITE_OK;
        if (!statement) {
            const QStringList names = shapeColumns(row.shape, columns);
            QString sql;
            if (row.exists) {
                QStringList pairs;
                for (const QString& column : names)
                    pairs.append(column + QStringLiteral(" = ?"));
                QStringList where;
                for (const QString& key : def.keys)
                    where.append(key + QStringLiteral(" = ?"));
                sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                          .arg(def.table, pairs.join(QStringLiteral(", ")), where.join(QStringLiteral(" AND ")));
            } else {
                QStringList marks;
                for (qsizetype i = 0; i < names.size(); ++i)
                    marks.append(QStringLiteral("?"));
                sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(def.table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
            }
            statement = std::make_unique<NativeStatement>();
            statement->sql = sql;
            const QByteArray text = sql.toUtf8();
            rc = sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &statement->statement, nullptr);
        }
        sqlite3_stmt* native = statement->statement;
        if (rc == SQLITE_OK) {
            // The texts outlive the step: the reply and `owned` stay until the page is stored.
            int index = 1;
            for (const FieldText& value : row.values) {
                if (rc == SQLITE_OK)
                    rc = sqlite3_bind_text(native, index++, value.data, value.size, SQLITE_STATIC);
            }
            if (row.exists) {
                for (const QString& part : row.key) {
                    if (rc == SQLITE_OK)
                        rc = sqlite3_bind_text16(native, index++, part.utf16(), int(part.size() * 2), SQLITE_TRANSIENT);
                }
            }
            if (rc == SQLITE_OK)
                rc = sqlite3_step(native) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
            sqlite3_reset(native);
        }
        if (rc != SQLITE_OK) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(handle));
            const QString sql = statement->sql;
            prepared.clear();
            rollbackWrite(db);
            return message + QStringLiteral("\r\n") + sql;
        }
        if (row.exists) {
            ++changed;
        } else {
            ++added;
            if (keyed)
                addedKeys.insert(keyOf(row.key));
        }
    }
    prepared.clear();
    try {
        commitWrite(db);
    } catch (const DbError& e) {
        rollbackWrite(db);
        return e.message();
    }
    if (inserted)
        *inserted += added;
    if (updated)
        *updated += changed;
    for (const QString& key : dropped)
        writeSysLogQuietly(QStringLiteral("%1的记录%2已在其它电脑删除，本地未上传的修改已放弃").arg(def.table, key),
            QStringLiteral("DownloadTable"));
    return {};
}

// The newest change time received from the service for a table. The table's own newest time
// also counts the times the service gave to this computer's uploads, which may be later than
// changes made meanwhile on another computer of the account; the next download starts from the
// older of the two (less one second for changes stamped in the same second).
QString markKey(const QString& table)
{
    return QStringLiteral("DownloadMark.") + table;
}

QString readMark(const QSqlDatabase& db, const QString& table)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = ?"), {markKey(table)});
    return query.next() ? query.value(0).toString() : QString();
}

void raiseMark(const QSqlDatabase& db, const QString& table, const QString& time)
{
    QSqlQuery query;
    // IS_VALID 0 keeps the row out of the settings readers.
    openSql(query, db,
        QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, ?, 0) ON CONFLICT(VAR_NAME)"
                       " DO UPDATE SET VAR_VALUE = excluded.VAR_VALUE WHERE excluded.VAR_VALUE > IFNULL(VAR_VALUE, '')"),
        {markKey(table), time});
}

// The change time of the oldest row a download held back (a record of this copy's own still
// under its temporary key): the next download starts no later.
QString holdKey(const QString& table)
{
    return QStringLiteral("DownloadHold.") + table;
}

QString readHold(const QSqlDatabase& db, const QString& table)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = ?"), {holdKey(table)});
    return query.next() ? query.value(0).toString() : QString();
}

void writeHold(const QSqlDatabase& db, const QString& table, const QString& time)
{
    QSqlQuery query;
    if (time.isEmpty())
        openSql(query, db, QStringLiteral("DELETE FROM SYS_VAR WHERE VAR_NAME = ?"), {holdKey(table)});
    else
        openSql(query, db,
            QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, ?, 0) ON CONFLICT(VAR_NAME)"
                           " DO UPDATE SET VAR_VALUE = excluded.VAR_VALUE"),
            {holdKey(table), time});
}

// Rows of a page not seen before in this run (by their whole content); adds them to `seen`.
int countFreshRows(const XmlMessage& reply, const QString& element, QSet<size_t>& seen)
{
    const std::string name = element.toStdString();
    int fresh = 0;
    std::string text;
    for (pugi::xml_node node : reply.root().child("BODY").children()) {
        if (node.type() != pugi::node_element || !XmlMessage::nameIs(node.name(), name))
            continue;
        text.clear();
        for (pugi::xml_node child : node.children()) {
            text += child.name();
            text += '\x1';
            text += child.text().get();
            text += '\x2';
        }
        const size_t hash = std::hash<std::string> {}(text);
        if (!seen.contains(hash)) {
            seen.insert(hash);
            ++fresh;
        }
    }
    return fresh;
}

bool tableIsEmpty(const QSqlDatabase& db, const QString& table)
{
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(table));
    return !query.next();
}

// A plain file name taken from outside: no folder part, no "." or "..".
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(0));
}
} // namespace

QString downloadStartTime(const QString& table, const QSqlDatabase& db)
{
    const DownloadTableDef* def = findDownloadTable(table);
    if (!def)
        throw DbError(QStringLiteral("不能下载的表：%1").arg(table));
    QString sql = QStringLiteral("SELECT MAX(LAST_UPDATE_TIME) FROM %1").arg(def->table);
    if (def->serverKeysOnly)
        sql += QStringLiteral(" WHERE ") + serverKeyCondition(def->keys[0]);
    QSqlQuery query;
    openSql(query, db, sql);
    if (!query.next() || query.value(0).isNull())
        return {};
    const QString value = query.value(0).toString().trimmed();
    if (value.isEmpty())
        return {};
    const QDateTime when = parseDateTime(value);
    return when.isValid() ? formatDateTime(when) : QString();
}

QString storeDownloadPage(const QString& table, const QSqlDatabase& db, const XmlMessage& reply, int* inserted,
    int* updated)
{
    const DownloadTableDef* def = findDownloadTable(table);
    if (!def)
        return QStringLiteral("不能下载的表：%1").arg(table);
    try {
        TableColumns columns = readColumns(db, def->table);
        QSet<QString> logged;
        return storePage(*def, db, reply, columns, logged, inserted, updated);
    } catch (const DbError& e) {
        return e.message();
    }
}

bool downloadTable(const QString& table, const QSqlDatabase& db, const QString& progressText, DownloadReport* report)
{
    DownloadReport local;
    DownloadReport& rep = report ? *report : local;
    rep = DownloadReport();
    const DownloadTableDef* def = findDownloadTable(table);
    if (!def) {
        rep.error = QStringLiteral("不能下载的表：%1").arg(table);
        return false;
    }

    bool result = false;
    QString start;
    TableColumns columns;
    try {
        if (def->skipWhenEmpty && tableIsEmpty(db, def->table))
            return false;
        start = downloadStartTime(def->table, db);
        if (start.isEmpty()) {
            start = QString::fromUtf16(kEarliestTime);
        } else if (def->journaled) {
            for (const QString& time : {readMark(db, def->table), readHold(db, def->table)}) {
                const QDateTime mark = parseDateTime(time);
                if (!mark.isValid())
                    continue;
                const QString from
                    = std::max(formatDateTime(mark.addSecs(-1)), QString::fromUtf16(kEarliestTime));
                if (from < start)
                    start = from;
            }
        } else if (!def->keys.isEmpty()) {
            // Rows stamped in the same second as the newest one here may still be missing; keyed
            // rows that come again are updated, not added twice.
            const QDateTime newest = parseDateTime(start);
            if (newest.isValid())
                start = std::max(formatDateTime(newest.addSecs(-1)), QString::fromUtf16(kEarliestTime));
        }
        columns = readColumns(db, def->table);
    } catch (const DbError& e) {
        rep.error = e.message();
        notifyMessage(rep.error, Error);
        return false;
    }

    // Rows this copy added come down naming their temporary key here.
    QByteArray copyId;
    if (def->journaled && def->table != u"COMPANY_DATA_QUOTE") {
        try {
            copyId = copyIdentity(db).toUtf8();
        } catch (const DbError& e) {
            writeSysLogQuietly(e.message(), QStringLiteral("DownloadTable"));
        }
    }
    QString heldFrom;
    QSet<QString> logged;
    QSet<size_t> seenRows;
    int total = 0;
    int lastLeave = -1;
    // The request for one page, recorded in the report as it goes out.
    auto pageRequest = [&](int page) {
        XmlMessage request;
        beginRequest(request, HeaderKind::Session);
        if (!copyId.isEmpty())
            request.root().child("HEADER").append_child("COPY_ID").text().set(copyId.constData());
        QStringList names {QStringLiteral("LAST_UPDATE_TIME")};
        QStringList values {start};
        if (page > 0) {
            names.append(QStringLiteral("PAGE_COUNT"));
            values.append(QString::number(page));
        }
        request.createBody(names, values, def->element);
        rep.requests.append(start + u'#' + QString::number(page));
        if (debugSavesRequests())
            saveDebugCopy(request, kDownloadArea, def->element + QStringLiteral(".xml"));
        return request.utf8Text();
    };
    // The next page is asked for while this one is stored (the service and the gateway work
    // meanwhile); pages are still stored one after another, in order.
    std::unique_ptr<ServiceCallAhead> ahead;
    for (int page = 0;; ++page) {
        XmlMessage xml;
        QString flag;
        int leave = 0;
        try {
            QString why;
            QByteArray reply;
            if (ahead) {
                reply = ahead->takeUtf8(&why);
                ahead.reset();
            } else {
                reply = callServiceWaitingUtf8(pageRequest(page), loginInfo().serviceAddress, def->mode, &why);
            }
            if (reply.isEmpty()) {
                // Logged by the gateway call; the download ends with what it has.
                rep.error = why.isEmpty() ? QStringLiteral("服务端没有返回数据") : why;
                break;
            }
            xml.parseUtf8(std::move(reply));
            ++rep.pages;
            if (debugSavesReplies(false))
                saveDebugCopy(xml, kDownloadArea, def->element + QStringLiteral("_Return.xml"));
            flag = xml.value(QString::fromUtf16(kResultFlagPath));
            if (flag == u"SUCCESS") {
                bool ok = false;
                leave = xml.value(QStringLiteral("BODY.RESULT_DETAIL.LEAVE_COUNT"), QStringLiteral("0")).toInt(&ok);
                if (!ok || leave < 0)
                    leave = 0;
            }
        } catch (const XmlError& e) {
            rep.error = QStringLiteral("下载%1时服务端返回的数据无法读取：%2").arg(def->table, e.message());
            notifyMessage(rep.error, Error);
            result = false;
            break;
        }
        if (flag != u"SUCCESS") {
            const QString text = resultCodeText(flag, true);
            if (!text.isEmpty())
                notifyMessage(text, Error);
            rep.error = text.isEmpty() ? QStringLiteral("会话已过期，已在后台重新登录") : text;
            result = false;
            break;
        }
        if (page == 0) {
            total = leave;
            rep.total = total;
        }
        if (!progressText.isEmpty())
            notifyProgress(progressText + QStringLiteral("(%1/%2)").arg(total - leave).arg(total));

        // Another computer's uploads between pages may raise the count; a page that neither lowers
        // it nor brings a row not seen in this run means a service that would page for ever.
        const bool stuck = leave > 0 && countFreshRows(xml, def->element, seenRows) == 0 && lastLeave >= 0
            && leave >= lastLeave;
        if (leave > 0 && !stuck) {
            const qsizetype asked = rep.requests.size();
            try {
                ahead = std::make_unique<ServiceCallAhead>(pageRequest(page + 1), loginInfo().serviceAddress, def->mode);
            } catch (const XmlError&) {
                // Asked for again in turn, where the failure is reported.
                while (rep.requests.size() > asked)
                    rep.requests.removeLast();
            }
        }

        QString error;
        QString newest;
        try {
            error = storePage(*def, db, xml, columns, logged, &rep.rowsInserted, &rep.rowsUpdated, &newest, &heldFrom);
            if (error.isEmpty() && def->journaled && !newest.isEmpty())
                raiseMark(db, def->table, newest);
        } catch (const DbError& e) {
            error = e.message();
        }
        result = error.isEmpty();
        if (result && def->mode == ModeDownloadRecipients) {
            // The service's balance as these outcomes left it (refunds of failed recipients in).
            if (const std::optional<Money> amount = Money::parse(xml.value(QStringLiteral("BODY.RESULT_DETAIL.AMOUNT")))) {
                try {
                    writeSysVar(db, QStringLiteral("Amount"), amount->toText());
                    loginInfo().amount = *amount;
                } catch (const DbError&) {
                    // Shown again right at the next download or login.
                }
            }
        }
        if (result) {
            ++rep.pagesStored;
        } else {
            rep.error = error;
            notifyMessage(error, Error);
        }
        if (leave <= 0) {
            // The first complete download of a table marks where it started, so that this
            // computer's own uploads do not move the next start past other computers' changes.
            try {
                if (result && def->journaled && readMark(db, def->table).isEmpty())
                    raiseMark(db, def->table, start);
                if (result && def->journaled)
                    writeHold(db, def->table, heldFrom);
            } catch (const DbError&) {
            }
            break;
        }
        if (stuck) {
            rep.error = QStringLiteral("下载%1时服务端返回的剩余记录数没有减少（%2）").arg(def->table).arg(leave);
            notifyMessage(rep.error, Error);
            result = false;
            break;
        }
        lastLeave = leave;
    }
    return result;
}

QString saveMailFile(const QString& base64, const QString& fileName, const QString& mailId, bool attachment,
    QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (error)
        error->clear();
    if (base64.isEmpty())
        return {};
    if (!isPlainFileName(fileName))
        return fail(QStringLiteral("邮件文件名“%1”不是有效的文件名").arg(fileName));
    if (!isPlainFileName(mailId))
        return fail(QStringLiteral("邮件编号“%1”不能用作文件夹名").arg(mailId));
    const QString user = loginInfo().userId;
    if (!isPlainFileName(user))
        return fail(QStringLiteral("没有登录用户"));
    QByteArray text;
    text.reserve(base64.size());
    bool plain = true;
    for (const QChar c : base64) {
        if (c.isSpace())
            continue; // line breaks of wrapped Base64
        if (c.unicode() > 0x7f || c.unicode() == 0)
            plain = false;
        text.append(char(c.unicode()));
    }
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!plain || !decoded)
        return fail(QStringLiteral("邮件文件“%1”的内容不是有效的Base64编码").arg(fileName));
    QString folder = appPath() + QStringLiteral("Mail/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
        + u'/' + user + u'/' + mailId + u'/';
    if (attachment)
        folder += QStringLiteral("Attachment/");
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("无法创建文件夹%1").arg(folder));
    const QString path = folder + fileName;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(decoded.decoded) != decoded.decoded.size() || !file.commit())
        return fail(QStringLiteral("无法写入文件%1：%2").arg(path, file.errorString()));
    return path;
}
