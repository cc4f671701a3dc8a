#pragma once
// Files travel inside requests as Base64 text.
#include <QString>

// The file's bytes in Base64, a CR LF after every 76 characters. False when it cannot be read.
bool fileToBase64(const QString& path, QString& text);
