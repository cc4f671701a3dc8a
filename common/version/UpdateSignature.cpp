/*
 * Builds the byte messages that update signatures cover, signs and checks them with libsodium, and
 * splits a version list into entries. Signer and checker must build a message with the same
 * function, since one differing byte makes the check fail. Signing and checking both start
 * libsodium first and test the key's length, because the library takes bare pointers for keys.
 */
#include "UpdateSignature.h"

#include <QStringList>

#include <sodium.h>

namespace {
bool sodiumReady()
{
    // Initialised once even when threads race. sodium_init gives 1 when the library is already
    // started, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

QByteArray fileSignatureMessage(const QString& fileName, const QString& version, const QByteArray& bytes)
{
    // Names and versions hold no control characters, so the line ends delimit them.
    return QByteArrayLiteral("QUILLMARCH-UPDATE-FILE-1\n") + fileName.toUtf8() + '\n' + version.toLatin1() + '\n' + bytes;
}

QByteArray listSignatureMessage(const QByteArray& listText)
{
    return QByteArrayLiteral("QUILLMARCH-UPDATE-LIST-1\n") + listText;
}

bool verifyUpdateSignature(const QByteArray& message, const QByteArray& signatureBase64, const QByteArray& publicKey)
{
    if (!sodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // Malformed Base64 yields an empty array, which the size test below refuses.
    const QByteArray signature = QByteArray::fromBase64(signatureBase64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
               reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
               reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

QByteArray signUpdateMessage(const QByteArray& message, const QByteArray& secretKey)
{
    if (!sodiumReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
        reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature.toBase64();
}

QList<ListedFile> listedFiles(const QByteArray& listText)
{
    QList<ListedFile> files;
    QString body = QString::fromUtf8(listText);
    // A byte order mark would otherwise become part of the first line's version.
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    for (const QString& raw : body.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(u'/');
        files.append({fields.value(0).trimmed(), fields.value(1).trimmed()});
    }
    return files;
}
