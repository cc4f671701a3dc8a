#pragma once
// Where the synchronisation's messages and progress go. In the program: Error dialogs (shown by
// the UI thread) and the busy notice. A host without windows (the command-line sync) installs a
// reporter of its own.
#include <QString>

class TSyncReporter {
public:
    virtual ~TSyncReporter() = default;
    // Called from the download's thread or the upload thread; must be thread-safe.
    virtual void message(const QString& text, int kind) = 0;
    virtual void progress(const QString& text) = 0;
};

// nullptr restores dialogs and the busy notice. The reporter must outlive every upload thread.
void SetSyncReporter(TSyncReporter* reporter);

// A message of the given dialog kind; waits for the dialog when a window shows it.
void SyncMessage(const QString& text, int kind);
// The text of the busy notice; never waits.
void SyncProgress(const QString& text);
