#include "Shell.h"
#include "MainWindow.h"
#include "StartUp.h"
#include "ui/UiNotifier.h"
#include "protocol/ServiceCall.h"

#include <cstdlib>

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
    MainWindow form;
    StartUp startUp(form);
    startUp.forceLoginWindow = app.arguments().contains(QString::fromUtf16(kSwitchUserArgument));
    QObject::connect(&form, &MainWindow::switchUserRequested, &form, [&startUp] { startUp.switchUser(); });
    QObject::connect(&form, &MainWindow::closing, &form, [&startUp] { startUp.shutDown(); });
    // The login window comes first; the main window shows once the user is in.
    QTimer::singleShot(0, &form, [&] {
        // A program that ends before its main window showed quits after the queued close.
        if (!startUp.run() && !form.isVisible())
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    const int code = app.exec();
    // Work the exit stopped waiting for may still be running: the process ends without the
    // destructors that work could still need.
    if (startUp.leftWorkRunning() || abandonedServiceCalls() > 0)
        std::quick_exit(code);
    return code;
}
