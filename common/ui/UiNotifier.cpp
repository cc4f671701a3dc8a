#include "UiNotifier.h"
#include "BusyNotice.h"
#include "MessageDialog.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <vector>

namespace {
bool onUiThreadWithWidgets()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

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
        QPointer<BusyNotice> notice = m_notices.back();
        m_notices.pop_back();
        if (notice)
            notice->close();
    }

    void progress(const QString& text) override { updateBusyNotice(text); }

private:
    // Touched on the UI thread only.
    std::vector<QPointer<BusyNotice>> m_notices;
};

UiNotifier g_uiNotifier;
}

void installUiNotifier()
{
    setNotifier(&g_uiNotifier);
}
