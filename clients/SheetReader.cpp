/*
 * Turns a .xlsx workbook or a CSV file into rows of strings, and refuses content that exceeds the
 * caller's limits. readSheetFile checks the file and picks the parser by its suffix: parseCsv
 * decodes the bytes and walks the text character by character, while readXlsx opens the zip and
 * streams its large parts through PartReader. In a workbook the shared strings come first, because
 * cells name them by index, then the path of the first sheet, then its cells. Failure is a false
 * return, and a parser that hits a limit also empties the rows.
 */
#include "SheetReader.h"

#include "protocol/GbkCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <libxml/xmlreader.h>
#include <pugixml.hpp>
#include <quazip.h>
#include <quazipfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// The workbook's small parts (the sheet list and its relationships) are read whole.
constexpr qint64 kMaxSmallPartBytes = 4LL * 1024 * 1024;
// The sheet and its strings are read as a stream: their unpacked size only costs time.
constexpr qint64 kMaxStreamedBytes = 1024LL * 1024 * 1024;

// Byte order marks are tried first and settle the encoding: a file with one is not tried as
// anything else. The mark is cut from the text. Plain ASCII is valid UTF-8 and is reported as
// such.
bool decodeText(const QByteArray& bytes, QString& text, QString& encoding, QString* error)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        // Stateless makes a sequence cut off at the end of the input an error instead of something
        // held back for a next call.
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

// Reads one small part of the zip into memory, refusing parts too large to be one.
bool readPart(QuaZip& zip, const QString& name, QByteArray& bytes)
{
    if (!zip.setCurrentFile(name))
        return false;
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info) || info.uncompressedSize > quint64(kMaxSmallPartBytes))
        return false;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte more than the limit is asked for, so a part that unpacks to more than its header
    // says is caught by the size check below.
    bytes = file.read(kMaxSmallPartBytes + 1);
    file.close();
    // The zip error is read after close(), because the checksum of a part read to its end is
    // compared there.
    return file.getZipError() == 0 && bytes.size() <= kMaxSmallPartBytes;
}

// "BC12" -> 54 (zero-based column); -1 when there is no column letter.
int columnOf(const char* reference)
{
    int column = 0;
    bool any = false;
    for (const char* p = reference; *p >= 'A' && *p <= 'Z'; ++p) {
        column = column * 26 + (*p - 'A' + 1);
        any = true;
        // Stops a long run of letters before the number can overflow. XFD gives 24*676 + 6*26 + 4
        // = 16384 and passes as column 16383; XFE is one more and gives -1.
        if (column > 16384)
            return -1;
    }
    return any ? column - 1 : -1;
}

// One part of the zip read through libxml2's streaming reader: the document is never held whole.
class PartReader {
public:
    PartReader(QuaZip& zip, const QString& name)
        : m_file(&zip)
    {
        // On failure m_reader stays null, so isOpen() must be checked before the reading methods
        // are used. The zip has one current part, so another reader on it must be gone before this
        // one is made.
        if (!zip.setCurrentFile(name) || !m_file.open(QIODevice::ReadOnly))
            return;
        // No network, no external entities or DTD: a sheet needs none of them.
        m_reader = xmlReaderForIO(&PartReader::readSome, nullptr, this, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT);
    }
    ~PartReader()
    {
        if (m_reader)
            xmlFreeTextReader(m_reader);
        if (m_file.isOpen())
            m_file.close();
    }
    // The reader holds this object's address for its read callback, so a copy would leave it
    // pointing at the wrong object.
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    bool isOpen() const { return m_reader != nullptr; }
    bool tooLarge() const { return m_read > kMaxStreamedBytes; }
    // Next node: 1, 0 at the end, -1 on an error.
    int next() { return xmlTextReaderRead(m_reader); }
    int type() const { return xmlTextReaderNodeType(m_reader); }
    bool isEmptyElement() const { return xmlTextReaderIsEmptyElement(m_reader) == 1; }
    int depth() const { return xmlTextReaderDepth(m_reader); }
    // Local name, without a namespace prefix.
    const char* name() const
    {
        const xmlChar* local = xmlTextReaderConstLocalName(m_reader);
        return local ? reinterpret_cast<const char*>(local) : "";
    }
    std::string attribute(const char* attributeName) const
    {
        // libxml2 hands over a new string that must be freed here, so it is copied first. A
        // missing attribute and an empty one both give an empty string.
        xmlChar* value = xmlTextReaderGetAttribute(m_reader, reinterpret_cast<const xmlChar*>(attributeName));
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    // The text belongs to the reader and lasts only until the next read, so a caller has to copy
    // it before that.
    const char* value() const
    {
        const xmlChar* text = xmlTextReaderConstValue(m_reader);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

private:
    static int readSome(void* context, char* buffer, int length)
    {
        auto* self = static_cast<PartReader*>(context);
        // Once the limit is passed the parser gets a read error, and next() ends in -1. Callers
        // then ask tooLarge() to tell this from a damaged file.
        if (self->tooLarge())
            return -1;
        const qint64 n = self->m_file.read(buffer, length);
        if (n > 0)
            self->m_read += n;
        return n < 0 ? -1 : int(n);
    }

    QuaZipFile m_file;
    xmlTextReaderPtr m_reader = nullptr;
    qint64 m_read = 0;
};

bool isText(int type)
{
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE
        || type == XML_READER_TYPE_CDATA || type == XML_READER_TYPE_WHITESPACE;
}

// Collects the text of the element the reader stands on (a shared string <si>, an inline
// string <is>, a value <v>): the <t> runs, leaving out phonetic guides (<rPh>). False when it
// grows past `maxChars` or the document breaks off.
enum class Collect { Done, TooLong, Broken };
// On Done the reader stands on the end tag of the same element, or on the element itself when it
// is empty, so the caller's next read goes on behind it. With anyText the text needs no t element
// around it, as in a v element.
Collect collectText(PartReader& reader, QString& text, qsizetype maxChars, bool anyText)
{
    text.clear();
    if (reader.isEmptyElement())
        return Collect::Done;
    const int depth = reader.depth();
    int phonetic = 0;
    int inT = 0;
    for (;;) {
        const int step = reader.next();
        if (step != 1)
            return Collect::Broken;
        const int type = reader.type();
        if (type == XML_READER_TYPE_END_ELEMENT) {
            if (reader.depth() == depth)
                return Collect::Done;
            if (std::strcmp(reader.name(), "rPh") == 0)
                --phonetic;
            else if (std::strcmp(reader.name(), "t") == 0)
                --inT;
        } else if (type == XML_READER_TYPE_ELEMENT && !reader.isEmptyElement()) {
            if (std::strcmp(reader.name(), "rPh") == 0)
                ++phonetic;
            else if (std::strcmp(reader.name(), "t") == 0)
                ++inT;
        } else if (isText(type) && phonetic == 0 && (inT > 0 || anyText)) {
            text += QString::fromUtf8(reader.value());
            if (text.size() > maxChars)
                return Collect::TooLong;
        }
    }
}
} // namespace

// Limits are checked as fields and rows end; a refusal stops the loop, and the rows read so far
// are dropped. Rows are appended, so out.rows must be empty on entry.
bool parseCsv(const QByteArray& bytes, SheetRows& out, QString* error, const SheetLimits& limits)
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
    qsizetype cells = 0;
    QString refused;
    // The same bounds as a workbook's: what a file holds cannot grow the program without end.
    const auto endField = [&] {
        // A field of exactly cellChars characters passes. With a limit of 3 columns the fourth
        // field finds 3 in the row and is refused.
        if (field.size() > limits.cellChars)
            refused = QStringLiteral("第 %1 行有超过 %2 个字符的单元格，无法导入").arg(out.rows.size() + 1).arg(limits.cellChars);
        else if (row.size() >= limits.columns)
            refused = QStringLiteral("表格超过 %1 列（第 %2 行），无法导入").arg(limits.columns).arg(out.rows.size() + 1);
        row.append(field);
        field.clear();
        fieldStarted = false;
    };
    const auto endRow = [&] {
        endField();
        // A blank line is no row.
        if (!(row.size() == 1 && row.first().isEmpty())) {
            cells += row.size();
            if (out.rows.size() >= limits.rows)
                refused = QStringLiteral("表格超过 %1 行，请分成几个文件导入").arg(limits.rows);
            else if (cells > limits.cells)
                refused = QStringLiteral("表格的单元格超过 %1 个，请分成几个文件导入").arg(limits.cells);
            out.rows.append(row);
        }
        row.clear();
    };
    for (qsizetype i = 0; i < text.size() && refused.isEmpty(); ++i) {
        const QChar c = text[i];
        // Inside quotes, separators and line breaks are plain text. The input "a""b" gives a"b,
        // since a doubled quote adds one and skips the other.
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
            // A quote opens quoting only at the start of a field; later in a field, as in 5"x, it
            // is kept as a character. fieldStarted is set here so that a quoted empty field still
            // counts as begun.
            quoted = true;
            fieldStarted = true;
        } else if (c == separator) {
            endField();
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            endRow();
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // The last row may lack a line break. After the text "a," the field is empty but the row holds
    // one entry, so the second, empty field is still added.
    if (refused.isEmpty() && (fieldStarted || !field.isEmpty() || !row.isEmpty()))
        endRow();
    if (!refused.isEmpty()) {
        out.rows.clear();
        *error = refused;
        return false;
    }
    return true;
}

// Reads the first sheet only. Missing row and cell positions are counted on from the one before,
// and rows come out in number order without the gaps: rows 1 and 5 become entries 0 and 1.
bool readXlsx(const QString& path, SheetRows& out, QString* error, const SheetLimits& limits)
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
    const auto refuse = [&](const QString& why) {
        *error = why;
        out.rows.clear();
        return false;
    };
    const auto tooLarge = [&] { return refuse(QStringLiteral("Excel 文件解压后过大，无法导入")); };

    // Shared strings, streamed: their number and their text are bounded, whatever the file says.
    QStringList shared;
    // A workbook may have no shared strings; then this is skipped, and a cell that refers to one
    // is reported as damage. The reader is local to this block, so it is closed before the next
    // part is opened.
    if (zip.setCurrentFile(QStringLiteral("xl/sharedStrings.xml"))) {
        PartReader reader(zip, QStringLiteral("xl/sharedStrings.xml"));
        if (!reader.isOpen())
            return damaged();
        qsizetype chars = 0;
        int step = 0;
        while ((step = reader.next()) == 1) {
            if (reader.type() != XML_READER_TYPE_ELEMENT || std::strcmp(reader.name(), "si") != 0)
                continue;
            if (shared.size() >= limits.sharedStrings)
                return refuse(QStringLiteral("Excel 文件中的文本条目超过 %1 个，无法导入").arg(limits.sharedStrings));
            QString text;
            switch (collectText(reader, text, limits.cellChars, false)) {
            case Collect::TooLong:
                return refuse(QStringLiteral("Excel 文件中有超过 %1 个字符的文本，无法导入").arg(limits.cellChars));
            case Collect::Broken:
                return reader.tooLarge() ? tooLarge() : damaged();
            case Collect::Done:
                break;
            }
            chars += text.size();
            if (chars > limits.sharedChars)
                return refuse(QStringLiteral("Excel 文件中的文本过多，无法导入"));
            // An empty string is stored too, because cells name strings by their position.
            shared.append(text);
        }
        if (step < 0)
            return reader.tooLarge() ? tooLarge() : damaged();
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
                    // A target with a leading slash starts at the zip root, others at xl:
                    // "/xl/worksheets/sheet2.xml" and "worksheets/sheet2.xml" both give
                    // "xl/worksheets/sheet2.xml".
                    sheetPath = target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
                }
            }
        }
    }
    if (!zip.setCurrentFile(sheetPath))
        return damaged();
    PartReader reader(zip, sheetPath);
    if (!reader.isOpen())
        return damaged();

    // Rows by their number, cells by their reference: a sheet may list either out of order.
    struct Row {
        qint64 number;
        QStringList cells;
    };
    std::vector<Row> rows;
    qsizetype cells = 0;
    qint64 rowNumber = 0;
    // Points at the last element of rows while a row is open, else null. Growing the vector could
    // invalidate it, so keepRow resets it before each push.
    Row* row = nullptr;
    int nextColumn = 0;
    // Closes the open row, if there is one, so a repeated call does nothing. A row whose cells are
    // blank or missing is removed again, and its cells no longer count toward the limit.
    const auto keepRow = [&] {
        if (!row)
            return;
        bool blank = true;
        for (const QString& cell : std::as_const(row->cells))
            blank = blank && cell.trimmed().isEmpty();
        if (blank) {
            cells -= row->cells.size();
            rows.pop_back();
        }
        row = nullptr;
    };
    int step = 0;
    while ((step = reader.next()) == 1) {
        const int type = reader.type();
        const char* name = reader.name();
        if (type == XML_READER_TYPE_END_ELEMENT && std::strcmp(name, "row") == 0) {
            keepRow();
            continue;
        }
        if (type != XML_READER_TYPE_ELEMENT)
            continue;
        if (std::strcmp(name, "row") == 0) {
            keepRow();
            const std::string number = reader.attribute("r");
            // Without a number the row follows the one before: after row 5 it is 6. Text that is
            // no number converts to 0 and is refused below.
            rowNumber = number.empty() ? rowNumber + 1 : QByteArray::fromStdString(number).toLongLong();
            if (rowNumber <= 0)
                return damaged();
            if (qsizetype(rows.size()) >= limits.rows)
                return refuse(QStringLiteral("表格超过 %1 行，请分成几个文件导入").arg(limits.rows));
            rows.push_back({rowNumber, {}});
            // An empty row element has no end tag and no cells, so it is taken out at once; its
            // number still counts for the row after it.
            row = reader.isEmptyElement() ? nullptr : &rows.back();
            if (!row)
                rows.pop_back();
            nextColumn = 0;
            continue;
        }
        if (std::strcmp(name, "c") != 0 || !row)
            continue;
        const std::string reference = reader.attribute("r");
        // A cell at C7 gets column 2, and a following cell without a reference gets 3.
        int column = reference.empty() ? nextColumn : columnOf(reference.c_str());
        if (column < 0)
            return damaged();
        nextColumn = column + 1;
        const std::string cellType = reader.attribute("t");
        // The cell's value: <v>, or the text of an inline string <is>.
        QString value;
        bool hasValue = false;
        if (!reader.isEmptyElement()) {
            const int depth = reader.depth();
            // step is shared with the outer loop and is still 1 afterwards only when the cell's
            // end tag was reached. Formula text and other children are passed over, as only v and
            // is elements are collected.
            while ((step = reader.next()) == 1 && !(reader.type() == XML_READER_TYPE_END_ELEMENT && reader.depth() == depth)) {
                if (reader.type() != XML_READER_TYPE_ELEMENT)
                    continue;
                const bool isValue = std::strcmp(reader.name(), "v") == 0;
                if (!isValue && std::strcmp(reader.name(), "is") != 0)
                    continue;
                switch (collectText(reader, value, limits.cellChars, isValue)) {
                case Collect::TooLong:
                    return refuse(QStringLiteral("第 %1 行有超过 %2 个字符的单元格，无法导入").arg(rowNumber).arg(limits.cellChars));
                case Collect::Broken:
                    return reader.tooLarge() ? tooLarge() : damaged();
                case Collect::Done:
                    break;
                }
                hasValue = true;
            }
            if (step != 1)
                return reader.tooLarge() ? tooLarge() : damaged();
        }
        if (cellType == "s" && hasValue) {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            if (!ok || index < 0 || index >= shared.size())
                return damaged();
            value = shared[index];
        }
        // A cell with nothing in it (formatting only) takes no room, wherever it is.
        if (value.isEmpty())
            continue;
        // Tested after empty cells are skipped, so formatting far to the right does not refuse the
        // sheet. The column is zero-based: with a limit of 100, index 99 passes and 100 does not.
        if (column >= limits.columns) {
            return refuse(QStringLiteral("表格超过 %1 列（第 %2 行有第 %3 列的内容），无法导入")
                              .arg(limits.columns)
                              .arg(rowNumber)
                              .arg(column + 1));
        }
        if (column >= row->cells.size()) {
            // The gap is counted as well, since the row is padded up to the column: a row of 3
            // cells that gets index 5 grows by 6 - 3 = 3.
            cells += column + 1 - row->cells.size();
            if (cells > limits.cells)
                return refuse(QStringLiteral("表格的单元格超过 %1 个，请分成几个文件导入").arg(limits.cells));
            row->cells.resize(column + 1);
        }
        row->cells[column] = value;
    }
    if (step < 0)
        return reader.tooLarge() ? tooLarge() : damaged();
    keepRow();
    // Rows listed out of order go where their numbers put them; a number given twice is one row.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.number < b.number; });
    out.encoding = QStringLiteral("xlsx");
    out.rows.clear();
    out.rows.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        // The stable sort keeps file order among rows with the same number, so the later row's
        // filled cells win: "a, b" merged with "(empty), x, y" gives "a, x, y". Moving the cells
        // out leaves the previous row's number in place for this test.
        if (i > 0 && rows[i].number == rows[i - 1].number) {
            QStringList& merged = out.rows.last();
            if (merged.size() < rows[i].cells.size())
                merged.resize(rows[i].cells.size());
            for (qsizetype c = 0; c < rows[i].cells.size(); ++c) {
                if (!rows[i].cells[c].isEmpty())
                    merged[c] = rows[i].cells[c];
            }
            continue;
        }
        out.rows.append(std::move(rows[i].cells));
    }
    return true;
}

bool readSheetFile(const QString& path, SheetRows& out, QString* error, qint64 maxBytes, const SheetLimits& limits)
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
    // The suffix alone decides the format, in any letter case; every other file is read whole as
    // CSV text, its size already held to maxBytes above.
    if (info.suffix().compare(QStringLiteral("xlsx"), Qt::CaseInsensitive) == 0)
        return readXlsx(path, out, error, limits);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取文件：") + file.errorString();
        return false;
    }
    return parseCsv(file.readAll(), out, error, limits);
}
