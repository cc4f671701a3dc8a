/*
 * Shows a small notice that stays on top while the program is busy. ShowBusyNotice creates it and
 * records it as the current one, UpdateBusyNotice changes its text from any thread, and
 * BusyNoticeGuard ties a notice to a scope and closes it at the end.
 */
#include "wmMessageBox.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Becomes null by itself when the notice is deleted, so a late update finds nothing to change.
QPointer<TFormwmMessageBox>& currentNotice()
{
    static QPointer<TFormwmMessageBox> notice;
    return notice;
}
} // namespace

TFormwmMessageBox::TFormwmMessageBox(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FormwmMessageBox"));
    setFixedSize(352, 54);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    RzPanel4 = new QLabel(this);
    RzPanel4->setObjectName(QStringLiteral("RzPanel4"));
    RzPanel4->setAlignment(Qt::AlignCenter);
    RzPanel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    RzPanel4->setStyleSheet(QStringLiteral("background: rgb(224,241,248);"));
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});
    font.setPointSizeF(10.5);
    RzPanel4->setFont(font);
    layout->addWidget(RzPanel4);
}

void TFormwmMessageBox::setText(const QString& text)
{
    RzPanel4->setText(text);
    // Paints at once; an ordinary update would wait for the event loop, which does not run while
    // the UI thread is busy.
    RzPanel4->repaint();
}

QString TFormwmMessageBox::text() const
{
    return RzPanel4->text();
}

TFormwmMessageBox* ShowBusyNotice(const QString& text)
{
    auto* notice = new TFormwmMessageBox;
    // The notice has no parent to delete it, so closing it is what frees it.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    if (!text.isEmpty())
        notice->setText(text);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        notice->move(screen->availableGeometry().center() - notice->rect().center());
    notice->show();
    notice->repaint();
    currentNotice() = notice;
    return notice;
}

void UpdateBusyNotice(const QString& text)
{
    // Workers report progress without waiting for the UI thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // The text is captured by value because this call returns before the queued one runs; that
        // one is on the UI thread and takes the path below.
        QMetaObject::invokeMethod(app, [text] { UpdateBusyNotice(text); }, Qt::QueuedConnection);
        return;
    }
    if (TFormwmMessageBox* notice = currentNotice())
        notice->setText(text);
}

BusyNoticeGuard::BusyNoticeGuard(const QString& text)
    : m_notice(ShowBusyNotice(text))
{
}

BusyNoticeGuard::~BusyNoticeGuard()
{
    QPointer<TFormwmMessageBox> notice(m_notice);
    if (notice)
        notice->close();
}
