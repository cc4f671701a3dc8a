#include "Shell.h"
#include "version/Version.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmarch"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmarch"));
    QApplication::setApplicationVersion(programVersion());
    return runShell(app);
}
