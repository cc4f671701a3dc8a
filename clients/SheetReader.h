#pragma once
// Rows of a spreadsheet file for the client import: CSV (UTF-8 or GBK, detected, with or
// without BOM, quoted fields with line breaks) and .xlsx (the zip through QuaZip, its XML
// through pugixml). Every cell is text.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct SheetRows {
    QList<QStringList> rows;
    QString encoding; // "UTF-8", "UTF-16", "GBK" or "xlsx"
};

// Decodes and splits CSV bytes. False with `error` set for text that is neither UTF-8 nor GBK,
// or that holds NUL characters.
bool parseCsv(const QByteArray& bytes, SheetRows& out, QString* error);
// Reads the first worksheet of an .xlsx file. False with `error` set for a file that is no
// workbook, a damaged one, or one whose parts are too large.
bool readXlsx(const QString& path, SheetRows& out, QString* error);
// By the file's extension (".xlsx", else CSV). Files larger than `maxBytes` are refused.
bool readSheetFile(const QString& path, SheetRows& out, QString* error, qint64 maxBytes = 512LL * 1024 * 1024);
