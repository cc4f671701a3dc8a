#pragma once
// The start-up (the login window before the main window shows), and the exit when it closes.
#include "LoginData.h"

#include <QByteArray>
#include <QString>
#include <functional>

class MainWindow;
class LoginDialog;

// The program's argument that asks for the login window (see StartUp::forceLoginWindow).
inline constexpr char16_t kSwitchUserArgument[] = u"--switch-user";

class StartUp {
public:
    // With a main window that already exists (it shows once the user is in).
    explicit StartUp(MainWindow& form);
    // The main window is built by `makeForm` once the user is in, so the login window shows
    // sooner; before that, closing the program only runs the exit sequence.
    explicit StartUp(std::function<MainWindow&()> makeForm);

    // The main window; null until it is built.
    MainWindow* form() const { return m_form; }

    // Runs the start-up sequence. False when the program closes instead (the window's close
    // is then queued).
    bool run();
    // The exit sequence; runs once. The logout is waited for kLogoutWaitMs at most.
    void shutDown();
    static constexpr int kLogoutWaitMs = 3000;
    // How long the exit waits for its last upload before it leaves the rest pending for the
    // next start (a service that stopped answering would hold it up for the transport's limits).
    int exitUploadWaitMs = 10000;

    // How the login window is shown (tests drive it without a modal loop).
    std::function<void(LoginDialog&)> showLoginWindow;
    // How the program starts anew after an update installed a new executable.
    std::function<void()> restartProgram;
    // The version check (after login); true when a new executable was installed.
    std::function<bool()> checkForUpdate;

    // Show the login window even when the remembered user logs in automatically (a restart
    // after "switch user").
    bool forceLoginWindow = false;
    // Ends the session and starts the program again with the login window.
    void switchUser();

    // Settings of the deployment, from the template database.
    QString defaultLoginAddress;
    QString defaultDownloadIp;
    QByteArray publicKey;
    // What the start-up read for the configured user (step 8).
    RememberedLogin remembered;
    bool loggedIn() const { return m_loggedIn; }
    // The exit stopped waiting for its upload, which may still be running.
    bool leftWorkRunning() const { return m_leftWorkRunning; }

private:
    void closeProgram();
    bool readTemplateSettings();
    void createDefaultGroups();
    MainWindow& adoptForm();

    MainWindow* m_form = nullptr;
    bool m_adopted = false; // the main window holds the session
    std::function<MainWindow&()> m_makeForm;
    // What the main window receives once it is built.
    LoginInfo m_record;
    QString m_loginAddress;
    QString m_downloadBase;
    QString m_helpSite;
    QString m_publishSite;
    bool m_loggedIn = false;
    bool m_exited = false;
    bool m_leftWorkRunning = false;
};

// Writes the desktop launcher once ("Config.ini" [Link] Desktop = 1 afterwards).
void ensureDesktopLauncher();
// Inserts "未处理客户" and "未处理商机" under the next two temporary keys. "" or the error.
QString insertDefaultGroups(const QSqlDatabase& db);
