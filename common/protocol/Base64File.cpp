/*
 * Encodes a file as Base64 text broken into 76-character lines.
 */
#include "Base64File.h"

#include <QByteArray>
#include <QFile>

bool fileToBase64(const QString& path, QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray encoded = file.readAll().toBase64();
    // readAll() has no other way to report a failed read.
    if (file.error() != QFileDevice::NoError)
        return false;
    QByteArray lines;
    lines.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype at = 0; at < encoded.size(); at += 76) {
        lines.append(encoded.mid(at, 76));
        // Only full lines end in CR LF: 100 characters give 76, CR LF, 24; 152 give two lines,
        // each ended.
        if (at + 76 < encoded.size() || encoded.size() % 76 == 0)
            lines.append("\r\n");
    }
    text = QString::fromLatin1(lines);
    return true;
}
