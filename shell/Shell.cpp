#include "Shell.h"
#include "MainWindow.h"
#include "StartUp.h"
#include "ui/UiNotifier.h"
#include "protocol/ServiceCall.h"

#include <cstdlib>
#include <memory>

#include <QApplication>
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
} // namespace

int runShell(QApplication& app)
{
    LoginWindowProbe probe;
    if (qEnvironmentVariableIsSet("QUILLMARCH_START_PROBE"))
        app.installEventFilter(&probe);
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
        if (startUp.run() || (form && form->isVisible()))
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
