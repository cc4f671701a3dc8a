// Client import from files: CSV in its encodings and quoting, .xlsx through the zip reader,
// row checks with their reasons, a stop that leaves nothing behind, and the dialog end to end.
#include "ClientCompareDialog.h"
#include "ClientFixture.h"
#include "ClientImport.h"
#include "ClientImportDialog.h"
#include "SheetReader.h"
#include "protocol/GbkCodec.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <quazip.h>
#include <quazipfile.h>

namespace {
// The codec fills an out parameter, so the helper wraps it for use inside expressions. The bytes
// carry no encoding mark, which leaves the reader to recognise them from their content alone.
QByteArray gbk(const QString& text)
{
    QByteArray bytes;
    toGbk(text, bytes);
    return bytes;
}

// A minimal workbook as spreadsheet programs write it: shared strings, an inline string, a
// number, a gap in the columns, the sheet found through the workbook's relationships.
bool writeWorkbook(const QString& path, const QList<QStringList>& rows)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    QStringList shared;
    QString sheet = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"x\"><sheetData>");
    for (int r = 0; r < rows.size(); ++r) {
        sheet += QStringLiteral("<row r=\"%1\">").arg(r + 1);
        for (int c = 0; c < rows[r].size(); ++c) {
            // Doubling the index leaves every second column unused: c = 0, 1, 2 give A, C, E, and
            // r = 1 makes the second cell C2. Letters come straight from the character code, so a
            // row may have at most 13 values (c = 12 is Y); a wider one would run past Z.
            const QString ref = QChar(u'A' + c * 2) + QString::number(r + 1); // columns A, C, E...
            // Escaping has to come before the value goes into the XML, or a name such as 甲 & 乙
            // would make the part malformed. The reader must then give back the plain ampersand.
            const QString value = rows[r][c].toHtmlEscaped();
            // The second value of a row is written inline and the others as shared strings, so one
            // workbook covers both ways of storing text. Passing ref and value in one arg call
            // fills both places at once, so a percent sign inside a value is not taken for a
            // placeholder.
            if (c == 1)
                sheet += QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>").arg(ref, value);
            else {
                // The index is the list's size before the append, so it points at the entry added
                // on the next line: the first shared value gets 0, the next 1. Repeated values are
                // not merged; each cell gets its own entry.
                sheet += QStringLiteral("<c r=\"%1\" t=\"s\"><v>%2</v></c>").arg(ref).arg(shared.size());
                shared.append(value);
            }
        }
        sheet += QStringLiteral("</row>");
    }
    sheet += QStringLiteral("</sheetData></worksheet>");
    QString strings = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"x\">");
    for (const QString& s : shared)
        strings += QStringLiteral("<si><t>%1</t></si>").arg(s);
    strings += QStringLiteral("</sst>");
    // The sheet is deliberately not called sheet1.xml: a reader has to go from r:id rId7 in the
    // workbook to the target in the rels part. Targets there are relative to xl/, hence
    // worksheets/data.xml for xl/worksheets/data.xml.
    const QList<QPair<QString, QString>> parts = {
        {QStringLiteral("xl/workbook.xml"),
            QStringLiteral("<workbook xmlns:r=\"r\"><sheets><sheet name=\"客户\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>")},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
            QStringLiteral("<Relationships><Relationship Id=\"rId7\" Target=\"worksheets/data.xml\"/></Relationships>")},
        {QStringLiteral("xl/worksheets/data.xml"), sheet},
        {QStringLiteral("xl/sharedStrings.xml"), strings},
    };
    for (const auto& [name, text] : parts) {
        // A zip being written takes one open entry at a time, so each part gets its own QuaZipFile
        // and is closed before the next is opened.
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
            return false;
        file.write(text.toUtf8());
        file.close();
    }
    zip.close();
    // The zip's directory is written by close(), so the error state is read after it; asked
    // earlier, it could not report a failure in that last step.
    return zip.getZipError() == 0;
}

// A workbook of the given raw parts: the sheet at its default place, shared strings when given.
bool writeRawWorkbook(const QString& path, const QByteArray& sheet, const QByteArray& strings = {})
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    QList<QPair<QString, QByteArray>> parts = {{QStringLiteral("xl/worksheets/sheet1.xml"), sheet}};
    // Without strings the part is left out altogether, not written empty, so the reader also meets
    // workbooks that have no shared string table. There is no workbook.xml or rels part here
    // either, which is why the sheet must sit at the default path.
    if (!strings.isEmpty())
        parts.append({QStringLiteral("xl/sharedStrings.xml"), strings});
    for (const auto& [name, bytes] : parts) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
            return false;
        file.write(bytes);
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

// The rows go in exactly as given, without escaping, so a test can hand over any markup it likes.
// The caller must escape text that should stay well formed.
QByteArray sheetOf(const QByteArray& rows)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"x\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// The most this process has held since the last reset (Linux: clear_refs 5 resets the peak).
long peakKb()
{
    // Where this file does not exist the function returns -1. Two such readings differ by 0, so on
    // those systems the memory check in hostileWorkbooks passes without measuring anything.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The label is six characters long, so mid(6) leaves the padded number and its unit:
        // "VmHWM:    20480 kB" gives 20480. The result is in kilobytes, and callers must compare
        // it in that unit.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Failure to open the file is ignored, as the peak is then simply not lowered. The buffered byte
// is flushed when the QFile is destroyed at the end of the function, so the reset has taken place
// before the caller reads the peak again.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The id is fixed because the SQL in the tests names 'G1' literally. Call it once per fixture;
// changing the id here means changing those queries too.
QString groupOf(ClientFixture& f, const QString& name)
{
    f.addGroup(QStringLiteral("G1"), name);
    return QStringLiteral("G1");
}
} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// _data, which supplies its rows. Tests that need a database build their own ClientFixture, so ids
// such as T1 start afresh and the tests do not depend on their order.
class TestClientImport : public QObject {
    Q_OBJECT
private slots:
    void csvEncodingsAndQuoting_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("rows");
        // One text holds the hard cases together: doubled quotes, a comma and a line break inside
        // quotes, a blank line, and both CRLF and LF as row ends. The quoted name reads as
        // 青岛"海帆",贸易, and the line break stays part of the phone cell.
        const QString text = QStringLiteral("公司名称,电话\r\n\"青岛\"\"海帆\"\",贸易\",\"0532\n8555\"\r\n\r\n乙公司,1\n");
        // Cells are joined with | and rows with ; so a whole sheet compares as one string. Three
        // rows are expected from the text, since the blank line yields none.
        const QString expected = QStringLiteral("公司名称|电话;青岛\"海帆\",贸易|0532\n8555;乙公司|1");
        // The three BOM bytes must be dropped; left in, they would become part of the first
        // caption, and 公司名称 would no longer match.
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << "UTF-8" << expected;
        QTest::newRow("UTF-8") << text.toUtf8() << "UTF-8" << expected;
        QTest::newRow("GBK") << gbk(text) << "GBK" << expected;
        // Nothing tells the reader which separator is in use, so it has to work out from the
        // content that this file is split by tabs.
        QTest::newRow("tabs") << QStringLiteral("公司名称\t电话\r\n甲\t2").toUtf8() << "UTF-8" << "公司名称|电话;甲|2";
        // The input ends right on a closing quote, so the last cell and row must be finished at
        // the end of the data and not only at a line break.
        QTest::newRow("no line end at the end") << QByteArray("a,\"b\"") << "UTF-8" << "a|b";
    }
    void csvEncodingsAndQuoting()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoding);
        QFETCH(QString, rows);
        SheetRows sheet;
        QString error;
        QVERIFY2(parseCsv(bytes, sheet, &error), qPrintable(error));
        QCOMPARE(sheet.encoding, encoding);
        QStringList lines;
        for (const QStringList& row : std::as_const(sheet.rows))
            lines.append(row.join(u'|'));
        QCOMPARE(lines.join(u';'), rows);
    }

    void badFilesAreRefused()
    {
        SheetRows sheet;
        QString error;
        // The length is given because a QByteArray built from a bare literal stops at the first
        // NUL and would hold just "a,b", which is a valid file.
        QVERIFY(!parseCsv(QByteArray("a,b\0c", 5), sheet, &error));
        QVERIFY(error.contains(QStringLiteral("NUL")));
        // The byte 0xFF starts no character in UTF-8 or GBK, and 0x81 is a GBK lead byte with
        // nothing after it, so neither decoding can succeed.
        QVERIFY(!parseCsv(QByteArray("\xff\xff\xff,\x81"), sheet, &error));
        QVERIFY(error.contains(QStringLiteral("编码")));
        QTemporaryDir dir;
        const QString fake = dir.filePath(QStringLiteral("fake.xlsx"));
        QFile file(fake);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content starts with the zip signature but has no directory behind it. A check of the
        // first bytes alone would let it through, so the refusal has to come from really opening
        // the archive.
        file.write("PK\x03\x04 not really a zip");
        file.close();
        QVERIFY(!readSheetFile(fake, sheet, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!readSheetFile(dir.filePath(QStringLiteral("missing.csv")), sheet, &error));
        QVERIFY(error.startsWith(QStringLiteral("文件不存在")));
    }

    void xlsxThroughTheZipReader()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.xlsx"));
        QVERIFY(writeWorkbook(path, {{QStringLiteral("公司名称"), QStringLiteral("电话")},
                                        {QStringLiteral("甲 & 乙"), QStringLiteral("0532-1")}}));
        SheetRows sheet;
        QString error;
        QVERIFY2(readSheetFile(path, sheet, &error), qPrintable(error));
        QCOMPARE(sheet.rows.size(), 2);
        // Columns A and C: the gap stays an empty cell.
        QCOMPARE(sheet.rows[1], QStringList({QStringLiteral("甲 & 乙"), QString(), QStringLiteral("0532-1")}));
    }

    // Workbooks made to hurt: each is refused with a message saying why, or read right, and the
    // reader's memory stays small whatever the file claims.
    void hostileWorkbooks_data()
    {
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<QByteArray>("strings");
        QTest::addColumn<QString>("rows");  // expected rows ("" when refused)
        QTest::addColumn<QString>("error"); // a part of the message when refused
        QByteArray wideEmpty, wideValue, manyRows;
        // XFD is column 16384, the last one a worksheet can have. Padding every row out to it
        // would take 5000 x 16384, about 82 million cells, from a small file.
        for (int r = 1; r <= 5000; ++r) {
            // A formatted but empty cell at the last column: it takes no room.
            wideEmpty += QStringLiteral("<row r=\"%1\"><c r=\"A%1\" t=\"inlineStr\"><is><t>甲%1</t></is></c><c r=\"XFD%1\" s=\"1\"/></row>")
                             .arg(r)
                             .toUtf8();
            // Here the far cell holds a value, so it cannot be dropped like the empty one above,
            // and the row breaks the limit of 1024 columns.
            wideValue += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>1</v></c><c r=\"XFD%1\"><v>2</v></c></row>").arg(r).toUtf8();
        }
        // These rows and cells carry no r attribute, so the reader has to count them itself;
        // 210000 is just past the limit of 200000.
        for (int r = 1; r <= 210000; ++r)
            manyRows += "<row><c><v>1</v></c></row>";
        QByteArray emptyStrings = "<sst>";
        // Two million entries of five bytes make about 10 MB of XML holding no text at all. A
        // limit on text length would never trigger, so the entries themselves have to be counted.
        for (int i = 0; i < 2000000; ++i)
            emptyStrings += "<si/>";
        emptyStrings += "</sst>";
        QTest::newRow("wide reference, empty") << sheetOf(wideEmpty) << QByteArray() << QStringLiteral("甲1;甲2") << QString();
        QTest::newRow("wide reference with a value") << sheetOf(wideValue) << QByteArray() << QString()
                                                     << QStringLiteral("超过 1024 列");
        QTest::newRow("many empty shared strings")
            << sheetOf("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>") << emptyStrings << QString()
            << QStringLiteral("文本条目超过");
        QTest::newRow("too many rows") << sheetOf(manyRows) << QByteArray() << QString() << QStringLiteral("超过 200000 行");
        // Position comes from the references, not from the order in the file. Row 1 gives 甲, a gap
        // and 乙丙; in row 2 the cell without a reference follows B2 and so lands in C, giving
        // 3|4|4b. The second shared string joins its runs 乙 and 丙 and leaves out the phonetic text
        // yi.
        QTest::newRow("cells and rows out of order")
            << sheetOf("<row r=\"3\"><c r=\"B3\"><v>6</v></c><c r=\"A3\"><v>5</v></c></row>"
                       "<row r=\"1\"><c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                       "<row r=\"2\"><c r=\"B2\"><v>4</v></c><c><v>4b</v></c><c r=\"A2\"><v>3</v></c></row>")
            << QByteArray("<sst><si><t>甲</t></si><si><r><t>乙</t></r><rPh><t>yi</t></rPh><r><t>丙</t></r></si></sst>")
            << QStringLiteral("甲||乙丙;3|4|4b;5|6") << QString();
        // The table has one entry, so index 7 points outside it. The file is reported as damaged,
        // not read with an empty cell in that place.
        QTest::newRow("shared string out of range")
            << sheetOf("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>") << QByteArray("<sst><si><t>a</t></si></sst>")
            << QString() << QStringLiteral("损坏");
        QTest::newRow("cell text too long")
            << sheetOf("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + QByteArray(40000, 'x') + "</t></is></c></row>")
            << QByteArray() << QString() << QStringLiteral("超过 32767 个字符");
        // Fully expanded, &c; would be 10 x 10 x 10 = 1000 characters, well below the cell limit
        // of 32767. So the refusal expected here cannot come from the length check.
        QTest::newRow("entity expansion") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">"
                                                       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                                       "]><worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&c;</t></is></c></row>"
                                                       "</sheetData></worksheet>")
                                          << QByteArray() << QString() << QStringLiteral("损坏");
    }
    void hostileWorkbooks()
    {
        QFETCH(QByteArray, sheet);
        QFETCH(QByteArray, strings);
        QFETCH(QString, rows);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("hostile.xlsx"));
        QVERIFY(writeRawWorkbook(path, sheet, strings));
        sheet.clear();
        strings.clear();
        // The reset must come after the workbook is written and right before reading; otherwise
        // the memory used for building and packing the test data would raise the starting peak and
        // hide what the reader takes.
        resetPeak();
        const long before = peakKb();
        SheetRows read;
        QString message;
        const bool ok = readSheetFile(path, read, &message);
        const long grown = peakKb() - before;
        // The limit is 64 MB, counted in kilobytes. It is checked before the outcome, so it
        // applies to workbooks that are refused as well as to those that are read.
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("peak grew by %1 KB").arg(grown)));
        if (error.isEmpty()) {
            QVERIFY2(ok, qPrintable(message));
            QStringList lines;
            // Only as many rows are compared as the expectation names: 甲1;甲2 has one semicolon, so
            // the first two of 5000 rows are taken.
            for (const QStringList& row : std::as_const(read.rows).mid(0, rows.count(u';') + 1))
                lines.append(row.join(u'|'));
            QCOMPARE(lines.join(u';'), rows);
            // All rows are checked for width, not just the compared ones, so an empty cell at XFD
            // must not have stretched any of them.
            for (const QStringList& row : std::as_const(read.rows))
                QVERIFY(row.size() < 1024);
        } else {
            QVERIFY(!ok);
            QVERIFY2(message.contains(error), qPrintable(message));
            // A refused file must not hand over the rows read before the problem was found, or a
            // caller could import part of it.
            QVERIFY(read.rows.isEmpty());
        }
    }

    // Headers as people write them: the form's captions, other wordings, notes in brackets, the
    // contact's columns; what names no field stays unmapped.
    void headerMapping_data()
    {
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<QStringList>("columns"); // "" for not imported
        // Spaces inside a caption and a full-width colon after it do not count, so 电  话： is still
        // the phone. 备注 matches no field and stays empty.
        QTest::newRow("form captions") << QStringList{QStringLiteral("公司名称"), QStringLiteral("电  话："), QStringLiteral("备注")}
                                       << QStringList{QStringLiteral("COMPANY_NAME"), QStringLiteral("PHONE"), QString()};
        QTest::newRow("contact columns")
            << QStringList{QStringLiteral("客户名称"), QStringLiteral("联系人"), QStringLiteral("手机"), QStringLiteral("邮箱"),
                   QStringLiteral("职务"), QStringLiteral("QQ")}
            << QStringList{QStringLiteral("COMPANY_NAME"), QStringLiteral("LINKMAN"), QStringLiteral("MOBILE"),
                   QStringLiteral("EMAIL1"), QStringLiteral("TITLE"), QStringLiteral("QQ")};
        QTest::newRow("loose wordings")
            << QStringList{QStringLiteral("公司"), QStringLiteral("地址"), QStringLiteral("Email"), QStringLiteral("手机号码（必填）"),
                   QStringLiteral("* 姓名"), QStringLiteral("网址"), QStringLiteral("邮政编码")}
            << QStringList{QStringLiteral("COMPANY_NAME"), QStringLiteral("REGISTER_ADDRESS"), QStringLiteral("EMAIL"),
                   QStringLiteral("MOBILE"), QStringLiteral("LINKMAN"), QStringLiteral("URL1"), QStringLiteral("ZIP")};
        // A file with both mailboxes keeps each; the exact caption wins over a wording met earlier.
        QTest::newRow("both mailboxes")
            << QStringList{QStringLiteral("邮箱"), QStringLiteral("电子邮箱"), QStringLiteral("公司名称"), QStringLiteral("公司")}
            << QStringList{QStringLiteral("EMAIL1"), QStringLiteral("EMAIL"), QStringLiteral("COMPANY_NAME"), QString()};
    }
    void headerMapping()
    {
        QFETCH(QStringList, header);
        QFETCH(QStringList, columns);
        QStringList mapped;
        // matchHeader gives one number per column: an index into importFields(), or a negative
        // value for a column that is not imported. A field goes to one column only, so 公司, which
        // alone would mean COMPANY_NAME, stays unmapped when 公司名称 is also there.
        for (int field : matchHeader(header))
            mapped.append(field < 0 ? QString() : importFields()[field].column);
        QCOMPARE(mapped, columns);
        QVERIFY(looksLikeHeader(header));
    }

    void rowsCheckedWithReasons()
    {
        ClientFixture f;
        const QString group = groupOf(f, QStringLiteral("展会客户"));
        // The stored name has a space and the file's does not, yet the two must count as the same
        // client.
        f.addClient(QStringLiteral("1001"), QStringLiteral("已有 公司"), QString());
        ImportPlan plan;
        plan.groupId = group;
        plan.firstLine = 2;
        plan.mapping = matchHeader({QStringLiteral("公司名称"), QStringLiteral("电话"), QStringLiteral("电子邮箱")});
        // The rows in turn: a good one with an apostrophe that must survive the SQL, a blank name,
        // a name in the book, a repeat of the first row, a bad mailbox, a name of 101 characters,
        // and one with nothing but a name.
        plan.rows = {
            {QStringLiteral("新公司'一"), QStringLiteral("1"), QStringLiteral("a@b.cn")},
            {QStringLiteral("  "), QStringLiteral("2"), QString()},
            {QStringLiteral("已有公司"), QStringLiteral("3"), QString()},
            {QStringLiteral("新公司'一"), QStringLiteral("4"), QString()},
            {QStringLiteral("坏邮箱"), QStringLiteral("5"), QStringLiteral("not-mail")},
            {QString(101, u'长'), QStringLiteral("6"), QString()},
            {QStringLiteral("新公司二"), QString(), QString()},
        };
        const ImportSummary summary = importClients(f.db(), plan);
        QCOMPARE(summary.error, QString());
        QCOMPARE(summary.imported, 2);
        // The blank name, the bad mailbox and the overlong name. With 2 imported and 2 duplicates
        // this accounts for all 7 rows; duplicates are not counted as skipped.
        QCOMPARE(summary.skipped, 3);
        QCOMPARE(summary.reasons.value(QStringLiteral("公司名称为空")), 1);
        QCOMPARE(summary.reasons.value(QStringLiteral("电子邮箱格式不正确")), 1);
        QCOMPARE(summary.examples.first(), QStringLiteral("第 3 行：公司名称为空"));
        // Names already in the book (or met earlier in the file) wait for the comparison.
        QCOMPARE(summary.duplicates.size(), 2);
        QCOMPARE(summary.duplicates[0].line, 4);
        QCOMPARE(summary.duplicates[0].values.value(QStringLiteral("PHONE")), QStringLiteral("3"));
        QCOMPARE(summary.duplicates[1].line, 5);
        // The join proves that both new clients are also members of the group. IFNULL is needed
        // because joining text with NULL gives NULL in SQL; the dash shows that an empty phone is
        // stored as NULL and not as an empty string.
        QCOMPARE(f.column(QStringLiteral("SELECT c.HEAD_SEQ_NO || '|' || c.COMPANY_NAME || '|' || IFNULL(c.PHONE, '-') || '|' || c.IS_UPLOAD"
                                         " FROM COMPANY_DATA c JOIN COMPANY_DATA_QUOTE q ON q.COMPANY_DATA_ID = c.HEAD_SEQ_NO"
                                         " WHERE q.GROUP_ID = 'G1' ORDER BY c.COMPANY_NAME")),
            QStringList({QStringLiteral("T1|新公司'一|1|0"), QStringLiteral("T2|新公司二|-|0")}));
    }

    // A file with contact columns and loose headers: every client gets its contact, so SMS and
    // mail reach it; a name already in the book goes to the comparison and is merged as chosen.
    void contactsAndDuplicatesThroughTheDialog()
    {
        ClientFixture f;
        groupOf(f, QStringLiteral("展会客户"));
        f.addClient(QStringLiteral("1001"), QStringLiteral("青岛 海帆"), QString());
        // One field is emptied and one is set, so the later choice to fill empty fields has a
        // phone to take from the file and an address it must leave alone.
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET PHONE = NULL, REGISTER_ADDRESS = '旧地址' WHERE HEAD_SEQ_NO = '1001'"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clients.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("客户名称,联系人,手机,邮箱,地址,电话\r\n"
                                  "甲公司,张三,13800000001,zhang@jia.cn,青岛市,0532-1\r\n"
                                  "乙公司,,,,烟台市,\r\n"
                                  "青岛海帆,李四,13800000002,,新地址,0532-2\r\n")
                       .toUtf8());
        file.close();

        ClientImportDialog dialog(f.db(), f.home.path() + QStringLiteral("demo"));
        QVERIFY(dialog.loadFile(path));
        QVERIFY(dialog.headerCheck->isChecked());
        QStringList mapped;
        for (int c = 0; c < 6; ++c) {
            const int field = dialog.mappingCombo(c)->currentData().toInt();
            mapped.append(field < 0 ? QString() : importFields()[field].column);
        }
        QCOMPARE(mapped, QStringList({QStringLiteral("COMPANY_NAME"), QStringLiteral("LINKMAN"), QStringLiteral("MOBILE"),
                             QStringLiteral("EMAIL1"), QStringLiteral("REGISTER_ADDRESS"), QStringLiteral("PHONE")}));
        // The file's titles stay in sight above the choices.
        QCOMPARE(dialog.previewGrid->horizontalHeaderItem(3)->text(), QStringLiteral("邮箱"));
        int compared = 0;
        // The answer is queued before the import starts, because the comparison opens inside
        // startImport() and has to be answered before that call can return.
        f.forms.then([&](QDialog* form) {
            ++compared;
            auto* compare = qobject_cast<ClientCompareDialog*>(form);
            QVERIFY(compare);
            QCOMPARE(compare->titleLabel->text(), QStringLiteral("青岛 海帆"));
            QCOMPARE(compare->foundEdit(QStringLiteral("MOBILE"))->text(), QStringLiteral("13800000002"));
            compare->fillEmptyButton->setChecked(true);
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        dialog.startImport();
        QCOMPARE(compared, 1);
        // The merged row is counted apart: of the three data rows two are new and one went into
        // the existing client.
        QCOMPARE(dialog.lastSummary().imported, 2);
        QCOMPARE(dialog.lastMerged(), 1);
        QVERIFY2(dialog.summaryText->toPlainText().contains(QStringLiteral("合并 1 行")), qPrintable(dialog.summaryText->toPlainText()));
        QVERIFY2(f.dialogs.messages().constLast().contains(QStringLiteral("合并 1 行")), qPrintable(f.dialogs.messages().join(u'|')));
        // New clients carry their contact in both places; a client without one gets no empty contact.
        QCOMPARE(f.column(QStringLiteral("SELECT c.COMPANY_NAME || '|' || IFNULL(c.LINKMAN, '') || '|' || IFNULL(l.MOBILE, '-') || '|'"
                                         " || IFNULL(l.EMAIL1, '-') || '|' || IFNULL(l.ID, '-')"
                                         " FROM COMPANY_DATA c LEFT JOIN LINKMAN_LIST l ON l.HEAD_SEQ_NO = c.HEAD_SEQ_NO"
                                         " ORDER BY c.HEAD_SEQ_NO")),
            QStringList({QStringLiteral("青岛 海帆|李四|13800000002|-|T2"), QStringLiteral("甲公司|张三|13800000001|zhang@jia.cn|T1"),
                QStringLiteral("乙公司||-|-|-")}));
        // The view must list each client that has a mobile number, the merged one included. 乙公司
        // has no contact and so does not appear.
        QCOMPARE(f.column(QStringLiteral("SELECT DISTINCT COMPANY_NAME || '|' || MOBILE FROM VIEW_MARKET_MSG ORDER BY 1")),
            QStringList({QStringLiteral("甲公司|13800000001"), QStringLiteral("青岛 海帆|13800000002")}));
        // Filled where empty, kept where set; the kept client joined the group.
        QCOMPARE(f.scalar(QStringLiteral("SELECT PHONE || '|' || REGISTER_ADDRESS || '|' || IS_UPLOAD FROM COMPANY_DATA WHERE HEAD_SEQ_NO = '1001'")),
            QStringLiteral("0532-2|旧地址|0"));
        // Two new clients and the existing 1001, which was not in the group before the import.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID = 'G1'")), QStringLiteral("3"));

        // Another file: the last run's log and progress go.
        const QString other = dir.filePath(QStringLiteral("other.csv"));
        QFile second(other);
        QVERIFY(second.open(QIODevice::WriteOnly));
        second.write(QStringLiteral("公司名称\r\n丙公司\r\n").toUtf8());
        second.close();
        // The log must have text at this point, or finding it empty after the next load would
        // prove nothing.
        QVERIFY(!dialog.summaryText->toPlainText().isEmpty());
        QVERIFY(dialog.loadFile(other));
        QCOMPARE(dialog.summaryText->toPlainText(), QString());
        QCOMPARE(dialog.progressBar->value(), 0);
        QCOMPARE(dialog.lastSummary().imported, 0);
        QCOMPARE(f.forms.unexpected(), 0);
        QCOMPARE(f.dialogs.unexpected(), 0);
    }

    void stoppedHalfWayLeavesNothing()
    {
        ClientFixture f;
        ImportPlan plan;
        plan.groupId = groupOf(f, QStringLiteral("展会客户"));
        // The only column goes to field 0, the company name.
        plan.mapping = {0};
        for (int i = 0; i < 5000; ++i)
            plan.rows.append({QStringLiteral("公司%1").arg(i)});
        std::atomic_bool stop{false};
        int reached = 0;
        // The callback runs during the import, so setting the flag at row 2500 stops it half way.
        // The later call passes no flag and is therefore not affected by stop still being true.
        const ImportSummary summary = importClients(f.db(), plan, &stop, [&](int done, int) {
            reached = done;
            if (done >= 2500)
                stop = true;
        });
        QVERIFY(summary.stopped);
        // No further progress may be reported once the flag is set, so the last number seen is
        // exactly the one that set it.
        QCOMPARE(reached, 2500);
        // Rows handled before the stop are taken back, so the count must be 0 and not 2500, in
        // line with the empty tables checked next.
        QCOMPARE(summary.imported, 0);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA")), QStringLiteral("0"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE")), QStringLiteral("0"));
        // The same plan runs through once nothing stops it.
        QCOMPARE(importClients(f.db(), plan).imported, 5000);
    }

    // 10,000 clients from a GBK CSV as a spreadsheet program saves it, and from an .xlsx.
    void dialogImportsTenThousand()
    {
        ClientFixture f;
        groupOf(f, QStringLiteral("展会客户"));
        QTemporaryDir dir;
        QString csv = QStringLiteral("公司名称,电话,公司地址,电子邮箱\r\n");
        // Each record spans two lines of text, with a comma in the name and a line break in the
        // address, so splitting on line ends or commas alone would break every row. The first arg
        // fills all three %1 places; phones run from 80000000 upwards.
        for (int i = 0; i < 10000; ++i)
            csv += QStringLiteral("\"青岛海帆%1号,贸易\",0532-%2,\"山东省青岛市\n香港中路%1号\",s%1@haifan.cn\r\n").arg(i).arg(80000000 + i);
        const QString csvPath = dir.filePath(QStringLiteral("clients.csv"));
        QFile file(csvPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(gbk(csv));
        file.close();

        ClientImportDialog dialog(f.db(), f.home.path() + QStringLiteral("demo"));
        QVERIFY(dialog.loadFile(csvPath));
        QVERIFY(dialog.headerCheck->isChecked());
        QVERIFY(dialog.fileInfoLabel->text().contains(QStringLiteral("GBK")));
        QCOMPARE(dialog.mappingCombo(0)->currentData().toInt(), 0);
        // Grid row 1 shows the first client, i = 0, and column 2 its address with the line break
        // intact.
        QCOMPARE(dialog.previewGrid->item(1, 2)->text(), QStringLiteral("山东省青岛市\n香港中路0号"));
        dialog.startImport();
        QCOMPARE(dialog.lastSummary().imported, 10000);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID = 'G1'")), QStringLiteral("10000"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT EMAIL FROM COMPANY_DATA WHERE COMPANY_NAME = '青岛海帆9999号,贸易'")),
            QStringLiteral("s9999@haifan.cn"));

        // The same names again from a workbook: compared once and merged into the kept clients
        // by the choice for all, one new.
        QList<QStringList> rows{{QStringLiteral("电话"), QStringLiteral("公司名称")}};
        // The names repeat those of the first file exactly, while every phone is now 1, so an
        // overwritten client can be told from an untouched one.
        for (int i = 0; i < 10000; ++i)
            rows.append({QStringLiteral("1"), QStringLiteral("青岛海帆%1号,贸易").arg(i)});
        rows.append({QStringLiteral("2"), QStringLiteral("新来的公司")});
        const QString xlsx = dir.filePath(QStringLiteral("clients.xlsx"));
        QVERIFY(writeWorkbook(xlsx, rows));
        QVERIFY(dialog.loadFile(xlsx));
        // The name is the second value of each row, but writeWorkbook leaves column B empty, so it
        // sits in column C, which is index 2.
        QCOMPARE(dialog.mappingCombo(2)->currentData().toInt(), 0);
        // Only one answer is queued for 10000 duplicates. It is enough because the box for all is
        // ticked; otherwise the second duplicate would ask again.
        f.forms.then([](QDialog* form) {
            auto* compare = qobject_cast<ClientCompareDialog*>(form);
            compare->overwriteButton->setChecked(true);
            compare->applyToAllBox->setChecked(true);
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        dialog.startImport();
        QCOMPARE(dialog.lastSummary().imported, 1);
        // Duplicates stay in the summary after they are merged, so this count and lastMerged()
        // agree.
        QCOMPARE(dialog.lastSummary().duplicates.size(), 10000);
        QCOMPARE(dialog.lastMerged(), 10000);
        QCOMPARE(f.forms.pending(), 0);
        // Exactly the overwritten clients have phone 1, as the new company came with 2. The total
        // of 10001 below shows that no duplicate was added as a second client.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA WHERE PHONE = '1'")), QStringLiteral("10000"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA")), QStringLiteral("10001"));
        QCOMPARE(f.dialogs.unexpected(), 0);
    }
};

// The dialogs are widgets and need a QApplication, which this macro creates before running the
// tests. The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestClientImport)
#include "TestClientImport.moc"
