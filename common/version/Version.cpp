/*
 * Parses and compares four-part versions and finds the version marker in raw bytes. Memory and
 * file lookups share one scanner, which accepts a marker only when its text passes the same parser
 * that the comparison uses. A file is read block by block through a small sliding window, so its
 * size does not decide how much memory is needed.
 */
#include "Version.h"

#include <QFile>
#include <QStringList>

// The marker of this library (VersionMarker.cpp).
extern "C" __attribute__((visibility("hidden"))) const char qm_version_marker[];

namespace {
constexpr qsizetype kMarkerPrefixLength = sizeof(kVersionMarkerPrefix) - 1;
// "65535.65535.65535.65535" is the longest text a version may have.
constexpr qsizetype kMaxVersionLength = 23;

// Returns four numbers, or an empty list when any part is malformed; callers use emptiness as the
// "no version" sign.
QList<quint32> versionParts(const QString& text)
{
    QList<quint32> parts;
    const QStringList fields = text.split(u'.');
    if (fields.size() != 4)
        return {};
    for (const QString& field : fields) {
        // Nine digits reach at most 999999999, which fits in 32 bits.
        if (field.isEmpty() || field.size() > 9)
            return {};
        bool ok = false;
        const uint value = field.toUInt(&ok);
        // toUInt alone would let a sign or surrounding spaces through, as in "+1".
        for (QChar c : field) {
            if (!c.isDigit() || c.unicode() > 127)
                return {};
        }
        if (!ok)
            return {};
        parts.append(value);
    }
    return parts;
}

// Finds the first well-formed marker at or after `from`. Returns its end offset or -1.
qsizetype scanMarker(const QByteArray& bytes, qsizetype from, QString* version)
{
    for (qsizetype at = bytes.indexOf(kVersionMarkerPrefix, from); at >= 0;
         at = bytes.indexOf(kVersionMarkerPrefix, at + 1)) {
        const qsizetype start = at + kMarkerPrefixLength;
        const qsizetype end = bytes.indexOf('\0', start);
        // A bare prefix, or one whose text is too long or not yet terminated, is passed over and
        // the search goes on one byte later.
        if (end < 0 || end - start > kMaxVersionLength)
            continue;
        const QString text = QString::fromLatin1(bytes.constData() + start, end - start);
        if (isVersionText(text)) {
            *version = text;
            return end;
        }
    }
    return -1;
}
} // namespace

QString programVersion()
{
    return QString::fromLatin1(qm_version_marker + kMarkerPrefixLength);
}

bool isVersionText(const QString& text)
{
    return !versionParts(text).isEmpty();
}

int compareVersions(const QString& a, const QString& b)
{
    QList<quint32> left = versionParts(a);
    QList<quint32> right = versionParts(b);
    if (left.isEmpty())
        left = {0, 0, 0, 0};
    if (right.isEmpty())
        right = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

bool findVersionMarker(const QByteArray& bytes, QString* version)
{
    return scanMarker(bytes, 0, version) >= 0;
}

FileVersion readFileVersion(const QString& path, QString* version, QString* error, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return FileVersion::Unreadable;
    }
    if (file.size() > maxBytes) {
        if (error)
            *error = QStringLiteral("文件过大");
        return FileVersion::Unreadable;
    }
    // Read in blocks; the tail of each block is kept so that a marker across two blocks is seen.
    constexpr qint64 kBlock = 1 << 20;
    // The longest marker takes 10 + 23 + 1 = 34 bytes. One cut off by a block's end has at most 33
    // of them in the window, so keeping 34 loses none.
    constexpr qsizetype kKeep = kMarkerPrefixLength + kMaxVersionLength + 1;
    QByteArray window;
    while (true) {
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty()) {
            // An empty block means either the end of the file or a failed read; only the error
            // state tells them apart.
            if (file.error() != QFileDevice::NoError) {
                if (error)
                    *error = file.errorString();
                return FileVersion::Unreadable;
            }
            break;
        }
        window += block;
        if (scanMarker(window, 0, version) >= 0)
            return FileVersion::Found;
        if (window.size() > kKeep)
            window = window.right(kKeep);
    }
    return FileVersion::NoVersion;
}
