// quillmarch-sync [--home DIR] [--address HOST:PORT] [--user ID]
// The password comes from QUILLMARCH_PASSWORD or the remembered one, never from an argument.
#include "SyncCommand.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = runSyncCommand(app.arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return status;
}
