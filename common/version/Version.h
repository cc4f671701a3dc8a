#pragma once
// The version every program file carries as a marker in its bytes, and reading it back from
// a file without loading or running it.
#include <QString>
#include <QtGlobal>

// "a.b.c.d" of this build.
QString programVersion();

// Prefix of the marker in a program file: the marker is this prefix, the version text and a NUL.
inline constexpr char kVersionMarkerPrefix[] = "QMVERSION:";

enum class FileVersion {
    Found,      // `version` holds the file's version
    NoVersion,  // the file is readable but carries no marker
    Unreadable, // the file cannot be read; `error` says why
};

// Scans the file's bytes for the marker. Files larger than `maxBytes` are not read.
FileVersion readFileVersion(const QString& path, QString* version, QString* error = nullptr,
                             qint64 maxBytes = qint64(512) * 1024 * 1024);
// The same over bytes already in memory (a fetched file before it is written).
bool findVersionMarker(const QByteArray& bytes, QString* version);

// True when the text is four dot-separated decimal parts.
bool isVersionText(const QString& text);
// Compares two version texts part by part: <0, 0, >0. Texts that are no versions compare as
// 0.0.0.0.
int compareVersions(const QString& a, const QString& b);
