#pragma once
// A user folder as the program makes one for a new user: the template database copied in and
// made writable (the build's copy is read-only).
#include <QDir>
#include <QFile>
#include <QString>

namespace bench {
inline bool userFolderFromTemplate(const QString& folder, const QString& templateDb)
{
    const QString db = folder + QStringLiteral("/Quillmarch.db");
    return QDir().mkpath(folder) && QFile::copy(templateDb, db) && QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace bench
