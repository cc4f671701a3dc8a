/*
 * Builds and drives the client management frame: a side bar of groups beside two stacked pages,
 * one with the clients of the chosen group and their contacts, the other with the groups
 * themselves. The chosen group is held as a name and turned into an id whenever a query needs it.
 * Choosing a group sets up the paging bar, whose loadPage signal brings in the rows, and a change
 * of current row passes on to the contact panel. Client edits are stored locally before they are
 * sent, and the background upload is paused ahead of a direct send.
 */
#include "fmeMain.h"
#include "untClientList.h"

#include "fmeSearchClientInfo.h"
#include "frmClientManage.h"
#include "untClientUpload.h"
#include "untGroup.h"
#include "untSelectGroup.h"
#include "untViewClientInfo.h"

#include "module/untModule.h"
#include "ui/TDataGrid.h"
#include "ui/TPagingBar.h"
#include "ui/TRowSetModel.h"
#include "ui/frmDialogs.h"
#include "ui/untFormRunner.h"
#include "ui/untGridEh.h"
#include "ui/wmMessageBox.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// The table key, the bar's row count and the page query all use this column; they have to agree,
// or the page count would not fit the rows shown.
const QString kGroupKey = QStringLiteral("GROUP_ID");
const QString kOrderKey = QStringLiteral("AUTO_ID");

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
    // Inside a QDialog an auto-default button can take the Enter key, which RzEdit1 uses to start
    // the search.
    button->setAutoDefault(false);
    return button;
}

// Cuts a time text such as yyyy-MM-dd hh:mm:ss after its 16th character, which drops the seconds.
// Shorter text comes back whole.
QString minutesOf(const QVariant& value)
{
    return value.toString().left(16);
}
} // namespace

TFrameMain::TFrameMain(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameMain"), QStringLiteral("客户管理"), parent)
{
    auto* body = new QHBoxLayout;
    body->setContentsMargins(4, 0, 4, 4);
    frameLayout()->addLayout(body, 1);

    RzGroupBar1 = new QWidget(this);
    RzGroupBar1->setObjectName(QStringLiteral("RzGroupBar1"));
    RzGroupBar1->setFixedWidth(170);
    auto* bar = new QVBoxLayout(RzGroupBar1);
    bar->setContentsMargins(0, 0, 0, 0);
    auto* caption1 = new QLabel(QStringLiteral("我的客户"), RzGroupBar1);
    caption1->setStyleSheet(QStringLiteral("font-weight: bold; background: rgb(224,241,248); padding: 3px;"));
    RzGroup1 = makeSection(QStringLiteral("RzGroup1"), RzGroupBar1);
    auto* caption2 = new QLabel(QStringLiteral("管理客户群"), RzGroupBar1);
    caption2->setStyleSheet(caption1->styleSheet());
    RzGroup2 = makeSection(QStringLiteral("RzGroup2"), RzGroupBar1);
    RzGroup2->addItem(QStringLiteral("增加群"));
    RzGroup2->addItem(QStringLiteral("群列表"));
    // Measured after both items are added, because an empty list has no row height to give. The
    // fixed height leaves the rest of the bar to RzGroup1.
    RzGroup2->setFixedHeight(RzGroup2->sizeHintForRow(0) * 2 + 6);
    bar->addWidget(caption1);
    bar->addWidget(RzGroup1, 1);
    bar->addWidget(caption2);
    bar->addWidget(RzGroup2);
    body->addWidget(RzGroupBar1);

    RzPageControl1 = new QStackedWidget(this);
    RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
    // The order of these two calls fixes the page numbers used with setCurrentIndex: 0 for the
    // clients, 1 for the groups.
    RzPageControl1->addWidget(buildClientPage());
    RzPageControl1->addWidget(buildGroupPage());
    body->addWidget(RzPageControl1, 1);

    connect(RzGroup1, &QListWidget::itemClicked, this, &TFrameMain::SelectGroup);
    connect(RzGroup1, &QListWidget::itemActivated, this, &TFrameMain::SelectGroup);
    // The items are told apart by position, so row 0 has to stay the one that adds a group; any
    // other row opens the group list.
    auto manage = [this](QListWidgetItem* item) {
        if (RzGroup2->row(item) == 0)
            RzGroup2Items0Click();
        else
            RzGroup2Items1Click();
    };
    connect(RzGroup2, &QListWidget::itemClicked, this, manage);
    connect(RzGroup2, &QListWidget::itemActivated, this, manage);

    // The widgets and connections exist by now, so the frame can still be shown without a
    // database; it then has no groups and no page is loaded.
    if (!dbError().isEmpty()) {
        ShowDialog(dbError(), Error);
        return;
    }
    // Added by hand so that it comes first and is there even when reading the other names fails.
    // The selection below therefore has an item 0 to work with.
    RzGroup1->addItem(QString::fromUtf16(kUnprocessedClients));
    try {
        for (const QString& name : SideBarGroupNames(db()))
            RzGroup1->addItem(name);
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
    }
    RzGroup1->setCurrentRow(0);
    // setCurrentRow does not emit itemClicked or itemActivated, so the first group has to be
    // loaded by a direct call.
    SelectGroup(RzGroup1->item(0));
    RzPageControl1->setCurrentIndex(0);
}

TFrameMain::~TFrameMain()
{
    // The pages hold handles of this module's connection, which goes with the base class, and
    // the contact uploads write through it: both end first.
    delete RzPageControl1;
    // The contact frame was a child of RzPanel6 and went with the pages, so the pointer is
    // cleared. eventFilter tests it before use.
    m_contacts = nullptr;
}

QWidget* TFrameMain::buildClientPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("TabSheetClients"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* search = new QHBoxLayout;
    auto* searchLabel = new QLabel(QStringLiteral("查找客户"), page);
    RzEdit1 = new QLineEdit(page);
    RzEdit1->setObjectName(QStringLiteral("RzEdit1"));
    searchLabel->setBuddy(RzEdit1);
    RzButton3 = makeButton(QStringLiteral("RzButton3"), QStringLiteral("精确查找"), page);
    RzButtonAddClient = makeButton(QStringLiteral("RzButtonAddClient"), QStringLiteral("增加客户"), page);
    RzButtonModifyClient = makeButton(QStringLiteral("RzButtonModifyClient"), QStringLiteral("修改客户"), page);
    search->addWidget(searchLabel);
    search->addWidget(RzEdit1, 1);
    search->addWidget(RzButton3);
    search->addSpacing(12);
    search->addWidget(RzButtonAddClient);
    search->addWidget(RzButtonModifyClient);
    layout->addLayout(search);

    auto* split = new QSplitter(Qt::Vertical, page);
    auto* upper = new QWidget(split);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    // Owned by the frame, not the page: the destructor deletes the pages first, so the model
    // outlives the grid that shows it.
    ADOQueryClient = new TRowSetModel(this);
    ADOQueryClient->setObjectName(QStringLiteral("ADOQueryClient"));
    // A client can belong to several groups, so HEAD_SEQ_NO alone does not identify a row of the
    // view; the group id completes the key.
    ADOQueryClient->setTable(QString::fromUtf16(kClientGroupView), {QStringLiteral("HEAD_SEQ_NO"), kGroupKey});
    ADOQueryClient->setColumns({
        {QStringLiteral("BBIT"), QString(), true, {}},
        {QStringLiteral("COMPANY_NAME"), QStringLiteral("公司名称"), false, {}},
        {QStringLiteral("PHONE"), QStringLiteral("电话"), false, {}},
        {QStringLiteral("MOBILE"), QStringLiteral("移动电话"), false, {}},
        {QStringLiteral("FAX"), QStringLiteral("传真"), false, {}},
        {QStringLiteral("REGISTER_ADDRESS"), QStringLiteral("地址"), false, {}},
    });
    DBGridEhClient = new TDataGrid(upper);
    DBGridEhClient->setObjectName(QStringLiteral("DBGridEhClient"));
    DBGridEhClient->setRowSet(ADOQueryClient);
    // One width for each column set above, in the same order; 24 is for the check column. A column
    // added there needs its width here.
    DBGridEhClient->setColumnWidths({24, 240, 120, 110, 120, 260});
    upperLayout->addWidget(DBGridEhClient, 1);

    auto* tools = new QHBoxLayout;
    RzCheckBoxSelect = new QCheckBox(QStringLiteral("全选"), upper);
    RzCheckBoxSelect->setObjectName(QStringLiteral("RzCheckBoxSelect"));
    RzButtonAddToGroup = makeButton(QStringLiteral("RzButtonAddToGroup"), QStringLiteral("添加到客户群"), upper);
    RzButtonDeleteClient = makeButton(QStringLiteral("RzButtonDeleteClient"), QStringLiteral("删除客户"), upper);
    RzPagingBar = new TPagingBar(upper);
    RzPagingBar->setObjectName(QStringLiteral("RzPagingBar"));
    RzPagingBar->setCountSource(db(), QString::fromUtf16(kClientGroupView), kGroupKey);
    tools->addWidget(RzCheckBoxSelect);
    tools->addWidget(RzButtonAddToGroup);
    tools->addWidget(RzButtonDeleteClient);
    tools->addSpacing(10);
    tools->addWidget(RzPagingBar, 1);
    upperLayout->addLayout(tools);

    RzPanel6 = new QWidget(split);
    RzPanel6->setObjectName(QStringLiteral("RzPanel6"));
    auto* contactsLayout = new QVBoxLayout(RzPanel6);
    contactsLayout->setContentsMargins(0, 0, 0, 0);
    m_contacts = new TFrameSearchClientInfo(db(), RzPanel6);
    contactsLayout->addWidget(m_contacts);
    // The panel's own size changes are wanted, not the frame's: moving the splitter or resizing
    // the window reaches eventFilter, which lays out the contacts again.
    RzPanel6->installEventFilter(this);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(RzButton3, &QPushButton::clicked, this, &TFrameMain::RzButton3Click);
    connect(RzEdit1, &QLineEdit::returnPressed, this, &TFrameMain::RzButton3Click);
    connect(RzButtonAddClient, &QPushButton::clicked, this, &TFrameMain::RzButtonAddClientClick);
    connect(RzButtonModifyClient, &QPushButton::clicked, this, &TFrameMain::RzButtonModifyClientClick);
    connect(RzButtonDeleteClient, &QPushButton::clicked, this, &TFrameMain::RzButtonDeleteClientClick);
    connect(RzButtonAddToGroup, &QPushButton::clicked, this, &TFrameMain::RzButtonAddToGroupClick);
    // Uses clicked rather than toggled, because clicked is not emitted by setChecked. The code can
    // thus clear the box without running the handler and touching the rows.
    connect(RzCheckBoxSelect, &QCheckBox::clicked, this, &TFrameMain::RzCheckBoxSelectClick);
    connect(DBGridEhClient, &TDataGrid::currentRowChanged, this, &TFrameMain::ADOQueryClientAfterScroll);
    connect(RzPagingBar, &TPagingBar::loadPage, this, &TFrameMain::LoadPage);
    // The box speaks for the page on view, so it is cleared when paging starts; otherwise it would
    // stay ticked over rows nobody has marked.
    connect(RzPagingBar, &TPagingBar::pagingStarted, this, [this] { RzCheckBoxSelect->setChecked(false); });
    return page;
}

// Sets up the group grid without reading any rows; RzGroup2Items1Click opens the query each time
// the page is shown.
QWidget* TFrameMain::buildGroupPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("TabSheetGroups"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    ADOQueryGroup = new TRowSetModel(this);
    ADOQueryGroup->setObjectName(QStringLiteral("ADOQueryGroup"));
    ADOQueryGroup->setTable(QStringLiteral("CLIENT_BUSINESS_GROUP"), {QStringLiteral("ID")});
    ADOQueryGroup->setColumns({
        {QStringLiteral("BBIT"), QString(), true, {}},
        {QStringLiteral("NAME"), QStringLiteral("群名称"), false, {}},
        {QStringLiteral("CREATE_TIME"), QStringLiteral("建立日期"), false, minutesOf},
    });
    DBGridEh1 = new TDataGrid(page);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setRowSet(ADOQueryGroup);
    DBGridEh1->setColumnWidths({24, 260, 140});
    layout->addWidget(DBGridEh1, 1);
    auto* tools = new QHBoxLayout;
    RzCheckBox1 = new QCheckBox(QStringLiteral("全选"), page);
    RzCheckBox1->setObjectName(QStringLiteral("RzCheckBox1"));
    RzButtonModify = makeButton(QStringLiteral("RzButtonModify"), QStringLiteral("修改群"), page);
    RzButtonDelete = makeButton(QStringLiteral("RzButtonDelete"), QStringLiteral("删除群"), page);
    tools->addWidget(RzCheckBox1);
    tools->addWidget(RzButtonModify);
    tools->addWidget(RzButtonDelete);
    tools->addStretch(1);
    layout->addLayout(tools);
    connect(RzCheckBox1, &QCheckBox::clicked, this, &TFrameMain::RzCheckBox1Click);
    connect(RzButtonModify, &QPushButton::clicked, this, &TFrameMain::RzButtonModifyClick);
    connect(RzButtonDelete, &QPushButton::clicked, this, &TFrameMain::RzButtonDeleteClick);
    return page;
}

// Runs a step and turns a DbError or other standard exception into an error dialog. The result is
// true when the step ran to its end. Whatever it did before throwing stays done, so callers that
// collect values through captured variables check the result or the values before going on.
bool TFrameMain::runGuarded(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
    } catch (const std::exception& e) {
        ShowDialog(QString::fromStdString(e.what()), Error);
    }
    return false;
}

// Looked up by name on each call, so a temporary id replaced in the meantime is not used again.
// The look-up reads the database, so callers in this frame make it inside runGuarded.
QString TFrameMain::currentGroupId()
{
    return GroupIdOfName(db(), m_groupName, TGroupType::Client);
}

// Compares the full text with case and returns the first match, or null when the side bar has no
// such group.
QListWidgetItem* TFrameMain::groupItem(const QString& name) const
{
    for (int i = 0; i < RzGroup1->count(); ++i) {
        if (RzGroup1->item(i)->text() == name)
            return RzGroup1->item(i);
    }
    return nullptr;
}

// The check for an existing item lets FrameResize offer the same names again and again without
// doubling them.
void TFrameMain::addGroupItem(const QString& name)
{
    if (!groupItem(name))
        RzGroup1->addItem(name);
}

// Starts the background upload in modes 0 and 2. In any other mode the changes just stay marked in
// the local database.
void TFrameMain::startUploadWhenSending()
{
    const int mode = session().DEBUG_MODE;
    if (mode == 0 || mode == 2)
        RequestUpload(db());
}

// Remembers the name first, since currentGroupId and later LoadPage work from it. The key goes to
// the bar before sizeEntered, because the bar counts its rows by that key. The grid is not filled
// here; the rows come when the bar emits loadPage.
void TFrameMain::SelectGroup(QListWidgetItem* item)
{
    if (!item)
        return;
    m_groupName = item->text();
    runGuarded([this] {
        RzPagingBar->setKeyValue(currentGroupId());
        RzPagingBar->RzNumericEditRecordCount->setValue(10);
        RzPagingBar->sizeEntered();
    });
    RzCheckBoxSelect->setChecked(false);
    RzPageControl1->setCurrentIndex(0);
}

// Resolves the group again for every page and hands the same id to the bar and the query, so both
// speak of one group. If the look-up or the query throws, the page count is left as it was.
void TFrameMain::LoadPage()
{
    runGuarded([this] {
        const QString groupId = currentGroupId();
        RzPagingBar->setKeyValue(groupId);
        const TPageSql page = BuildPageSql(QString::fromUtf16(kClientGroupView), kGroupKey, groupId, kOrderKey,
                                           RzPagingBar->page(), RzPagingBar->pageSize());
        ADOQueryClient->open(db(), page.sql, page.values);
        // An empty page has no row to become current, so the contact panel is told directly;
        // otherwise it could go on showing a client of the page before.
        if (ADOQueryClient->rowCount() == 0)
            ADOQueryClientAfterScroll();
        RzPagingBar->updatePageCountAfterLoad();
    });
}

void TFrameMain::ADOQueryClientAfterScroll()
{
    m_contacts->showClient(ADOQueryClient, CurrentRow(DBGridEhClient));
}

// Searches the loaded page alone, so the page holding the client has to be loaded first. The
// current row stays put when the client is not on it.
void TFrameMain::moveToClient(const QString& headSeqNo)
{
    const int row = ADOQueryClient->findRow(QStringLiteral("HEAD_SEQ_NO"), headSeqNo);
    if (row >= 0)
        SetCurrentRow(DBGridEhClient, row);
}

// Looks through the rows of the loaded page and leaves the current row alone when none matches.
void TFrameMain::RzButton3Click()
{
    const int row = ExactSearchRow(ADOQueryClient, RzEdit1->text());
    if (row >= 0)
        SetCurrentRow(DBGridEhClient, row);
}

void TFrameMain::RzCheckBoxSelectClick()
{
    SelectAllRows(ADOQueryClient, DBGridEhClient, QStringLiteral("HEAD_SEQ_NO"), RzCheckBoxSelect->isChecked());
}

void TFrameMain::RzCheckBox1Click()
{
    SelectAllRows(ADOQueryGroup, DBGridEh1, QStringLiteral("ID"), RzCheckBox1->isChecked());
}

// Works in three steps: the client is stored locally under a temporary key, sent to the service,
// and then entered in the group under whichever key is valid by then. The membership comes last
// because the service may answer with a new key, and a membership under the old one would point at
// no client.
void TFrameMain::RzButtonAddClientClick()
{
    TFormClientManage form(this);
    if (ExecForm(&form) != QDialog::Accepted)
        return;
    QString tempId;
    QString groupId;
    PauseUpload(db());
    const bool stored = runGuarded([&] {
        QHash<QString, QVariant> row = NewClientRow(db(), form.values());
        // Held back from the background upload while it is sent here, so that it is not sent
        // twice; marked pending again below when this send fails.
        row.insert(QStringLiteral("IS_UPLOAD"), QStringLiteral("1"));
        tempId = row.value(QStringLiteral("HEAD_SEQ_NO")).toString();
        // Read before the row is written: if the look-up throws, nothing has been stored yet.
        groupId = currentGroupId();
        ADOQueryClient->appendRow(row);
        // The error comes back as text; throwing it lets runGuarded report it like any other
        // failure.
        const QString error = ApplyQueryUpdates(db(), {ADOQueryClient});
        if (!error.isEmpty())
            throw DbError(error);
    });
    if (!stored) {
        // Reading the page again takes the unsaved row back out of the grid.
        LoadPage();
        return;
    }

    QString serverId;
    {
        // The braces end the busy notice before any dialog below can open. The same xml object
        // carries the request out and the reply back in, so it must live across both calls.
        BusyNoticeGuard busy(QStringLiteral("正在保存数据，请稍候..."));
        TXMLBuild xml;
        const TClientUploadResult sent = SendClientUpload(xml, db(), TClientUploadMode::Add, tempId);
        if (sent.exchange.ok)
            serverId = ReadClientUploadReply(xml, db(), TClientUploadMode::Add, tempId);
    }
    // An empty reply means the send or its reading failed, and a "T" key means the service has
    // given none of its own. With tempId "T8", both cases keep "T8"; a reply of "5001" becomes the
    // client's key.
    const bool known = !serverId.isEmpty() && !serverId.startsWith(u'T');
    // A client the service has not taken yet stays in the group under its temporary key, so it
    // is not lost from view; the upload replaces the key later.
    const QString clientId = known ? serverId : tempId;
    const bool inGroup = runGuarded([&] {
        QList<SqlStatement> statements;
        if (!known)
            statements.append(MarkClientPending(tempId));
        if (!groupId.isEmpty())
            statements.append(InsertMembership(groupId, clientId));
        const QString error = ExecSqlBatch(db(), statements);
        if (!error.isEmpty())
            throw DbError(error);
    });
    RequestUpload(db());
    if (!known)
        ShowDialog(QStringLiteral("保存客户数据失败"), Error);
    // Without a membership the client is not among the rows of the shown group, so there is no
    // page to turn to.
    if (!inGroup || groupId.isEmpty())
        return;
    runGuarded([&] {
        RzPagingBar->RzNumericEditRecordCount->setValue(10);
        RzPagingBar->sizeEntered();
        RzPagingBar->linkClicked(3);
        m_contacts->setCurrentClientId(clientId);
        // Comes after the paging calls, because moveToClient looks no further than the loaded
        // rows.
        moveToClient(clientId);
    });
}

// Saves the edited row locally with IS_UPLOAD '0' before sending it. A send that fails therefore
// loses nothing: the change is still marked for a later upload.
void TFrameMain::RzButtonModifyClientClick()
{
    const int row = CurrentRow(DBGridEhClient);
    if (row < 0 || ADOQueryClient->rowCount() == 0)
        return;
    TFormClientManage form(this);
    QHash<QString, QString> values;
    for (const QString& field : TFormClientManage::fields())
        values.insert(field, ADOQueryClient->text(row, field));
    form.setValues(values);
    if (ExecForm(&form) != QDialog::Accepted)
        return;
    // Taken now because SelectGroup below reloads the grid, after which this row number can stand
    // for another client.
    const QString id = ADOQueryClient->text(row, QStringLiteral("HEAD_SEQ_NO"));
    const QHash<QString, QString> changed = form.values();
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        ADOQueryClient->setValue(row, it.key(), it.value());
    ADOQueryClient->setValue(row, QStringLiteral("IS_UPLOAD"), QStringLiteral("0"));
    const QString error = ApplyQueryUpdates(db(), {ADOQueryClient});
    if (!error.isEmpty()) {
        ShowDialog(error, Error);
        return;
    }
    // The service knows no temporary key: such a client goes up whole with the next upload.
    if (id.startsWith(u'T'))
        return;
    PauseUpload(db());
    QString saved;
    {
        BusyNoticeGuard busy(QStringLiteral("正在保存数据，请稍候..."));
        TXMLBuild xml;
        const TClientUploadResult sent = SendClientUpload(xml, db(), TClientUploadMode::Modify, id);
        if (sent.exchange.ok)
            saved = ReadClientUploadReply(xml, db(), TClientUploadMode::Modify, id);
    }
    if (saved.isEmpty())
        return;
    // Starts over at ten rows a page, which brings in the values as stored after the reply.
    SelectGroup(RzGroup1->currentItem());
    // Back on the page that holds the client.
    runGuarded([&] {
        const qint64 position = ClientPositionInGroup(db(), currentGroupId(), id);
        // The first page is already loaded, so positions up to the page size need no turn, and
        // neither does 0 for a client outside the group. Example: position 27 with 10 rows a page
        // gives 26 / 10 + 1 = page 3; position 20 gives 19 / 10 + 1 = page 2.
        if (position > RzPagingBar->pageSize()) {
            RzPagingBar->RzNumericEditPageCount->setValue(int((position - 1) / RzPagingBar->pageSize() + 1));
            RzPagingBar->pageEntered();
        }
    });
    moveToClient(id);
}

// Takes the marked clients out of the shown group by marking their memberships as removed; the
// client records themselves are not deleted.
void TFrameMain::RzButtonDeleteClientClick()
{
    if (ADOQueryClient->rowCount() == 0)
        return;
    QString groupId;
    // The group is settled before any check mark is touched, so a failed look-up leaves the
    // selection as it was.
    if (!runGuarded([&] { groupId = currentGroupId(); }))
        return;
    QStringList ids;
    for (int row = 0; row < ADOQueryClient->rowCount(); ++row) {
        if (ADOQueryClient->checked(row)) {
            ids.append(ADOQueryClient->text(row, QStringLiteral("HEAD_SEQ_NO")));
            ADOQueryClient->setValue(row, QStringLiteral("BBIT"), 0);
        }
    }
    if (ids.isEmpty()) {
        ShowDialog(QStringLiteral("请先选择数据"), Error);
        return;
    }
    const QString error = ExecSqlBatch(db(), RemoveFromGroupStatements(groupId, ids));
    if (!error.isEmpty()) {
        // With DEBUG_MODE 0 the error goes to the log and no dialog appears. In either case the
        // return skips the upload, the reload and the success message.
        if (session().DEBUG_MODE == 0)
            WriteSysLogQuietly(QStringLiteral("删除数据错误：") + error, QStringLiteral("Pane2.so"));
        else
            ShowDialog(error, Error);
        return;
    }
    startUploadWhenSending();
    LoadPage();
    ShowDialog(QStringLiteral("删除成功"), Infor);
}

// Gathers the marked clients, lets the user choose or create a group, registers a new group with
// the service, and then adds the memberships. The group has to be registered first, so that the
// memberships are written under its final id.
void TFrameMain::RzButtonAddToGroupClick()
{
    if (ADOQueryClient->rowCount() == 0)
        return;
    QStringList ids;
    const int current = CurrentRow(DBGridEhClient);
    {
        BusyNoticeGuard busy(QStringLiteral("正在筛选数据，请稍候..."));
        for (int row = 0; row < ADOQueryClient->rowCount(); ++row) {
            if (ADOQueryClient->checked(row))
                ids.append(ADOQueryClient->text(row, QStringLiteral("HEAD_SEQ_NO")));
            // Keeps the busy notice painted during the loop. User input is held back, so no click
            // can change the marks or the page while the rows are being read.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    SetCurrentRow(DBGridEhClient, current);
    if (ids.isEmpty()) {
        ShowDialog(QStringLiteral("请先选择数据"), Infor);
        return;
    }
    // A group made in the dialog is registered here; the background upload must not send it too.
    PauseUpload(db());
    QString groupId = SelectGroupDialog(db(), TGroupType::Client, this);
    // The dialog has three kinds of answer: the cancel value, which ends quietly, an empty id,
    // which is reported as an error, and a group id. The cancel value is tested first so that it
    // is never taken for an id.
    if (groupId == QStringView(kGroupChoiceCancelled))
        return;
    if (groupId.isEmpty()) {
        ShowDialog(QStringLiteral("未找到群号，添加失败"), Error);
        return;
    }
    if (groupId.startsWith(u'T')) {
        QString name;
        QString serverId;
        // An exception leaves serverId empty and so ends in the same failure branch as a refused
        // upload. The notice lives inside the lambda and is gone before either dialog opens.
        runGuarded([&] {
            name = GroupNameOfId(db(), groupId);
            BusyNoticeGuard busy(QStringLiteral("正在保存新建群，请稍候..."));
            serverId = UploadGroup(db(), groupId, name, true);
        });
        if (serverId.isEmpty() || serverId == groupId) {
            ShowDialog(QStringLiteral("保存群失败，请稍候再试"), Error);
            return;
        }
        groupId = serverId;
        addGroupItem(name);
    }
    QList<SqlStatement> statements;
    if (!runGuarded([&] { statements = AddToGroupStatements(db(), groupId, ids); }))
        return;
    // The step succeeded but produced nothing to run, which is told to the user as already present
    // rather than as a failure.
    if (statements.isEmpty()) {
        ShowDialog(QStringLiteral("所选数据已经在群中存在"), Infor);
        return;
    }
    const QString error = ExecSqlBatch(db(), statements);
    if (!error.isEmpty()) {
        ShowDialog(error, Error);
        return;
    }
    startUploadWhenSending();
    ShowDialog(QStringLiteral("添加成功"), Infor);
}

void TFrameMain::RzGroup2Items0Click()
{
    const TNewGroup group = NewGroupDialog(db(), TGroupType::Client, this);
    if (group.name.isEmpty())
        return;
    addGroupItem(group.name);
    startUploadWhenSending();
    ShowDialog(QStringLiteral("新建成功"), Infor);
}

// Also called after a deletion, to read the list anew. The query does not leave out the
// kUnprocessedClients group, so the handlers for renaming and deleting have to refuse it by name.
void TFrameMain::RzGroup2Items1Click()
{
    RzPageControl1->setCurrentIndex(1);
    RzCheckBox1->setChecked(false);
    runGuarded([this] {
        ADOQueryGroup->open(db(), QStringLiteral("SELECT * FROM CLIENT_BUSINESS_GROUP WHERE TYPE='1' AND IS_DELETE='0' ORDER BY rowid"));
    });
}

void TFrameMain::RzButtonModifyClick()
{
    const int row = CurrentRow(DBGridEh1);
    if (row < 0 || ADOQueryGroup->rowCount() == 0)
        return;
    const QString oldName = ADOQueryGroup->text(row, QStringLiteral("NAME"));
    if (oldName == QStringView(kUnprocessedClients)) {
        ShowDialog(QStringLiteral("“%1”不允许修改").arg(oldName), Warning);
        return;
    }
    QString newName;
    // Failure and an empty name both end here, before the row is changed.
    if (!runGuarded([&] { newName = RenameGroupDialog(db(), oldName, this); }) || newName.isEmpty())
        return;
    ADOQueryGroup->setValue(row, QStringLiteral("NAME"), newName);
    ADOQueryGroup->setValue(row, QStringLiteral("IS_UPLOAD"), QStringLiteral("0"));
    const QString error = ApplyQueryUpdates(db(), {ADOQueryGroup});
    if (!error.isEmpty()) {
        ShowDialog(error, Error);
        return;
    }
    // The side bar follows only after the new name is stored, so a failed save leaves the old name
    // there. Without this, the next FrameResize would add the new name beside the old one.
    if (QListWidgetItem* item = groupItem(oldName))
        item->setText(newName);
    // The list shows the group by its name: keep showing it under the new one.
    if (m_groupName == oldName)
        m_groupName = newName;
    startUploadWhenSending();
    ShowDialog(QStringLiteral("修改成功"), Infor);
}

// Checks the whole selection before changing any row: one protected group among the marked ones
// cancels the deletion for all of them.
void TFrameMain::RzButtonDeleteClick()
{
    QList<int> marked;
    for (int row = 0; row < ADOQueryGroup->rowCount(); ++row) {
        if (!ADOQueryGroup->checked(row))
            continue;
        if (ADOQueryGroup->text(row, QStringLiteral("NAME")) == QStringView(kUnprocessedClients)) {
            ShowDialog(QStringLiteral("“%1”不允许删除").arg(QString::fromUtf16(kUnprocessedClients)), Warning);
            return;
        }
        marked.append(row);
    }
    if (marked.isEmpty()) {
        ShowDialog(QStringLiteral("请先选择数据"), Error);
        return;
    }
    if (ShowDialog(QStringLiteral("确定要删除选中的群吗？"), Ask) != kDialogYes)
        return;
    QStringList names;
    for (int row : marked) {
        // The group row is kept and marked, so that the upload can still carry the deletion to the
        // service.
        ADOQueryGroup->setValue(row, QStringLiteral("IS_DELETE"), QStringLiteral("-1"));
        ADOQueryGroup->setValue(row, QStringLiteral("IS_UPLOAD"), QStringLiteral("0"));
        names.append(ADOQueryGroup->text(row, QStringLiteral("NAME")));
    }
    const QString error = ApplyQueryUpdates(db(), {ADOQueryGroup});
    if (!error.isEmpty()) {
        ShowDialog(error, Error);
        return;
    }
    // Deleting a QListWidgetItem also takes it out of its list, and deleting the null that
    // groupItem gives for an unknown name does nothing.
    for (const QString& name : names)
        delete groupItem(name);
    RzGroup2Items1Click();
    startUploadWhenSending();
    ShowDialog(QStringLiteral("删除成功"), Infor);
}

// Picks up groups that were created since the side bar was filled. It adds missing names and
// removes none, so code that renames or deletes a group has to update the bar itself.
void TFrameMain::FrameResize()
{
    if (!dbError().isEmpty())
        return;
    try {
        for (const QString& name : SideBarGroupNames(db()))
            addGroupItem(name);
    } catch (const DbError&) {
        // Only a convenience: the items come back on the next resize.
    }
}

void TFrameMain::resizeEvent(QResizeEvent* event)
{
    TModuleFrame::resizeEvent(event);
    FrameResize();
}

bool TFrameMain::eventFilter(QObject* watched, QEvent* event)
{
    // Takes the width from the event, which holds the new size. The event is then passed on to the
    // base class, so the panel still handles its own resize.
    if (watched == RzPanel6 && event->type() == QEvent::Resize && m_contacts)
        LayoutClientInfoPanel(m_contacts, static_cast<QResizeEvent*>(event)->size().width());
    return TModuleFrame::eventFilter(watched, event);
}

QM_DECLARE_MODULE(TFrameMain)
