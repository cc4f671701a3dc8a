#pragma once
// Paging and row helpers shared by every paged grid: the page statement, the count label,
// the page links, select-all, the down-arrow guard and the write-back of held edits.
#include "db/LocalDatabase.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class QAbstractItemView;
class QLabel;
class QSpinBox;
class QWidget;
class RowSetModel;

struct PageSql {
    QString sql;             // the page statement
    QVariantList values;     // its bound values
    QString where;           // the WHERE clause alone, with its leading blank
    QVariantList whereValues;
};

// The rows of page `page` (1-based): the first `size` rows by `orderColumn` after the largest
// order value of all earlier pages, among the rows whose `keyColumn` is `keyValue`. The order
// column must be unique and ascending within a key. Names are code constants; the key is bound.
PageSql buildPageSql(const QString& source, const QString& keyColumn, const QString& keyValue,
                      const QString& orderColumn, int page, int size);

// "页,共%d条/%d页"
QString pageCountText(qint64 rows, int pages);

// Counts the rows of `source` (of the key when `keyColumn` is given). With rows: a size box
// above the count is lowered to it, the page size becomes the box's value and the page count
// follows. Without rows, page size and page count keep their values. Returns the count.
// Throws DbError.
qint64 recountPages(int& pageSize, int& pageCount, const QSqlDatabase& db, const QString& source,
                       QLabel* label, QSpinBox* sizeBox, const QString& keyValue, const QString& keyColumn);

// What recountPages does with a count it has: the size box, page size, page count and label.
void showPageCount(qint64 count, int& pageSize, int& pageCount, QLabel* label, QSpinBox* sizeBox);

// Next and last are usable before the last page, first and previous after the first; the page
// box shows the page.
void enablePageLinks(QWidget* first, QWidget* previous, QWidget* next, QSpinBox* pageBox, int pageCount,
                     int page, QWidget* last);

// Sets the check mark of every row and returns to the row that was current (by its key).
void selectAllRows(RowSetModel* model, QAbstractItemView* view, const QString& keyColumn, bool mark);

// The down-arrow key moves to the next row, and does nothing on the last row or in an empty grid.
void guardDownKey(QAbstractItemView* grid);

// Writes the held edits of every set in one transaction. "" on success (the sets then hold no
// edits), else the error message with everything rolled back and the edits still held.
QString applyQueryUpdates(const QSqlDatabase& db, const QList<RowSetModel*>& sets);

// The current row's index in a grid, -1 when none.
int currentGridRow(const QAbstractItemView* view);
// Makes `row` current (first shown column), when it exists.
void setCurrentGridRow(QAbstractItemView* view, int row);
