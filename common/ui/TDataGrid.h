#pragma once
// The grid of a row set: whole-row selection, the current row painted on its own colour,
// Space ticks the check column, and the down-arrow never goes past the last row.
#include <QTableView>

class TRowSetModel;

// 15203045 of the forms: red 229, green 250, blue 231.
inline const QColor kCurrentRowColour(229, 250, 231);

class TDataGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDataGrid(QWidget* parent = nullptr);
    void setRowSet(TRowSetModel* model);
    TRowSetModel* rowSet() const { return m_rowSet; }
    // Widths of the shown columns, in column order.
    void setColumnWidths(const QList<int>& widths);

signals:
    // The current row changed, or the rows were reloaded ("after scroll").
    void currentRowChanged(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TRowSetModel* m_rowSet = nullptr;
};
