#pragma once
// The update window: status text and progress while the newer files are fetched.
#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;
class TUpdater;

class TFormUpdate : public QDialog {
    Q_OBJECT
public:
    TFormUpdate(TUpdater& updater, QWidget* parent = nullptr);
    // Set when a new executable was installed: the program starts anew on it.
    bool restartNeeded() const { return m_restart; }

    QLabel* RzLabel1;
    QProgressBar* RzProgressBar1;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void runUpdate();

    TUpdater& m_updater;
    bool m_running = false;
    bool m_restart = false;
};
