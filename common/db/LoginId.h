#pragma once
// The rule for a login ID, shared by the login window, registration and quillmarch-sync: the ID
// names the user's folder beside the program, so it must be a plain name that is none of the
// program's own folders or files.
#include <QString>
#include <QStringList>

// Folder and file names the program keeps beside itself, compared without case.
QStringList reservedFolderNames();
bool isUsableLoginId(const QString& userId);
