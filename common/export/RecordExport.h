#pragma once
// A list of account records as the person sees it, and its files: .xlsx, .csv (UTF-8 with BOM),
// .htm, .rtf and .txt, and the HTML of the printed report.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// What a column holds: it decides once how its cells are aligned and written to a workbook.
enum class ColumnKind { Text, Money, Count };

// One line of the list: its display texts and, for money and count columns, its value.
struct RecordLine {
    QStringList cells;
    QList<double> numbers; // per column; unused for text columns
};

struct RecordView {
    QString title;           // "消费记录" / "充值记录"
    QStringList headers;
    QList<ColumnKind> kinds; // per column
    QList<QStringList> rows; // display texts
    QStringList totals;      // the closing "合计" line (same width as headers)

    bool isNumeric(int column) const { return kinds.value(column, ColumnKind::Text) != ColumnKind::Text; }
};

enum class ExportFormat { Xlsx, Csv, Htm, Rtf, Txt };

// The save dialog's filters, in the order of ExportFormat.
QStringList exportFilters();
ExportFormat exportFormatOfFilter(const QString& filter);
QString exportExtension(ExportFormat format);
// The file name with "." and the format's extension appended unless it ends with them already
// (case ignored): "list" -> "list.csv", "list.CSV" stays.
QString exportFileName(const QString& name, ExportFormat format);

// Writes a list line by line, so a long list is never held whole. The file is written under a
// temporary name beside the target and renamed by commit(), so a failure or a cancel leaves no
// half file behind. All but commit() may run on a worker thread.
class RecordWriter {
public:
    static std::unique_ptr<RecordWriter> create(ExportFormat format, const QString& path);
    // A file never committed goes.
    virtual ~RecordWriter();
    // Title, headers and column kinds of `head` (its rows are not written). False with `error`.
    virtual bool begin(const RecordView& head, QString* error) = 0;
    virtual void addLine(const RecordLine& line) = 0;
    // Writes the totals line and closes the temporary file. False with `error`.
    virtual bool finish(const RecordLine& totals, QString* error) = 0;
    // Puts the finished file in place of the target. False with `error`.
    bool commit(QString* error);
    // Drops what was written.
    virtual void cancel() = 0;

protected:
    explicit RecordWriter(const QString& path);
    QString m_path;
    QString m_partial;
    bool m_committed = false;
};

// The line of a view's row (or totals), its values read from the texts of the numeric columns.
RecordLine recordLine(const RecordView& view, const QStringList& cells);

// Writes the whole list; false with `error` set when the file cannot be written.
bool exportRecords(const RecordView& view, const QString& path, ExportFormat format, QString* error);

// The report: company, condition and print date above the table, the totals line under it.
QString reportHtml(const RecordView& view, const QString& company, const QString& condition, const QString& printDate);
