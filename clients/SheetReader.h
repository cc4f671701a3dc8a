#pragma once
// Rows of a spreadsheet file for the client import: CSV (UTF-8 or GBK, detected, with or
// without BOM, quoted fields with line breaks) and .xlsx (the zip through QuaZip, its sheet
// streamed through libxml2's reader). Every cell is text.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct SheetRows {
    QList<QStringList> rows;
    QString encoding; // "UTF-8", "UTF-16", "GBK" or "xlsx"
};

// What one file may hold: beyond any of these it is refused with a message saying which.
// Together they bound the memory a file can take, however it was made.
struct SheetLimits {
    int columns = 1024;
    qsizetype rows = 200000;
    qsizetype cells = 4000000;          // cells kept, gaps inside a row included
    qsizetype sharedStrings = 1000000;  // texts a workbook lists once for its cells
    qsizetype sharedChars = 64LL * 1024 * 1024;
    qsizetype cellChars = 32767;        // the most a spreadsheet cell holds
};

// Decodes and splits CSV bytes. False with `error` set for text that is neither UTF-8 nor GBK,
// or that holds NUL characters.
bool parseCsv(const QByteArray& bytes, SheetRows& out, QString* error, const SheetLimits& limits = {});
// Reads the first worksheet of an .xlsx file as a stream (libxml2's reader), each cell placed by
// its reference and each row by its number. False with `error` set for a file that is no
// workbook, a damaged one, or one beyond `limits`.
bool readXlsx(const QString& path, SheetRows& out, QString* error, const SheetLimits& limits = {});
// By the file's extension (".xlsx", else CSV). Files larger than `maxBytes` are refused (a CSV
// file is read whole).
bool readSheetFile(const QString& path, SheetRows& out, QString* error, qint64 maxBytes = 128LL * 1024 * 1024,
    const SheetLimits& limits = {});
