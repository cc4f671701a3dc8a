#include "Shell.h"
#include "db/LoginInfo.h"
#include "protocol/Exchange.h"
#include "version/Version.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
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
    // One font for the whole program: the desktop's UI font, Chinese from a CJK family.
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QStringLiteral("Noto Sans CJK SC")});
    QApplication::setFont(font);
    // Qt's own dialogs (print, file, colour) speak the program's language.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    return runShell(app);
}
