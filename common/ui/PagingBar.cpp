/*
 * Turns clicks and Enter presses into requests for a page and keeps the page, page size and row
 * count behind them. A paging step emits pagingStarted, then loadPage once m_page and m_step are
 * set; the connected loader reads them through page(), pageSize() and takeStep(). Rows are counted
 * by recountPages or by an installed counter, which may answer later through showRowCount. Until
 * then m_rowCount is -1, and the bar works without a known last page.
 */
#include "PagingBar.h"
#include "MessageDialog.h"
#include "Paging.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

NumericEdit::NumericEdit(QWidget* parent)
    : QSpinBox(parent)
{
    setRange(0, 999999999);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setToolTip(QStringLiteral("输入数字后敲回车键确定"));
    setAlignment(Qt::AlignRight);
}

void NumericEdit::keyPressEvent(QKeyEvent* event)
{
    // The base class runs first: it turns the typed text into value(), which the enterPressed
    // handlers read. It also leaves Enter ignored, so accept() has to follow it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QSpinBox::keyPressEvent(event);
        event->accept();
        emit enterPressed();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

namespace {
QPushButton* makeLink(const QString& name, const QString& caption, int tag, QWidget* parent)
{
    auto* link = new QPushButton(caption, parent);
    link->setObjectName(name);
    link->setProperty("Tag", tag);
    link->setFlat(true);
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton { color: #1a4fa0; border: none; padding: 0 3px; }"
                                       "QPushButton:disabled { color: #999; }"
                                       "QPushButton:focus { text-decoration: underline; }"));
    return link;
}
} // namespace

PagingBar::PagingBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PagingBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    layout->addWidget(new QLabel(QStringLiteral("每页显示"), this));
    pageSizeEdit = new NumericEdit(this);
    pageSizeEdit->setObjectName(QStringLiteral("pageSizeEdit"));
    pageSizeEdit->setFixedWidth(48);
    pageSizeEdit->setValue(10);
    layout->addWidget(pageSizeEdit);
    layout->addWidget(new QLabel(QStringLiteral("条数据"), this));
    applySizeButton = new QPushButton(QStringLiteral("显示"), this);
    applySizeButton->setObjectName(QStringLiteral("applySizeButton"));
    applySizeButton->setAutoDefault(false);
    layout->addWidget(applySizeButton);
    layout->addSpacing(8);

    firstPageLink = makeLink(QStringLiteral("firstPageLink"), QStringLiteral("首页"), 0, this);
    previousPageLink = makeLink(QStringLiteral("previousPageLink"), QStringLiteral("上一页"), 1, this);
    nextPageLink = makeLink(QStringLiteral("nextPageLink"), QStringLiteral("下一页"), 2, this);
    lastPageLink = makeLink(QStringLiteral("lastPageLink"), QStringLiteral("末页"), 3, this);
    for (QPushButton* link : {firstPageLink, previousPageLink, nextPageLink, lastPageLink}) {
        layout->addWidget(link);
        connect(link, &QPushButton::clicked, this, [this, link] { linkClicked(link->property("Tag").toInt()); });
    }
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("第"), this));
    pageNumberEdit = new NumericEdit(this);
    pageNumberEdit->setObjectName(QStringLiteral("pageNumberEdit"));
    pageNumberEdit->setFixedWidth(56);
    pageNumberEdit->setValue(1);
    layout->addWidget(pageNumberEdit);
    countLabel = new QLabel(pageCountText(0, 0), this);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    layout->addWidget(countLabel);
    layout->addStretch(1);

    connect(pageSizeEdit, &NumericEdit::enterPressed, this, &PagingBar::sizeEntered);
    connect(applySizeButton, &QPushButton::clicked, this, &PagingBar::sizeEntered);
    connect(pageNumberEdit, &NumericEdit::enterPressed, this, &PagingBar::pageEntered);
}

void PagingBar::setCountSource(const QSqlDatabase& db, const QString& source, const QString& keyColumn)
{
    m_db = db;
    m_source = source;
    m_keyColumn = keyColumn;
}

// Nothing is loaded or counted here, and the links stay as they are until updatePageLinks runs.
void PagingBar::reset(int size)
{
    m_page = 1;
    m_pageSize = size;
    pageSizeEdit->setValue(size);
    pageNumberEdit->setValue(1);
}

qint64 PagingBar::updatePageCount()
{
    if (!m_counter) {
        m_rowCount = recountPages(m_pageSize, m_pageCount, m_db, m_source, countLabel,
                                  pageSizeEdit, m_keyValue, m_keyColumn);
        return m_rowCount;
    }
    const qint64 rows = m_counter();
    if (rows >= 0) {
        m_rowCount = rows;
        showPageCount(rows, m_pageSize, m_pageCount, countLabel, pageSizeEdit);
        return rows;
    }
    // Until the count comes, the pages before the end are reached from the first one.
    m_rowCount = -1;
    // The size is taken from the box here because showPageCount, which otherwise sets it, has to
    // wait for the count. A size of 0 becomes 1.
    m_pageSize = qMax(pageSizeEdit->value(), 1);
    m_pageCount = 0;
    countLabel->setText(QStringLiteral("页,共…条/…页"));
    return -1;
}

void PagingBar::showRowCount(qint64 rows)
{
    m_rowCount = rows;
    showPageCount(rows, m_pageSize, m_pageCount, countLabel, pageSizeEdit);
    updatePageLinks();
}

void PagingBar::updatePageCountAfterLoad()
{
    if (!m_justCounted)
        updatePageCount();
}

void PagingBar::updatePageLinks()
{
    // The page count passed on is derived from the current page: on page 3 it is 4 when that page
    // was full, so next is usable, and 3 when it was not, so next is off.
    if (m_rowCount < 0) {
        // Not counted yet: on to the next page when this one was full; the last waits for the count.
        enablePageLinks(firstPageLink, previousPageLink, nextPageLink, pageNumberEdit,
                        m_pageFull ? m_page + 1 : m_page, m_page, lastPageLink);
        // enablePageLinks switches last along with next, so it is turned off again afterwards.
        lastPageLink->setEnabled(false);
        return;
    }
    enablePageLinks(firstPageLink, previousPageLink, nextPageLink, pageNumberEdit, m_pageCount,
                    m_page, lastPageLink);
}

void PagingBar::linkClicked(int tag)
{
    switch (tag) {
    case 0:
        m_page = 1;
        break;
    case 1:
        m_page = qMax(m_page - 1, 1);
        break;
    case 2:
        m_page = m_page + 1;
        break;
    case 3:
        m_page = m_pageCount;
        break;
    default:
        return;
    }
    // An empty list has no page 0.
    m_page = qMax(m_page, 1);
    updatePageLinks();
    emit pagingStarted();
    // Tags follow the order of Step after Reload: tag 0 gives First (1), tag 3 gives Last (4). The
    // step is cleared after the emit, so one that the loader did not take cannot colour a later
    // reload.
    m_step = Step(tag + 1);
    emit loadPage();
    m_step = Step::Reload;
}

void PagingBar::sizeEntered()
{
    emit pagingStarted();
    if (pageSizeEdit->value() == 0)
        pageSizeEdit->setValue(1);
    try {
        updatePageCount();
    } catch (const DbError& e) {
        // The page is still loaded with the size as it was; the loader reports its own errors.
        showDialog(e.message(), Error);
    }
    m_page = 1;
    pageNumberEdit->setValue(1);
    // Set even when the count above failed, so a loader calling updatePageCountAfterLoad does not
    // repeat it. It has to be cleared after the emit, or later reloads would keep an old count.
    m_justCounted = true;
    m_step = Step::Typed;
    emit loadPage();
    m_step = Step::Reload;
    m_justCounted = false;
    updatePageLinks();
}

void PagingBar::pageEntered()
{
    emit pagingStarted();
    int value = pageNumberEdit->value();
    if (value == 0)
        value = 1;
    // The upper limit applies once the rows are counted: 12 typed with 5 pages loads page 5. With
    // no rows m_pageCount can be 0, and qMax below brings the page back to 1.
    if (m_rowCount >= 0 && value > m_pageCount)
        value = m_pageCount;
    m_page = qMax(value, 1);
    m_step = Step::Typed;
    emit loadPage();
    m_step = Step::Reload;
    // Runs after the load, so that a setPageFull call made by the loader is taken into account.
    updatePageLinks();
}
