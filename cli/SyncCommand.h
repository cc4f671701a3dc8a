#pragma once
// The command-line sync: log in, download the client book and the news, upload every local
// change, log out. Reports on the given streams; returns the process exit status.
#include <QStringList>
#include <QTextStream>

// 0 success, 1 a step failed, 2 wrong command line.
int runSyncCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);
