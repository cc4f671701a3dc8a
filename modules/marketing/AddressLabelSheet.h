#pragma once
// Postal address labels for direct mail: the ticked addresses paired two to a label row, and the
// rows painted page after page on any paged device (printer, preview, PDF). Text is painted as
// text, never read as markup, so names with quotes or tags print as written.
#include <QFont>
#include <QList>
#include <QSqlDatabase>
#include <QString>

class QPagedPaintDevice;
class QPainter;
class RowSetModel;

struct LabelAddress {
    QString zip;
    QString companyName;
    QString address;
    QString linkman;
    bool isEmpty() const { return zip.isEmpty() && companyName.isEmpty() && address.isEmpty() && linkman.isEmpty(); }
};

// One label row: the left label and the right one, which stays empty after an odd count.
struct LabelRow {
    LabelAddress left;
    LabelAddress right;
};

// Opens the addresses of a client group (clients with an address, NULL excluded) into the model;
// the tick column BBIT is the model's own copy. Throws DbError.
int openLabelAddresses(RowSetModel& model, const QSqlDatabase& db, const QString& groupId);

class AddressLabelSheet {
public:
    // Pairs the addresses in their order. Every value gets three spaces in front; the address
    // loses its line breaks.
    void setAddresses(const QList<LabelAddress>& addresses);
    const QList<LabelRow>& rows() const { return m_rows; }
    bool isEmpty() const { return m_rows.isEmpty(); }

    // Label rows on one page of the device.
    static int rowsPerPage(const QPagedPaintDevice* device);
    // Paints every row; false when there is nothing to paint or the device refuses the painter.
    bool paint(QPagedPaintDevice* device) const;
    // Writes the labels as an A4 PDF with the fonts embedded; "" or why it failed. An existing
    // file is replaced only when the whole PDF was written.
    QString writePdf(const QString& path) const;

    // The face the labels use: a CJK face whose PDF text maps back to the characters written.
    static QFont labelFont(qreal pointSize);
    // Sets A4 portrait with the label margins.
    static void setUpPage(QPagedPaintDevice* device);

private:
    void paintLabel(QPainter& painter, const LabelAddress& label, qreal left, qreal top, qreal scale) const;

    QList<LabelRow> m_rows;
};
