/*
 * Shows the clients of one group a page at a time from a local database, edits clients and groups
 * there, and passes changes on to the service. Opening a group stores its name, gives its id to
 * the paging bar and makes the bar count; the bar's loadPage signal then leads to the query that
 * fills the grid, whose current row drives the contacts panel. Counting a large group is the one
 * job done on another thread, with its own connection, and its answer comes back as a queued call
 * matched by generation number. Database steps that can throw mostly go through one guard that
 * turns the exception into a dialog.
 */
#include "ClientBookPage.h"
#include "CompanyColumns.h"
#include "sync/InFlight.h"
#include "ClientList.h"

#include "ClientContactsPanel.h"
#include "ClientEditDialog.h"
#include "ClientImportDialog.h"
#include "ClientUpload.h"
#include "Groups.h"
#include "GroupChoice.h"
#include "ClientDetails.h"

#include "module/Module.h"
#include "ui/DataGrid.h"
#include "ui/PagingBar.h"
#include "ui/RowSetModel.h"
#include "ui/MessageDialog.h"
#include "ui/FormRunner.h"
#include "ui/Paging.h"
#include "ui/BusyNotice.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QThread>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QScopeGuard>

#include <limits>

namespace {
const QString kGroupKey = QStringLiteral("GROUP_ID");
// The first and last values of this column on the loaded page are kept in m_shown, so that a
// neighbouring page can be found from them.
const QString kOrderKey = QStringLiteral("AUTO_ID");
// Every this many rows of a large group a key is noted, so a typed page skips fewer than it.
constexpr int kPositionStride = 256;

QListWidget* makeSection(const QString& name, QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

QPushButton* makeButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // An auto-default button can take Enter inside a dialog, and here Enter in the search box has
    // its own use.
    button->setAutoDefault(false);
    return button;
}

// Cuts the text after 16 characters: yyyy-MM-dd hh:mm:ss loses its seconds and becomes yyyy-MM-dd
// hh:mm. Shorter or empty text passes unchanged.
QString minutesOf(const QVariant& value)
{
    return value.toString().left(16);
}
} // namespace

ClientBookPage::ClientBookPage(QWidget* parent)
    : ModulePage(QStringLiteral("ClientBookPage"), QStringLiteral("客户管理"), parent)
{
    auto* body = new QHBoxLayout;
    body->setContentsMargins(4, 0, 4, 4);
    frameLayout()->addLayout(body, 1);

    sideBar = new QWidget(this);
    sideBar->setObjectName(QStringLiteral("sideBar"));
    sideBar->setFixedWidth(170);
    auto* bar = new QVBoxLayout(sideBar);
    bar->setContentsMargins(0, 0, 0, 0);
    auto* caption1 = new QLabel(QStringLiteral("我的客户"), sideBar);
    caption1->setStyleSheet(QStringLiteral("font-weight: bold; background: rgb(224,241,248); padding: 3px;"));
    groupList = makeSection(QStringLiteral("groupList"), sideBar);
    auto* caption2 = new QLabel(QStringLiteral("管理客户群"), sideBar);
    caption2->setStyleSheet(caption1->styleSheet());
    groupActions = makeSection(QStringLiteral("groupActions"), sideBar);
    groupActions->addItem(QStringLiteral("增加群"));
    groupActions->addItem(QStringLiteral("群列表"));
    // Room for exactly the two items plus a small margin. The items must be in the list already,
    // since the row height is asked of row 0.
    groupActions->setFixedHeight(groupActions->sizeHintForRow(0) * 2 + 6);
    // Actions, not choices: nothing stays highlighted after one is taken.
    groupActions->setSelectionMode(QAbstractItemView::NoSelection);
    bar->addWidget(caption1);
    bar->addWidget(groupList, 1);
    bar->addWidget(caption2);
    bar->addWidget(groupActions);
    body->addWidget(sideBar);

    pageStack = new QStackedWidget(this);
    pageStack->setObjectName(QStringLiteral("pageStack"));
    // The order matters: index 0 is the client page and index 1 the group page wherever
    // setCurrentIndex is called.
    pageStack->addWidget(buildClientPage());
    pageStack->addWidget(buildGroupPage());
    body->addWidget(pageStack, 1);

    connect(groupList, &QListWidget::itemClicked, this, &ClientBookPage::openGroup);
    connect(groupList, &QListWidget::itemActivated, this, &ClientBookPage::openGroup);
    // Row 0 is the item that adds a group and the other row opens the list, so this depends on the
    // order in which the two were added.
    auto manage = [this](QListWidgetItem* item) {
        if (groupActions->row(item) == 0)
            addNewGroup();
        else
            openGroupList();
    };
    connect(groupActions, &QListWidget::itemClicked, this, manage);
    connect(groupActions, &QListWidget::itemActivated, this, manage);

    // Without a database the widgets stand complete but no group is listed or opened.
    if (!dbError().isEmpty()) {
        showDialog(dbError(), Error);
        return;
    }
    // Added before the names are read, so row 0 exists and can be opened below even when that
    // reading throws.
    groupList->addItem(QString::fromUtf16(kUnprocessedClients));
    try {
        for (const QString& name : sideBarGroupNames(db()))
            groupList->addItem(name);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    groupList->setCurrentRow(0);
    // Selecting a row in code sends neither itemClicked nor itemActivated, so the first group is
    // opened by a direct call.
    openGroup(groupList->item(0));
    pageStack->setCurrentIndex(0);
}

// All workers are told to stop before the first wait, so they wind down together and not one after
// another. Waiting is needed because a worker may be in the middle of a read when the page closes.
ClientBookPage::~ClientBookPage()
{
    stopCounting();
    for (const Counting& counting : std::as_const(m_countings)) {
        // The pointer is null once the finished thread object has been deleted, and then there is
        // nothing to wait for.
        if (counting.thread)
            counting.thread->wait();
    }
    // The pages hold handles of this module's connection, which goes with the base class, and
    // the contact uploads write through it: both end first.
    delete pageStack;
    m_contacts = nullptr;
}

// Builds page 0: the search row above a splitter that holds the grid with its tools and, below
// them, the contacts. The row model belongs to this object and not to the page widget.
QWidget* ClientBookPage::buildClientPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("clientsPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* search = new QHBoxLayout;
    auto* searchLabel = new QLabel(QStringLiteral("查找客户"), page);
    searchEdit = new QLineEdit(page);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchLabel->setBuddy(searchEdit);
    searchButton = makeButton(QStringLiteral("searchButton"), QStringLiteral("精确查找"), page);
    addClientButton = makeButton(QStringLiteral("addClientButton"), QStringLiteral("增加客户"), page);
    editClientButton = makeButton(QStringLiteral("editClientButton"), QStringLiteral("修改客户"), page);
    importClientsButton = makeButton(QStringLiteral("importClientsButton"), QStringLiteral("导入客户"), page);
    search->addWidget(searchLabel);
    search->addWidget(searchEdit, 1);
    search->addWidget(searchButton);
    search->addSpacing(12);
    search->addWidget(addClientButton);
    search->addWidget(editClientButton);
    search->addWidget(importClientsButton);
    layout->addLayout(search);

    auto* split = new QSplitter(Qt::Vertical, page);
    auto* upper = new QWidget(split);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    clientRows = new RowSetModel(this);
    clientRows->setObjectName(QStringLiteral("clientRows"));
    // Both columns form the key, because one client can be a member of several groups and its
    // number alone would not single out a row of this view.
    clientRows->setTable(QString::fromUtf16(kClientGroupView), {QStringLiteral("HEAD_SEQ_NO"), kGroupKey});
    clientRows->setColumns(companyListColumns());
    clientGrid = new DataGrid(upper);
    clientGrid->setObjectName(QStringLiteral("clientGrid"));
    clientGrid->setRowSet(clientRows);
    clientGrid->setColumnWidths({24, 240, 120, 110, 120, 260});
    // A page of rows (10 by default) fits without scrolling.
    clientGrid->setMinimumHeight(clientGrid->horizontalHeader()->sizeHint().height()
        + 10 * clientGrid->verticalHeader()->defaultSectionSize() + 2 * clientGrid->frameWidth()
        + clientGrid->horizontalScrollBar()->sizeHint().height() + 2);
    upperLayout->addWidget(clientGrid, 1);

    auto* tools = new QHBoxLayout;
    selectAllClientsBox = new QCheckBox(QStringLiteral("全选"), upper);
    selectAllClientsBox->setObjectName(QStringLiteral("selectAllClientsBox"));
    addToGroupButton = makeButton(QStringLiteral("addToGroupButton"), QStringLiteral("添加到客户群"), upper);
    deleteClientButton = makeButton(QStringLiteral("deleteClientButton"), QStringLiteral("删除客户"), upper);
    pagingBar = new PagingBar(upper);
    pagingBar->setObjectName(QStringLiteral("pagingBar"));
    pagingBar->setCountSource(db(), QString::fromUtf16(kClientGroupView), kGroupKey);
    // The counter may answer -1 for a number not known yet; takePositions delivers it later
    // through showRowCount.
    pagingBar->setRowCounter([this] { return countClients(); });
    tools->addWidget(selectAllClientsBox);
    tools->addWidget(addToGroupButton);
    tools->addWidget(deleteClientButton);
    tools->addSpacing(10);
    tools->addWidget(pagingBar, 1);
    upperLayout->addLayout(tools);

    contactsArea = new QWidget(split);
    contactsArea->setObjectName(QStringLiteral("contactsArea"));
    auto* contactsLayout = new QVBoxLayout(contactsArea);
    contactsLayout->setContentsMargins(0, 0, 0, 0);
    m_contacts = new ClientContactsPanel(db(), contactsArea);
    contactsLayout->addWidget(m_contacts);
    // The panel is laid out by hand from this widget's width, which eventFilter learns from its
    // resize events.
    contactsArea->installEventFilter(this);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(searchButton, &QPushButton::clicked, this, &ClientBookPage::findClient);
    connect(searchEdit, &QLineEdit::returnPressed, this, &ClientBookPage::findClient);
    connect(addClientButton, &QPushButton::clicked, this, &ClientBookPage::addClient);
    connect(importClientsButton, &QPushButton::clicked, this, &ClientBookPage::importClients);
    connect(editClientButton, &QPushButton::clicked, this, &ClientBookPage::editClient);
    connect(deleteClientButton, &QPushButton::clicked, this, &ClientBookPage::removeSelectedFromGroup);
    connect(addToGroupButton, &QPushButton::clicked, this, &ClientBookPage::addSelectedToGroup);
    // The clicked signal comes from the user only, so unchecking the box in code leaves the marks
    // of the rows alone. The toggled signal would clear them too.
    connect(selectAllClientsBox, &QCheckBox::clicked, this, &ClientBookPage::selectAllClients);
    connect(clientGrid, &DataGrid::currentRowChanged, this, &ClientBookPage::showCurrentClient);
    connect(pagingBar, &PagingBar::loadPage, this, &ClientBookPage::loadPage);
    // The box speaks for the rows of one page, so it does not carry over to the next.
    connect(pagingBar, &PagingBar::pagingStarted, this, [this] { selectAllClientsBox->setChecked(false); });
    return page;
}

// Builds page 1, the table of groups with its rename and delete tools. The rows are not read here
// but each time openGroupList runs.
QWidget* ClientBookPage::buildGroupPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("groupsPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    groupRows = new RowSetModel(this);
    groupRows->setObjectName(QStringLiteral("groupRows"));
    groupRows->setTable(QStringLiteral("CLIENT_BUSINESS_GROUP"), {QStringLiteral("ID")});
    groupRows->setColumns({
        {QStringLiteral("BBIT"), QString(), true, {}},
        {QStringLiteral("NAME"), QStringLiteral("群名称"), false, {}},
        {QStringLiteral("CREATE_TIME"), QStringLiteral("建立日期"), false, minutesOf},
    });
    groupGrid = new DataGrid(page);
    groupGrid->setObjectName(QStringLiteral("groupGrid"));
    groupGrid->setRowSet(groupRows);
    groupGrid->setColumnWidths({24, 260, 140});
    layout->addWidget(groupGrid, 1);
    auto* tools = new QHBoxLayout;
    selectAllGroupsBox = new QCheckBox(QStringLiteral("全选"), page);
    selectAllGroupsBox->setObjectName(QStringLiteral("selectAllGroupsBox"));
    renameGroupButton = makeButton(QStringLiteral("renameGroupButton"), QStringLiteral("修改群"), page);
    deleteGroupButton = makeButton(QStringLiteral("deleteGroupButton"), QStringLiteral("删除群"), page);
    tools->addWidget(selectAllGroupsBox);
    tools->addWidget(renameGroupButton);
    tools->addWidget(deleteGroupButton);
    tools->addStretch(1);
    layout->addLayout(tools);
    connect(selectAllGroupsBox, &QCheckBox::clicked, this, &ClientBookPage::selectAllGroups);
    connect(renameGroupButton, &QPushButton::clicked, this, &ClientBookPage::renameGroup);
    connect(deleteGroupButton, &QPushButton::clicked, this, &ClientBookPage::deleteGroups);
    return page;
}

// Runs a step and shows a DbError or standard exception as a dialog. False tells the caller that
// the step broke off, possibly after part of its work; what it had already assigned or written
// stays.
bool ClientBookPage::runGuarded(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    } catch (const std::exception& e) {
        showDialog(QString::fromStdString(e.what()), Error);
    }
    return false;
}

// Answers the paging bar with the number of rows, or with -1 when the group is larger than the
// limit and a worker has been started. With the limit at 5000, a group of 5000 is answered at
// once, while one of 5001 shows its first page and gets its total later.
qint64 ClientBookPage::countClients()
{
    stopCounting();
    // The stop flag cannot call back a result that is already queued; the new number makes
    // takePositions drop it.
    ++m_countGeneration;
    // The noted keys belong to the previous count and must not steer a page of other or changed
    // rows.
    m_positions = {};
    const QString groupId = pagingBar->keyValue();
    // Set for the moments when the caller needs the true total before going on, even if the window
    // has to wait for it. One below the maximum leaves room for a count one past the limit.
    if (m_countWhole)
        return countGroupClients(db(), groupId, std::numeric_limits<qint64>::max() - 1);
    const qint64 rows = countGroupClients(db(), groupId, m_countAtOnce);
    if (rows <= m_countAtOnce)
        return rows;
    startCounting(groupId);
    return -1;
}

// Reads the row count and page keys of a group on a low-priority thread. The worker gets copies of
// all it needs and does not touch the page, which may be destroyed before the result arrives.
void ClientBookPage::startCounting(const QString& groupId)
{
    // Taken here because the page's connection may be used only on the thread that owns it.
    const QString folder = QFileInfo(db().databaseName()).absolutePath();
    const quint64 generation = m_countGeneration;
    // Shared by the page and the worker, so the flag lives until both are done with it, whichever
    // ends first.
    auto stop = std::make_shared<std::atomic_bool>(false);
    QPointer<ClientBookPage> self(this);
    QThread* thread = QThread::create([self, folder, groupId, stop, generation] {
        GroupPositions positions;
        QString error;
        {
            // A connection of its own: the page's belongs to the UI thread.
            DbConnection connection(QStringLiteral("ClientBookCount"));
            // Declared after the connection so that this handle is gone before the connection's
            // destructor runs; Qt wants no handle left when a connection is removed.
            QSqlDatabase db = connection.db();
            error = DatabaseOpener(db).open(folder);
            if (error.isEmpty()) {
                try {
                    positions = readGroupPositions(db, groupId, kPositionStride, stop.get());
                } catch (const DbError& e) {
                    error = e.message();
                }
            }
        }
        // A stopped worker has been replaced or its page is closing, so it posts nothing.
        if (stop->load())
            return;
        // Posted to the application object, which outlives the page. The call runs on the UI
        // thread, where the page is also destroyed, so it cannot vanish between the check of the
        // pointer and its use.
        QMetaObject::invokeMethod(
            qApp, [self, generation, positions, error] {
                if (self)
                    self->takePositions(generation, positions, error);
            },
            Qt::QueuedConnection);
    });
    // Deletion happens in the UI thread's event loop and turns the QPointer kept in m_countings to
    // null, which is how stopCounting recognises entries it can drop.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_countings.append({thread, stop});
    thread->start(QThread::LowPriority);
}

// Raises the flags without waiting, so the UI does not stall when groups are switched quickly.
// Entries whose thread object still exists stay in the list, because the destructor has to wait
// for them.
void ClientBookPage::stopCounting()
{
    for (const Counting& counting : std::as_const(m_countings))
        counting.stop->store(true);
    m_countings.removeIf([](const Counting& counting) { return !counting.thread; });
}

void ClientBookPage::takePositions(quint64 generation, const GroupPositions& positions, const QString& error)
{
    // A result is used only if no count has begun since and the bar still shows the same group.
    // Otherwise a slow worker could put one group's total under another.
    if (generation != m_countGeneration || positions.groupId != pagingBar->keyValue())
        return;
    if (!error.isEmpty() || positions.rows < 0) {
        // Counted here after all; its error, if any, is shown.
        runGuarded([this] {
            m_countWhole = true;
            const auto restore = qScopeGuard([this] { m_countWhole = false; });
            pagingBar->updatePageCount();
            pagingBar->updatePageLinks();
        });
        return;
    }
    // From now on loadPage hands these keys to the page query, so a far page typed by number can
    // start from a noted key.
    m_positions = positions;
    pagingBar->showRowCount(positions.rows);
}

// Looks the id up by name on every call and does not keep it, because a temporary id can be
// replaced by the one the service gives. The lookup may throw, so callers run it inside
// runGuarded.
QString ClientBookPage::currentGroupId()
{
    return groupIdOfName(db(), m_groupName, GroupType::Client);
}

// Compares the whole name, case included, and returns null when the side bar has no such item.
QListWidgetItem* ClientBookPage::groupItem(const QString& name) const
{
    for (int i = 0; i < groupList->count(); ++i) {
        if (groupList->item(i)->text() == name)
            return groupList->item(i);
    }
    return nullptr;
}

// Skips a name already listed, which lets refreshGroupList offer the same names again and again
// without doubling them.
void ClientBookPage::addGroupItem(const QString& name)
{
    if (!groupItem(name))
        groupList->addItem(name);
}

void ClientBookPage::startUploadWhenSending()
{
    const int mode = session().debugMode;
    if (mode == 0 || mode == 2)
        requestUpload(db());
}

// Starts a group at its first page with ten rows. A null item is ignored, so the list's current
// item can be passed even when there is none.
void ClientBookPage::openGroup(QListWidgetItem* item)
{
    if (!item)
        return;
    m_groupName = item->text();
    runGuarded([this] {
        // The key goes in before the size, because the count that follows reads the group from the
        // bar.
        pagingBar->setKeyValue(currentGroupId());
        pagingBar->pageSizeEdit->setValue(10);
        pagingBar->sizeEntered();
    });
    selectAllClientsBox->setChecked(false);
    pageStack->setCurrentIndex(0);
}

// Fills the grid for the step the paging bar has just taken. Callers that changed rows themselves
// also call it directly to get a fresh view.
void ClientBookPage::loadPage()
{
    runGuarded([this] {
        const QString groupId = currentGroupId();
        PagingBar::Step step = pagingBar->takeStep();
        // The group can have received another id since the bar got its key. Count and keys of the
        // old id are useless then, so the step becomes a full reload.
        if (pagingBar->keyValue() != groupId) {
            pagingBar->setKeyValue(groupId);
            step = PagingBar::Step::Reload;
        }
        // Rows added or removed (or another group): count again. A new size has just counted.
        if (step == PagingBar::Step::Reload)
            pagingBar->updatePageCount();
        // Only the neighbours of the page shown are found from its keys.
        if (step == PagingBar::Step::Reload || step == PagingBar::Step::Typed)
            m_shown = {};
        const int page = pagingBar->page();
        const int size = pagingBar->pageSize();
        // The query can use the keys of the page shown, the noted positions or plain page
        // arithmetic. Both m_shown and m_positions may be empty here.
        const SqlStatement statement = groupPageStatement(groupId, page, size, pagingBar->rowCount(), m_shown, &m_positions);
        // Numbering runs on across pages: page 3 with 10 rows a page starts at (3 - 1) * 10 + 1 =
        // 21.
        clientRows->setFirstRowNumber((page - 1) * size + 1);
        clientRows->open(db(), statement.sql, statement.values);
        const int loaded = clientRows->rowCount();
        // Fewer rows than asked for means the group ends here, which matters while the total is
        // still unknown. The bar is told before its links are updated.
        pagingBar->setPageFull(loaded >= size);
        pagingBar->updatePageLinks();
        // Rows are ordered by this key, so the first and last row bound the page. An empty page
        // leaves nothing to go on from, and the next load has to find its place without keys.
        m_shown = loaded > 0 ? ShownPage {page, clientRows->text(0, kOrderKey).toLongLong(),
                                   clientRows->text(loaded - 1, kOrderKey).toLongLong()}
                             : ShownPage {};
        // No row becomes current in an empty grid, so the details of the previous client are
        // replaced by an explicit call.
        if (loaded == 0)
            showCurrentClient();
        // Nothing to modify in an empty group.
        editClientButton->setEnabled(loaded > 0);
    });
}

void ClientBookPage::showCurrentClient()
{
    m_contacts->showClient(clientRows, currentGridRow(clientGrid));
}

// Looks only among the rows of the loaded page; a client on another page leaves the current row
// where it is.
void ClientBookPage::moveToClient(const QString& headSeqNo)
{
    const int row = clientRows->findRow(QStringLiteral("HEAD_SEQ_NO"), headSeqNo);
    if (row >= 0)
        setCurrentGridRow(clientGrid, row);
}

// Searches the loaded page, not the whole group, and keeps the current row when nothing matches.
void ClientBookPage::findClient()
{
    const int row = exactSearchRow(clientRows, searchEdit->text());
    if (row >= 0)
        setCurrentGridRow(clientGrid, row);
}

void ClientBookPage::selectAllClients()
{
    selectAllRows(clientRows, clientGrid, QStringLiteral("HEAD_SEQ_NO"), selectAllClientsBox->isChecked());
}

void ClientBookPage::selectAllGroups()
{
    selectAllRows(groupRows, groupGrid, QStringLiteral("ID"), selectAllGroupsBox->isChecked());
}

void ClientBookPage::importClients()
{
    ClientImportDialog form(db(), appPath() + session().userId, this);
    execForm(&form);
    // A merge changes stored clients even when none was added, so both numbers must be zero before
    // the upload and reload are skipped.
    if (form.lastSummary().imported == 0 && form.lastMerged() == 0)
        return;
    startUploadWhenSending();
    loadPage();
}

// Stores the client under a temporary key first and sends it second, so a failed send loses
// nothing. Only then does it join the open group, under the service's key if there is one and the
// temporary key if not.
void ClientBookPage::addClient()
{
    ClientEditDialog form(this);
    if (execForm(&form) != QDialog::Accepted)
        return;
    QString tempId;
    QString groupId;
    // Comes before the row is written, so that the background upload does not run while this
    // client is stored and sent.
    pauseUpload(db());
    const bool stored = runGuarded([&] {
        QHash<QString, QVariant> row = newClientRow(db(), form.values());
        // Held back from the background upload while it is sent here, so that it is not sent
        // twice; marked pending again below when this send fails, or at the next start when the
        // program ends during the send.
        row.insert(QStringLiteral("IS_UPLOAD"), QString::fromUtf16(kUploadInFlight));
        tempId = row.value(QStringLiteral("HEAD_SEQ_NO")).toString();
        groupId = currentGroupId();
        clientRows->appendRow(row);
        const QString error = applyQueryUpdates(db(), {clientRows});
        // Thrown so that a write error takes the same path as a failed lookup: one dialog, and
        // false from runGuarded.
        if (!error.isEmpty())
            throw DbError(error);
    });
    if (!stored) {
        // Reading the page again drops the appended row that never reached the table.
        loadPage();
        return;
    }

    QString serverId;
    ClientUploadResult sent;
    {
        // The block ends the notice before any dialog below opens.
        BusyNoticeGuard busy(QStringLiteral("正在保存数据，请稍候..."));
        XmlMessage xml;
        sent = sendClientUpload(xml, db(), ClientUploadMode::Add, tempId);
        if (sent.exchange.ok)
            serverId = readClientUploadReply(xml, db(), ClientUploadMode::Add, tempId, sent.sentRow);
    }
    // Temporary keys begin with T. An empty reply or one like T12 therefore counts as not taken,
    // while 8031 would be a key from the service.
    const bool known = !serverId.isEmpty() && !serverId.startsWith(u'T');
    // A client the service has not taken yet stays in the group under its temporary key, so it
    // is not lost from view; the upload replaces the key later.
    const QString clientId = known ? serverId : tempId;
    const bool inGroup = runGuarded([&] {
        QList<SqlStatement> statements;
        if (!known)
            statements.append(markClientPending(tempId));
        if (!groupId.isEmpty())
            statements.append(insertMembership(groupId, clientId));
        // The pending mark and the membership go in one batch.
        const QString error = execSqlBatch(db(), statements);
        if (!error.isEmpty())
            throw DbError(error);
    });
    requestUpload(db());
    // The client is kept and goes up with the background upload: the person learns that, once.
    if (!known && sent.sent)
        showDialog(keptLocallyText(sent.exchange, QStringLiteral("客户已保存在本机")), Warning);
    if (!inGroup || groupId.isEmpty())
        return;
    runGuarded([&] {
        // The new client is on the last page, which needs the count now.
        m_countWhole = true;
        // Restores the flag also when a step below throws; left set, it would make every later
        // count of a large group block the window.
        const auto restore = qScopeGuard([this] { m_countWhole = false; });
        pagingBar->pageSizeEdit->setValue(10);
        pagingBar->sizeEntered();
        // Link 3 leads to the last page. The call works only after sizeEntered has counted, since
        // the last page number comes from the total.
        pagingBar->linkClicked(3);
        m_contacts->setCurrentClientId(clientId);
        moveToClient(clientId);
    });
}

// Writes the edit to the local table first and sends it afterwards. When the service does not take
// it, the edit stays stored here and the person is told so.
void ClientBookPage::editClient()
{
    const int row = currentGridRow(clientGrid);
    if (row < 0 || clientRows->rowCount() == 0)
        return;
    ClientEditDialog form(this);
    QHash<QString, QString> values;
    for (const QString& field : ClientEditDialog::fields())
        values.insert(field, clientRows->text(row, field));
    form.setValues(values);
    if (execForm(&form) != QDialog::Accepted)
        return;
    // Copied now, because openGroup below reloads the rows and the index may then point at another
    // client.
    const QString id = clientRows->text(row, QStringLiteral("HEAD_SEQ_NO"));
    const QHash<QString, QString> changed = form.values();
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        clientRows->setValue(row, it.key(), it.value());
    // Saved together with the edit, so the row is already marked as not uploaded if the send below
    // fails.
    clientRows->setValue(row, QStringLiteral("IS_UPLOAD"), QStringLiteral("0"));
    const QString error = applyQueryUpdates(db(), {clientRows});
    if (!error.isEmpty()) {
        showDialog(error, Error);
        loadPage(); // the held edit is dropped with the stale rows
        return;
    }
    // The details below the grid show the row as it is now.
    showCurrentClient();
    // The service knows no temporary key: such a client goes up whole with the next upload.
    if (id.startsWith(u'T'))
        return;
    pauseUpload(db());
    QString saved;
    ClientUploadResult sent;
    {
        BusyNoticeGuard busy(QStringLiteral("正在保存数据，请稍候..."));
        XmlMessage xml;
        sent = sendClientUpload(xml, db(), ClientUploadMode::Modify, id);
        if (sent.exchange.ok)
            saved = readClientUploadReply(xml, db(), ClientUploadMode::Modify, id, sent.sentRow);
    }
    if (saved.isEmpty()) {
        if (sent.sent)
            showDialog(keptLocallyText(sent.exchange, QStringLiteral("修改已保存在本机")), Warning);
        return;
    }
    // This returns to page 1 with ten rows, so the client's page has to be found again.
    openGroup(groupList->currentItem());
    // Back on the page that holds the client.
    runGuarded([&] {
        const qint64 position = clientPositionInGroup(db(), currentGroupId(), id);
        // Positions count from 1, so anything up to the page size is already on the page shown.
        if (position > pagingBar->pageSize()) {
            // With 10 rows a page, position 20 gives 19 / 10 + 1 = 2 and position 21 gives 20 / 10
            // + 1 = 3. Without the - 1, position 20 would land on page 3.
            pagingBar->pageNumberEdit->setValue(int((position - 1) / pagingBar->pageSize() + 1));
            pagingBar->pageEntered();
        }
    });
    moveToClient(id);
}

// Takes the ticked clients of the loaded page out of the open group. The group id is looked up
// before any tick is cleared, so a failed lookup leaves the selection as it was.
void ClientBookPage::removeSelectedFromGroup()
{
    if (clientRows->rowCount() == 0)
        return;
    QString groupId;
    if (!runGuarded([&] { groupId = currentGroupId(); }))
        return;
    QStringList ids;
    for (int row = 0; row < clientRows->rowCount(); ++row) {
        if (clientRows->checked(row)) {
            ids.append(clientRows->text(row, QStringLiteral("HEAD_SEQ_NO")));
            clientRows->setValue(row, QStringLiteral("BBIT"), 0);
        }
    }
    if (ids.isEmpty()) {
        showDialog(QStringLiteral("请先选择数据"), Error);
        return;
    }
    const QString error = execSqlBatch(db(), removeFromGroupStatements(groupId, ids));
    if (!error.isEmpty()) {
        if (session().debugMode == 0)
            writeSysLogQuietly(QStringLiteral("删除数据错误：") + error, QStringLiteral("Pane2.so"));
        else
            showDialog(error, Error);
        return;
    }
    startUploadWhenSending();
    loadPage();
    showDialog(QStringLiteral("删除成功"), Infor);
}

void ClientBookPage::addSelectedToGroup()
{
    if (clientRows->rowCount() == 0)
        return;
    QStringList ids;
    const int current = currentGridRow(clientGrid);
    {
        BusyNoticeGuard busy(QStringLiteral("正在筛选数据，请稍候..."));
        for (int row = 0; row < clientRows->rowCount(); ++row) {
            if (clientRows->checked(row))
                ids.append(clientRows->text(row, QStringLiteral("HEAD_SEQ_NO")));
            // Lets the busy notice paint during the loop. User input is held back, so no tick can
            // change while the rows are being read.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    setCurrentGridRow(clientGrid, current);
    if (ids.isEmpty()) {
        showDialog(QStringLiteral("请先选择数据"), Infor);
        return;
    }
    // A group made in the dialog is registered here; the background upload must not send it too.
    pauseUpload(db());
    // Four kinds of answer are told apart below: the cancel marker, an empty id for a group not
    // found, a temporary id starting with T, and an id ready for use.
    QString groupId = askGroupChoice(db(), GroupType::Client, this);
    if (groupId == QStringView(kGroupChoiceCancelled))
        return;
    if (groupId.isEmpty()) {
        showDialog(QStringLiteral("未找到群号，添加失败"), Error);
        return;
    }
    // A group that still has a temporary id is registered with the service first, so the
    // memberships are written under its lasting id and need no later change.
    if (groupId.startsWith(u'T')) {
        QString name;
        QString serverId;
        runGuarded([&] {
            name = groupNameOfId(db(), groupId);
            BusyNoticeGuard busy(QStringLiteral("正在保存新建群，请稍候..."));
            serverId = uploadGroup(db(), groupId, name, true);
        });
        // Empty covers both a failed upload and an exception inside the step; getting the same id
        // back means the group is still temporary. No membership has been written yet in either
        // case.
        if (serverId.isEmpty() || serverId == groupId) {
            showDialog(QStringLiteral("保存群失败，请稍候再试"), Error);
            return;
        }
        groupId = serverId;
        addGroupItem(name);
    }
    QList<SqlStatement> statements;
    if (!runGuarded([&] { statements = addToGroupStatements(db(), groupId, ids); }))
        return;
    // Clients already in the group yield no statement, so an empty list means that nothing is left
    // to add.
    if (statements.isEmpty()) {
        showDialog(QStringLiteral("所选数据已经在群中存在"), Infor);
        return;
    }
    const QString error = execSqlBatch(db(), statements);
    if (!error.isEmpty()) {
        showDialog(error, Error);
        return;
    }
    startUploadWhenSending();
    showDialog(QStringLiteral("添加成功"), Infor);
}

void ClientBookPage::addNewGroup()
{
    const NewGroup group = askNewGroup(db(), GroupType::Client, this);
    // An empty name means that no group was made.
    if (group.name.isEmpty())
        return;
    addGroupItem(group.name);
    startUploadWhenSending();
    showDialog(QStringLiteral("新建成功"), Infor);
}

// Also serves as the way back after a failed write: reading the table again replaces the edits
// held in the model.
void ClientBookPage::openGroupList()
{
    pageStack->setCurrentIndex(1);
    selectAllGroupsBox->setChecked(false);
    runGuarded([this] {
        groupRows->open(db(), QStringLiteral("SELECT * FROM CLIENT_BUSINESS_GROUP WHERE TYPE='1' AND IS_DELETE='0' ORDER BY rowid"));
    });
}

// Changes the name in three places that must agree: the table, the side bar item and m_groupName.
// Ids are looked up by name, so a stale m_groupName would no longer find the open group.
void ClientBookPage::renameGroup()
{
    const int row = currentGridRow(groupGrid);
    if (row < 0 || groupRows->rowCount() == 0)
        return;
    const QString oldName = groupRows->text(row, QStringLiteral("NAME"));
    if (oldName == QStringView(kUnprocessedClients)) {
        showDialog(QStringLiteral("“%1”不允许修改").arg(oldName), Warning);
        return;
    }
    QString newName;
    // A failed step and an empty new name both end here, before anything is changed.
    if (!runGuarded([&] { newName = askGroupRename(db(), oldName, this); }) || newName.isEmpty())
        return;
    groupRows->setValue(row, QStringLiteral("NAME"), newName);
    groupRows->setValue(row, QStringLiteral("IS_UPLOAD"), QStringLiteral("0"));
    const QString error = applyQueryUpdates(db(), {groupRows});
    if (!error.isEmpty()) {
        showDialog(error, Error);
        openGroupList();
        return;
    }
    if (QListWidgetItem* item = groupItem(oldName))
        item->setText(newName);
    // The list shows the group by its name: keep showing it under the new one.
    if (m_groupName == oldName)
        m_groupName = newName;
    startUploadWhenSending();
    showDialog(QStringLiteral("修改成功"), Infor);
}

// Checks all ticked rows before changing one, so a protected group among them stops the whole
// deletion with nothing half done.
void ClientBookPage::deleteGroups()
{
    QList<int> marked;
    for (int row = 0; row < groupRows->rowCount(); ++row) {
        if (!groupRows->checked(row))
            continue;
        if (groupRows->text(row, QStringLiteral("NAME")) == QStringView(kUnprocessedClients)) {
            showDialog(QStringLiteral("“%1”不允许删除").arg(QString::fromUtf16(kUnprocessedClients)), Warning);
            return;
        }
        marked.append(row);
    }
    if (marked.isEmpty()) {
        showDialog(QStringLiteral("请先选择数据"), Error);
        return;
    }
    if (showDialog(QStringLiteral("确定要删除选中的群吗？"), Ask) != kDialogYes)
        return;
    QStringList names;
    for (int row : marked) {
        // The row is kept and only marked, so the deletion can still be uploaded. The query in
        // openGroupList asks for IS_DELETE 0 and so leaves it out.
        groupRows->setValue(row, QStringLiteral("IS_DELETE"), QStringLiteral("-1"));
        groupRows->setValue(row, QStringLiteral("IS_UPLOAD"), QStringLiteral("0"));
        names.append(groupRows->text(row, QStringLiteral("NAME")));
    }
    const QString error = applyQueryUpdates(db(), {groupRows});
    if (!error.isEmpty()) {
        showDialog(error, Error);
        openGroupList();
        return;
    }
    for (const QString& name : names)
        delete groupItem(name);
    openGroupList();
    startUploadWhenSending();
    showDialog(QStringLiteral("删除成功"), Infor);
}

// Adds groups that have appeared in the database since the last look, for example through an
// import. It does not remove or reorder items, so the selection stays put.
void ClientBookPage::refreshGroupList()
{
    if (!dbError().isEmpty())
        return;
    try {
        for (const QString& name : sideBarGroupNames(db()))
            addGroupItem(name);
    } catch (const DbError&) {
        // Only a convenience: the items come back on the next resize.
    }
}

void ClientBookPage::resizeEvent(QResizeEvent* event)
{
    ModulePage::resizeEvent(event);
    refreshGroupList();
}

bool ClientBookPage::eventFilter(QObject* watched, QEvent* event)
{
    // The type is checked before the cast to a resize event. The event is still passed on below,
    // so the area handles its own resize as usual.
    if (watched == contactsArea && event->type() == QEvent::Resize && m_contacts)
        layOutContactsPanel(m_contacts, static_cast<QResizeEvent*>(event)->size().width());
    return ModulePage::eventFilter(watched, event);
}

QM_DECLARE_MODULE(ClientBookPage)
