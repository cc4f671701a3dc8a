/*
 * Sends the synchronisation's messages and progress to the installed reporter, or else to the
 * dialog and busy notice. Each function loads the atomic pointer once, so a concurrent change
 * cannot null it between test and call.
 */
#include "untSyncReport.h"
#include "ui/frmDialogs.h"
#include "ui/wmMessageBox.h"

#include <atomic>

namespace {
std::atomic<TSyncReporter*> g_reporter {nullptr};
}

void SetSyncReporter(TSyncReporter* reporter)
{
    g_reporter = reporter;
}

void SyncMessage(const QString& text, int kind)
{
    if (TSyncReporter* reporter = g_reporter.load()) {
        reporter->message(text, kind);
        return;
    }
    ShowDialog(text, kind);
}

void SyncProgress(const QString& text)
{
    if (TSyncReporter* reporter = g_reporter.load()) {
        reporter->progress(text);
        return;
    }
    UpdateBusyNotice(text);
}
