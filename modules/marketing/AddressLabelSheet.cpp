/*
 * Pairs addresses into label rows and paints them at the same physical size on a printer, a
 * preview or a PDF. setAddresses fills m_rows, paint spreads the rows over pages, and paintLabel
 * fits the four lines of one label into their boxes. Positions are kept in design units and
 * multiplied by a scale taken from the device's resolution. The device needs its page layout and
 * resolution set before paint, because rowsPerPage reads both. writePdf runs the same painting
 * into a file that takes its final name only on success.
 */
#include "AddressLabelSheet.h"

#include "db/LocalDatabase.h"
#include "ui/ProgramLook.h"
#include "ui/RowSetModel.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace {
// The label layout in design units of 1/96 inch, measured from the top left of a label row.
constexpr qreal kDesignDpi = 96.0;
// The left label covers 47 to 347 and the right one 399 to 699, which leaves a gap of 52 units.
constexpr qreal kLeftLabelX = 47;
constexpr qreal kRightLabelX = 399;
constexpr qreal kLineWidth = 300;
// The last line ends at 139 + 28 = 167, so 23 units stay free below it before the next row begins.
constexpr qreal kRowHeight = 190;
struct LabelLine {
    qreal top;
    qreal height;
    // The size tried first, in points. It is not multiplied by the scale, as Qt converts points
    // for the device itself.
    qreal pointSize;
};
// Postcode, address, company name, contact person.
constexpr LabelLine kLines[4] = {{55, 28, 11}, {83, 30, 9}, {111, 28, 9}, {139, 28, 9}};
constexpr qreal kSmallestPointSize = 5;
constexpr qreal kMarginMm = 10;

// Even an empty value becomes three spaces, so a label that was set never counts as isEmpty();
// only a missing right label does.
QString withIndent(const QString& value)
{
    return QStringLiteral("   ") + value;
}

// Control characters would break a label line or paint as boxes.
QString printable(QString text)
{
    // Each one becomes a space and is not removed, so words separated by a tab stay apart.
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    return text;
}
} // namespace

// The IN subquery lists a client once even if it is in the group twice. The group id is bound to
// the placeholder, so it needs no quoting. The result is the count shown beside the group box.
int openLabelAddresses(RowSetModel& model, const QSqlDatabase& db, const QString& groupId)
{
    return model.open(db,
        QStringLiteral("SELECT HEAD_SEQ_NO, ZIP, COMPANY_NAME, REGISTER_ADDRESS, LINKMAN, BBIT FROM COMPANY_DATA "
                       "WHERE REGISTER_ADDRESS IS NOT NULL AND HEAD_SEQ_NO IN "
                       "(SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE WHERE IS_DELETE = '0' AND GROUP_ID = ?)"),
        {groupId});
}

void AddressLabelSheet::setAddresses(const QList<LabelAddress>& addresses)
{
    m_rows.clear();
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const LabelAddress& source = addresses.at(i);
        QString address = source.address;
        address.remove(u'\r').remove(u'\n');
        const LabelAddress label {withIndent(source.zip), withIndent(source.companyName), withIndent(address),
            withIndent(source.linkman)};
        // Three addresses give two rows: 0 and 1 side by side, then 2 with an empty right label.
        // Index 0 is even, so last() always finds a row.
        if (i % 2 == 0)
            m_rows.append(LabelRow {label, {}});
        else
            m_rows.last().right = label;
    }
}

QFont AddressLabelSheet::labelFont(qreal pointSize)
{
    // The program's own face on the labels too (it keeps 广 and its radical form apart in the PDF).
    QFont font;
    font.setFamilies({programFontFamily()});
    font.setPointSizeF(pointSize);
    return font;
}

void AddressLabelSheet::setUpPage(QPagedPaintDevice* device)
{
    device->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
        QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
}

int AddressLabelSheet::rowsPerPage(const QPagedPaintDevice* device)
{
    const qreal scale = device->logicalDpiY() / kDesignDpi;
    const QRect area = device->pageLayout().paintRectPixels(device->logicalDpiY());
    // At 600 dpi the scale is 6.25 and a row takes 1187.5 pixels; A4 less its margins is about
    // 6543 high, which gives 5 rows. The minimum of 1 keeps paint from dividing by zero on a very
    // low page.
    return qMax(1, int(area.height() / (kRowHeight * scale)));
}

bool AddressLabelSheet::paint(QPagedPaintDevice* device) const
{
    if (m_rows.isEmpty())
        return false;
    QPainter painter;
    if (!painter.begin(device))
        return false;
    const qreal scale = device->logicalDpiY() / kDesignDpi;
    const int perPage = rowsPerPage(device);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const int slot = int(i % perPage);
        // begin() already opened the first page, hence i > 0. With 5 rows a page, row 5 gets slot
        // 0 and starts page two.
        if (i > 0 && slot == 0)
            device->newPage();
        const qreal top = slot * kRowHeight * scale;
        paintLabel(painter, m_rows.at(i).left, kLeftLabelX * scale, top, scale);
        if (!m_rows.at(i).right.isEmpty())
            paintLabel(painter, m_rows.at(i).right, kRightLabelX * scale, top, scale);
    }
    return painter.end();
}

void AddressLabelSheet::paintLabel(QPainter& painter, const LabelAddress& label, qreal left, qreal top,
    qreal scale) const
{
    // The order must match kLines, where the address comes before the company name, unlike in
    // LabelAddress.
    const QString texts[4] = {label.zip, label.address, label.companyName, label.linkman};
    for (int n = 0; n < 4; ++n) {
        const QString text = printable(texts[n]);
        // Skips values that hold only the indent; the other lines keep their places because each
        // box has a fixed top.
        if (text.trimmed().isEmpty())
            continue;
        const QRectF box(left, top + kLines[n].top * scale, kLineWidth * scale, kLines[n].height * scale);
        // A long line is broken within its box and gets a smaller face until it fits: nothing is
        // cut off the label.
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
        const auto fits = [&](const QFont& font) {
            // Measured with the painter's device, because the text's size in pixels depends on its
            // resolution.
            const QRectF needed = QFontMetricsF(font, painter.device()).boundingRect(box, flags, text);
            return needed.height() <= box.height() && needed.width() <= box.width();
        };
        qreal size = kLines[n].pointSize;
        QFont font = labelFont(size);
        // Goes down from 11 or 9 points in half-point steps and stops at the first size that fits,
        // or at 5.
        while (size > kSmallestPointSize && !fits(font)) {
            size -= 0.5;
            font = labelFont(size);
        }
        painter.setFont(font);
        painter.drawText(box, flags, text);
    }
}

QString AddressLabelSheet::writePdf(const QString& path) const
{
    if (m_rows.isEmpty())
        return QStringLiteral("no labels");
    // Writes to a temporary file that replaces the target at commit(), so an earlier PDF survives
    // a failure.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    bool painted = false;
    {
        // The inner block destroys the writer before commit() closes the file it writes to.
        QPdfWriter writer(&file);
        setUpPage(&writer);
        // Must come before paint, which derives the scale from it: 600 / 96 = 6.25.
        writer.setResolution(600);
        writer.setTitle(QStringLiteral("地址条"));
        writer.setCreator(QStringLiteral("Quillmarch"));
        painted = paint(&writer);
    }
    if (!painted) {
        file.cancelWriting();
        return QStringLiteral("the labels could not be painted");
    }
    if (!file.commit())
        return file.errorString();
    return {};
}
