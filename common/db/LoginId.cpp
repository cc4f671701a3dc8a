/*
 * Bridges the login ID rules, which work on standard strings, to QString; both functions only
 * convert and delegate.
 */
#include "LoginId.h"

#include "rules/LoginIdRule.h"

QStringList reservedFolderNames()
{
    QStringList names;
    for (std::string_view name : rules::reservedFolderNames())
        names.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
    return names;
}

bool isUsableLoginId(const QString& userId)
{
    return rules::isUsableLoginId(userId.toStdString());
}
