#pragma once
// A page of rows read with openSql, shown by a grid, with edits held until applyQueryUpdates
// writes them in one transaction (the grids' "batch" data sets).
#include "db/LocalDatabase.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

// One shown column. The check column is the BBIT selection mark: a check box, the only
// column a person edits in the grid.
struct GridColumn {
    QString field;
    QString title;
    bool check = false;
    std::function<QString(const QVariant&)> format; // display text; the value's text when empty
};

class RowSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RowSetModel(QObject* parent = nullptr);

    // Where held edits are written and the columns that find a row there (code constants).
    void setTable(const QString& table, const QStringList& keyColumns);
    QString table() const { return m_table; }
    void setColumns(const QList<GridColumn>& columns);
    const QList<GridColumn>& columns() const { return m_columns; }

    // Replaces the rows by the statement's result and drops held edits. Throws DbError.
    int open(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The number the first row shows in the row header (a later page goes on counting).
    void setFirstRowNumber(int number) { m_firstRowNumber = number; }

    QStringList fieldNames() const { return m_fields; }
    bool hasField(const QString& field) const { return m_fieldIndex.contains(field); }
    QVariant value(int row, const QString& field) const;
    QString text(int row, const QString& field) const { return value(row, field).toString(); }
    bool checked(int row) const;
    // Column of the shown grid for a field, -1 when it is not shown.
    int columnOf(const QString& field) const;

    // Held edits: nothing reaches the database before applyQueryUpdates.
    void setValue(int row, const QString& field, const QVariant& value);
    // Appends a row with these values (fields the set does not have are ignored); returns it.
    int appendRow(const QHash<QString, QVariant>& values);
    void deleteRow(int row);
    // Sets the check column of every row to `mark` and tells the views once.
    void setAllChecked(bool mark);

    int findRow(const QString& field, const QVariant& value) const;
    bool hasPendingChanges() const;
    // The statements that write the held edits: deletes, updates of the changed fields, inserts.
    QList<SqlStatement> pendingStatements() const;
    // The held edits are now in the database.
    void acceptChanges();

private:
    enum class RowState { Unchanged, Modified, Inserted };
    struct Row {
        QVariantList values;
        QVariantList original;
        RowState state = RowState::Unchanged;
    };
    int fieldIndex(const QString& field) const { return m_fieldIndex.value(field, -1); }
    QString checkField() const;

    QString m_table;
    QStringList m_keyColumns;
    QList<GridColumn> m_columns;
    QStringList m_fields;
    QHash<QString, int> m_fieldIndex;
    QList<Row> m_rows;
    QList<QVariantList> m_deletedKeys;
    int m_firstRowNumber = 1;
};
