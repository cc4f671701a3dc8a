#include "Shell.h"
#include "db/LoginInfo.h"
#include "protocol/Exchange.h"
#include "version/Version.h"

#include "ui/ProgramLook.h"

#include <QApplication>
#include <cstdio>

namespace {
QtMessageHandler g_previousHandler = nullptr;

// Qt's own warnings may quote a URL that carries the session's password (the publishing
// site's login): no output shows it.
void maskingMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString masked = maskSecretsIn(message, loginInfo().userPassword);
    if (g_previousHandler) {
        g_previousHandler(type, context, masked);
        return;
    }
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, masked).toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

int main(int argc, char** argv)
{
    g_previousHandler = qInstallMessageHandler(maskingMessageHandler);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmarch"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmarch"));
    QApplication::setApplicationVersion(programVersion());
    applyProgramLook(app);
    return runShell(app);
}
