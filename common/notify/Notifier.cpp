/*
 * Routes messages and busy notices to the installed notifier, or to a standard-error fallback
 * while none is set, and lets a scope pair the start of a busy notice with one end.
 */
#include "Notifier.h"

#include <QTextStream>
#include <atomic>
#include <cstdio>

namespace {
class StandardErrorNotifier final : public Notifier {
public:
    // Nobody can answer here, so a question counts as declined.
    int message(const QString& text, int /*kind*/) override
    {
        QTextStream(stderr) << text << Qt::endl;
        return kDialogNo;
    }
    void busyStarted(const QString&) override { }
    void busyEnded() override { }
    void progress(const QString&) override { }
};

StandardErrorNotifier g_fallback;
std::atomic<Notifier*> g_notifier {nullptr};
}

void setNotifier(Notifier* notifier)
{
    g_notifier = notifier;
}

Notifier& notifier()
{
    Notifier* installed = g_notifier.load();
    return installed ? *installed : g_fallback;
}

BusyScope::BusyScope(const QString& text)
    : m_active(!text.isEmpty())
{
    if (m_active)
        notifier().busyStarted(text);
}

BusyScope::~BusyScope()
{
    end();
}

void BusyScope::end()
{
    // Clearing the flag makes a second call do nothing: after an early end() the destructor sends
    // no further busyEnded().
    if (m_active) {
        m_active = false;
        notifier().busyEnded();
    }
}
