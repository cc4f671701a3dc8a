/*
 * Decides from a signed version list which program files are out of date, fetches them and renames
 * them into place. fetchVersionList has to succeed first, because it fills the lines that
 * updateNeeded and installUpdates work from. Each file is checked in memory and staged under a
 * hidden name beside its target, and the renames start only after a marker listing the staged
 * files is on disk. That marker is what RecoverInterruptedUpdate uses at the next start to tell a
 * swap to finish from leftovers to delete.
 */
#include "Updater.h"
#include "UpdateDialog.h"
#include "db/LocalDatabase.h"
#include "ui/MessageDialog.h"
#include "version/UpdateSignature.h"
#include "version/Version.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QLibrary>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace {
constexpr qint64 kMaxListBytes = 1024 * 1024;
constexpr qint64 kMaxSignatureBytes = 1024;
// A transfer that still moves but never ends is cut off after this long.

bool sodiumReady()
{
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure, hence the test for >= 0. The static keeps the answer for the rest of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Writes the bytes beside the target and renames them over it, so the target is either the
// old file or the complete new one.
bool replaceFile(const QString& target, const QByteArray& bytes, QFile::Permissions permissions, QString* error)
{
    const QFileInfo info(target);
    // The temporary file sits in the target's own folder so that the rename stays within one file
    // system. For the target ".a.so.new" it is "..a.so.new.part", a form leftoverStaging
    // recognises after an interruption.
    const QString temp = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    // The order matters: flush hands Qt's buffer to the system and fsync forces it to disk, so the
    // later rename cannot put a name on contents that were never stored.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written || !file.setPermissions(permissions)) {
        *error = file.errorString();
        QFile::remove(temp);
        return false;
    }
    // QFile::rename refuses to overwrite an existing file; the POSIX rename replaces the target in
    // one step.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = QStringLiteral("无法替换文件：") + target;
        QFile::remove(temp);
        return false;
    }
    return true;
}

// While an update runs, each verified file waits beside its target under this name; the
// marker lists them once all are there, so a start-up knows whether to finish or undo.
QString stagedName(const QString& fileName)
{
    return QStringLiteral(".") + fileName + QStringLiteral(".new");
}
const QString kReadyMarker = QStringLiteral(".update-ready");

// A rename is recorded in the directory, so the directory needs its own fsync to keep the new
// names after a power failure. This is best effort: a folder that cannot be opened is passed over.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames the staged files over their targets. The executable is replaced by a rename too (a
// running program keeps its old file open); its old bytes stay reachable as the aside name
// until the next start.
bool swapStaged(const QString& appPath, const QStringList& names, QString* error)
{
    bool ok = true;
    for (const QString& name : names) {
        const QString target = appPath + name;
        if (name.toLower() == QStringView(kExecutableName)) {
            const QString aside = appPath + QString::fromUtf16(kExecutableAsideName);
            // link() fails when the new name exists, so an old aside file goes first. A hard link,
            // unlike moving the file away, leaves the executable's name in place until the rename
            // below replaces it.
            QFile::remove(aside);
            ::link(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData());
        }
        if (std::rename(QFile::encodeName(appPath + stagedName(name)).constData(), QFile::encodeName(target).constData())
            != 0) {
            *error = QStringLiteral("无法替换文件：") + target;
            // The loop goes on with the remaining names after a failure, so `error` ends up
            // describing the last one that failed.
            ok = false;
        }
    }
    syncFolder(appPath);
    return ok;
}

// Staged and partial files of an update, found by their names.
QStringList leftoverStaging(const QString& appPath)
{
    QStringList found;
    // Names that begin with a dot count as hidden and would be missing from the listing without
    // QDir::Hidden.
    const QStringList hidden = QDir(appPath).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : hidden) {
        if (name.startsWith(u'.') && (name.endsWith(QStringLiteral(".new")) || name.endsWith(QStringLiteral(".part"))))
            found.append(name);
    }
    return found;
}
} // namespace

void RecoverInterruptedUpdate(const QString& appPathIn)
{
    QString appPath = appPathIn;
    if (!appPath.endsWith(u'/'))
        appPath += u'/';
    const QString executable = appPath + QString::fromUtf16(kExecutableName);
    const QString aside = appPath + QString::fromUtf16(kExecutableAsideName);
    // Left by the earlier update that moved the program aside before fetching its successor.
    if (!QFileInfo::exists(executable) && QFileInfo::exists(aside))
        QFile::rename(aside, executable);
    // Every file was fetched and verified before the marker was written: finish the swap.
    QFile marker(appPath + kReadyMarker);
    if (marker.open(QIODevice::ReadOnly)) {
        QStringList names;
        for (const QByteArray& line : marker.readAll().split('\n')) {
            const QString name = QString::fromUtf8(line).trimmed();
            // A listed name without a staged file was already renamed before the interruption. If
            // the marker lists a.so and b.so and only ".b.so.new" is left, just b.so is swapped.
            // The empty piece after the final newline is rejected by isSafeFileName.
            if (isSafeFileName(name) && QFileInfo::exists(appPath + stagedName(name)))
                names.append(name);
        }
        marker.close();
        QString error;
        swapStaged(appPath, names, &error);
        marker.remove();
    }
    // No marker: the update stopped while fetching; what it staged is dropped.
    for (const QString& name : leftoverStaging(appPath))
        QFile::remove(appPath + name);
    // This comes last because the aside file may be the only copy of the executable until the
    // first step has run. It also removes the link swapStaged may just have made; a process still
    // running from the old file keeps it alive.
    QFile::remove(aside);
}

bool VersionLine::isExecutable() const
{
    return fileName.toLower() == QStringView(kExecutableName);
}

// A line such as "1.2/a.so/u" becomes "1.2/a.so/u/" and splits into version, name, flag and an
// empty rest. Incomplete lines are kept too, with empty fields or a null flag, and it is left to
// fetchNeed to pass over them.
QList<VersionLine> parseVersionLines(const QString& text)
{
    QList<VersionLine> lines;
    QString body = text;
    // A leading byte order mark would otherwise stick to the version of the first line.
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    for (QString raw : body.split(u'\n')) {
        raw = raw.trimmed();
        if (raw.isEmpty())
            continue;
        if (!raw.endsWith(u'/'))
            raw += u'/';
        // value() yields an empty string for a missing field, so a short line cannot index past
        // the end of the list.
        const QStringList fields = raw.split(u'/');
        VersionLine line;
        line.version = fields.value(0).trimmed();
        line.fileName = fields.value(1).trimmed();
        const QString flag = fields.value(2).trimmed().toLower();
        if (flag == u"a" || flag == u"u")
            line.flag = flag.at(0);
        lines.append(line);
    }
    return lines;
}

bool isSafeFileName(const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\'))
        return false;
    // The ready marker holds one name per line, so a newline inside a name would split it into two
    // entries.
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return !QDir::isAbsolutePath(name);
}

// The checks run from cheap to costly, and the file is read only for flag 'u'. A malformed line
// answers No rather than Error, because Error makes updateNeeded give up on the whole list, while
// No lets it go on to the next line.
Need fetchNeed(const VersionLine& line, const QString& appPath, QString* error, QString* localVersion)
{
    if (line.flag.isNull() || !isSafeFileName(line.fileName) || !isVersionText(line.version))
        return Need::No;
    const QString path = appPath + line.fileName;
    if (!QFileInfo::exists(path))
        return Need::Yes;
    // For 'a' being present is enough, whatever version the file has.
    if (line.flag == u'a')
        return Need::No;
    QString version;
    switch (readFileVersion(path, &version, error)) {
    case FileVersion::Unreadable:
        return Need::Error;
    case FileVersion::NoVersion:
        // A file without a version cannot be compared, so it is replaced; `localVersion` stays
        // untouched in this case.
        return Need::Yes;
    case FileVersion::Found:
        break;
    }
    if (localVersion)
        *localVersion = version;
    return compareVersions(version, line.version) < 0 ? Need::Yes : Need::No;
}

QByteArray decodePublicKey(const QString& base64)
{
    // Without the abort option Qt skips invalid characters and could turn damaged text into some
    // other key. With it, bad text and a wrong length both end as an empty key, which
    // verifySignature rejects by its size.
    const QByteArray key = QByteArray::fromBase64(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return key.size() == crypto_sign_PUBLICKEYBYTES ? key : QByteArray();
}

bool verifySignature(const QByteArray& data, const QByteArray& signatureBase64, const QByteArray& publicKey)
{
    if (!sodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    const QByteArray signature = QByteArray::fromBase64(signatureBase64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // libsodium takes no length for the signature or the key and reads 64 and 32 bytes, so both
    // sizes must be checked before the call.
    if (signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
               reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
               reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

QString& fetchLibraryPath()
{
    // The default is computed on the first call, which therefore needs an existing application
    // object. The returned reference lets a caller put another path in place before httpFetch uses
    // it.
    static QString path = QCoreApplication::applicationDirPath() + u'/' + QString::fromUtf16(kFetchLibraryName);
    return path;
}

FetchResult httpFetch(const QString& url, qint64 maxBytes, const ProgressFunction& progress, int idleTimeoutMs)
{
    FetchResult result;
    // Qt Network lives in its own library, loaded for the first update check rather than at
    // every start (it stays loaded afterwards).
    QLibrary library(fetchLibraryPath());
    using FetchFn = void (*)(const QString&, qint64, const ProgressFunction&, int, FetchResult&);
    // resolve() loads the library if needed and returns null when either the file or the symbol is
    // missing. The cast switches off type checking, so FetchFn has to match the library's exported
    // function exactly.
    const auto fetch = reinterpret_cast<FetchFn>(library.resolve("QuillmarchHttpFetch"));
    if (!fetch) {
        result.error = QStringLiteral("无法加载下载组件：") + library.errorString();
        return result;
    }
    fetch(url, maxBytes, progress, idleTimeoutMs, result);
    return result;
}

Updater::Updater(QString downloadBase, QString appPath, QByteArray publicKey)
    : m_base(std::move(downloadBase))
    , m_appPath(std::move(appPath))
    , m_publicKey(std::move(publicKey))
{
    // Paths here are built by plain concatenation, so the folder must end in "/". The base must
    // not, since kUploadFilesPath brings its own leading slash.
    if (!m_appPath.endsWith(u'/'))
        m_appPath += u'/';
    while (m_base.endsWith(u'/'))
        m_base.chop(1);
}

QString Updater::url(const QString& fileName) const
{
    // The name is encoded as one path segment: "a b.so" is requested as "a%20b.so".
    return m_base + QStringView(kUploadFilesPath) + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

bool Updater::fetchVersionList(QString* error)
{
    QString ignored;
    QString& why = error ? *error : ignored;
    // Clearing first means that a failed fetch leaves no lines of an earlier list for
    // installUpdates to act on.
    m_lines.clear();
    m_listBytes.clear();
    const QString name = QString::fromUtf16(kVersionListName);
    const FetchResult list = httpFetch(url(name), kMaxListBytes, {}, idleTimeoutMs);
    if (!list.ok) {
        why = list.error;
        return false;
    }
    const FetchResult signature = httpFetch(url(name + QStringLiteral(".sig")), kMaxSignatureBytes, {}, idleTimeoutMs);
    if (!signature.ok) {
        why = signature.error;
        return false;
    }
    // The signature is checked over the bytes as received, before they are parsed or stored, so
    // m_lines holds nothing from a list that did not verify.
    if (!verifyUpdateSignature(listSignatureMessage(list.data), signature.data, m_publicKey)) {
        why = QStringLiteral("版本列表签名无效");
        return false;
    }
    m_listBytes = list.data;
    m_lines = parseVersionLines(QString::fromUtf8(list.data));
    return true;
}

// Looks at local files only and downloads nothing, which lets offerUpdate ask the user first.
// installUpdates decides again for each line and, unlike this check, carries on past a file whose
// version it cannot read.
bool Updater::updateNeeded() const
{
    for (const VersionLine& line : m_lines) {
        switch (fetchNeed(line, m_appPath)) {
        case Need::Yes:
            return true;
        case Need::Error:
            return false; // the check ends without an update
        case Need::No:
            break;
        }
    }
    return false;
}

// A single file needs no ready marker: its one rename either happened or did not, so there is no
// half-finished set to complete at the next start.
bool Updater::fetchFile(const VersionLine& line, QString* error)
{
    QString ignored;
    QString& why = error ? *error : ignored;
    if (!stageFile(line, &why))
        return false;
    if (!swapStaged(m_appPath, {line.fileName}, &why)) {
        QFile::remove(m_appPath + stagedName(line.fileName));
        return false;
    }
    if (onProgress)
        onProgress(100);
    return true;
}

// `error` must not be null here, unlike in the public methods. The staged file is written only
// after the last check, so a download that is refused leaves nothing on disk.
bool Updater::stageFile(const VersionLine& line, QString* error)
{
    QString& why = *error;
    if (!isSafeFileName(line.fileName)) {
        why = QStringLiteral("文件名无效：") + line.fileName;
        return false;
    }
    if (onStatus)
        onStatus(QStringLiteral("正在升级“%1”到新版本，请稍候...").arg(line.fileName));
    if (onProgress)
        onProgress(0);
    const FetchResult file = httpFetch(url(line.fileName), maxFileBytes,
        [this](qint64 received, qint64 expected) {
            // An unknown length is skipped, which also avoids a division by zero. Multiplying
            // first keeps the fraction: 50 of 200 bytes gives 5000 / 200 = 25.
            if (onProgress && expected > 0)
                onProgress(int(received * 100 / expected));
        },
        idleTimeoutMs);
    if (!file.ok) {
        why = file.error;
        return false;
    }
    const FetchResult signature = httpFetch(url(line.fileName + QStringLiteral(".sig")), kMaxSignatureBytes, {}, idleTimeoutMs);
    if (!signature.ok) {
        why = signature.error;
        return false;
    }
    // The signature covers the name and version this file is listed under: a file signed for
    // another name, or for another version, does not verify.
    if (!isVersionText(line.version)
        || !verifyUpdateSignature(fileSignatureMessage(line.fileName, line.version, file.data), signature.data, m_publicKey)) {
        why = QStringLiteral("签名无效：") + line.fileName;
        return false;
    }
    QString version;
    // The version embedded in the bytes must equal the listed one, and a file without a marker is
    // refused. This applies to data files as well as programs.
    if (!findVersionMarker(file.data, &version) || compareVersions(version, line.version) != 0) {
        why = QStringLiteral("版本不符：") + line.fileName;
        return false;
    }
    // Never back: a file newer than the fetched one stays.
    QString installed;
    // Only a strictly newer installed file blocks the download; an equal version, a missing file
    // or one without a readable version lets it pass.
    if (readFileVersion(m_appPath + line.fileName, &installed) == FileVersion::Found
        && compareVersions(installed, version) > 0) {
        why = QStringLiteral("已安装的版本较新：") + line.fileName;
        return false;
    }
    // Programs and libraries get mode 0755, other files 0644. The ".so" test is case-sensitive, so
    // a name ending in ".SO" is stored without execute permission.
    const bool program = line.isExecutable() || line.fileName.endsWith(QStringLiteral(".so"));
    const QFile::Permissions permissions = program
        ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther
        : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // The target handed over is the staged name, so the installed file is still untouched when
    // this returns.
    return replaceFile(m_appPath + stagedName(line.fileName), file.data, permissions, &why);
}

bool Updater::installUpdates()
{
    // Every file the list asks for is fetched and verified first, each beside its target under a
    // staged name; only when all of them are there are they swapped in by renames. A failure
    // installs nothing, so old and new files are never mixed.
    QStringList staged;
    bool executableStaged = false;
    bool failed = false;
    for (const VersionLine& line : std::as_const(m_lines)) {
        QString error;
        QString local;
        bool fetch = false;
        // The executable does not go through fetchNeed, where flag 'a' would answer No as soon as
        // the file exists. Here both flags compare versions, and an unreadable executable is
        // passed over without a message.
        if (line.isExecutable()) {
            if (line.flag.isNull() || !isVersionText(line.version))
                continue;
            if (readFileVersion(m_appPath + QString::fromUtf16(kExecutableName), &local, &error) == FileVersion::Unreadable)
                continue;
            fetch = compareVersions(local, line.version) < 0;
        } else {
            switch (fetchNeed(line, m_appPath, &error, &local)) {
            case Need::Error:
                showDialog(QStringLiteral("获取版本出错：") + error + u'\n' + local, Infor);
                // This leaves only the switch: `fetch` is still false, so the file is passed over
                // and the loop continues with the next line.
                break;
            case Need::Yes:
                fetch = true;
                break;
            case Need::No:
                break;
            }
        }
        // A name listed twice must be staged once, because the first rename uses up the staged
        // file and a second one for the same name would fail.
        if (!fetch || staged.contains(line.fileName))
            continue;
        if (!stageFile(line, &error)) {
            writeSysLogQuietly(error, QStringLiteral("Update"));
            failed = true;
            break;
        }
        staged.append(line.fileName);
        executableStaged = executableStaged || line.isExecutable();
        if (onProgress)
            onProgress(100);
    }
    const QString marker = m_appPath + kReadyMarker;
    bool swapped = false;
    if (!failed && !staged.isEmpty()) {
        // QSaveFile shows the marker under its name only after commit(), so it is either absent or
        // complete. A cut-off marker would make the next start swap in just part of the set.
        QSaveFile ready(marker);
        if (ready.open(QIODevice::WriteOnly) && ready.write(staged.join(u'\n').toUtf8() + '\n') >= 0 && ready.commit()) {
            QString error;
            swapped = swapStaged(m_appPath, staged, &error);
            if (!swapped) {
                // Some files are in, some wait: the marker stays so the next start finishes the swap.
                writeSysLogQuietly(error, QStringLiteral("Update"));
                // Leaving here skips the cleanup below, which would delete the staged files and
                // the marker that the next start needs.
                return false;
            }
        }
    }
    // After a complete swap the staged names are already gone and these removals do nothing. They
    // matter when a download failed or the marker could not be written.
    for (const QString& name : std::as_const(staged))
        QFile::remove(m_appPath + stagedName(name));
    QFile::remove(marker);
    // An update that replaced only libraries or data files returns false, so it does not ask for a
    // restart.
    return swapped && executableStaged;
}

QByteArray configuredPublicKey(const QString& sysVarValue)
{
    // A setting that is not blank decides alone: if it does not decode, the result is an empty key
    // and "publisher.pub" is not consulted.
    if (!sysVarValue.trimmed().isEmpty())
        return decodePublicKey(sysVarValue);
    QFile file(appPath() + QStringLiteral("publisher.pub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A 32-byte key takes 44 Base64 characters, so 256 bytes leave room for surrounding white
    // space.
    return decodePublicKey(QString::fromLatin1(file.read(256)));
}

bool offerUpdate(const QString& downloadBase, const QByteArray& publicKey, QWidget* parent)
{
    // Without the publisher key nothing fetched could be trusted.
    if (publicKey.isEmpty())
        return false;
    Updater updater(downloadBase, appPath(), publicKey);
    if (!updater.fetchVersionList())
        return false;
    const QString listPath = appPath() + QString::fromUtf16(kVersionListName);
    {
        // The copy on disk lasts only until this function ends. The update works from the lines in
        // memory, so a failure to write it is ignored.
        QFile list(listPath);
        if (list.open(QIODevice::WriteOnly | QIODevice::Truncate))
            list.write(updater.listBytes());
    }
    bool restart = false;
    // The question appears only when a file is needed; on any other answer than yes the list copy
    // is removed and false is returned.
    if (updater.updateNeeded() && showDialog(QStringLiteral("发现新版本，是否升级？"), Ask) == kDialogYes) {
        UpdateDialog form(updater, parent);
        form.exec();
        restart = form.restartNeeded();
    }
    QFile::remove(listPath);
    return restart;
}
