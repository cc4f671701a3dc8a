/*
 * Shows a row set as a read-only table with one current row. The delegate paints that row's colour
 * itself, and the grid turns changes of the selection model and model resets into
 * currentRowChanged. Space writes to the row set directly instead of opening an editor. setRowSet
 * must come before the grid can show or tick anything.
 */
#include "DataGrid.h"
#include "RowSetModel.h"
#include "Paging.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {
class CurrentRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        auto* view = static_cast<const QAbstractItemView*>(parent());
        // The fill comes first so that the cell's text and check mark are drawn on top of it.
        if (view->currentIndex().isValid() && view->currentIndex().row() == index.row())
            painter->fillRect(option.rect, kCurrentRowColour);
        QStyleOptionViewItem plain = option;
        // Without clearing these states the style would draw its selection highlight and focus
        // frame over the row colour.
        plain.state &= ~QStyle::State_Selected;
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};
} // namespace

DataGrid::DataGrid(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setItemDelegate(new CurrentRowDelegate(this));
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    setTabKeyNavigation(false);
    guardDownKey(this);
}

void DataGrid::setRowSet(RowSetModel* model)
{
    m_rowSet = model;
    setModel(model);
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would listen to the old one.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The delegate colours by current row, so both the row left and the row entered
                // need repainting in full.
                viewport()->update();
                emit currentRowChanged(current.isValid() ? current.row() : -1);
            });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // A fresh page starts on its first row, as a re-opened data set does.
        if (m_rowSet->rowCount() > 0)
            setCurrentIndex(m_rowSet->index(0, qMin(1, m_rowSet->columnCount() - 1)));
        else
            emit currentRowChanged(-1);
    });
}

void DataGrid::setColumnWidths(const QList<int>& widths)
{
    for (int i = 0; i < widths.size(); ++i)
        setColumnWidth(i, widths.at(i));
}

void DataGrid::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && m_rowSet && currentIndex().isValid()) {
        // Toggles the first check column, whichever column is current. Without one the key goes on
        // to QTableView.
        for (int column = 0; column < m_rowSet->columnCount(); ++column) {
            if (m_rowSet->columns().at(column).check) {
                const int row = currentIndex().row();
                m_rowSet->setValue(row, m_rowSet->columns().at(column).field, m_rowSet->checked(row) ? 0 : 1);
                event->accept();
                return;
            }
        }
    }
    QTableView::keyPressEvent(event);
}
