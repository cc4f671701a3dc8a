#pragma once
// The update window: status text and progress while the newer files are fetched.
#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;
class Updater;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(Updater& updater, QWidget* parent = nullptr);
    // Set when a new executable was installed: the program starts anew on it.
    bool restartNeeded() const { return m_restart; }

    QLabel* statusLabel;
    QProgressBar* progressBar;
    QTimer* delayTimer;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void runUpdate();

    Updater& m_updater;
    bool m_running = false;
    bool m_restart = false;
};
