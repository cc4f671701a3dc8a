/*
 * Serves a flat, read-only table from a cache of row blocks that is filled as the view asks for
 * cells. Cell requests pass from data through text to line, which loads a missing block and evicts
 * the one unused longest. The keys of m_blocks and the entries of m_recent must stay the same set.
 * Until reload is called the model has no rows.
 */
#include "RecordRowsModel.h"

#include "db/LocalDatabase.h"

RecordRowsModel::RecordRowsModel(const AccountRecords* records, RecordKind kind, QObject* parent)
    : QAbstractTableModel(parent)
    , m_records(records)
    , m_kind(kind)
    , m_head(AccountRecords::head(kind))
{
}

void RecordRowsModel::reload()
{
    beginResetModel();
    m_blocks.clear();
    m_recent.clear();
    m_rows = 0;
    try {
        m_rows = int(qMin<qint64>(m_records->rowCount(m_kind), std::numeric_limits<int>::max()));
    } catch (...) {
        // A begun reset must be ended even when counting fails; the model is then left empty.
        endResetModel();
        throw;
    }
    endResetModel();
}

int RecordRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int RecordRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_head.headers.size());
}

const RecordLine* RecordRowsModel::line(int row) const
{
    if (row < 0 || row >= m_rows)
        return nullptr;
    // Row 600 lies in block 2, which is read from row 512, at offset 88.
    const int block = row / kBlockRows;
    auto found = m_blocks.find(block);
    if (found == m_blocks.end()) {
        QList<RecordLine> lines;
        try {
            lines = m_records->lines(m_kind, qint64(block) * kBlockRows, kBlockRows);
        } catch (const DbError&) {
            // The grid shows empty cells; the next query or page change reports the database.
        }
        // Evicting before the insert keeps the new iterator valid. At most 16 blocks of 256 rows,
        // 4096 in all, are held.
        if (m_recent.size() >= kBlocksKept)
            m_blocks.remove(m_recent.takeFirst());
        // A failed read is cached as an empty block, so repainting doesn't query again until it is
        // evicted or the list reloaded.
        found = m_blocks.insert(block, lines);
        m_recent.append(block);
    } else if (m_recent.last() != block) {
        m_recent.removeOne(block);
        m_recent.append(block);
    }
    const int at = row % kBlockRows;
    // The block can be shorter than the row count promised, after a failed read for instance.
    return at < found->size() ? &found->at(at) : nullptr;
}

QString RecordRowsModel::text(int row, int column) const
{
    // The pointer leads into the cache and a later call may evict its block, so the text is copied
    // out at once.
    const RecordLine* cells = line(row);
    return cells ? cells->cells.value(column) : QString();
}

QVariant RecordRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return text(index.row(), index.column());
    if (role == Qt::TextAlignmentRole)
        return m_head.isNumeric(index.column()) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant RecordRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal)
        return m_head.headers.value(section);
    return section + 1;
}
