/*
 * Runs an updater behind a small window that shows its status text and percentage. Showing the
 * window starts a one-shot timer, and its timeout calls the updater. While that call runs, closing
 * is refused; when it returns, the dialog accepts itself and keeps the result for restartNeeded.
 */
#include "frmUpdate.h"
#include "untUpdate.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

TFormUpdate::TFormUpdate(TUpdater& updater, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_updater(updater)
{
    setObjectName(QStringLiteral("FormUpdate"));
    setWindowTitle(QStringLiteral("版本更新"));
    setFixedSize(341, 104);
    auto* layout = new QVBoxLayout(this);
    RzLabel1 = new QLabel(QStringLiteral("正在升级到新版本，请稍候..."), this);
    RzLabel1->setObjectName(QStringLiteral("RzLabel1"));
    layout->addWidget(RzLabel1);
    RzProgressBar1 = new QProgressBar(this);
    RzProgressBar1->setObjectName(QStringLiteral("RzProgressBar1"));
    RzProgressBar1->setRange(0, 100);
    RzProgressBar1->setValue(0);
    layout->addWidget(RzProgressBar1);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    // The 200 ms pause gives the window time to be painted before RunUpdate takes over this
    // thread.
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, &TFormUpdate::runUpdate);
    m_updater.onStatus = [this](const QString& text) { RzLabel1->setText(text); };
    // Percentages are clamped: 120 shows as 100, -5 as 0.
    m_updater.onProgress = [this](int percent) { RzProgressBar1->setValue(qBound(0, percent, 100)); };
}

void TFormUpdate::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_running)
        Timer1->start();
}

void TFormUpdate::closeEvent(QCloseEvent* event)
{
    // The window closes itself when the work is done; not halfway through a file.
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFormUpdate::runUpdate()
{
    m_running = true;
    m_restart = m_updater.RunUpdate();
    m_running = false;
    // The updater is only referenced here and may outlive the dialog, whose pointer both callbacks
    // hold.
    m_updater.onStatus = nullptr;
    m_updater.onProgress = nullptr;
    accept();
}
