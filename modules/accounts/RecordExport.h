#pragma once
// A list of account records as the person sees it, and its files: .xlsx, .csv (UTF-8 with BOM),
// .htm, .rtf and .txt, and the HTML of the printed report.
#include <QList>
#include <QString>
#include <QStringList>

struct RecordView {
    QString title;          // "消费记录" / "充值记录"
    QStringList headers;
    QList<QStringList> rows; // display texts
    QList<bool> numeric;     // per column: right-aligned, a number in a workbook
    QStringList totals;      // the closing "合计" line (same width as headers)
};

enum class ExportFormat { Xlsx, Csv, Htm, Rtf, Txt };

// The save dialog's filters, in the order of ExportFormat.
QStringList exportFilters();
ExportFormat exportFormatOfFilter(const QString& filter);
QString exportExtension(ExportFormat format);
// The file name with "." and the format's extension appended unless it ends with them already
// (case ignored): "list" -> "list.csv", "list.CSV" stays.
QString exportFileName(const QString& name, ExportFormat format);

// Writes the whole list; false with `error` set when the file cannot be written. The file is
// written under a temporary name and renamed, so a failure leaves no half file behind.
bool exportRecords(const RecordView& view, const QString& path, ExportFormat format, QString* error);

// The report: company, condition and print date above the table, the totals line under it.
QString reportHtml(const RecordView& view, const QString& company, const QString& condition, const QString& printDate);
