#pragma once
// The client import: choose a CSV or .xlsx file, map its columns to client fields with a
// preview, choose the group, run the import off the UI thread with progress and stop, and
// read the summary of what was skipped and why.
#include "ClientImport.h"
#include "SheetReader.h"

#include <QDialog>
#include <atomic>

class ClientCompareDialog;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class ClientImportDialog : public QDialog {
    Q_OBJECT
public:
    // `dbFolder`: the user's folder, opened again by the import thread.
    ClientImportDialog(const QSqlDatabase& db, const QString& dbFolder, QWidget* parent = nullptr);
    ~ClientImportDialog() override;

    static constexpr int kPreviewRows = 20;

    QLineEdit* fileEdit;
    QPushButton* browseButton;
    QLabel* fileInfoLabel;
    QCheckBox* headerCheck;
    QTableWidget* previewGrid;
    QComboBox* groupCombo;
    QProgressBar* progressBar;
    QPushButton* startButton;
    QPushButton* stopButton;
    QPushButton* closeButton;
    QPlainTextEdit* summaryText;

    // The combo box that maps file column `column`.
    QComboBox* mappingCombo(int column) const;
    const ImportSummary& lastSummary() const { return m_summary; }
    // Rows of the last run merged into clients of the same name.
    int lastMerged() const { return m_merged; }
    ClientCompareDialog* compareDialog() const { return m_compare; }
    bool isRunning() const { return m_running; }

public slots:
    // Reads the file (off the UI thread) and shows its preview; false with a message on failure.
    bool loadFile(const QString& path);
    void browse();
    // Runs the import; returns when it has ended (events keep flowing meanwhile).
    void startImport();
    void stopImport();

protected:
    void reject() override;

private:
    void showPreview();
    void setRunning(bool running);

    QSqlDatabase m_db;
    QString m_dbFolder;
    SheetRows m_sheet;
    ImportSummary m_summary;
    int m_merged = 0;
    ClientCompareDialog* m_compare;
    std::atomic_bool m_stop{false};
    bool m_running = false;
};
