#pragma once
// The one place where text crosses between the program (UTF-16/UTF-8) and the wire (GBK).
#include <QByteArray>
#include <QString>

// Encodes text as GBK. Returns false (and leaves `out` empty) when a character has no GBK
// form; `error` then names it. Nothing is replaced silently.
bool toGbk(const QString& text, QByteArray& out, QString* error = nullptr);

// Decodes GBK bytes. Returns false on an invalid or truncated sequence; `error` then says
// where. Nothing is replaced silently.
bool fromGbk(const QByteArray& bytes, QString& out, QString* error = nullptr);

// The same for text already in UTF-8 (large requests and replies skip UTF-16 on the way).
bool utf8ToGbk(const QByteArray& utf8, QByteArray& out, QString* error = nullptr);
bool gbkToUtf8(const QByteArray& bytes, QByteArray& out, QString* error = nullptr);
