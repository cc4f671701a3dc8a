// Address labels: pairing two to a row, the group's addresses in the grid, preview and print
// through the scripted forms, and the PDF read back as text with its fonts embedded.
#include "AddressLabelPanel.h"
#include "AddressLabelSheet.h"
#include "ClientFixture.h"
#include "MarketingPage.h"

#include "ui/RowSetModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Names that must come back from the PDF exactly: characters whose radical forms share a glyph
// in some CJK faces (广, 乙), quotes, and text that looks like markup.
const QString kGuangzhou = QStringLiteral("广州乙方贸易有限公司");
const QString kMarkup = QStringLiteral("<b>\"甲&乙\"</b> 'Ltd' &amp;");
const QString kBeijing = QStringLiteral("北京丙公司");
const QString kEmptyAddress = QStringLiteral("空地址公司");
// Too long for one label line at the label's size.
const QString kLongAddress = QStringLiteral("江苏省苏州市工业园区星湖街328号创意产业园二期A栋十五楼1501至1508室（东门入口处左转）");

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The page's text laid out as printed, or in painting order with `raw`.
QString pdfText(const QString& path, bool raw = false)
{
    return run(QStringLiteral("pdftotext"), {raw ? QStringLiteral("-raw") : QStringLiteral("-layout"), QStringLiteral("-enc"),
                                                QStringLiteral("UTF-8"), path, QStringLiteral("-")});
}

// Boxes of the words pdftotext finds, in points from the page's top left.
QList<QRectF> wordBoxes(const QString& path)
{
    const QString html = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">"));
    QList<QRectF> boxes;
    for (auto match = word.globalMatch(html); match.hasNext();) {
        const auto m = match.next();
        boxes.append(QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())));
    }
    return boxes;
}

// Every font of the PDF is embedded and maps its glyphs back to Unicode.
bool fontsEmbedded(const QString& path)
{
    const QStringList lines = run(QStringLiteral("pdffonts"), {path}).split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 3)
        return false;
    for (const QString& line : lines.mid(2)) {
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        // ... emb sub uni object-ID generation
        if (fields.size() < 6 || fields.at(fields.size() - 5) != u"yes" || fields.at(fields.size() - 3) != u"yes")
            return false;
    }
    return true;
}

QString lineWith(const QString& text, const QString& needle)
{
    for (const QString& line : text.split(u'\n')) {
        if (line.contains(needle))
            return line;
    }
    return {};
}

LabelAddress address(int n)
{
    return {QStringLiteral("5100%1").arg(n, 2, 10, QLatin1Char('0')), QStringLiteral("公司%1").arg(n),
        QStringLiteral("地址%1").arg(n), QStringLiteral("联系人%1").arg(n)};
}

// Group "7" with clients 71..76: 71 to 74 listed, 75 without address and 76 removed from the group.
void seedGroup(ClientFixture& f)
{
    f.addGroup(QStringLiteral("7"), QStringLiteral("直邮客户"));
    const struct {
        const char* id;
        QString name;
        QVariant address;
    } clients[] = {
        {"71", kGuangzhou, QStringLiteral("广州市天河区\r\n体育西路1号")},
        {"72", kBeijing, kLongAddress},
        {"73", kMarkup, QStringLiteral("上海市<br>浦东新区")},
        {"74", kEmptyAddress, QStringLiteral("")},
        {"75", QStringLiteral("无地址公司"), QVariant()},
        {"76", QStringLiteral("已移出公司"), QStringLiteral("杭州市")},
    };
    for (const auto& c : clients) {
        const QString id = QString::fromLatin1(c.id);
        f.addClient(id, c.name, QStringLiteral("7"));
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET ZIP = ?, REGISTER_ADDRESS = ?, LINKMAN = ? WHERE HEAD_SEQ_NO = ?"),
            {QString(QStringLiteral("5100") + id), c.address, QString(QStringLiteral("O'Brien \"王\" ") + id), id});
    }
    f.exec(QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE = '1' WHERE COMPANY_DATA_ID = '76'"));
    f.exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '0' WHERE VAR_NAME = 'marketsend'"));
}

void tick(RowSetModel* rows, const QString& id)
{
    const int row = rows->findRow(QStringLiteral("HEAD_SEQ_NO"), id);
    QVERIFY2(row >= 0, qPrintable(id));
    QVERIFY(rows->setData(rows->index(row, 0), Qt::Checked, Qt::CheckStateRole));
}

AddressLabelPanel* openLabelPage(MarketingPage& page)
{
    page.openItem(3, 0);
    auto* panel = page.findChild<AddressLabelPanel*>(QStringLiteral("labelPanel"));
    if (panel) {
        const int group = panel->printAddressBox->findText(QStringLiteral("直邮客户"));
        if (group > 0)
            panel->printAddressBox->setCurrentIndex(group);
    }
    return panel;
}
} // namespace

class TestAddressLabels : public QObject {
    Q_OBJECT
private slots:
    void pairsTwoToARow_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("two") << 2 << 1;
        QTest::newRow("three") << 3 << 2;
        QTest::newRow("six") << 6 << 3;
        QTest::newRow("seven") << 7 << 4;
    }
    void pairsTwoToARow()
    {
        QFETCH(int, count);
        QFETCH(int, rows);
        QList<LabelAddress> addresses;
        for (int n = 0; n < count; ++n)
            addresses.append(address(n));
        AddressLabelSheet sheet;
        sheet.setAddresses(addresses);
        QCOMPARE(sheet.rows().size(), rows);
        for (int n = 0; n < count; ++n) {
            const LabelRow& row = sheet.rows().at(n / 2);
            const LabelAddress& label = n % 2 ? row.right : row.left;
            QCOMPARE(label.companyName, QStringLiteral("   公司%1").arg(n));
            QCOMPARE(label.zip, QStringLiteral("   5100%1").arg(n, 2, 10, QLatin1Char('0')));
        }
        QCOMPARE(sheet.rows().constLast().right.isEmpty(), count % 2 == 1);
    }

    // A group's addresses in the grid, some ticked, written to a PDF and read back.
    void pdfHoldsTheTickedAddressesAsText()
    {
        ClientFixture f(0);
        seedGroup(f);
        MarketingPage page;
        AddressLabelPanel* panel = openLabelPage(page);
        QVERIFY(panel);
        QCOMPARE(page.currentPage(), int(MarketingPage::LabelPage));
        QCOMPARE(panel->printAddressBox->itemText(0), QStringLiteral("请选择收件客户群"));
        RowSetModel* rows = panel->addresses();
        // Null address and removed membership are not listed; an empty address is.
        QCOMPARE(rows->rowCount(), 4);
        QCOMPARE(rows->findRow(QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("75")), -1);
        QCOMPARE(rows->findRow(QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("76")), -1);
        QCOMPARE(panel->recordCountLabel->text(), QStringLiteral("共 4 条数据"));
        QVERIFY(!panel->recordCountLabel->isHidden());

        // 72 stays unticked between ticked rows: pairs follow the ticked rows only.
        for (const char* id : {"71", "73", "74"})
            tick(rows, QString::fromLatin1(id));
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("labels"));
        QVERIFY(panel->savePdf(pdf));
        QCOMPARE(f.dialogs.messages().constLast(), QStringLiteral("导出成功"));
        QCOMPARE(panel->sheet().rows().size(), 2);
        QVERIFY(panel->sheet().rows().at(1).right.isEmpty());

        const QString text = pdfText(pdf + QStringLiteral(".pdf"));
        QVERIFY2(!text.isEmpty(), "pdftotext (poppler-utils) read nothing");
        const QString firstRow = lineWith(text, kGuangzhou);
        QVERIFY2(firstRow.contains(kMarkup), qPrintable(text));
        QVERIFY(!lineWith(text, kEmptyAddress).isEmpty());
        QVERIFY(!lineWith(text, kEmptyAddress).contains(kGuangzhou));
        QVERIFY(!text.contains(kBeijing));
        QVERIFY(text.contains(QStringLiteral("广州市天河区体育西路1号")));
        QVERIFY(text.contains(QStringLiteral("上海市<br>浦东新区")));
        QVERIFY(text.contains(QStringLiteral("O'Brien \"王\" 73")));
        QVERIFY(text.contains(QStringLiteral("510071")));
        QVERIFY(fontsEmbedded(pdf + QStringLiteral(".pdf")));

        // The ticks were the grid's own: the database keeps its marks.
        QCOMPARE(f.scalar(QStringLiteral("SELECT SUM(BBIT) FROM COMPANY_DATA")), QStringLiteral("0"));

        // "全选" and back; an unwritable target keeps nothing and says so.
        panel->selectAllCheck->setChecked(true);
        QVERIFY(panel->buildLabelData());
        QCOMPARE(panel->sheet().rows().size(), 2);
        QCOMPARE(panel->sheet().rows().at(1).right.companyName, QStringLiteral("   ") + kEmptyAddress);
        QVERIFY(!panel->savePdf(out.filePath(QStringLiteral("missing/labels.pdf"))));
        QVERIFY(f.dialogs.messages().constLast().startsWith(QStringLiteral("导出失败：")));
        panel->selectAllCheck->setChecked(false);
        QVERIFY(!panel->buildLabelData());
        // The group opened again comes unticked, and so does "全选".
        panel->selectAllCheck->setChecked(true);
        const int group = panel->printAddressBox->currentIndex();
        panel->printAddressBox->setCurrentIndex(0);
        panel->printAddressBox->setCurrentIndex(group);
        QVERIFY(!panel->selectAllCheck->isChecked());
        QVERIFY(!panel->buildLabelData());

        // A long address is broken over the line's box, not cut off.
        tick(rows, QStringLiteral("72"));
        QVERIFY(panel->savePdf(pdf));
        QString painted = pdfText(pdf + QStringLiteral(".pdf"), true);
        painted.remove(QRegularExpression(QStringLiteral("\\s")));
        QVERIFY2(painted.contains(kLongAddress), qPrintable(painted));
        // Labels are 300/96 inch wide from 47/96 and 399/96 inch right of the 10 mm margin.
        const qreal margin = 10 / 25.4 * 72, unit = 0.75;
        const QList<QRectF> words = wordBoxes(pdf + QStringLiteral(".pdf"));
        QVERIFY(words.size() > 4);
        for (const QRectF& box : words) {
            const bool left = box.left() < margin + 399 * unit - 1;
            const qreal edge = margin + (left ? 347 : 699) * unit + 1;
            QVERIFY2(box.right() <= edge, qPrintable(QStringLiteral("word ends at %1, label at %2").arg(box.right()).arg(edge)));
        }
        QCOMPARE(f.dialogs.unexpected(), 0);
    }

    // Nothing to print: a message, no dialog, no file.
    void nothingTickedIsReported()
    {
        ClientFixture f(0);
        seedGroup(f);
        MarketingPage page;
        page.openItem(3, 0);
        auto* panel = page.findChild<AddressLabelPanel*>(QStringLiteral("labelPanel"));
        QVERIFY(panel);
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("labels.pdf"));
        // No group chosen yet, then a group with nothing ticked.
        for (int pass = 0; pass < 2; ++pass) {
            f.dialogs.clear();
            panel->preview();
            panel->print();
            QVERIFY(!panel->savePdf(pdf));
            QCOMPARE(f.dialogs.messages(), QStringList(3, QStringLiteral("请勾选要打印地址条的客户")));
            openLabelPage(page);
        }
        QVERIFY(!QFile::exists(pdf));
        QVERIFY(f.forms.titles().isEmpty());
    }

    // Eleven labels: six rows over two A4 pages in the preview; the print goes to the printer.
    void previewAndPrint()
    {
        ClientFixture f(0);
        f.addGroup(QStringLiteral("7"), QStringLiteral("直邮客户"));
        f.addClients(QStringLiteral("7"), 11);
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET COMPANY_NAME = '公司' || HEAD_SEQ_NO || '号', "
                              "REGISTER_ADDRESS = '地址' || HEAD_SEQ_NO"));
        MarketingPage page;
        AddressLabelPanel* panel = openLabelPage(page);
        QVERIFY(panel);
        panel->selectAllCheck->setChecked(true);

        int pages = 0;
        f.forms.then([&pages](QDialog* form) {
            QVERIFY(qobject_cast<QPrintPreviewDialog*>(form));
            auto* view = form->findChild<QPrintPreviewWidget*>();
            QVERIFY(view);
            view->updatePreview();
            pages = view->pageCount();
            form->reject();
        });
        panel->preview();
        QCOMPARE(pages, 2);

        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("printed.pdf"));
        f.forms.then([&pdf](QDialog* form) {
            auto* dialog = qobject_cast<QPrintDialog*>(form);
            QVERIFY(dialog);
            dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog->printer()->setOutputFileName(pdf);
            dialog->setResult(QDialog::Accepted);
        });
        panel->print();
        const QString text = pdfText(pdf);
        // Labels follow the grid's order.
        RowSetModel* rows = panel->addresses();
        const QString first = rows->text(0, QStringLiteral("COMPANY_NAME"));
        QVERIFY2(lineWith(text, first).contains(rows->text(1, QStringLiteral("COMPANY_NAME"))), qPrintable(text));
        QVERIFY(text.contains(rows->text(10, QStringLiteral("COMPANY_NAME"))));
        QCOMPARE(f.forms.unexpected(), 0);
        QCOMPARE(f.dialogs.unexpected(), 0);
    }
};

QTEST_MAIN(TestAddressLabels)
#include "TestAddressLabels.moc"
