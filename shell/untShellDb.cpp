/*
 * Keeps the shell's open database and its folder in a function-local static, and hands the same
 * connection to SetMainConnection.
 */
#include "untShellDb.h"
#include "db/untSystem.h"

#include <memory>

namespace {
struct ShellConnection {
    std::unique_ptr<TDbConnection> connection;
    QString folder;
};

ShellConnection& current()
{
    static ShellConnection connection;
    return connection;
}
} // namespace

QSqlDatabase ShellDb()
{
    return current().connection ? current().connection->db() : QSqlDatabase();
}

QString ShellDbFolder()
{
    return current().folder;
}

QString OpenShellDb(const QString& folder)
{
    auto next = std::make_unique<TDbConnection>(QStringLiteral("shell"));
    TConnectDB connect(next->db());
    const QString error = connect.Connect(folder);
    if (!error.isEmpty())
        return error;
    // Reached only after Connect gave no error; a failure above leaves the held entry untouched.
    current().connection = std::move(next);
    current().folder = folder;
    SetMainConnection(current().connection->db());
    return {};
}

void CloseShellDb()
{
    // The shared handle is dropped before the connection behind it is destroyed.
    SetMainConnection(QSqlDatabase());
    current().connection.reset();
    current().folder.clear();
}
