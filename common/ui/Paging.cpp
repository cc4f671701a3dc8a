/*
 * Supplies the paging and row handling behind the grids, and saves held edits. buildPageSql makes
 * the query for one page, recountPages counts the rows and showPageCount derives the page numbers
 * that enablePageLinks uses. The grid helpers work on the view's current index and report a
 * missing one as -1. applyQueryUpdates writes the pending changes of several row sets in one
 * transaction and returns an empty text on success, else the error.
 */
#include "Paging.h"
#include "RowSetModel.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QObject>
#include <QSpinBox>

PageSql buildPageSql(const QString& source, const QString& keyColumn, const QString& keyValue,
                      const QString& orderColumn, int page, int size)
{
    PageSql result;
    // A size below 1 would give a LIMIT that returns nothing or, when negative, is no limit in
    // SQLite.
    size = qMax(size, 1);
    if (page > 1) {
        // Page 3 of size 20 skips 40 rows: the inner query finds the 40th order value and the
        // outer one takes the next 20 rows, 41 to 60. Order values must be unique within the key,
        // as a row tied with the 40th would be left out. The product is 64-bit so that it cannot
        // overflow int.
        const qint64 skipped = qint64(size) * (page - 1);
        result.where = QStringLiteral(" WHERE %1=? AND %2>(SELECT MAX(%2) FROM (SELECT %2 FROM %3 WHERE %1=? "
                                      "ORDER BY %2 LIMIT %4) t1)")
                           .arg(keyColumn, orderColumn, source)
                           .arg(skipped);
        // The key is bound twice, as the condition occurs in both the outer and the inner query.
        result.whereValues = {keyValue, keyValue};
    } else {
        result.where = QStringLiteral(" WHERE %1=?").arg(keyColumn);
        result.whereValues = {keyValue};
    }
    result.sql = QStringLiteral("SELECT * FROM %1%2 ORDER BY %3 LIMIT %4")
                     .arg(source, result.where, orderColumn)
                     .arg(size);
    result.values = result.whereValues;
    return result;
}

QString pageCountText(qint64 rows, int pages)
{
    return QStringLiteral("页,共%1条/%2页").arg(rows).arg(pages);
}

qint64 recountPages(int& pageSize, int& pageCount, const QSqlDatabase& db, const QString& source,
                       QLabel* label, QSpinBox* sizeBox, const QString& keyValue, const QString& keyColumn)
{
    QString sql = QStringLiteral("SELECT COUNT(*) AS C FROM ") + source;
    QVariantList values;
    // An empty key column counts the whole source.
    if (!keyColumn.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + keyColumn + QStringLiteral("=?");
        values.append(keyValue);
    }
    QSqlQuery query;
    openSql(query, db, sql, values);
    const qint64 count = query.next() ? query.value(0).toLongLong() : 0;
    showPageCount(count, pageSize, pageCount, label, sizeBox);
    return count;
}

void showPageCount(qint64 count, int& pageSize, int& pageCount, QLabel* label, QSpinBox* sizeBox)
{
    if (count > 0) {
        // Fewer rows than the page size shrink the size box: 7 rows with a box of 20 set it to 7.
        // The size is then read back from the box, whose own range may limit it.
        if (count < sizeBox->value())
            sizeBox->setValue(int(count));
        pageSize = qMax(sizeBox->value(), 1);
        // Rounds up: 45 rows at 20 a page give (45 + 19) / 20 = 3.
        pageCount = int((count + pageSize - 1) / pageSize);
        label->setText(pageCountText(count, pageCount));
    } else {
        label->setText(pageCountText(0, 0));
    }
}

void enablePageLinks(QWidget* first, QWidget* previous, QWidget* next, QSpinBox* pageBox, int pageCount,
                     int page, QWidget* last)
{
    // "<" rather than "!=": a list without pages offers no next page.
    const bool more = page < pageCount;
    next->setEnabled(more);
    last->setEnabled(more);
    first->setEnabled(page != 1);
    previous->setEnabled(page != 1);
    pageBox->setValue(page);
}

int currentGridRow(const QAbstractItemView* view)
{
    const QModelIndex index = view->currentIndex();
    return index.isValid() ? index.row() : -1;
}

void setCurrentGridRow(QAbstractItemView* view, int row)
{
    QAbstractItemModel* model = view->model();
    if (!model || row < 0 || row >= model->rowCount())
        return;
    const QModelIndex current = view->currentIndex();
    // Keeps the current column, so that moving to another row does not shift the cell sideways.
    const int column = current.isValid() ? current.column() : 0;
    view->setCurrentIndex(model->index(row, column));
}

void selectAllRows(RowSetModel* model, QAbstractItemView* view, const QString& keyColumn, bool mark)
{
    if (!model || model->rowCount() == 0)
        return;
    // The row is remembered by key, not by number, so it can be found again if ticking changes the
    // order of the rows.
    const QString key = model->text(currentGridRow(view), keyColumn);
    const bool updates = view->updatesEnabled();
    view->setUpdatesEnabled(false);
    model->setAllChecked(mark);
    const int row = model->findRow(keyColumn, key);
    if (row >= 0)
        setCurrentGridRow(view, row);
    // Restores the earlier state instead of switching updates on, so a caller that had turned them
    // off keeps them off.
    view->setUpdatesEnabled(updates);
}

namespace {
class DownKeyGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
            auto* view = static_cast<QAbstractItemView*>(watched);
            const QAbstractItemModel* model = view->model();
            const int rows = model ? model->rowCount() : 0;
            // With 10 rows the key is swallowed on row 9 and passes on row 8. Returning true stops
            // the view from seeing it. With no current row, -1 lets the key through unless the
            // list is empty.
            if (rows == 0 || currentGridRow(view) >= rows - 1)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

void guardDownKey(QAbstractItemView* grid)
{
    static const QString name = QStringLiteral("qmDownKeyGuard");
    // A second call finds the first guard by name and adds no other. The guard is a child of the
    // grid and is deleted with it.
    if (grid->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* guard = new DownKeyGuard(grid);
    guard->setObjectName(name);
    grid->installEventFilter(guard);
}

QString applyQueryUpdates(const QSqlDatabase& db, const QList<RowSetModel*>& sets)
{
    QList<SqlStatement> statements;
    for (const RowSetModel* set : sets)
        statements += set->pendingStatements();
    if (statements.isEmpty())
        return {};
    try {
        // Tried separately, because a failure here means no transaction was begun and there is
        // nothing to roll back.
        beginWrite(db);
    } catch (const DbError& e) {
        return e.message();
    }
    try {
        QSqlQuery query;
        // Changes made so far, those of the triggers behind an updatable view included.
        auto totalChanges = [&] {
            QSqlQuery count;
            openSql(count, db, QStringLiteral("SELECT total_changes()"));
            return count.next() ? count.value(0).toLongLong() : -1;
        };
        for (const SqlStatement& statement : statements) {
            const bool isUpdate = statement.sql.startsWith(u"UPDATE", Qt::CaseInsensitive);
            // The counter runs for the whole connection, so only the difference around one
            // statement counts: 12 before and 12 after means the UPDATE reached no row. Other
            // statements skip the check.
            const qint64 before = isUpdate ? totalChanges() : 0;
            openSql(query, db, statement.sql, statement.values);
            // A held edit of a row that is gone or was re-keyed meanwhile (the upload replaced
            // a temporary key) saves nothing: say so instead of reporting it saved.
            if (isUpdate && totalChanges() == before)
                throw DbError(QStringLiteral("要保存的记录已不存在或已被更改，数据已重新读取，请再修改一次"));
        }
        // Releases the last statement, so that none is still active on the connection at the
        // commit.
        query = QSqlQuery();
        commitWrite(db);
    } catch (const DbError& e) {
        // Undoes the statements that had already succeeded too, including when the error is the
        // one thrown above. The row sets keep their pending edits, so the save can be tried again.
        rollbackWrite(db);
        return e.message();
    }
    // Edits are marked as saved only after the commit; doing it earlier would lose them if the
    // commit failed.
    for (RowSetModel* set : sets)
        set->acceptChanges();
    return {};
}
