#pragma once
// What a publisher signature of an update covers. A file's signature covers its name and listed
// version with its bytes, and the version list's signature the list's whole text, each under a
// label of its own: a signature made for one file (or for the list) verifies for nothing else.
#include <QByteArray>
#include <QList>
#include <QString>

// The message signed for a program file offered under `fileName` at `version`.
QByteArray fileSignatureMessage(const QString& fileName, const QString& version, const QByteArray& bytes);
// The message signed for the version list.
QByteArray listSignatureMessage(const QByteArray& listText);

// Ed25519 detached signature (Base64 of 64 bytes) of a message against a 32-byte public key.
bool verifyUpdateSignature(const QByteArray& message, const QByteArray& signatureBase64, const QByteArray& publicKey);
// Base64 of the signature of a message with a 64-byte secret key; empty on failure.
QByteArray signUpdateMessage(const QByteArray& message, const QByteArray& secretKey);

// The version and name of each line of a version list ("version/file/flag/"), in order; empty
// lines are skipped, as the updater reads them.
struct ListedFile {
    QString version;
    QString fileName;
};
QList<ListedFile> listedFiles(const QByteArray& listText);
