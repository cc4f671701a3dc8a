/*
 * Turns a RecordView (headers, rows and optional totals) into a file of one of five formats, or
 * into the HTML of the printed report. The text formats are built whole in memory and written
 * through one QSaveFile, while libxlsxwriter produces the workbook under a partial name that is
 * renamed at the end. CSV, HTML and RTF each escape cell text in their own way before it is joined
 * to markup or separators. The filter list, the extension table and ExportFormat must keep one
 * order, because positions are cast between them.
 */
#include "RecordExport.h"

#include <QFile>
#include <QSaveFile>
#include <QStringConverter>
#include <QTemporaryDir>
#include <xlsxwriter.h>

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
    // The apostrophe goes in before quoting so that it ends up inside the quotes: =A1,B1 becomes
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

QString htmlTable(const RecordView& view)
{
    QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
    for (const QString& header : view.headers)
        html += QStringLiteral("<th>") + header.toHtmlEscaped() + QStringLiteral("</th>");
    html += QStringLiteral("</tr>");
    const auto row = [&view](const QStringList& cells, bool bold) -> QString {
        QString line = QStringLiteral("<tr>");
        for (int i = 0; i < cells.size(); ++i) {
            // A column beyond the end of the numeric list counts as text and stays left-aligned.
            const bool right = i < view.numeric.size() && view.numeric[i];
            // The four values go into a single arg call, which substitutes in one pass; chained
            // calls would also replace a "%1" that happens to stand in a cell.
            line += QStringLiteral("<td%1>%2%3%4</td>")
                        .arg(right ? QStringLiteral(" align=\"right\"") : QString(), bold ? QStringLiteral("<b>") : QString(),
                            cells[i].toHtmlEscaped(), bold ? QStringLiteral("</b>") : QString());
        }
        return line + QStringLiteral("</tr>");
    };
    for (const QStringList& cells : view.rows)
        html += row(cells, false);
    if (!view.totals.isEmpty())
        html += row(view.totals, true);
    return html + QStringLiteral("</table>");
}

bool writeText(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    // A short write counts as failure. Until commit succeeds the target keeps its old content, and
    // an uncommitted QSaveFile drops its temporary file when destroyed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool writeXlsx(const RecordView& view, const QString& path, QString* error)
{
    // libxlsxwriter writes its own file: it goes to a temporary name beside the target first.
    const QString partial = path + QStringLiteral(".part");
    const QByteArray file = QFile::encodeName(partial);
    lxw_workbook* workbook = workbook_new(file.constData());
    if (!workbook) {
        *error = QStringLiteral("无法创建文件");
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, view.title.toUtf8().constData());
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    lxw_format* amount = workbook_add_format(workbook);
    // Shows at least two and at most four decimals: 12.5 as 12.50, 0.1234 in full.
    format_set_num_format(amount, "0.00##");
    for (int c = 0; c < view.headers.size(); ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), view.headers[c].toUtf8().constData(), bold);
    const auto writeRow = [&](int r, const QStringList& cells, lxw_format* textFormat) {
        for (int c = 0; c < cells.size(); ++c) {
            bool isNumber = false;
            const double value = cells[c].toDouble(&isNumber);
            if (c < view.numeric.size() && view.numeric[c] && isNumber)
                worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), value, amount);
            else if (!cells[c].isEmpty())
                worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), cells[c].toUtf8().constData(), textFormat);
        }
    };
    // Row 0 holds the headers; after the loop r is the row just below the data, where the totals
    // go.
    int r = 1;
    for (const QStringList& cells : view.rows)
        writeRow(r++, cells, nullptr);
    if (!view.totals.isEmpty())
        writeRow(r, view.totals, bold);
    // qMax keeps the last column index from becoming -1 when there are no headers.
    worksheet_set_column(sheet, 0, lxw_col_t(qMax(0, int(view.headers.size()) - 1)), 16, nullptr);
    // The file is really written here, and the workbook is freed with its sheet and formats
    // whatever the result, so none of those pointers may be used afterwards.
    const lxw_error result = workbook_close(workbook);
    if (result != LXW_NO_ERROR) {
        QFile::remove(partial);
        *error = QString::fromUtf8(lxw_strerror(result));
        return false;
    }
    // QFile::rename refuses to overwrite an existing file, so the target has to be out of the way
    // first.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        *error = QStringLiteral("无法写入文件 ") + path;
        return false;
    }
    return true;
}
} // namespace

QStringList exportFilters()
{
    return {QStringLiteral("Microsoft Excel Workbook (*.xlsx)"), QStringLiteral("Comma separated values (*.csv)"),
        QStringLiteral("HTML file (*.htm)"), QStringLiteral("Rich Text Format (*.rtf)"), QStringLiteral("Text files (*.txt)")};
}

ExportFormat exportFormatOfFilter(const QString& filter)
{
    // The filter's position is the enum value. A text not in the list, the empty one included,
    // selects the workbook.
    const int index = int(exportFilters().indexOf(filter));
    return index < 0 ? ExportFormat::Xlsx : ExportFormat(index);
}

QString exportExtension(ExportFormat format)
{
    // Indexed by the enum value, so a new format needs its entry at the same position here and in
    // exportFilters.
    static const char* const extensions[] = {"xlsx", "csv", "htm", "rtf", "txt"};
    return QString::fromLatin1(extensions[int(format)]);
}

QString exportFileName(const QString& name, ExportFormat format)
{
    const QString suffix = u'.' + exportExtension(format);
    return name.endsWith(suffix, Qt::CaseInsensitive) ? name : name + suffix;
}

bool exportRecords(const RecordView& view, const QString& path, ExportFormat format, QString* error)
{
    // Header line, rows and totals as one sequence for the CSV, RTF and text branches; the
    // workbook and HTML take the view itself because they style these parts differently.
    QList<QStringList> lines{view.headers};
    lines += view.rows;
    if (!view.totals.isEmpty())
        lines.append(view.totals);
    switch (format) {
    case ExportFormat::Xlsx:
        return writeXlsx(view, path, error);
    case ExportFormat::Csv: {
        QString text;
        for (const QStringList& cells : std::as_const(lines)) {
            QStringList fields;
            for (const QString& cell : cells)
                fields.append(csvField(cell));
            text += fields.join(u',') + QStringLiteral("\r\n");
        }
        // The three leading bytes are the UTF-8 byte order mark, by which spreadsheets recognise
        // the encoding instead of assuming the local code page.
        return writeText(path, QByteArray("\xEF\xBB\xBF") + text.toUtf8(), error);
    }
    case ExportFormat::Htm: {
        const QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head><body>"
                                            "<h2>%1</h2>%2</body></html>\n")
                                 .arg(view.title.toHtmlEscaped(), htmlTable(view));
        return writeText(path, html.toUtf8(), error);
    }
    case ExportFormat::Rtf: {
        QString rtf = QStringLiteral("{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0 SimSun;}}\\f0\\fs20 ");
        rtf += QStringLiteral("{\\b ") + rtfText(view.title) + QStringLiteral("}\\par\n");
        for (const QStringList& cells : std::as_const(lines)) {
            rtf += QStringLiteral("\\trowd\\trgaph60");
            // \cellx gives a cell's right edge measured from the row's start, not its width, so
            // the values accumulate: 1800, 3600, 5400 twips for three columns of 1.25 inches. All
            // cell definitions must precede the row's contents.
            for (int c = 1; c <= cells.size(); ++c)
                rtf += QStringLiteral("\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx%1").arg(c * 1800);
            for (const QString& cell : cells)
                rtf += QStringLiteral("\\pard\\intbl ") + rtfText(cell) + QStringLiteral("\\cell");
            rtf += QStringLiteral("\\row\n");
        }
        rtf += QStringLiteral("}\n");
        // Nothing is lost in toLatin1, because rtfText leaves only ASCII characters.
        return writeText(path, rtf.toLatin1(), error);
    }
    case ExportFormat::Txt: {
        QString text;
        for (const QStringList& cells : std::as_const(lines))
            text += cells.join(u'\t') + QStringLiteral("\r\n");
        return writeText(path, text.toUtf8(), error);
    }
    }
    return false;
}

QString reportHtml(const RecordView& view, const QString& company, const QString& condition, const QString& printDate)
{
    // The table comes already escaped from htmlTable, so only the four plain texts are escaped
    // here.
    return QStringLiteral("<html><body><h2 align=\"center\">%1</h2><p>%2</p><p>%3</p><p>%4</p>%5</body></html>")
        .arg(view.title.toHtmlEscaped(), company.toHtmlEscaped(), condition.toHtmlEscaped(), printDate.toHtmlEscaped(),
            htmlTable(view));
}
