/*
 * Holds the rows of one query in memory for a grid, collects edits to them and turns these into
 * SQL. open keeps a second copy of each row's values as the original; setValue, setAllChecked,
 * appendRow and deleteRow then change rows and their state or note deleted keys. pendingStatements
 * compares values with originals and builds the statements without running them. Once they are in
 * the database, acceptChanges makes the current values the new originals.
 */
#include "RowSetModel.h"

#include <QSqlQuery>
#include <QSqlRecord>

RowSetModel::RowSetModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

// Edits can be written only with at least one key column: the UPDATE and DELETE statements find
// their row by the key.
void RowSetModel::setTable(const QString& table, const QStringList& keyColumns)
{
    m_table = table;
    m_keyColumns = keyColumns;
}

void RowSetModel::setColumns(const QList<GridColumn>& columns)
{
    beginResetModel();
    m_columns = columns;
    endResetModel();
}

int RowSetModel::open(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery query;
    openSql(query, db, sql, values);
    QList<Row> rows;
    QStringList fields;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i)
        fields.append(record.fieldName(i).toUpper());
    while (query.next()) {
        Row row;
        row.values.reserve(fields.size());
        for (int i = 0; i < fields.size(); ++i)
            row.values.append(query.value(i));
        row.original = row.values;
        rows.append(std::move(row));
    }
    // Everything is read into locals before the reset, so if openSql throws, the model keeps its
    // old rows and edits. On success, edits not yet written are dropped with the old rows.
    beginResetModel();
    m_fields = fields;
    m_fieldIndex.clear();
    for (int i = 0; i < m_fields.size(); ++i)
        m_fieldIndex.insert(m_fields.at(i), i);
    m_rows = std::move(rows);
    m_deletedKeys.clear();
    endResetModel();
    return int(m_rows.size());
}

// The field list and columns stay, so rows can still be appended afterwards; held edits and
// deletions are lost.
void RowSetModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_deletedKeys.clear();
    endResetModel();
}

int RowSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RowSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString RowSetModel::checkField() const
{
    for (const GridColumn& column : m_columns) {
        if (column.check)
            return column.field;
    }
    return QStringLiteral("BBIT");
}

bool RowSetModel::checked(int row) const
{
    const QVariant mark = value(row, checkField());
    // Text such as "True" gives 0 as a number, so the mark is compared as text too.
    return mark.toInt() != 0 || mark.toString().compare(u"true", Qt::CaseInsensitive) == 0;
}

QVariant RowSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return {};
    const GridColumn& column = m_columns.at(index.column());
    const QVariant raw = value(index.row(), column.field);
    if (column.check) {
        if (role == Qt::CheckStateRole)
            return checked(index.row()) ? Qt::Checked : Qt::Unchecked;
        // A check column gives no text, or the raw value would stand beside the box.
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return column.format ? column.format(raw) : raw.toString();
    if (role == Qt::EditRole)
        return raw;
    return {};
}

bool RowSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return false;
    const GridColumn& column = m_columns.at(index.column());
    if (!column.check || role != Qt::CheckStateRole)
        return false;
    setValue(index.row(), column.field, value.toInt() == Qt::Checked ? 1 : 0);
    return true;
}

Qt::ItemFlags RowSetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() < m_columns.size() && m_columns.at(index.column()).check)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant RowSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size())
        return m_columns.at(section).title;
    // With m_firstRowNumber at 21 the rows are numbered 21, 22 and so on, so numbering can run on
    // from page to page.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return m_firstRowNumber + section;
    return QAbstractTableModel::headerData(section, orientation, role);
}

QVariant RowSetModel::value(int row, const QString& field) const
{
    const int i = fieldIndex(field);
    if (row < 0 || row >= m_rows.size() || i < 0)
        return {};
    return m_rows.at(row).values.at(i);
}

int RowSetModel::columnOf(const QString& field) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).field == field)
            return i;
    }
    return -1;
}

void RowSetModel::setValue(int row, const QString& field, const QVariant& value)
{
    const int i = fieldIndex(field);
    if (row < 0 || row >= m_rows.size() || i < 0)
        return;
    Row& r = m_rows[row];
    r.values[i] = value;
    // An inserted row stays Inserted, or pendingStatements would try to update a row the database
    // does not have.
    if (r.state == RowState::Unchanged)
        r.state = RowState::Modified;
    const int column = columnOf(field);
    if (column >= 0)
        emit dataChanged(index(row, column), index(row, column));
}

int RowSetModel::appendRow(const QHash<QString, QVariant>& values)
{
    Row row;
    row.state = RowState::Inserted;
    // The names in `values` must be upper case like m_fields. Unknown names are ignored, and a
    // field without a value stays null.
    for (int i = 0; i < m_fields.size(); ++i)
        row.values.append(values.value(m_fields.at(i)));
    // Empty originals keep this list as long as the field list, so lookups by field index stay
    // valid.
    row.original = QVariantList(m_fields.size());
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.append(std::move(row));
    endInsertRows();
    return at;
}

void RowSetModel::deleteRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const Row& r = m_rows.at(row);
    // A row added here and not yet written needs no DELETE. For others the original key is noted,
    // as the database still knows the row by it even when the key was edited.
    if (r.state != RowState::Inserted) {
        QVariantList key;
        for (const QString& column : m_keyColumns)
            key.append(r.original.value(fieldIndex(column)));
        m_deletedKeys.append(key);
    }
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void RowSetModel::setAllChecked(bool mark)
{
    const int i = fieldIndex(checkField());
    if (i < 0 || m_rows.isEmpty())
        return;
    // Values are written directly, not through setValue, so the view gets one signal for the whole
    // column. Rows that already held this value become Modified too, but give no UPDATE.
    for (Row& r : m_rows) {
        r.values[i] = mark ? 1 : 0;
        if (r.state == RowState::Unchanged)
            r.state = RowState::Modified;
    }
    const int column = columnOf(checkField());
    if (column >= 0)
        emit dataChanged(index(0, column), index(int(m_rows.size()) - 1, column));
}

int RowSetModel::findRow(const QString& field, const QVariant& value) const
{
    const int i = fieldIndex(field);
    if (i < 0)
        return -1;
    const QString wanted = value.toString();
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).values.at(i).toString() == wanted)
            return row;
    }
    return -1;
}

// Goes by row state alone, so it can be true when pendingStatements has nothing to write, as after
// setting a mark and clearing it again.
bool RowSetModel::hasPendingChanges() const
{
    if (!m_deletedKeys.isEmpty())
        return true;
    for (const Row& r : m_rows) {
        if (r.state != RowState::Unchanged)
            return true;
    }
    return false;
}

QList<SqlStatement> RowSetModel::pendingStatements() const
{
    QList<SqlStatement> statements;
    if (m_table.isEmpty())
        return statements;
    QStringList keyTerms;
    for (const QString& column : m_keyColumns)
        keyTerms.append(column + QStringLiteral("=?"));
    const QString keyWhere = keyTerms.join(QStringLiteral(" AND "));

    // Deletions come first, so a new row may reuse the key of a deleted one.
    for (const QVariantList& key : m_deletedKeys)
        statements.append({QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_table, keyWhere), key});

    for (const Row& r : m_rows) {
        if (r.state == RowState::Modified) {
            QStringList sets;
            QVariantList values;
            for (int i = 0; i < m_fields.size(); ++i) {
                const QVariant& now = r.values.at(i);
                const QVariant& before = r.original.at(i);
                // Null and empty text have the same toString(), so the null test keeps a change
                // between them from being lost.
                if (now.isNull() == before.isNull() && now.toString() == before.toString())
                    continue;
                sets.append(m_fields.at(i) + QStringLiteral("=?"));
                values.append(now);
            }
            if (sets.isEmpty())
                continue;
            // Key values go last to match the marks: with A and B changed and key ID, the text
            // reads SET A=?, B=? WHERE ID=?. They are the originals, so a row whose key was edited
            // is still found.
            for (const QString& column : m_keyColumns)
                values.append(r.original.value(fieldIndex(column)));
            statements.append({QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                   .arg(m_table, sets.join(QStringLiteral(", ")), keyWhere),
                values});
        } else if (r.state == RowState::Inserted) {
            QStringList names;
            QStringList marks;
            QVariantList values;
            for (int i = 0; i < m_fields.size(); ++i) {
                // Null fields are left out, so the column's database default applies; a row of
                // nothing but nulls gives no INSERT.
                if (r.values.at(i).isNull())
                    continue;
                names.append(m_fields.at(i));
                marks.append(QStringLiteral("?"));
                values.append(r.values.at(i));
            }
            if (names.isEmpty())
                continue;
            statements.append({QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(m_table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                values});
        }
    }
    return statements;
}

// Call it only after the statements have been committed: from here on the edits count as stored
// and pendingStatements no longer returns them.
void RowSetModel::acceptChanges()
{
    for (Row& r : m_rows) {
        r.original = r.values;
        r.state = RowState::Unchanged;
    }
    m_deletedKeys.clear();
}
