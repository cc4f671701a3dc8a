#pragma once
// The rows of a record list for its grid, read a block at a time as the grid shows them, so a
// list of any length opens at once and holds only what was looked at lately.
#include "AccountRecords.h"

#include <QAbstractTableModel>
#include <QHash>

class RecordRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    RecordRowsModel(const AccountRecords* records, RecordKind kind, QObject* parent = nullptr);

    // Counts the rows again and drops what was read. Throws DbError.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The display text of a cell ("" outside the list).
    QString text(int row, int column) const;

    static constexpr int kBlockRows = 256;
    static constexpr int kBlocksKept = 16;

private:
    const RecordLine* line(int row) const;

    const AccountRecords* m_records;
    RecordKind m_kind;
    RecordView m_head;
    int m_rows = 0;
    mutable QHash<int, QList<RecordLine>> m_blocks;
    mutable QList<int> m_recent; // block numbers, most recent last
};
