#pragma once
// The paging bar of every paged grid: "每页显示 [n] 条数据 显示  首页 上一页 下一页 末页  第 [p] 页,共..".
// It keeps page, page size and page count and runs the paging events; the frame loads the page.
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QWidget>

#include <functional>

class QLabel;

// A whole-number box that reports Enter (and keeps it from reaching a dialog's default button).
class NumericEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit NumericEdit(QWidget* parent = nullptr);

signals:
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class PagingBar : public QWidget {
    Q_OBJECT
public:
    explicit PagingBar(QWidget* parent = nullptr);

    NumericEdit* pageSizeEdit;
    QPushButton* applySizeButton;
    QPushButton* firstPageLink;
    QPushButton* previousPageLink;
    QPushButton* nextPageLink;
    QPushButton* lastPageLink;
    NumericEdit* pageNumberEdit;
    QLabel* countLabel;

    // The rows counted: `source` where `keyColumn` = the key value (names are code constants).
    void setCountSource(const QSqlDatabase& db, const QString& source, const QString& keyColumn);
    // Counts in place of the count source: returns the rows, or -1 when the count comes later
    // through showRowCount (a large list counted beside the UI).
    void setRowCounter(std::function<qint64()> counter) { m_counter = std::move(counter); }
    // A count that has arrived: page count, label and links follow.
    void showRowCount(qint64 rows);
    void setKeyValue(const QString& keyValue) { m_keyValue = keyValue; }
    QString keyValue() const { return m_keyValue; }

    int page() const { return m_page; }
    int pageSize() const { return m_pageSize; }
    int pageCount() const { return m_pageCount; }
    // The rows counted last; -1 before the first count and while a count is on its way.
    qint64 rowCount() const { return m_rowCount; }
    void setPage(int page) { m_page = page; }
    void setPageSize(int size) { m_pageSize = size; }
    // Back to page 1 with `size` rows per page (state and boxes).
    void reset(int size);

    // recountPages / enablePageLinks with this bar's state. Throw DbError.
    qint64 updatePageCount();
    void updatePageLinks();
    // Whether the page loaded was full, for the next link while the count is on its way.
    void setPageFull(bool full) { m_pageFull = full; }
    // For page loaders that count after loading: skipped while the size step that has just
    // counted is loading its first page.
    void updatePageCountAfterLoad();

    // What asked for the page being loaded, for loaders that page by key: a link, a typed page
    // number (or a new size), or else the frame itself (its rows changed). Reading it resets it.
    enum class Step { Reload, First, Previous, Next, Last, Typed };
    Step takeStep()
    {
        const Step step = m_step;
        m_step = Step::Reload;
        return step;
    }

    // The paging events.
    void linkClicked(int tag);   // 0 first, 1 previous, 2 next, 3 last
    void sizeEntered();          // Enter in the size box, or "显示"
    void pageEntered();          // Enter in the page box

signals:
    // Load the page `page()` of `pageSize()` rows.
    void loadPage();
    // A paging step begins: the frame clears its select-all box.
    void pagingStarted();

private:
    QSqlDatabase m_db;
    std::function<qint64()> m_counter;
    QString m_source;
    QString m_keyColumn;
    QString m_keyValue;
    int m_page = 1;
    int m_pageSize = 10;
    int m_pageCount = 0;
    qint64 m_rowCount = -1;
    bool m_justCounted = false;
    bool m_pageFull = false;
    Step m_step = Step::Reload;
};
