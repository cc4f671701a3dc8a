#include "SheetReader.h"

#include "protocol/GbkCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <pugixml.hpp>
#include <quazip.h>
#include <quazipfile.h>

namespace {
constexpr qint64 kMaxPartBytes = 256LL * 1024 * 1024;

bool decodeText(const QByteArray& bytes, QString& text, QString& encoding, QString* error)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(bytes.mid(3));
        encoding = QStringLiteral("UTF-8");
        if (utf8.hasError()) {
            *error = QStringLiteral("文件不是有效的 UTF-8 文本");
            return false;
        }
        return true;
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = utf16(bytes.mid(2));
        encoding = QStringLiteral("UTF-16");
        return !utf16.hasError();
    }
    // Without a BOM: UTF-8 when every byte sequence is valid UTF-8, else GBK (as spreadsheet
    // programs on Chinese systems save CSV).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = utf8(bytes);
    if (!utf8.hasError()) {
        encoding = QStringLiteral("UTF-8");
        return true;
    }
    QString why;
    if (fromGbk(bytes, text, &why)) {
        encoding = QStringLiteral("GBK");
        return true;
    }
    *error = QStringLiteral("无法识别文件的编码（既不是 UTF-8 也不是 GBK）：") + why;
    return false;
}

// Reads one part of the zip into memory, refusing parts too large to be a sheet.
bool readPart(QuaZip& zip, const QString& name, QByteArray& bytes)
{
    if (!zip.setCurrentFile(name))
        return false;
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info) || info.uncompressedSize > quint64(kMaxPartBytes))
        return false;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.read(kMaxPartBytes + 1);
    file.close();
    return file.getZipError() == 0 && bytes.size() <= kMaxPartBytes;
}

// "BC12" -> 54 (zero-based column); -1 when there is no column letter.
int columnOf(const char* reference)
{
    int column = 0;
    bool any = false;
    for (const char* p = reference; *p >= 'A' && *p <= 'Z'; ++p) {
        column = column * 26 + (*p - 'A' + 1);
        any = true;
        if (column > 16384)
            return -1;
    }
    return any ? column - 1 : -1;
}

QString runText(pugi::xml_node node)
{
    // A rich-text string is a run of <r><t>...</t></r>; a plain one a single <t>.
    QString text;
    if (pugi::xml_node t = node.child("t"))
        text += QString::fromUtf8(t.text().get());
    for (pugi::xml_node r = node.child("r"); r; r = r.next_sibling("r"))
        text += QString::fromUtf8(r.child("t").text().get());
    return text;
}
} // namespace

bool parseCsv(const QByteArray& bytes, SheetRows& out, QString* error)
{
    QString text;
    if (!decodeText(bytes, text, out.encoding, error))
        return false;
    if (text.contains(QChar(0))) {
        *error = QStringLiteral("文件中含有无效的空字符（NUL），请检查文件格式");
        return false;
    }
    // Separator: comma, or a tab when the first line has tabs and no commas.
    const qsizetype lineEnd = text.indexOf(u'\n');
    const QStringView first = QStringView(text).left(lineEnd < 0 ? text.size() : lineEnd);
    const QChar separator = first.contains(u'\t') && !first.contains(u',') ? QChar(u'\t') : QChar(u',');
    QStringList row;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    const auto endRow = [&] {
        row.append(field);
        field.clear();
        fieldStarted = false;
        // A blank line is no row.
        if (!(row.size() == 1 && row.first().isEmpty()))
            out.rows.append(row);
        row.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == separator) {
            row.append(field);
            field.clear();
            fieldStarted = false;
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            endRow();
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (fieldStarted || !field.isEmpty() || !row.isEmpty())
        endRow();
    return true;
}

bool readXlsx(const QString& path, SheetRows& out, QString* error)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip)) {
        *error = QStringLiteral("无法打开 Excel 文件（不是有效的 .xlsx 文件）");
        return false;
    }
    const auto damaged = [&] {
        *error = QStringLiteral("Excel 文件已损坏或格式不受支持");
        return false;
    };
    QStringList shared;
    QByteArray bytes;
    if (zip.setCurrentFile(QStringLiteral("xl/sharedStrings.xml"))) {
        if (!readPart(zip, QStringLiteral("xl/sharedStrings.xml"), bytes))
            return damaged();
        pugi::xml_document doc;
        if (!doc.load_buffer(bytes.constData(), size_t(bytes.size())))
            return damaged();
        for (pugi::xml_node si = doc.child("sst").child("si"); si; si = si.next_sibling("si"))
            shared.append(runText(si));
    }
    // The first sheet of the workbook, by its relationship.
    QString sheetPath = QStringLiteral("xl/worksheets/sheet1.xml");
    {
        pugi::xml_document workbook, rels;
        QByteArray wb, rl;
        if (readPart(zip, QStringLiteral("xl/workbook.xml"), wb) && readPart(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), rl)
            && workbook.load_buffer(wb.constData(), size_t(wb.size())) && rels.load_buffer(rl.constData(), size_t(rl.size()))) {
            const std::string id = workbook.child("workbook").child("sheets").child("sheet").attribute("r:id").value();
            for (pugi::xml_node r = rels.child("Relationships").child("Relationship"); r; r = r.next_sibling("Relationship")) {
                if (id == r.attribute("Id").value()) {
                    QString target = QString::fromUtf8(r.attribute("Target").value());
                    sheetPath = target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
                }
            }
        }
    }
    if (!readPart(zip, sheetPath, bytes))
        return damaged();
    pugi::xml_document sheet;
    if (!sheet.load_buffer(bytes.constData(), size_t(bytes.size())))
        return damaged();
    out.encoding = QStringLiteral("xlsx");
    for (pugi::xml_node r = sheet.child("worksheet").child("sheetData").child("row"); r; r = r.next_sibling("row")) {
        QStringList cells;
        int next = 0;
        for (pugi::xml_node c = r.child("c"); c; c = c.next_sibling("c")) {
            int column = columnOf(c.attribute("r").value());
            if (column < 0)
                column = next;
            const std::string type = c.attribute("t").value();
            QString value;
            if (type == "s") {
                const int index = c.child("v").text().as_int(-1);
                if (index < 0 || index >= shared.size())
                    return damaged();
                value = shared[index];
            } else if (type == "inlineStr") {
                value = runText(c.child("is"));
            } else {
                value = QString::fromUtf8(c.child("v").text().get());
            }
            while (cells.size() < column)
                cells.append(QString());
            cells.append(value);
            next = column + 1;
        }
        bool blank = true;
        for (const QString& cell : std::as_const(cells))
            blank = blank && cell.trimmed().isEmpty();
        if (!blank)
            out.rows.append(cells);
    }
    return true;
}

bool readSheetFile(const QString& path, SheetRows& out, QString* error, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        *error = QStringLiteral("文件不存在：") + path;
        return false;
    }
    if (info.size() > maxBytes) {
        *error = QStringLiteral("文件太大，无法导入：") + path;
        return false;
    }
    if (info.suffix().compare(QStringLiteral("xlsx"), Qt::CaseInsensitive) == 0)
        return readXlsx(path, out, error);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取文件：") + file.errorString();
        return false;
    }
    return parseCsv(file.readAll(), out, error);
}
