/*
 * Runs the updater inside a modal dialog: showing the window starts a single-shot timer, its
 * timeout performs the whole installation in one call, and accept() then ends exec(). The
 * updater's callbacks feed the label and the bar meanwhile, and the caller reads restartNeeded()
 * once exec() has returned.
 */
#include "UpdateDialog.h"
#include "Updater.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(Updater& updater, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_updater(updater)
{
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("版本更新"));
    setFixedSize(341, 104);
    auto* layout = new QVBoxLayout(this);
    statusLabel = new QLabel(QStringLiteral("正在升级到新版本，请稍候..."), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    layout->addWidget(statusLabel);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    layout->addWidget(progressBar);
    delayTimer = new QTimer(this);
    delayTimer->setObjectName(QStringLiteral("delayTimer"));
    delayTimer->setSingleShot(true);
    // The delay gives the event loop time to paint the window before runUpdate occupies it.
    delayTimer->setInterval(200);
    connect(delayTimer, &QTimer::timeout, this, &UpdateDialog::runUpdate);
    m_updater.onStatus = [this](const QString& text) { statusLabel->setText(text); };
    m_updater.onProgress = [this](int percent) { progressBar->setValue(qBound(0, percent, 100)); };
}

void UpdateDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A further show event during the installation must not start the timer again, or
    // installUpdates would be entered twice on the same updater.
    if (!m_running)
        delayTimer->start();
}

void UpdateDialog::closeEvent(QCloseEvent* event)
{
    // The window closes itself when the work is done; not halfway through a file.
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void UpdateDialog::runUpdate()
{
    m_running = true;
    m_restart = m_updater.installUpdates();
    m_running = false;
    // Both callbacks capture this dialog, while the updater belongs to the caller and can outlive
    // it, so they are dropped here.
    m_updater.onStatus = nullptr;
    m_updater.onProgress = nullptr;
    accept();
}
