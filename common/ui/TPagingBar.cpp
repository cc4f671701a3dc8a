/*
 * Lets a person page through a list with four links, a page number entry and a page size entry.
 * Each of them sets m_page, emits pagingStarted and then loadPage, and leaves fetching the rows to
 * a listener. The bar itself only counts, on the source given to setCountSource, which must
 * therefore come before the first count. A loader can call updatePageCountAfterLoad to renew the
 * totals without counting twice after a size change.
 */
#include "TPagingBar.h"
#include "frmDialogs.h"
#include "untGridEh.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

TNumericEdit::TNumericEdit(QWidget* parent)
    : QSpinBox(parent)
{
    // Zero can be typed; the handlers of the bar turn it into 1.
    setRange(0, 999999999);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setToolTip(QStringLiteral("输入数字后敲回车键确定"));
    setAlignment(Qt::AlignRight);
}

void TNumericEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The base class goes first so that the typed digits are turned into value() before
        // enterPressed is handled. Accepting the event afterwards keeps Enter from travelling up
        // to a parent, where a dialog would press its default button.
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
    // Without this, Enter inside a dialog could press a link.
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton { color: #1a4fa0; border: none; padding: 0 3px; }"
                                       "QPushButton:disabled { color: #999; }"
                                       "QPushButton:focus { text-decoration: underline; }"));
    return link;
}
} // namespace

TPagingBar::TPagingBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TPagingBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    layout->addWidget(new QLabel(QStringLiteral("每页显示"), this));
    RzNumericEditRecordCount = new TNumericEdit(this);
    RzNumericEditRecordCount->setObjectName(QStringLiteral("RzNumericEditRecordCount"));
    RzNumericEditRecordCount->setFixedWidth(48);
    RzNumericEditRecordCount->setValue(10);
    layout->addWidget(RzNumericEditRecordCount);
    layout->addWidget(new QLabel(QStringLiteral("条数据"), this));
    RzButtonDisplay = new QPushButton(QStringLiteral("显示"), this);
    RzButtonDisplay->setObjectName(QStringLiteral("RzButtonDisplay"));
    RzButtonDisplay->setAutoDefault(false);
    layout->addWidget(RzButtonDisplay);
    layout->addSpacing(8);

    RzLabelFirstPage = makeLink(QStringLiteral("RzLabelFirstPage"), QStringLiteral("首页"), 0, this);
    RzLabelPreviousPage = makeLink(QStringLiteral("RzLabelPreviousPage"), QStringLiteral("上一页"), 1, this);
    RzLabelNextPage = makeLink(QStringLiteral("RzLabelNextPage"), QStringLiteral("下一页"), 2, this);
    RzLabelLastPage = makeLink(QStringLiteral("RzLabelLastPage"), QStringLiteral("末页"), 3, this);
    for (QPushButton* link : {RzLabelFirstPage, RzLabelPreviousPage, RzLabelNextPage, RzLabelLastPage}) {
        layout->addWidget(link);
        connect(link, &QPushButton::clicked, this, [this, link] { linkClicked(link->property("Tag").toInt()); });
    }
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("第"), this));
    RzNumericEditPageCount = new TNumericEdit(this);
    RzNumericEditPageCount->setObjectName(QStringLiteral("RzNumericEditPageCount"));
    RzNumericEditPageCount->setFixedWidth(56);
    RzNumericEditPageCount->setValue(1);
    layout->addWidget(RzNumericEditPageCount);
    RzLabelRecordAndPageCount = new QLabel(PageCountText(0, 0), this);
    RzLabelRecordAndPageCount->setObjectName(QStringLiteral("RzLabelRecordAndPageCount"));
    layout->addWidget(RzLabelRecordAndPageCount);
    layout->addStretch(1);

    connect(RzNumericEditRecordCount, &TNumericEdit::enterPressed, this, &TPagingBar::sizeEntered);
    connect(RzButtonDisplay, &QPushButton::clicked, this, &TPagingBar::sizeEntered);
    connect(RzNumericEditPageCount, &TNumericEdit::enterPressed, this, &TPagingBar::pageEntered);
}

void TPagingBar::setCountSource(const QSqlDatabase& db, const QString& source, const QString& keyColumn)
{
    m_db = db;
    m_source = source;
    m_keyColumn = keyColumn;
}

// Goes back to page 1 with a new size but neither counts nor emits loadPage; the caller does the
// loading.
void TPagingBar::reset(int size)
{
    m_page = 1;
    m_pageSize = size;
    RzNumericEditRecordCount->setValue(size);
    RzNumericEditPageCount->setValue(1);
}

qint64 TPagingBar::updatePageCount()
{
    return UpdatePageCount(m_pageSize, m_pageCount, m_db, m_source, RzLabelRecordAndPageCount,
                           RzNumericEditRecordCount, m_keyValue, m_keyColumn);
}

void TPagingBar::updatePageCountAfterLoad()
{
    // sizeEntered has counted just before it emits loadPage, so a loader that calls this from its
    // slot does not run the count again.
    if (!m_justCounted)
        updatePageCount();
}

void TPagingBar::updatePageLinks()
{
    UpdatePageLinks(RzLabelFirstPage, RzLabelPreviousPage, RzLabelNextPage, RzNumericEditPageCount, m_pageCount,
                    m_page, RzLabelLastPage);
}

// Works out the new page and asks for it. From page 1 the previous link gives max(0, 1) = 1, and
// the last link with m_pageCount 0 gives 0, raised to 1 below. An unknown tag returns with no
// signal.
void TPagingBar::linkClicked(int tag)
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
    emit loadPage();
}

// A new size moves the page borders, so the old page number loses its meaning and the list
// restarts at page 1. The links are refreshed last, when both the count and the load are done.
void TPagingBar::sizeEntered()
{
    emit pagingStarted();
    if (RzNumericEditRecordCount->value() == 0)
        RzNumericEditRecordCount->setValue(1);
    try {
        updatePageCount();
    } catch (const DbError& e) {
        // The page is still loaded with the size as it was; the loader reports its own errors.
        ShowDialog(e.message(), Error);
    }
    m_page = 1;
    RzNumericEditPageCount->setValue(1);
    // Raised only around the emit: slots connected directly run before the emit returns and see it
    // set, while later reloads count as usual.
    m_justCounted = true;
    emit loadPage();
    m_justCounted = false;
    updatePageLinks();
}

void TPagingBar::pageEntered()
{
    emit pagingStarted();
    int value = RzNumericEditPageCount->value();
    if (value == 0)
        value = 1;
    // With m_pageCount 5, an entry of 9 gives 5 and 0 gives 1. With m_pageCount 0, an entry of 3
    // falls to 0 here and is raised to 1 on the next step.
    if (value > m_pageCount)
        value = m_pageCount;
    m_page = qMax(value, 1);
    emit loadPage();
    updatePageLinks();
}
