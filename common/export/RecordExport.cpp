/*
 * Turns a RecordView into a file or into report HTML. RecordWriter::create picks the writer: xlsx
 * comes from a library loaded on demand, the other formats share TextWriter. A writer goes through
 * begin, addLine for each row, finish and then commit; exportRecords follows that order and stops
 * when begin or finish fails. TextWriter gathers rows in a memory buffer and writes them to the
 * partial file in blocks. reportHtml uses the same HTML row helpers but builds its page in memory.
 */
#include "RecordExport.h"

#include <QFile>
#include <QLibrary>

#include "db/LocalDatabase.h"

#include "protocol/Money.h"

#include <cmath>
#include <cstdio>

namespace {
// A text a spreadsheet would run as a formula when the file is opened (=, +, -, @, or a tab or
// line break before one) is written with a leading apostrophe, which makes it plain text.
// Numbers, negative amounts included, stay numbers.
QString inertCell(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QChar first = text.front();
    if (first != u'=' && first != u'+' && first != u'-' && first != u'@' && first != u'\t' && first != u'\r')
        return text;
    bool number = false;
    text.toDouble(&number);
    return number && text.trimmed() == text ? text : u'\'' + text;
}

QString csvField(const QString& cell)
{
    // The apostrophe is added before quoting so that it ends up inside the quotes: =A1,B1 becomes
    // "'=A1,B1".
    const QString text = inertCell(cell);
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// RTF carries non-ASCII characters as \uN? escapes (signed 16-bit code units).
QString rtfText(const QString& text)
{
    QString out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += u'\\';
            out += c;
        } else if (u == '\n')
            out += QStringLiteral("\\line ");
        else if (u < 0x80)
            out += c;
        else
            out += QStringLiteral("\\u%1?").arg(short(u));
    }
    return out;
}

QString htmlRow(const RecordView& view, const QStringList& cells, bool bold)
{
    QString line = QStringLiteral("<tr>");
    for (int i = 0; i < cells.size(); ++i) {
        // All four values go into one arg() call, so a cell text such as "%3" is not taken for a
        // placeholder.
        line += QStringLiteral("<td%1>%2%3%4</td>")
                    .arg(view.isNumeric(i) ? QStringLiteral(" align=\"right\"") : QString(), bold ? QStringLiteral("<b>") : QString(),
                        cells[i].toHtmlEscaped(), bold ? QStringLiteral("</b>") : QString());
    }
    return line + QStringLiteral("</tr>");
}

// Leaves the table element open; htmlTable closes it, and for a file TextWriter::finish does.
QString htmlHead(const RecordView& view)
{
    QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
    for (const QString& header : view.headers)
        html += QStringLiteral("<th>") + header.toHtmlEscaped() + QStringLiteral("</th>");
    return html + QStringLiteral("</tr>");
}

QString htmlTable(const RecordView& view)
{
    QString html = htmlHead(view);
    for (const QStringList& cells : view.rows)
        html += htmlRow(view, cells, false);
    if (!view.totals.isEmpty())
        html += htmlRow(view, view.totals, true);
    return html + QStringLiteral("</table>");
}

QString rtfRow(const QStringList& cells)
{
    QString rtf = QStringLiteral("\\trowd\\trgaph60");
    // Every cell must be defined before the contents start. \cellx takes the cell's right edge
    // measured from the row's start, not its width, so the third column ends at 5400.
    for (int c = 1; c <= cells.size(); ++c)
        rtf += QStringLiteral("\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx%1").arg(c * 1800);
    for (const QString& cell : cells)
        rtf += QStringLiteral("\\pard\\intbl ") + rtfText(cell) + QStringLiteral("\\cell");
    return rtf + QStringLiteral("\\row\n");
}

// The text formats, written through a buffer into a file saved on finish().
class TextWriter : public RecordWriter {
public:
    TextWriter(ExportFormat format, const QString& path)
        : RecordWriter(path)
        , m_format(format)
        , m_file(m_partial)
    {
    }
    ~TextWriter() override
    {
        // The file is still open only if neither finish nor cancel ran after begin, for instance
        // when an export is abandoned; the partial file is then deleted. After a successful finish
        // it is closed and stays for commit.
        if (m_file.isOpen())
            cancel();
    }

    bool begin(const RecordView& head, QString* error) override
    {
        // Kept because put() needs the column kinds to align HTML cells long after begin has
        // returned.
        m_head = head;
        if (!m_file.open(QIODevice::WriteOnly)) {
            *error = m_file.errorString();
            return false;
        }
        switch (m_format) {
        case ExportFormat::Csv:
            // The UTF-8 byte order mark lets spreadsheets recognise the encoding; it must be the
            // first bytes of the file, so it is set before the header row.
            m_buffer = QByteArray("\xEF\xBB\xBF");
            put(head.headers);
            break;
        case ExportFormat::Htm:
            m_buffer = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head><body>"
                                      "<h2>%1</h2>")
                           .arg(head.title.toHtmlEscaped())
                           .toUtf8()
                + htmlHead(head).toUtf8();
            break;
        case ExportFormat::Rtf:
            m_buffer = (QStringLiteral("{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0 SimSun;}}\\f0\\fs20 {\\b ")
                        + rtfText(head.title) + QStringLiteral("}\\par\n") + rtfRow(head.headers))
                           .toLatin1();
            break;
        default:
            put(head.headers);
            break;
        }
        return true;
    }

    void addLine(const RecordLine& line) override
    {
        // Only the texts are used here; the parsed numbers in the line play no part in these
        // formats.
        put(line.cells);
        // Writing once the buffer passes 65536 bytes keeps memory use bounded by about that size
        // plus one row, however many rows follow.
        if (m_buffer.size() > (1 << 16))
            flush();
    }

    bool finish(const RecordLine& totals, QString* error) override
    {
        // The totals row has to go in before the closing markup, and the buffer is flushed only
        // after both.
        if (!totals.cells.isEmpty())
            put(totals.cells, true);
        if (m_format == ExportFormat::Htm)
            m_buffer += "</table></body></html>\n";
        else if (m_format == ExportFormat::Rtf)
            m_buffer += "}\n";
        flush();
        // The outcome and its text are read before close(), which can reset the file's error.
        // QFile has a buffer of its own, so its flush() is checked too.
        const bool written = m_file.error() == QFileDevice::NoError && m_file.flush();
        if (!written)
            *error = m_file.errorString();
        m_file.close();
        if (!written)
            QFile::remove(m_partial);
        return written;
    }

    void cancel() override
    {
        m_file.close();
        QFile::remove(m_partial);
    }

private:
    // Appends one row to the buffer without touching the file. `closing` marks the totals row and
    // has an effect in HTML only, where it is set in bold.
    void put(const QStringList& cells, bool closing = false)
    {
        switch (m_format) {
        case ExportFormat::Csv: {
            QString text;
            for (int i = 0; i < cells.size(); ++i) {
                if (i > 0)
                    text += u',';
                text += csvField(cells[i]);
            }
            m_buffer += text.toUtf8();
            m_buffer += "\r\n";
            break;
        }
        case ExportFormat::Htm:
            m_buffer += htmlRow(m_head, cells, closing).toUtf8();
            break;
        case ExportFormat::Rtf:
            // Latin-1 loses nothing here, because rtfText has already turned each non-ASCII
            // character into an escape.
            m_buffer += rtfRow(cells).toLatin1();
            break;
        default:
            m_buffer += cells.join(u'\t').toUtf8();
            m_buffer += "\r\n";
            break;
        }
    }

    void flush()
    {
        // A failed write shows in finish().
        m_file.write(m_buffer);
        m_buffer.clear();
    }

    ExportFormat m_format;
    QFile m_file;
    QByteArray m_buffer;
    RecordView m_head;
};

// The xlsx writer lives in QuillmarchXlsx.so, loaded at the first xlsx export: libxlsxwriter
// brings OpenSSL's libcrypto along, which nothing else of the program needs. Without the library
// the export fails with a message at begin().
class UnavailableWriter : public RecordWriter {
public:
    // Stands in for the real writer so that create() need not return null here; the caller learns
    // the reason from begin() like any other failure to start.
    UnavailableWriter(const QString& path, QString reason)
        : RecordWriter(path)
        , m_reason(std::move(reason))
    {
    }
    bool begin(const RecordView&, QString* error) override
    {
        *error = m_reason;
        return false;
    }
    void addLine(const RecordLine&) override { }
    bool finish(const RecordLine&, QString* error) override
    {
        *error = m_reason;
        return false;
    }
    void cancel() override { }

private:
    QString m_reason;
};

std::unique_ptr<RecordWriter> loadXlsxWriter(const QString& path)
{
    // The library stays loaded: the writers it makes hold its code.
    static QLibrary library(appPath() + QStringLiteral("QuillmarchXlsx.so"));
    using MakeFn = RecordWriter* (*)(const QString&);
    // resolve() loads the library if needed. The cast is unchecked, so the exported function's
    // signature must stay identical to MakeFn.
    const auto make = reinterpret_cast<MakeFn>(library.resolve("QuillmarchXlsxWriter"));
    if (!make)
        return std::make_unique<UnavailableWriter>(path, QStringLiteral("无法加载导出组件：") + library.errorString());
    // The function returns a raw pointer, and the unique_ptr takes over its ownership.
    return std::unique_ptr<RecordWriter>(make(path));
}
} // namespace

std::unique_ptr<RecordWriter> RecordWriter::create(ExportFormat format, const QString& path)
{
    if (format == ExportFormat::Xlsx)
        return loadXlsxWriter(path);
    return std::make_unique<TextWriter>(format, path);
}

RecordLine recordLine(const RecordView& view, const QStringList& cells)
{
    RecordLine line;
    line.cells = cells;
    // NaN means "no number" and stays for text columns and for cells that do not parse, so
    // `numbers` keeps the same indexes as `cells`.
    line.numbers.resize(cells.size(), std::nan(""));
    for (int c = 0; c < cells.size(); ++c) {
        // A cell beyond the end of `kinds` counts as text.
        switch (view.kinds.value(c, ColumnKind::Text)) {
        case ColumnKind::Money:
            if (const std::optional<Money> amount = Money::parse(cells[c]))
                line.numbers[c] = double(amount->units()) / Money::kUnit;
            break;
        case ColumnKind::Count: {
            bool ok = false;
            // "12" gives 12.0, whereas an empty cell fails to parse and keeps its NaN.
            const qlonglong count = cells[c].toLongLong(&ok);
            if (ok)
                line.numbers[c] = double(count);
            break;
        }
        case ColumnKind::Text:
            break;
        }
    }
    return line;
}

QStringList exportFilters()
{
    // The position in this list is the ExportFormat value, and the extensions table is indexed by
    // it as well, so the enum and both lists must change together.
    return {QStringLiteral("Microsoft Excel Workbook (*.xlsx)"), QStringLiteral("Comma separated values (*.csv)"),
        QStringLiteral("HTML file (*.htm)"), QStringLiteral("Rich Text Format (*.rtf)"), QStringLiteral("Text files (*.txt)")};
}

ExportFormat exportFormatOfFilter(const QString& filter)
{
    const int index = int(exportFilters().indexOf(filter));
    // An unknown filter text gives index -1 and falls back to xlsx.
    return index < 0 ? ExportFormat::Xlsx : ExportFormat(index);
}

QString exportExtension(ExportFormat format)
{
    static const char* const extensions[] = {"xlsx", "csv", "htm", "rtf", "txt"};
    return QString::fromLatin1(extensions[int(format)]);
}

QString exportFileName(const QString& name, ExportFormat format)
{
    const QString suffix = u'.' + exportExtension(format);
    // With Csv, "list.CSV" is kept as it is, while "list.txt" becomes "list.txt.csv".
    return name.endsWith(suffix, Qt::CaseInsensitive) ? name : name + suffix;
}

bool exportRecords(const RecordView& view, const QString& path, ExportFormat format, QString* error)
{
    const std::unique_ptr<RecordWriter> writer = RecordWriter::create(format, path);
    if (!writer->begin(view, error))
        return false;
    for (const QStringList& cells : view.rows)
        writer->addLine(recordLine(view, cells));
    // An empty RecordLine tells finish() that there is no totals row. The && keeps commit() from
    // running after a failed finish().
    return writer->finish(view.totals.isEmpty() ? RecordLine() : recordLine(view, view.totals), error)
        && writer->commit(error);
}

QString reportHtml(const RecordView& view, const QString& company, const QString& condition, const QString& printDate)
{
    // The table goes in unescaped because its cells were escaped when it was built; the other
    // texts are escaped here.
    return QStringLiteral("<html><body><h2 align=\"center\">%1</h2><p>%2</p><p>%3</p><p>%4</p>%5</body></html>")
        .arg(view.title.toHtmlEscaped(), company.toHtmlEscaped(), condition.toHtmlEscaped(), printDate.toHtmlEscaped(),
            htmlTable(view));
}
