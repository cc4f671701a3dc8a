#pragma once
// Protection of a remembered password: encrypted with a key that belongs to the computer's
// user (kept in the desktop's keychain where a secret service runs, else in a key file readable
// by its owner only), bound to the login ID it was stored for.
// The stored text never holds the password in clear.
#include <QByteArray>
#include <QString>

// Prefix of a protected value in USER_INFO.USER_PASSWORD.
inline constexpr char16_t kProtectedPrefix[] = u"qmsec1:";

// The protected form of the password, or "" with `error` set when it cannot be made.
QString protectPassword(const QString& userId, const QString& password, QString* error = nullptr);

// The password back from its stored form. A stored value without the prefix is taken as the
// clear password. A protected value that does not open (other user, other key, damaged)
// gives "" and `ok` false.
QString unprotectPassword(const QString& userId, const QString& stored, bool* ok = nullptr);

bool isProtectedPassword(const QString& stored);

// The per-user key file: $XDG_CONFIG_HOME/quillmarch/secret.key (mode 0600, folder 0700).
QString secretKeyPath();
