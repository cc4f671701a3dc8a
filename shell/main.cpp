#include "untShell.h"
#include "version/untVersion.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmarch"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmarch"));
    QApplication::setApplicationVersion(ProgramVersion());
    return RunShell(app);
}
