#include "BusyNotice.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
QPointer<BusyNotice>& currentNotice()
{
    static QPointer<BusyNotice> notice;
    return notice;
}
} // namespace

BusyNotice::BusyNotice(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("busyNoticeWindow"));
    setFixedSize(352, 54);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    textLabel = new QLabel(this);
    textLabel->setObjectName(QStringLiteral("textLabel"));
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    textLabel->setStyleSheet(QStringLiteral("background: rgb(224,241,248);"));
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});
    font.setPointSizeF(10.5);
    textLabel->setFont(font);
    layout->addWidget(textLabel);
}

void BusyNotice::setText(const QString& text)
{
    textLabel->setText(text);
    textLabel->repaint();
}

QString BusyNotice::text() const
{
    return textLabel->text();
}

BusyNotice* showBusyNotice(const QString& text)
{
    auto* notice = new BusyNotice;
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

void updateBusyNotice(const QString& text)
{
    // Workers report progress without waiting for the UI thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [text] { updateBusyNotice(text); }, Qt::QueuedConnection);
        return;
    }
    if (BusyNotice* notice = currentNotice())
        notice->setText(text);
}

BusyNoticeGuard::BusyNoticeGuard(const QString& text)
    : m_notice(showBusyNotice(text))
{
}

BusyNoticeGuard::~BusyNoticeGuard()
{
    QPointer<BusyNotice> notice(m_notice);
    if (notice)
        notice->close();
}
