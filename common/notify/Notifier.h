#pragma once
// How the core speaks to the person: messages, questions and busy text. The core never shows a
// window itself; the program and the modules install the dialogs, the command-line sync prints
// to the terminal, tests install a script.
#include <QString>
#include <functional>

enum DialogKind : int { Warning = 0, Ask = 1, Infor = 2, Error = 3 };

inline constexpr int kDialogYes = 6;   // "确定" or "是 (&Y)"
inline constexpr int kDialogNo = 7;    // "否 (&N)" or the close image

class Notifier {
public:
    virtual ~Notifier() = default;
    // A message of a DialogKind; returns kDialogYes or kDialogNo. Called from any thread; waits
    // for the answer.
    virtual int message(const QString& text, int kind) = 0;
    // The busy notice around a wait on the service, nested like the waits. Called on the
    // thread that waits; a notifier shows it only where the person can see it.
    virtual void busyStarted(const QString& text) = 0;
    virtual void busyEnded() = 0;
    // New text for the busy notice being shown; any thread, never waits.
    virtual void progress(const QString& text) = 0;
    // A wait on the UI thread has lasted a while: offers the person a way out on the busy notice
    // being shown. `cancel` runs on the UI thread when they take it. While offered, input reaches
    // the notice only. False when there is no notice to offer it on (the wait then goes on
    // without input).
    virtual bool offerCancel(std::function<void()> cancel)
    {
        Q_UNUSED(cancel);
        return false;
    }
    // The wait is over: the offer goes.
    virtual void withdrawCancel() { }
};

// Installs the notifier of this deliverable (nullptr restores the default, which writes to
// standard error and answers kDialogNo). The notifier must outlive every thread that uses it.
void setNotifier(Notifier* notifier);
Notifier& notifier();

inline int notifyMessage(const QString& text, int kind)
{
    return notifier().message(text, kind);
}

inline void notifyProgress(const QString& text)
{
    notifier().progress(text);
}

// Shows the busy notice for the lifetime of the scope (nothing when `text` is empty).
class BusyScope {
public:
    explicit BusyScope(const QString& text);
    ~BusyScope();
    // Ends the notice early, before a message that the notice would hide.
    void end();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool m_active = false;
};
