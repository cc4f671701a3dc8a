/*
 * Creates Ed25519 key pairs and turns a folder of built programs into a signed release.
 * makeRelease copies the programs, writes the version list from the versions found inside them,
 * then hands over to signFolder, which reads that list back and signs it and the files it names.
 * The secret key is loaded from its file for each operation and wiped from its buffer afterwards.
 * Failures come back as text in SignResult or through an error pointer, and ok turns true only at
 * the end.
 */
#include "ReleaseSigning.h"
#include "version/UpdateSignature.h"
#include "version/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

namespace {
// The caller must pass a valid error pointer. A 64-byte key is 88 Base64 characters, well inside
// the 4096 bytes read; trimming drops the final newline, which the strict decoder would reject.
bool readSecret(const QString& path, QByteArray& secret, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString() + QStringLiteral(": ") + path;
        return false;
    }
    secret = QByteArray::fromBase64(file.read(4096).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding gives an empty array on bad input, so this one size check catches both
    // broken Base64 and a key of the wrong length.
    if (secret.size() != crypto_sign_SECRETKEYBYTES) {
        sodium_memzero(secret.data(), size_t(secret.size()));
        *error = QStringLiteral("not a secret key file: ") + path;
        return false;
    }
    return true;
}

bool writeText(const QString& path, const QByteArray& text, QFile::Permissions permissions, QString* error)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a failure leaves any
    // earlier file at this path untouched. Permissions are set before the text is written, so a
    // secret key is never stored under wider ones.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions) || file.write(text) != text.size()
        || !file.commit()) {
        *error = file.errorString() + QStringLiteral(": ") + path;
        return false;
    }
    return true;
}
} // namespace

SignResult makeKeyPair(const QString& secretPath, const QString& publicPath)
{
    SignResult result;
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0) {
        result.error = QStringLiteral("libsodium cannot start");
        return result;
    }
    if (QFileInfo::exists(secretPath)) {
        result.error = QStringLiteral("secret key exists, not overwritten: ") + secretPath;
        return result;
    }
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    QByteArray skText = sk.toBase64() + '\n';
    // The public key is written only once the secret key has been saved, so no public key is left
    // without its secret half.
    const bool ok = writeText(secretPath, skText, QFile::ReadOwner | QFile::WriteOwner, &result.error)
        && writeText(publicPath, pk.toBase64() + '\n',
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, &result.error);
    sodium_memzero(sk.data(), size_t(sk.size()));
    sodium_memzero(skText.data(), size_t(skText.size()));
    result.ok = ok;
    return result;
}

QString publicKeyOf(const QString& secretPath, QString* error)
{
    QString ignored;
    QByteArray secret;
    if (sodium_init() < 0 || !readSecret(secretPath, secret, error ? error : &ignored))
        return {};
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    // An Ed25519 secret key in libsodium's format contains the public key, so the public key file
    // is not needed.
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(pk.data()),
        reinterpret_cast<const unsigned char*>(secret.constData()));
    sodium_memzero(secret.data(), size_t(secret.size()));
    return QString::fromLatin1(pk.toBase64());
}

SignResult signFolder(const QString& secretPath, const QString& folder)
{
    SignResult result;
    QByteArray secret;
    if (sodium_init() < 0 || !readSecret(secretPath, secret, &result.error))
        return result;
    // Once the secret is loaded, every early exit must go through here so that the key is wiped.
    auto fail = [&](const QString& error) {
        sodium_memzero(secret.data(), size_t(secret.size()));
        result.error = error;
        return result;
    };
    auto writeSignature = [&](const QString& path, const QByteArray& message) {
        const QByteArray signature = signUpdateMessage(message, secret);
        return !signature.isEmpty()
            && writeText(path + QStringLiteral(".sig"), signature,
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, &result.error);
    };
    const QDir dir(folder);
    QFile listFile(dir.filePath(QStringLiteral("VerInfo.txt")));
    if (!listFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("no version list: ") + listFile.fileName());
    // The raw bytes are signed, so any later edit of the list, even a line ending, makes its
    // signature invalid.
    const QByteArray list = listFile.readAll();
    if (!writeSignature(listFile.fileName(), listSignatureMessage(list)))
        return fail(result.error);
    result.signedFiles.append(QStringLiteral("VerInfo.txt"));
    // Each listed file is signed for the name and version it is listed under, and only for those.
    QStringList seen;
    for (const ListedFile& listed : listedFiles(list)) {
        const QString name = listed.fileName;
        const QFileInfo entry(dir.filePath(name));
        if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\') || !entry.isFile())
            continue; // the updater refuses such a line anyway
        if (seen.contains(name))
            return fail(QStringLiteral("listed twice: ") + name);
        seen.append(name);
        QFile file(entry.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.errorString() + QStringLiteral(": ") + entry.absoluteFilePath());
        if (!writeSignature(entry.absoluteFilePath(), fileSignatureMessage(name, listed.version, file.readAll())))
            return fail(result.error);
        result.signedFiles.append(name);
    }
    sodium_memzero(secret.data(), size_t(secret.size()));
    result.ok = true;
    return result;
}

SignResult makeRelease(const QString& secretPath, const QString& binDir, const QString& releaseDir)
{
    SignResult result;
    if (!QDir().mkpath(releaseDir)) {
        result.error = QStringLiteral("cannot create ") + releaseDir;
        return result;
    }
    QByteArray list;
    const QFileInfoList files = QDir(binDir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : files) {
        // suffix() is the part after the last dot, so Pane3.so qualifies while a name ending in
        // .so.1 does not.
        const bool program = entry.fileName() == u"quillmarch" || entry.suffix() == u"so";
        if (!program)
            continue;
        QString version;
        if (readFileVersion(entry.absoluteFilePath(), &version) != FileVersion::Found)
            continue;
        const QString target = releaseDir + u'/' + entry.fileName();
        // QFile::copy refuses to overwrite, so a copy from an earlier release has to go first.
        QFile::remove(target);
        if (!QFile::copy(entry.absoluteFilePath(), target)) {
            result.error = QStringLiteral("cannot copy ") + entry.absoluteFilePath();
            return result;
        }
        list += version.toLatin1() + '/' + QFile::encodeName(entry.fileName()) + "/u/\n";
    }
    // The list must be on disk before signFolder runs, because that function reads it from the
    // folder.
    if (!writeText(releaseDir + QStringLiteral("/VerInfo.txt"), list,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, &result.error))
        return result;
    return signFolder(secretPath, releaseDir);
}
