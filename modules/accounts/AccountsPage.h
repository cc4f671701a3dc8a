#pragma once
// The account page: expense and recharge records of a date range, their totals, export,
// preview, print and PDF, the spending chart and the recharge web page.
#include "ui/ModulePage.h"
#include "AccountRecords.h"
#include "RecordRowsModel.h"

#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <utility>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPrinter;
class QPrintPreviewDialog;
class QProgressDialog;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QChart;
class QChartView;
class RecordWriter;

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
        QCheckBox* rangeCheck = nullptr; // unticked: every record of the account
        QComboBox* rangeCombo = nullptr; // 今天 … 全部, 自定义: sets the dates and the box
        QPushButton* queryButton = nullptr;
        QTableView* grid = nullptr;
        RecordRowsModel* rows = nullptr;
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
    // How a web page is opened (the desktop's browser, or a message with the address when none
    // opens; tests record it).
    std::function<void(const QUrl&)> openUrl;

    static QUrl rechargeUrl(const QString& serviceAddress, const QString& userId);
    // The name an export or PDF of the list is offered under: the list's title and its range.
    QString suggestedFileName(RecordKind kind) const;
    // The preview window of the report, sized to the screen and showing whole page widths.
    std::unique_ptr<QPrintPreviewDialog> makePreview(RecordKind kind, QPrinter* printer);
    // Ticks of the spending chart's value axis: from 0 in a round step to at least `maximum`.
    struct AxisTicks {
        double top = 0;
        int count = 0; // ticks, 0 included
        int decimals = 0;
    };
    static AxisTicks niceTicks(double maximum);
    // Whether an export is being written; exportFinished follows it.
    bool isExporting() const { return m_export.thread != nullptr; }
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
    // Stops a running export; its file is not written.
    void cancelExport();

signals:
    // An export ended: written, failed (its message shown) or cancelled.
    void exportFinished(bool written);

public:
    // Paints the report (and, for expenses, the chart) on the printer; false when the list is
    // empty and nothing was printed.
    bool renderReport(RecordKind kind, QPrinter* printer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* sideItem(int what) const;
    // A side-bar item clicked or pressed: its page, or the recharge web page.
    void takeSideItem(QTreeWidgetItem* item);
    RecordPanel buildPanel(RecordKind kind);
    RecordPanel& panel(RecordKind kind) { return kind == RecordKind::Expense ? expense : recharge; }
    void reload(RecordKind kind);
    // A range chosen from the list sets the dates and the box; dates or box changed by hand show
    // their range in the list.
    void chooseRange(RecordKind kind, int range);
    void followRange(RecordKind kind);
    // The days the query asks the service for.
    std::pair<QDate, QDate> queriedDays(RecordKind kind) const;
    void refreshChart();
    void fillChart(QChart* chart) const;
    void endExport(bool written, const QString& error);

    std::unique_ptr<AccountRecords> m_records;
    struct ExportRun {
        QPointer<QThread> thread;
        std::shared_ptr<std::atomic_bool> cancel;
        std::shared_ptr<std::atomic<qint64>> done;
        QPointer<QProgressDialog> progress;
    };
    ExportRun m_export;
};
