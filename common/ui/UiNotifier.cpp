/*
 * Connects the core's notifier calls to widgets: messages open a dialog, nested busy periods form
 * a stack of notices, and a wait that can be cancelled adds an event filter to the whole
 * application. Between offerCancel and withdrawCancel that filter, m_gate, lets input through to
 * one notice alone. Busy and cancel calls have no effect off the UI thread, while message and
 * progress are passed straight on.
 */
#include "UiNotifier.h"
#include "BusyNotice.h"
#include "MessageDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QWindow>
#include <vector>

namespace {
bool onUiThreadWithWidgets()
{
    // The cast fails in a program with only a QCoreApplication, so no notice is created there.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// While a cancel is offered the wait takes input: only the notice gets it, Escape anywhere
// cancels, and no other window closes.
class NoticeOnlyInput final : public QObject {
public:
    QPointer<BusyNotice> notice;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!notice || !isInputEvent(event->type()))
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == notice)
            return false;
        // Qt hands input to the native window before the widget, so the notice's window must be
        // let through too or its button would get nothing.
        if (auto* window = qobject_cast<QWindow*>(watched); window && window == notice->windowHandle())
            return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
            && notice->cancelButton->isEnabled())
            notice->cancelButton->click();
        // A close event starts out accepted, so swallowing it is not enough: ignoring it is what
        // keeps the window open.
        event->ignore();
        return true;
    }
};

class UiNotifier final : public Notifier {
public:
    int message(const QString& text, int kind) override { return showDialog(text, kind); }

    void busyStarted(const QString& text) override
    {
        // Workers wait without a notice.
        if (onUiThreadWithWidgets())
            m_notices.emplace_back(showBusyNotice(text));
    }

    void busyEnded() override
    {
        if (!onUiThreadWithWidgets() || m_notices.empty())
            return;
        // Takes the newest notice, the one of the last busyStarted. It may be deleted already,
        // which leaves this pointer null.
        QPointer<BusyNotice> notice = m_notices.back();
        m_notices.pop_back();
        if (notice)
            notice->close();
    }

    void progress(const QString& text) override { updateBusyNotice(text); }

    bool offerCancel(std::function<void()> cancel) override
    {
        if (!onUiThreadWithWidgets())
            return false;
        BusyNotice* notice = currentBusyNotice();
        if (!notice)
            return false;
        // Takes back a former offer, which may belong to another notice, before the gate is
        // pointed at this one.
        withdrawCancel();
        notice->offerCancel(std::move(cancel));
        m_gate.notice = notice;
        qApp->installEventFilter(&m_gate);
        return true;
    }

    void withdrawCancel() override
    {
        if (!onUiThreadWithWidgets())
            return;
        qApp->removeEventFilter(&m_gate);
        if (m_gate.notice)
            m_gate.notice->withdrawCancel();
        m_gate.notice = nullptr;
    }

private:
    // Touched on the UI thread only.
    std::vector<QPointer<BusyNotice>> m_notices;
    NoticeOnlyInput m_gate;
};

UiNotifier g_uiNotifier;
}

void installUiNotifier()
{
    setNotifier(&g_uiNotifier);
}
