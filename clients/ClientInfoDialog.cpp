/*
 * Shows one page at a time of found companies, found opportunities or clients who answered a mail,
 * with the current row's details below. The caller sets mode, key and, for answers, the view, then
 * calls showRows, which points the paging bar at the matching table before the first load. The
 * paging bar asks for pages through loadInfoPage, which fills one of two row sets; shownRows and
 * shownGrid pick the one in use by m_mode. Read marks and ticks are edits in that row set and
 * reach the database through applyQueryUpdates.
 */
#include "ClientInfoDialog.h"

#include "ClientCompareDialog.h"
#include "ClientContactsPanel.h"
#include "CompanyColumns.h"
#include "ui/DataGrid.h"
#include "ui/FormRunner.h"
#include "ui/MessageDialog.h"
#include "ui/Paging.h"
#include "ui/PagingBar.h"
#include "ui/RowSetModel.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QVBoxLayout>

// Creates both grids at once, sharing one toolbar and one detail panel; showRows later hides the
// grid that the mode doesn't need. The detail panel starts with contacts from the search results
// and without edit buttons.
ClientInfoDialog::ClientInfoDialog(const QSqlDatabase& db, const LoginInfo& session, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
    , m_session(session)
{
    setObjectName(QStringLiteral("ClientInfoDialog"));
    setWindowTitle(QStringLiteral("客户信息查看"));
    resize(900, 640);
    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Vertical, this);
    auto* upper = new QWidget(split);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);

    // A ReadMarkRows, so that rows not yet read appear in bold.
    companyRows = new ReadMarkRows(this);
    companyRows->setObjectName(QStringLiteral("companyRows"));
    companyGrid = makeCompanyGrid(companyRows, QStringLiteral("companyGrid"), upper);
    upperLayout->addWidget(companyGrid, 1);

    opportunityRows = makeOpportunityRows(this);
    opportunityGrid = makeOpportunityGrid(opportunityRows, upper);
    upperLayout->addWidget(opportunityGrid, 1);

    auto* tools = new QHBoxLayout;
    selectAllBox = new QCheckBox(QStringLiteral("全选"), upper);
    selectAllBox->setObjectName(QStringLiteral("selectAllBox"));
    addToGroupButton = new QPushButton(QStringLiteral("添加到客户群"), upper);
    addToGroupButton->setObjectName(QStringLiteral("addToGroupButton"));
    addToGroupButton->setAutoDefault(false);
    pagingBar = new PagingBar(upper);
    pagingBar->setObjectName(QStringLiteral("pagingBar"));
    tools->addWidget(selectAllBox);
    tools->addWidget(addToGroupButton);
    tools->addSpacing(10);
    tools->addWidget(pagingBar, 1);
    upperLayout->addLayout(tools);

    detailPanel = new ClientContactsPanel(db, split);
    detailPanel->setObjectName(QStringLiteral("detailPanel"));
    detailPanel->setContactSource(ClientContactsPanel::ContactSource::SearchResults);
    detailPanel->setEditButtonsVisible(false);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    m_compare = new ClientCompareDialog(this);

    connect(pagingBar, &PagingBar::loadPage, this, &ClientInfoDialog::loadInfoPage);
    connect(pagingBar, &PagingBar::pagingStarted, this, [this] { selectAllBox->setChecked(false); });
    // Connected to clicked and not toggled: the setChecked(false) calls elsewhere in this class
    // then only clear the box and don't run selectAll.
    connect(selectAllBox, &QCheckBox::clicked, this, &ClientInfoDialog::selectAll);
    connect(addToGroupButton, &QPushButton::clicked, this, &ClientInfoDialog::addToGroup);
    for (DataGrid* grid : {companyGrid, opportunityGrid}) {
        connect(grid, &DataGrid::currentRowChanged, this, [this] { showCurrent(); });
        // Only a mouse click marks a row as read. Moving through the grid with the keyboard
        // updates the details through currentRowChanged but leaves the mark alone.
        connect(grid, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { markRead(index.row()); });
    }
}

void ClientInfoDialog::setSource(const QString& view)
{
    // The name enters the statements: only the three reply views are taken.
    static const QRegularExpression replyView(QStringLiteral("^VIEW_RETURN[1-3]_RESULT$"));
    // A table name can't be bound as a parameter, hence the check against a fixed pattern.
    // VIEW_RETURN2_RESULT is accepted; VIEW_RETURN4_RESULT or an empty name becomes
    // VIEW_RETURN1_RESULT.
    m_source = replyView.match(view).hasMatch() ? view : QStringLiteral("VIEW_RETURN1_RESULT");
}

// The choice lasts until the next call; showRows doesn't reset it.
void ClientInfoDialog::setLocalContacts(bool local)
{
    detailPanel->setContactSource(local ? ClientContactsPanel::ContactSource::ClientBook
                                        : ClientContactsPanel::ContactSource::SearchResults);
}

// Found companies and answering clients share companyRows, so only the opportunity mode differs.
// This must agree with shownGrid, as callers combine a row index from one with data from the
// other.
RowSetModel* ClientInfoDialog::shownRows() const
{
    return m_mode == FoundOpportunities ? opportunityRows : companyRows;
}

DataGrid* ClientInfoDialog::shownGrid() const
{
    return m_mode == FoundOpportunities ? opportunityGrid : companyGrid;
}

// Prepares the dialog for the current mode, loads the first page and blocks until it is closed. A
// database error is shown, but the dialog opens all the same.
int ClientInfoDialog::showRows()
{
    const bool opportunities = m_mode == FoundOpportunities;
    companyGrid->setVisible(!opportunities);
    opportunityGrid->setVisible(opportunities);
    addToGroupButton->setText(opportunities ? QStringLiteral("添加到商机群") : QStringLiteral("添加到客户群"));
    selectAllBox->setChecked(false);
    // The update table and key columns must fit the mode, because markRead and addToGroup write
    // changed rows back through them. The opportunity rows got theirs when they were created.
    if (m_mode == AnsweringClients) {
        // The view's rows are found by mail and position; its trigger keeps the marks.
        companyRows->setTable(m_source, {QStringLiteral("SEND_MAIL_ID"), QStringLiteral("AUTO_ID")});
        pagingBar->setCountSource(m_db, m_source, QStringLiteral("SEND_MAIL_ID"));
        // The count may use another mail ID than the rows: loadInfoPage still selects by
        // m_keyValue. An empty count key means both are the same.
        pagingBar->setKeyValue(m_countKeyValue.isEmpty() ? m_keyValue : m_countKeyValue);
    } else {
        companyRows->setTable(QStringLiteral("SEARCH_COMPANY_DATA"), {QStringLiteral("ID")});
        pagingBar->setCountSource(m_db, opportunities ? QStringLiteral("VIEW_BUSINESS_SEARCH") : QStringLiteral("SEARCH_COMPANY_DATA"),
            QStringLiteral("SEARCH_CONDITION_ID"));
        pagingBar->setKeyValue(m_keyValue);
    }
    pagingBar->pageSizeEdit->setValue(10);
    pagingBar->reset(10);
    try {
        pagingBar->sizeEntered();
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    shownGrid()->setFocus();
    return execForm(this);
}

// Builds the page query for the mode and opens it in the matching row set. The details are
// refreshed even after an error, so they follow whatever the grid then holds.
void ClientInfoDialog::loadInfoPage()
{
    try {
        const int page = pagingBar->page();
        const int size = pagingBar->pageSize();
        if (m_mode == FoundOpportunities) {
            const OpportunityPageSql sql = opportunityPageSql(m_keyValue, page, size);
            opportunityRows->open(m_db, sql.sql, sql.values);
        } else if (m_mode == AnsweringClients) {
            const PageSql sql = buildPageSql(m_source, QStringLiteral("SEND_MAIL_ID"), m_keyValue, QStringLiteral("AUTO_ID"), page, size);
            companyRows->open(m_db, sql.sql, sql.values);
        } else {
            const PageSql sql = buildPageSql(QStringLiteral("SEARCH_COMPANY_DATA"), QStringLiteral("SEARCH_CONDITION_ID"), m_keyValue,
                QStringLiteral("ID"), page, size);
            companyRows->open(m_db, sql.sql, sql.values);
        }
        // Numbers run on across pages: page 3 with 10 rows each starts at 21.
        shownRows()->setFirstRowNumber((page - 1) * size + 1);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    showCurrent();
}

void ClientInfoDialog::showCurrent()
{
    RowSetModel* rows = shownRows();
    const int row = currentGridRow(shownGrid());
    detailPanel->showClient(rows, row);
    // A negative row means there is no current one, and so nothing to summarise.
    if (m_mode == FoundOpportunities && row >= 0)
        detailPanel->setSummary(opportunitySummary(rows, row));
}

// Acts only on a valid row whose IS_READ is "0", so further clicks on the same row write nothing.
// The whole row set is stored, which also saves ticks not yet written.
void ClientInfoDialog::markRead(int row)
{
    RowSetModel* rows = shownRows();
    if (row < 0 || row >= rows->rowCount() || rows->text(row, QStringLiteral("IS_READ")) != u"0")
        return;
    rows->setValue(row, QStringLiteral("IS_READ"), QStringLiteral("1"));
    const QString error = applyQueryUpdates(m_db, {rows});
    if (!error.isEmpty())
        showDialog(error, Error);
}

void ClientInfoDialog::selectAll()
{
    RowSetModel* rows = shownRows();
    // With no rows there is nothing to tick, so the box is cleared first and the call below then
    // gets false.
    if (rows->rowCount() == 0)
        selectAllBox->setChecked(false);
    // Marks live in the loaded page only.
    selectAllRows(rows, shownGrid(),
        m_mode == FoundOpportunities ? QStringLiteral("LIST_SEQ_NO") : QStringLiteral("HEAD_SEQ_NO"), selectAllBox->isChecked());
}

// The order matters: the group routine works on the ticked rows, the row set is then stored, and
// only then is the page read again. Reloading before storing would bring back ticks already saved
// in the database. The duplicate style applies to companies only.
void ClientInfoDialog::addToGroup()
{
    if (m_mode == FoundOpportunities)
        addOpportunitiesToGroup(m_db, m_session, opportunityRows, this);
    else
        addFoundCompaniesToGroup(m_db, m_session, companyRows, m_compare, this, m_style);
    // The cleared marks are stored: a read mark may have stored the ticks before.
    const QString error = applyQueryUpdates(m_db, {shownRows()});
    if (!error.isEmpty())
        showDialog(error, Error);
    selectAllBox->setChecked(false);
    loadInfoPage();
}
