#pragma once
// The address label page: a client group's addresses, ticked in the grid, previewed, printed or
// written to a PDF two labels to a row. Ticks stay in the grid's own copy of the rows.
#include "AddressLabelSheet.h"

#include <QSqlDatabase>
#include <QWidget>

class DataGrid;
class QCheckBox;
class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class RowSetModel;

class AddressLabelPanel : public QWidget {
    Q_OBJECT
public:
    AddressLabelPanel(const QSqlDatabase& db, QWidget* parent = nullptr);

    // The group list anew, set to its prompt.
    void fillGroups();
    // Fills the label sheet from the ticked rows, in grid order; false when none is ticked.
    bool buildLabelData();
    const AddressLabelSheet& sheet() const { return m_sheet; }
    RowSetModel* addresses() const { return m_addresses; }

    // The buttons' actions; each tells the person when no address is ticked.
    void preview();
    void print();
    // Writes the labels to `path` (".pdf" added when missing); false when nothing was written.
    bool savePdf(const QString& path);

    QComboBox* printAddressBox;
    QLabel* recordCountLabel;
    DataGrid* printGrid;
    QCheckBox* selectAllCheck;
    QPushButton* previewButton;
    QPushButton* printButton;
    QPushButton* pdfButton;

private:
    void chooseGroup();
    void selectAll(bool on);
    bool prepareLabels();
    // The page's connection, looked up by name: a held handle would outlive the page's removal.
    QSqlDatabase db() const { return QSqlDatabase::database(m_connectionName, false); }

    QString m_connectionName;
    RowSetModel* m_addresses;
    AddressLabelSheet m_sheet;
    bool m_filling = false;
};
