/*
 * Builds the small frameless notice and keeps track of the one this copy of the code last showed.
 * showBusyNotice creates it and stores it in a QPointer, which turns null once the widget is
 * deleted; updateBusyNotice and currentBusyNotice reach it through that pointer. Text may be
 * updated from a worker thread, which posts the change to the application's thread. Closing a
 * notice also deletes it.
 */
#include "BusyNotice.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <utility>

namespace {
QPointer<BusyNotice>& currentNotice()
{
    // A function-local static, built on first use. Being a QPointer it needs no reset when the
    // notice deletes itself.
    static QPointer<BusyNotice> notice;
    return notice;
}
} // namespace

BusyNotice::BusyNotice(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("busyNoticeWindow"));
    setFixedSize(352, 54);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    textLabel = new QLabel(this);
    textLabel->setObjectName(QStringLiteral("textLabel"));
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    textLabel->setStyleSheet(QStringLiteral("background: rgb(224,241,248);"));
    QFont font = textLabel->font();
    font.setPointSizeF(10.5);
    textLabel->setFont(font);
    layout->addWidget(textLabel, 1);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(false);
    cancelButton->setFixedHeight(54);
    cancelButton->hide();
    layout->addWidget(cancelButton);
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        // Once only: the wait ends with the first press.
        auto cancel = std::exchange(m_cancel, nullptr);
        cancelButton->setEnabled(false);
        if (cancel)
            cancel();
    });
}

void BusyNotice::offerCancel(std::function<void()> cancel)
{
    // Replaces an earlier callback. The button is enabled again because a press leaves it
    // disabled.
    m_cancel = std::move(cancel);
    cancelButton->setEnabled(true);
    cancelButton->show();
}

void BusyNotice::withdrawCancel()
{
    m_cancel = nullptr;
    cancelButton->hide();
}

void BusyNotice::setText(const QString& text)
{
    textLabel->setText(text);
    // Paints now rather than through the event loop, which may not run while the UI thread is busy
    // with the work being announced.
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
    // Subtracting the notice's own centre centres it: with 352 x 54 that is (175, 26), so a screen
    // centre of (959, 519) puts the corner at (784, 493).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        notice->move(screen->availableGeometry().center() - notice->rect().center());
    notice->show();
    notice->repaint();
    currentNotice() = notice;
    return notice;
}

BusyNotice* currentBusyNotice()
{
    BusyNotice* notice = currentNotice();
    // A closed notice can still exist until its deferred deletion runs, so visibility is tested as
    // well as the pointer.
    return notice && notice->isVisible() ? notice : nullptr;
}

void closeBusyNotices()
{
    // Found by name: each module holds its own copy of this class.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == u"busyNoticeWindow" && window->isVisible())
            window->close();
    }
}

void updateBusyNotice(const QString& text)
{
    // Workers report progress without waiting for the UI thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // The lambda holds its own copy of the text, since the worker may have moved on when it
        // runs. On the application's thread the call takes the direct path below.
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
