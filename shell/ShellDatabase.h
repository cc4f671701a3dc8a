#pragma once
// The shell's one connection: first to the template database, then to the user's database.
#include <QSqlDatabase>
#include <QString>

// The connection the shell works on (invalid before the first Open).
QSqlDatabase shellDb();
// Opens <folder>/Quillmarch.db on a new connection that replaces the shell's one. On failure
// the previous connection stays and the error text ("连接数据库失败") is returned.
QString openShellDb(const QString& folder);
// The folder the shell's connection is open on ("" when none).
QString shellDbFolder();
void closeShellDb();
