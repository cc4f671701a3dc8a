#pragma once
// The account page: expense and recharge records of a date range, their totals, export,
// preview, print and PDF, the spending chart and the recharge web page.
#include "ui/ModulePage.h"
#include "AccountRecords.h"

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPrinter;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class QTreeWidget;
class QChartView;

class AccountsPage : public ModulePage {
    Q_OBJECT
public:
    explicit AccountsPage(QWidget* parent = nullptr);
    ~AccountsPage() override;

    enum Page { ExpensePage = 0, RechargePage = 1 };

    struct RecordPanel {
        QComboBox* filterCombo = nullptr;
        QDateEdit* beginDate = nullptr;
        QDateEdit* endDate = nullptr;
        QCheckBox* rangeCheck = nullptr;
        QPushButton* queryButton = nullptr;
        QTableView* grid = nullptr;
        QStandardItemModel* rows = nullptr;
        QLabel* totalLabel = nullptr;
        QPushButton* previewButton = nullptr;
        QPushButton* printButton = nullptr;
        QPushButton* pdfButton = nullptr;
        QPushButton* exportButton = nullptr;
    };

    QTreeWidget* sideBar;
    QStackedWidget* pageStack;
    RecordPanel expense;
    RecordPanel recharge;
    QChartView* spendingChart;

    // How the file to write is chosen (a save dialog; tests answer it). Returns "" for cancel;
    // `filter` gets the chosen filter.
    std::function<QString(const QString& suggested, const QStringList& filters, QString* filter)> chooseSaveFile;
    // How a web page is opened (the desktop's browser; tests record it).
    std::function<void(const QUrl&)> openUrl;

    static QUrl rechargeUrl(const QString& serviceAddress, const QString& userId);
    // The report's condition line for the panel's current choice.
    QString conditionText(RecordKind kind) const;

public slots:
    void showPage(int page);
    void queryRecords(RecordKind kind);
    void exportRecords(RecordKind kind);
    void previewRecords(RecordKind kind);
    void printRecords(RecordKind kind);
    void saveRecordsPdf(RecordKind kind);
    void openRechargePage();

public:
    // Paints the report (and, for expenses, the chart) on the printer; false when the list is
    // empty and nothing was printed.
    bool renderReport(RecordKind kind, QPrinter* printer);

private:
    RecordPanel buildPanel(RecordKind kind);
    RecordPanel& panel(RecordKind kind) { return kind == RecordKind::Expense ? expense : recharge; }
    void reload(RecordKind kind);
    void refreshChart();

    std::unique_ptr<AccountRecords> m_records;
};
