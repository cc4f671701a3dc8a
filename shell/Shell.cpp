#include "Shell.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "StartUp.h"
#include "ui/UiNotifier.h"
#include "protocol/ServiceCall.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

namespace {
// For the start-up benchmark (QUILLMARCH_START_PROBE set): the program ends as soon as its
// login window has painted.
class LoginWindowProbe : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == u"loginDialog")
            QTimer::singleShot(0, [] { std::_Exit(0); });
        return false;
    }
};

// For the memory benchmark (QUILLMARCH_MEMORY_PROBE set to a login ID, QUILLMARCH_PASSWORD its
// password): the program logs in, opens every page tab in header order, says so on standard
// output and stays open for the benchmark to read its peak memory.
class MemoryProbe : public QObject {
public:
    explicit MemoryProbe(QString userId)
        : m_userId(std::move(userId))
    {
    }

    void walkTabs(MainWindow& form)
    {
        auto* timer = new QTimer(&form);
        timer->setInterval(1500);
        QObject::connect(timer, &QTimer::timeout, &form, [this, timer, &form] {
            while (m_next < form.headerPanels.size() && form.headerPanels[m_next]->tab() == 6)
                ++m_next; // the publishing tab opens the browser, not a page
            if (m_next < form.headerPanels.size()) {
                form.openTab(form.headerPanels[m_next++]->tab());
                return;
            }
            timer->stop();
            std::printf("memory probe: every tab open\n");
            std::fflush(stdout);
        });
        timer->start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<LoginDialog*>(watched);
        if (event->type() == QEvent::Show && window && !m_loggedIn) {
            m_loggedIn = true;
            window->userNameEdit->setText(m_userId);
            window->passwordEdit->setText(qEnvironmentVariable("QUILLMARCH_PASSWORD"));
            QTimer::singleShot(0, window, &LoginDialog::logIn);
        }
        return false;
    }

private:
    QString m_userId;
    qsizetype m_next = 0;
    bool m_loggedIn = false;
};
} // namespace

int runShell(QApplication& app)
{
    LoginWindowProbe probe;
    if (qEnvironmentVariableIsSet("QUILLMARCH_START_PROBE"))
        app.installEventFilter(&probe);
    MemoryProbe memoryProbe(qEnvironmentVariable("QUILLMARCH_MEMORY_PROBE"));
    if (qEnvironmentVariableIsSet("QUILLMARCH_MEMORY_PROBE"))
        app.installEventFilter(&memoryProbe);
    installUiNotifier();
    // The login window comes first; the main window is built and shown once the user is in.
    std::unique_ptr<MainWindow> form;
    StartUp startUp([&]() -> MainWindow& {
        form = std::make_unique<MainWindow>();
        QObject::connect(form.get(), &MainWindow::switchUserRequested, form.get(), [&startUp] { startUp.switchUser(); });
        QObject::connect(form.get(), &MainWindow::closing, form.get(), [&startUp] { startUp.shutDown(); });
        return *form;
    });
    startUp.forceLoginWindow = app.arguments().contains(QString::fromUtf16(kSwitchUserArgument));
    QTimer::singleShot(0, &app, [&] {
        if (startUp.run()) {
            if (qEnvironmentVariableIsSet("QUILLMARCH_MEMORY_PROBE"))
                memoryProbe.walkTabs(*form);
            return;
        }
        if (form && form->isVisible())
            return;
        // A program that ends before its main window showed quits after the queued close; one
        // that never built it runs the exit sequence here.
        if (!form)
            startUp.shutDown();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    const int code = app.exec();
    // Work the exit stopped waiting for may still be running: the process ends without the
    // destructors that work could still need.
    if (startUp.leftWorkRunning() || abandonedServiceCalls() > 0)
        std::quick_exit(code);
    return code;
}
