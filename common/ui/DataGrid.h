#pragma once
// The grid of a row set: whole-row selection, the current row painted on its own colour,
// Space ticks the check column, and the down-arrow never goes past the last row.
#include <QTableView>

class RowSetModel;

// 15203045 of the forms: red 229, green 250, blue 231.
inline const QColor kCurrentRowColour(229, 250, 231);

class DataGrid : public QTableView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    void setRowSet(RowSetModel* model);
    RowSetModel* rowSet() const { return m_rowSet; }
    // Widths of the shown columns, in column order.
    void setColumnWidths(const QList<int>& widths);

signals:
    // The current row changed, or the rows were reloaded ("after scroll").
    void currentRowChanged(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    RowSetModel* m_rowSet = nullptr;
};
