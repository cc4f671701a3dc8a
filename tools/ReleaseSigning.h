#pragma once
// Making a publisher key and signing a release folder for the download host.
#include <QString>
#include <QStringList>

struct SignResult {
    bool ok = false;
    QString error;
    QStringList signedFiles;
};

// Makes a key pair: the secret key file (Base64, owner-only) and the public key file (Base64).
// Refuses to overwrite an existing secret key.
SignResult makeKeyPair(const QString& secretPath, const QString& publicPath);

// Base64 public key of a secret key file; "" when it is no key file.
QString publicKeyOf(const QString& secretPath, QString* error = nullptr);

// Writes "VerInfo.txt.sig" for the folder's version list and "<file>.sig" for every file the list
// names (Base64 of the 64-byte Ed25519 signature of the labelled message of UpdateSignature.h:
// the list's whole text, or the file's name, listed version and bytes). Unlisted files get none.
SignResult signFolder(const QString& secretPath, const QString& folder);

// Copies the program files of `binDir` that carry a version marker (the executable and the
// modules) into `releaseDir`, writes the version list (flag "u" for each) and signs the folder.
SignResult makeRelease(const QString& secretPath, const QString& binDir, const QString& releaseDir);
