/*
 * Seals a password with XChaCha20-Poly1305 and opens it again. Both directions check that
 * libsodium is ready, then get the key from loadKey, which asks the keychain first and falls back
 * to the key file. Sealing may create a missing key, opening may not. The stored text is the
 * prefix followed by the Base64 of nonce, ciphertext and tag, and the login ID is authenticated
 * with it, so both directions must build the same associated data. Keys are wiped from their
 * buffers after use.
 */
#include "PasswordProtection.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr int kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr int kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const QString kKeychainService = QStringLiteral("Quillmarch");
const QString kKeychainKey = QStringLiteral("remembered-password-key");
constexpr int kKeychainTimeoutMs = 8000;

bool sodiumReady()
{
    // sodium_init gives 1 when the library was already set up, so only a negative result is a
    // failure. The static runs it once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// NotFound means the keychain answered and has no entry; it is the one result after which loadKey
// may store a new key there. Unavailable covers a keychain that is off, failing, too slow or
// holding a key of the wrong size.
enum class KeychainRead { Found, NotFound, Unavailable };

bool keychainWanted()
{
    // The keychain jobs need the UI thread's event loop; QUILLMARCH_KEYCHAIN=0 turns it off.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()
        && qEnvironmentVariable("QUILLMARCH_KEYCHAIN") != u"0";
}

// Runs a keychain job to its end (or a time limit); returns its error.
QKeychain::Error runJob(QKeychain::Job* job)
{
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    // With the loop as its context, the timer dies with it and cannot fire after this function
    // returns.
    QTimer::singleShot(kKeychainTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // A job that finishes inside start() has already called quit, which does nothing before exec;
    // waiting then would last until the time limit.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done) {
        // A job that does not answer goes on alone and frees itself.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        return QKeychain::NoBackendAvailable;
    }
    const QKeychain::Error error = job->error();
    // Deletion waits for the event loop, which lets readKeychain still fetch the data after this
    // returns.
    job->deleteLater();
    return error;
}

KeychainRead readKeychain(QByteArray& key)
{
    if (!keychainWanted())
        return KeychainRead::Unavailable;
    auto* job = new QKeychain::ReadPasswordJob(kKeychainService);
    job->setAutoDelete(false);
    job->setKey(kKeychainKey);
    const QKeychain::Error error = runJob(job);
    if (error == QKeychain::EntryNotFound)
        return KeychainRead::NotFound;
    if (error != QKeychain::NoError)
        return KeychainRead::Unavailable;
    key = job->binaryData();
    return key.size() == kKeyBytes ? KeychainRead::Found : KeychainRead::Unavailable;
}

bool writeKeychain(const QByteArray& key)
{
    if (!keychainWanted())
        return false;
    auto* job = new QKeychain::WritePasswordJob(kKeychainService);
    job->setAutoDelete(false);
    job->setKey(kKeychainKey);
    job->setBinaryData(key);
    return runJob(job) == QKeychain::NoError;
}

// Reads the user's key, making it on first use. A key file that is not the owner's alone, or
// not a key, is refused rather than used.
bool loadFileKey(QByteArray& key, bool create, QString* error);

// The user's key: from the keychain where a secret service runs, else from the key file.
bool loadKey(QByteArray& key, bool create, QString* error)
{
    const KeychainRead read = readKeychain(key);
    if (read == KeychainRead::Found)
        return true;
    // An existing key file wins over making a new key, since passwords may have been sealed with
    // it. An unavailable keychain also leads here, so an entry that merely could not be read is
    // not overwritten.
    if (QFile::exists(secretKeyPath()) || !create || read == KeychainRead::Unavailable)
        return loadFileKey(key, create, error);
    key.resize(kKeyBytes);
    randombytes_buf(key.data(), kKeyBytes);
    if (writeKeychain(key))
        return true;
    // The key that could not be stored is dropped; loadFileKey makes its own and saves it.
    sodium_memzero(key.data(), size_t(key.size()));
    key.clear();
    return loadFileKey(key, create, error);
}

bool loadFileKey(QByteArray& key, bool create, QString* error)
{
    const QString path = secretKeyPath();
    QFile file(path);
    if (file.exists()) {
        struct stat info {};
        const QByteArray native = QFile::encodeName(path);
        // No permission bit for group or others may be set: 0600 passes, while 0640 leaves 040 and
        // is refused.
        if (::stat(native.constData(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
            if (error)
                *error = QStringLiteral("密钥文件权限不安全：") + path;
            return false;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = file.errorString();
            return false;
        }
        // Asking for one byte more than a key exposes a file that is too long, which would
        // otherwise look valid.
        key = file.read(kKeyBytes + 1);
        if (key.size() != kKeyBytes) {
            if (error)
                *error = QStringLiteral("密钥文件已损坏：") + path;
            sodium_memzero(key.data(), size_t(key.size()));
            key.clear();
            return false;
        }
        return true;
    }
    if (!create) {
        if (error)
            *error = QStringLiteral("没有密钥文件");
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("无法创建目录：") + folder;
        return false;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    key.resize(kKeyBytes);
    randombytes_buf(key.data(), kKeyBytes);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no partial key behind.
    QSaveFile out(path);
    // The file is owner-only before the key goes in.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || out.write(key) != kKeyBytes || !out.commit()) {
        if (error)
            *error = out.errorString();
        sodium_memzero(key.data(), size_t(key.size()));
        key.clear();
        return false;
    }
    return true;
}

// Authenticated but not encrypted. Changing this text or the user's ID makes passwords sealed
// earlier fail to open.
QByteArray associatedData(const QString& userId)
{
    return QByteArrayLiteral("quillmarch-password:") + userId.toUtf8();
}
} // namespace

QString secretKeyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/quillmarch/secret.key");
}

bool isProtectedPassword(const QString& stored)
{
    return stored.startsWith(QStringView(kProtectedPrefix));
}

QString protectPassword(const QString& userId, const QString& password, QString* error)
{
    if (!sodiumReady()) {
        if (error)
            *error = QStringLiteral("加密库初始化失败");
        return {};
    }
    QByteArray key;
    if (!loadKey(key, true, error))
        return {};
    QByteArray plain = password.toUtf8();
    const QByteArray ad = associatedData(userId);
    // Nonce, ciphertext and tag share one buffer: a three-byte password takes 24 + 3 + 16 = 43
    // bytes. `nonce` points into it, so it must not be resized afterwards.
    QByteArray sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under the same key, so a new one is drawn per call; sealing the same
    // password twice gives different texts.
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &written,
        reinterpret_cast<const unsigned char*>(plain.constData()), size_t(plain.size()),
        reinterpret_cast<const unsigned char*>(ad.constData()), size_t(ad.size()), nullptr, nonce,
        reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(plain.data(), size_t(plain.size()));
    sodium_memzero(key.data(), size_t(key.size()));
    return QString::fromUtf16(kProtectedPrefix) + QString::fromLatin1(sealed.toBase64());
}

QString unprotectPassword(const QString& userId, const QString& stored, bool* ok)
{
    if (ok)
        *ok = true;
    if (!isProtectedPassword(stored))
        return stored;
    // From here on `ok` stays false until decryption succeeds, so the early returns need not set
    // it. It also tells a failure from a password that is really empty.
    if (ok)
        *ok = false;
    if (!sodiumReady())
        return {};
    const QByteArray sealed = QByteArray::fromBase64(
        stored.mid(QStringView(kProtectedPrefix).size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Invalid Base64 decodes to an empty array and ends here too. Exactly 40 bytes is a valid
    // sealed empty password; fewer would make the size of `plain` negative.
    if (sealed.size() < kNonceBytes + kTagBytes)
        return {};
    QByteArray key;
    // No key is created here: a new one could not open a value sealed earlier.
    if (!loadKey(key, false, nullptr))
        return {};
    const QByteArray ad = associatedData(userId);
    QByteArray plain(sealed.size() - kNonceBytes - kTagBytes, '\0');
    unsigned long long length = 0;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
        &length, nullptr, nonce + kNonceBytes, size_t(sealed.size() - kNonceBytes),
        reinterpret_cast<const unsigned char*>(ad.constData()), size_t(ad.size()), nonce,
        reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    // The tag did not match: the key, the login ID or the stored bytes differ from those used for
    // sealing.
    if (rc != 0)
        return {};
    const QString password = QString::fromUtf8(plain.constData(), qsizetype(length));
    sodium_memzero(plain.data(), size_t(plain.size()));
    if (ok)
        *ok = true;
    return password;
}
