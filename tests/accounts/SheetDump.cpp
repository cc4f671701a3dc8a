// Prints the rows of a spreadsheet file read by the client import's reader, one line per row,
// cells joined by tabs. A process of its own: the workbook writer and the zip reader each
// carry a minizip of their own, which must not meet in one program.
#include "SheetReader.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;
    SheetRows sheet;
    QString error;
    QTextStream out(stdout);
    if (!readSheetFile(app.arguments().at(1), sheet, &error)) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    for (const QStringList& row : std::as_const(sheet.rows))
        out << row.join(u'\t') << '\n';
    return 0;
}
