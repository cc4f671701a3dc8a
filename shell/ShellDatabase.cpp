/*
 * Holds the shell's single database connection together with the folder it was opened on.
 * openShellDb opens a second connection first and swaps it in on success.
 */
#include "ShellDatabase.h"
#include "db/LocalDatabase.h"

#include <memory>

namespace {
struct ShellConnection {
    std::unique_ptr<DbConnection> connection;
    QString folder;
};

ShellConnection& current()
{
    static ShellConnection connection;
    return connection;
}
} // namespace

QSqlDatabase shellDb()
{
    return current().connection ? current().connection->db() : QSqlDatabase();
}

QString shellDbFolder()
{
    return current().folder;
}

QString openShellDb(const QString& folder)
{
    auto next = std::make_unique<DbConnection>(QStringLiteral("shell"));
    DatabaseOpener connect(next->db());
    const QString error = connect.open(folder);
    if (!error.isEmpty())
        return error;
    current().connection = std::move(next);
    current().folder = folder;
    setMainConnection(current().connection->db());
    return {};
}

void closeShellDb()
{
    // The main connection is let go first, so it does not refer to one that has just been
    // destroyed.
    setMainConnection(QSqlDatabase());
    current().connection.reset();
    current().folder.clear();
}
