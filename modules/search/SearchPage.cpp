/*
 * Lets the user set up company and opportunity searches, submits them, and shows the results page
 * by page while a worker is still fetching. A start method reads the boxes, checks and submits the
 * condition, and startWorker then ties a new SearchWorker to the progress bar, paging bar and
 * grids. m_searchKind (0 companies, 1 opportunities) chooses the grid, rows and group action of
 * the shared result page, so it must be set before anything loads there. m_idle is shared with the
 * worker: false means a search is running, and setting it to true stops the search. The history
 * pages reopen stored results or put an old condition back into the boxes.
 */
#include "SearchPage.h"
#include "CompanyColumns.h"

#include "ClientCompareDialog.h"
#include "ClientContactsPanel.h"
#include "ClientInfoDialog.h"
#include "FoundCompanies.h"
#include "GroupChoice.h"
#include "Groups.h"
#include "IndustryDialog.h"
#include "PreparedMessageDialogs.h"
#include "PreparedMessages.h"
#include "SearchCondition.h"
#include "SearchRequest.h"
#include "SearchStore.h"
#include "SearchWorker.h"
#include "module/Module.h"
#include "notify/Notifier.h"
#include "ui/DataGrid.h"
#include "ui/FormRunner.h"
#include "ui/Hint.h"
#include "ui/MessageDialog.h"
#include "ui/Paging.h"
#include "ui/PagingBar.h"
#include "ui/RowSetModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// These texts are shown as item 0 of their boxes. chosen() recognises them by position and not by
// wording, so a text can change freely as long as it stays the first item.
const QString kProvincePlaceholder = QStringLiteral("请选择省份");
const QString kCityPlaceholder = QStringLiteral("请选择城市");
const QString kDistrictPlaceholder = QStringLiteral("请选择地区");
const QString kIndustryPlaceholder = QStringLiteral("请选择所属行业");
const QString kTradeTypePlaceholder = QStringLiteral("请选择经营模式");
const QString kNothingFound = QStringLiteral("没有搜索到数据，您可以换一个关键词再进行搜索");

QPushButton* makeButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Auto-default is off so that Enter pressed in a field does not click one of these buttons
    // when the page sits inside a dialog.
    button->setAutoDefault(false);
    return button;
}

QComboBox* makeCombo(const QString& name, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setMinimumWidth(140);
    return combo;
}

QCheckBox* makeBox(const QString& name, const QString& caption, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

void fillCombo(QComboBox* combo, const QString& placeholder, const QStringList& names)
{
    // Clearing and filling would otherwise emit currentIndexChanged and run the province and city
    // handlers in the middle of the fill. The price is that dependent boxes do not follow: whoever
    // refills a box must also refill those below it.
    const QSignalBlocker block(combo);
    combo->clear();
    if (!placeholder.isEmpty())
        combo->addItem(placeholder);
    combo->addItems(names);
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
}

// The box's value: "" while it stands on its placeholder (item 0).
QString chosen(const QComboBox* combo)
{
    // Index -1, a box with no item selected, counts as nothing chosen too.
    return combo->currentIndex() > 0 ? combo->currentText() : QString();
}

QString minutes(const QVariant& value)
{
    // Cuts "yyyy-MM-dd hh:mm:ss" after 16 characters, which drops the seconds. A shorter or empty
    // value comes through unchanged.
    return value.toString().left(16);
}

// The live groups of the type but its fixed one, which the boxes show first on their own.
QStringList otherGroupNames(const QSqlDatabase& db, GroupType type)
{
    QStringList names = liveGroupNames(db, type);
    // The callers pass the fixed group to fillCombo as the first item. Left in this list it would
    // appear twice.
    names.removeAll(fixedGroupName(type));
    return names;
}

template <typename Fn>
void runGuarded(Fn&& fn)
{
    // Only DbError is caught. What fn did before the throw stays done, and the caller continues
    // after the message, so callers that need a result start from an empty one and test it
    // afterwards.
    try {
        fn();
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}
} // namespace

SearchPage::SearchPage(QWidget* parent)
    : ModulePage(QStringLiteral("SearchPage"), QStringLiteral("搜 索"), parent)
{
    // The forbidden words are taken from the session once, when the page is built. Both condition
    // checks use this list for the life of the page.
    m_forbiddenWords = forbiddenWordList(session().noSearchConfig);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(buildSideBar());
    pageStack = new QStackedWidget(this);
    pageStack->setObjectName(QStringLiteral("pageStack"));
    // The pages are reached by position through ConditionPage, ResultPage and the other
    // enumerators. Their order here must match those values, so a new page needs its place in
    // both.
    pageStack->addWidget(buildConditionPage());
    pageStack->addWidget(buildResultPage());
    pageStack->addWidget(buildHistoryPage());
    pageStack->addWidget(buildOpportunityPage());
    pageStack->addWidget(buildOpportunityHistoryPage());
    pageStack->addWidget(buildGuidePage());
    // The condition pages are wide: they scroll inside the page rather than widen the window.
    auto* pageScroll = new QScrollArea(this);
    pageScroll->setObjectName(QStringLiteral("pageScroll"));
    pageScroll->setWidgetResizable(true);
    pageScroll->setFrameShape(QFrame::NoFrame);
    pageScroll->setWidget(pageStack);
    // Connected after the pages are in, as adding the first page already emits currentChanged. The
    // side bar is marked once by hand at the end of the constructor, because showing the page that
    // is already current emits nothing.
    connect(pageStack, &QStackedWidget::currentChanged, this, &SearchPage::markSideBarItem);
    row->addWidget(pageScroll, 1);
    frameLayout()->addLayout(row, 1);
    m_compare = new ClientCompareDialog(this);

    // Without a database the pages still exist, but their boxes stay unfilled and no start page is
    // chosen.
    if (!dbError().isEmpty()) {
        showDialog(dbError(), Error);
        return;
    }
    fillAreaBoxes();
    // The guide opens only while the "search" variable is "1". The box on the guide page writes
    // that variable, and a missing or other value leads straight to the condition page.
    if (readSysVar(db(), QStringLiteral("search")) == u"1") {
        pageStack->setCurrentIndex(GuidePage);
    } else {
        showConditionPage();
    }
    markSideBarItem(pageStack->currentIndex());
}

SearchPage::~SearchPage()
{
    // The worker keeps its own connection; it is stopped and awaited before the page's goes.
    *m_idle = true;
    // The destructor comes after the shared flag is set, so the worker is already told to stop
    // when it is deleted. Swapping the two steps would have the page wait for a search that nobody
    // has ended.
    delete m_worker;
    // Deleted by hand so that the pages and their models go while this object is still whole. Left
    // to the base class they would be destroyed after the members of SearchPage.
    delete pageStack;
}

QWidget* SearchPage::buildSideBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("sideBar"));
    bar->setFixedWidth(150);
    auto* layout = new QVBoxLayout(bar);
    auto* clients = new QGroupBox(QStringLiteral("客户搜索"), bar);
    auto* clientsLayout = new QVBoxLayout(clients);
    searchClientsItem = makeButton(QStringLiteral("searchClientsItem"), QStringLiteral("搜索客户"), clients);
    clientHistoryItem = makeButton(QStringLiteral("clientHistoryItem"), QStringLiteral("历史搜索"), clients);
    clientsLayout->addWidget(searchClientsItem);
    clientsLayout->addWidget(clientHistoryItem);
    auto* business = new QGroupBox(QStringLiteral("商机搜索"), bar);
    auto* businessLayout = new QVBoxLayout(business);
    searchOpportunitiesItem = makeButton(QStringLiteral("searchOpportunitiesItem"), QStringLiteral("搜索商机"), business);
    opportunityHistoryItem = makeButton(QStringLiteral("opportunityHistoryItem"), QStringLiteral("历史搜索"), business);
    businessLayout->addWidget(searchOpportunitiesItem);
    businessLayout->addWidget(opportunityHistoryItem);
    progressGroup = new QGroupBox(QStringLiteral("搜索进度"), bar);
    progressGroup->setObjectName(QStringLiteral("progressGroup"));
    auto* progressLayout = new QVBoxLayout(progressGroup);
    searchingLabel = new QLabel(QStringLiteral("正在搜索..."), progressGroup);
    searchingLabel->setObjectName(QStringLiteral("searchingLabel"));
    progressBar = new QProgressBar(progressGroup);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    stopSearchButton = makeButton(QStringLiteral("stopSearchButton"), QStringLiteral("停止搜索"), progressGroup);
    progressLayout->addWidget(searchingLabel);
    progressLayout->addWidget(progressBar);
    progressLayout->addWidget(stopSearchButton);
    // Hidden until setSearching shows it. stopSearch and searchFinished hide it again.
    progressGroup->hide();
    layout->addWidget(clients);
    layout->addWidget(business);
    layout->addWidget(progressGroup);
    layout->addStretch(1);
    // These connections must come before the marking ones in the loop below, since slots run in
    // the order they were connected. The page has then already switched, or refused to, when the
    // mark is set.
    connect(searchClientsItem, &QPushButton::clicked, this, &SearchPage::showConditionPage);
    connect(clientHistoryItem, &QPushButton::clicked, this, &SearchPage::showHistoryPage);
    connect(searchOpportunitiesItem, &QPushButton::clicked, this, &SearchPage::showOpportunityPage);
    connect(opportunityHistoryItem, &QPushButton::clicked, this, &SearchPage::showOpportunityHistoryPage);
    connect(stopSearchButton, &QPushButton::clicked, this, &SearchPage::stopSearch);
    // The item of the page on show stays marked.
    for (QPushButton* item : {searchClientsItem, clientHistoryItem, searchOpportunitiesItem, opportunityHistoryItem}) {
        item->setCheckable(true);
        // A click toggles the button itself: the mark follows the page, not the click.
        connect(item, &QPushButton::clicked, this, [this] { markSideBarItem(pageStack->currentIndex()); });
    }
    return bar;
}

void SearchPage::markSideBarItem(int page)
{
    QPushButton* current = nullptr;
    switch (page) {
    case ConditionPage:
        current = searchClientsItem;
        break;
    case ResultPage:
        // Both kinds of search share the result page, so the page index alone does not tell which
        // item to mark. The start methods set m_searchKind before startWorker switches to this
        // page.
        current = m_searchKind == 0 ? searchClientsItem : searchOpportunitiesItem;
        break;
    case HistoryPage:
        current = clientHistoryItem;
        break;
    case OpportunityPage:
        current = searchOpportunitiesItem;
        break;
    case OpportunityHistoryPage:
        current = opportunityHistoryItem;
        break;
    // The guide page belongs to no item, so current stays null and the loop below unchecks all
    // four buttons.
    default:
        break;
    }
    for (QPushButton* item : {searchClientsItem, clientHistoryItem, searchOpportunitiesItem, opportunityHistoryItem})
        item->setChecked(item == current);
}

QWidget* SearchPage::buildConditionPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("conditionPage"));
    auto* form = new QFormLayout(page);
    stateCombo = makeCombo(QStringLiteral("stateCombo"), page);
    cityCombo = makeCombo(QStringLiteral("cityCombo"), page);
    districtCombo = makeCombo(QStringLiteral("districtCombo"), page);
    auto* area = new QHBoxLayout;
    area->addWidget(stateCombo);
    area->addWidget(cityCombo);
    area->addWidget(districtCombo);
    area->addStretch(1);
    form->addRow(QStringLiteral("选择区域"), area);
    industryCombo = makeCombo(QStringLiteral("industryCombo"), page);
    moreIndustriesButton = makeButton(QStringLiteral("moreIndustriesButton"), QStringLiteral("更多行业..."), page);
    auto* industry = new QHBoxLayout;
    industry->addWidget(industryCombo);
    industry->addWidget(moreIndustriesButton);
    industry->addStretch(1);
    form->addRow(QStringLiteral("选择行业"), industry);
    tradeTypeCombo = makeCombo(QStringLiteral("tradeTypeCombo"), page);
    form->addRow(QStringLiteral("经营模式"), tradeTypeCombo);
    companyNameEdit = new QLineEdit(page);
    companyNameEdit->setObjectName(QStringLiteral("companyNameEdit"));
    companyNameEdit->setPlaceholderText(
        QStringLiteral("可输入多个关键字，用逗号进行分隔。如    印花厂,印刷厂     则表示印花厂或印花厂都可以"));
    form->addRow(QStringLiteral("企业名称关键字"), companyNameEdit);
    auto* boxes = new QHBoxLayout;
    phoneFilledBox = makeBox(QStringLiteral("phoneFilledBox"), QStringLiteral("电话不为空"), page);
    mobileFilledBox = makeBox(QStringLiteral("mobileFilledBox"), QStringLiteral("手机不为空"), page);
    faxFilledBox = makeBox(QStringLiteral("faxFilledBox"), QStringLiteral("传真不为空"), page);
    addressFilledBox = makeBox(QStringLiteral("addressFilledBox"), QStringLiteral("地址不为空"), page);
    emailFilledBox = makeBox(QStringLiteral("emailFilledBox"), QStringLiteral("邮箱不为空"), page);
    // The email box is not in this loop because it gets its own row, below the product keywords.
    for (QCheckBox* box : {phoneFilledBox, mobileFilledBox, faxFilledBox, addressFilledBox})
        boxes->addWidget(box);
    boxes->addStretch(1);
    form->addRow(QString(), boxes);
    dealBrandEdit = new QLineEdit(page);
    dealBrandEdit->setObjectName(QStringLiteral("dealBrandEdit"));
    dealBrandEdit->setPlaceholderText(
        QStringLiteral("可输入多个关键字，用逗号进行分隔。如    齿轮油,液压油     则表示齿轮油或液压油都可以"));
    form->addRow(QStringLiteral("产品名称关键字"), dealBrandEdit);
    form->addRow(QString(), emailFilledBox);

    auto* smart = new QHBoxLayout;
    smartSearchBox = makeBox(QStringLiteral("smartSearchBox"), QStringLiteral("设置智能搜索"), page);
    smartHelpButton = makeButton(QStringLiteral("smartHelpButton"), QStringLiteral("?"), page);
    cycleCombo = makeCombo(QStringLiteral("cycleCombo"), page);
    cycleCombo->addItems(cycleTexts());
    saveToCombo = makeCombo(QStringLiteral("saveToCombo"), page);
    newClientGroupButton = makeButton(QStringLiteral("newClientGroupButton"), QStringLiteral("新建客户群"), page);
    smart->addWidget(smartSearchBox);
    smart->addWidget(smartHelpButton);
    smart->addWidget(new QLabel(QStringLiteral("预设搜索周期"), page));
    smart->addWidget(cycleCombo);
    smart->addWidget(new QLabel(QStringLiteral("预设结果保存到"), page));
    smart->addWidget(saveToCombo);
    smart->addWidget(newClientGroupButton);
    smart->addStretch(1);
    form->addRow(QString(), smart);
    // These controls start disabled to match the unticked smart box. The toggled handler below
    // runs only on a change, so it would not set this first state.
    for (QWidget* w : {static_cast<QWidget*>(cycleCombo), static_cast<QWidget*>(saveToCombo), static_cast<QWidget*>(newClientGroupButton)})
        w->setEnabled(false);
    searchButton = makeButton(QStringLiteral("searchButton"), QStringLiteral("开始搜索"), page);
    form->addRow(QString(), searchButton);

    connect(stateCombo, &QComboBox::currentIndexChanged, this, [this] {
        runGuarded([this] {
            if (stateCombo->currentIndex() > 0) {
                fillCombo(cityCombo, kCityPlaceholder, cityNames(db(), stateCombo->currentText()));
            } else {
                fillCombo(cityCombo, kCityPlaceholder, {});
            }
            // Emptied here because the refill of the city box blocks its signals, so the city
            // handler does not run. Without this line the districts of the former city would stay
            // on offer.
            fillCombo(districtCombo, kDistrictPlaceholder, {});
        });
    });
    connect(cityCombo, &QComboBox::currentIndexChanged, this, [this] {
        runGuarded([this] {
            // Index 0 is the placeholder, so going back to it empties the district list without
            // asking the database.
            fillCombo(districtCombo, kDistrictPlaceholder,
                cityCombo->currentIndex() > 0 ? districtNames(db(), cityCombo->currentText()) : QStringList());
        });
    });
    connect(smartSearchBox, &QCheckBox::toggled, this, [this](bool on) {
        for (QWidget* w : {static_cast<QWidget*>(cycleCombo), static_cast<QWidget*>(saveToCombo),
                 static_cast<QWidget*>(newClientGroupButton)})
            w->setEnabled(on);
    });
    connect(smartHelpButton, &QPushButton::clicked, this, [] {
        showHintDialog(QStringLiteral("Quillmarch不断有新的客户数据加入，您进行智能设置，Quillmarch就能按您设定的条件和周期自动进行搜索了，这样，您就不会错过任何一个新的潜在客户了。"),
            QStringLiteral("设置智能搜索"));
    });
    connect(newClientGroupButton, &QPushButton::clicked, this, [this] {
        const NewGroup group = askNewGroup(db(), GroupType::Client, this);
        if (group.name.isEmpty())
            return;
        // The new group is appended and selected at once. The next visit to the condition page
        // rebuilds the box from the database and returns it to its first item.
        saveToCombo->addItem(group.name);
        saveToCombo->setCurrentIndex(saveToCombo->count() - 1);
    });
    connect(moreIndustriesButton, &QPushButton::clicked, this, &SearchPage::chooseMoreIndustries);
    connect(searchButton, &QPushButton::clicked, this, &SearchPage::startCompanySearch);
    return page;
}

QWidget* SearchPage::buildResultPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("resultPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Vertical, page);
    auto* upper = new QWidget(split);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);

    // Both kinds of result have their own rows and grid, stacked in the same place with one
    // hidden. loadResultPage shows the one that fits m_searchKind, while the paging bar and the
    // detail panel below serve both.
    resultRows = new ReadMarkRows(this);
    resultRows->setObjectName(QStringLiteral("resultRows"));
    resultRows->setTable(QStringLiteral("SEARCH_COMPANY_DATA"), {QStringLiteral("ID")});
    resultGrid = makeCompanyGrid(resultRows, QStringLiteral("resultGrid"), upper);
    upperLayout->addWidget(resultGrid, 1);

    opportunityRows = makeOpportunityRows(this);
    opportunityGrid = makeOpportunityGrid(opportunityRows, upper);
    opportunityGrid->hide();
    upperLayout->addWidget(opportunityGrid, 1);

    auto* tools = new QHBoxLayout;
    selectAllBox = makeBox(QStringLiteral("selectAllBox"), QStringLiteral("全选"), upper);
    addToGroupButton = makeButton(QStringLiteral("addToGroupButton"), QStringLiteral("添加到客户群"), upper);
    pagingBar = new PagingBar(upper);
    pagingBar->setObjectName(QStringLiteral("pagingBar"));
    // The count starts on the company table. updateResultCount sets the source again for each
    // search, as opportunities are counted in another place.
    pagingBar->setCountSource(db(), QStringLiteral("SEARCH_COMPANY_DATA"), QStringLiteral("SEARCH_CONDITION_ID"));
    tools->addWidget(selectAllBox);
    tools->addWidget(addToGroupButton);
    tools->addSpacing(10);
    tools->addWidget(pagingBar, 1);
    upperLayout->addLayout(tools);

    auto* lower = new QWidget(split);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    detailPanel = new ClientContactsPanel(db(), lower);
    detailPanel->setObjectName(QStringLiteral("detailPanel"));
    detailPanel->setContactSource(ClientContactsPanel::ContactSource::SearchResults);
    detailPanel->setEditButtonsVisible(false);
    lowerLayout->addWidget(detailPanel);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(pagingBar, &PagingBar::loadPage, this, &SearchPage::loadResultPage);
    // The tick speaks for the rows on screen, so it is cleared when paging starts and does not
    // carry over to rows that were never selected.
    connect(pagingBar, &PagingBar::pagingStarted, this, [this] { selectAllBox->setChecked(false); });
    // Uses clicked and not toggled, so unticking the box from code, as paging and
    // addResultsToGroup do, does not run selectAllResults and change the rows.
    connect(selectAllBox, &QCheckBox::clicked, this, &SearchPage::selectAllResults);
    connect(addToGroupButton, &QPushButton::clicked, this, &SearchPage::addResultsToGroup);
    // Details follow the current row, however it changes, while a row is marked read only by a
    // mouse click. Moving through the grid with the arrow keys therefore shows rows without
    // marking them.
    connect(resultGrid, &DataGrid::currentRowChanged, this, [this] { showCurrentResult(); });
    connect(opportunityGrid, &DataGrid::currentRowChanged, this, [this] { showCurrentResult(); });
    connect(resultGrid, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { markCurrentRead(index.row()); });
    connect(opportunityGrid, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { markCurrentRead(index.row()); });
    return page;
}

QWidget* SearchPage::buildHistoryPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("historyPage"));
    auto* layout = new QVBoxLayout(page);
    historyRows = new RowSetModel(this);
    historyRows->setObjectName(QStringLiteral("historyRows"));
    // The last column shows the same word in each row and acts as the link to the results. The
    // click handler finds it as columnCount() - 1, so new columns must go before it.
    historyRows->setColumns({
        {QStringLiteral("IS_SMART_SEARCH"), QStringLiteral("智能"), false,
            [](const QVariant& v) { return v.toString() == u"1" ? QStringLiteral("✓") : QString(); }},
        {QStringLiteral("COMPANY_NAME"), QStringLiteral("公司关键字"), false, {}},
        {QStringLiteral("DEAL_BRAND"), QStringLiteral("产品关键字"), false, {}},
        {QStringLiteral("STATE"), QStringLiteral("省"), false, {}},
        {QStringLiteral("CITY"), QStringLiteral("市"), false, {}},
        {QStringLiteral("DISTRICT"), QStringLiteral("区"), false, {}},
        {QStringLiteral("OWN_INDUSTRY1"), QStringLiteral("行业"), false, {}},
        {QStringLiteral("RECORD_COUNT"), QStringLiteral("条数"), false, {}},
        {QStringLiteral("SEARCH_TIME"), QStringLiteral("搜索日期"), false, minutes},
        {QStringLiteral("ID"), QStringLiteral("结果"), false, [](const QVariant&) { return QStringLiteral("查看"); }},
    });
    historyGrid = new DataGrid(page);
    historyGrid->setObjectName(QStringLiteral("historyGrid"));
    historyGrid->setRowSet(historyRows);
    // One width per column, in the order of the list above: ten columns, ten widths. A column
    // added there needs its width here.
    historyGrid->setColumnWidths({40, 130, 130, 90, 90, 90, 110, 60, 130, 50});
    historyGrid->setToolTip(QStringLiteral("双击可进入搜索客户界面修改条件后重新搜索"));
    layout->addWidget(historyGrid);
    connect(historyGrid, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == historyRows->columnCount() - 1)
            openHistoryResults(index.row());
    });
    connect(historyGrid, &QAbstractItemView::doubleClicked, this,
        [this](const QModelIndex& index) { refillFromHistory(index.row()); });
    return page;
}

QWidget* SearchPage::buildOpportunityPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("opportunityPage"));
    auto* form = new QFormLayout(page);
    keywordsEdit = new QLineEdit(page);
    keywordsEdit->setObjectName(QStringLiteral("keywordsEdit"));
    keywordsEdit->setPlaceholderText(
        QStringLiteral("可输入多个关键字，用逗号进行分隔。如    齿轮油,液压油     则表示含齿轮油或液压油的商机都可以"));
    form->addRow(QStringLiteral("商机关键字"), keywordsEdit);
    opportunityStateCombo = makeCombo(QStringLiteral("opportunityStateCombo"), page);
    opportunityCityCombo = makeCombo(QStringLiteral("opportunityCityCombo"), page);
    auto* area = new QHBoxLayout;
    area->addWidget(opportunityStateCombo);
    area->addWidget(opportunityCityCombo);
    area->addStretch(1);
    form->addRow(QStringLiteral("选择区域"), area);
    directionCombo = makeCombo(QStringLiteral("directionCombo"), page);
    // This box has no placeholder, so a direction is always part of the condition, by default the
    // first item. opportunityInput reads its text directly, as chosen() would take item 0 for
    // nothing chosen.
    directionCombo->addItems({QStringLiteral("求购"), QStringLiteral("供应"), QStringLiteral("代理"), QStringLiteral("合作")});
    form->addRow(QStringLiteral("商机类型"), directionCombo);
    auto* smart = new QHBoxLayout;
    opportunitySmartBox = makeBox(QStringLiteral("opportunitySmartBox"), QStringLiteral("设置智能搜索"), page);
    opportunityHelpButton = makeButton(QStringLiteral("opportunityHelpButton"), QStringLiteral("?"), page);
    opportunityCycleCombo = makeCombo(QStringLiteral("opportunityCycleCombo"), page);
    opportunityCycleCombo->addItems(cycleTexts());
    opportunitySaveToCombo = makeCombo(QStringLiteral("opportunitySaveToCombo"), page);
    newBusinessGroupButton = makeButton(QStringLiteral("newBusinessGroupButton"), QStringLiteral("新建商机群"), page);
    smart->addWidget(opportunitySmartBox);
    smart->addWidget(opportunityHelpButton);
    smart->addWidget(new QLabel(QStringLiteral("预设搜索周期"), page));
    smart->addWidget(opportunityCycleCombo);
    smart->addWidget(new QLabel(QStringLiteral("预设结果保存到"), page));
    smart->addWidget(opportunitySaveToCombo);
    smart->addWidget(newBusinessGroupButton);
    smart->addStretch(1);
    form->addRow(QString(), smart);
    auto* sending = new QHBoxLayout;
    sendMailBox = makeBox(QStringLiteral("sendMailBox"), QStringLiteral("设置邮件群发"), page);
    editMailButton = makeButton(QStringLiteral("editMailButton"), QStringLiteral("编辑邮件"), page);
    sendSmsBox = makeBox(QStringLiteral("sendSmsBox"), QStringLiteral("设置短信群发"), page);
    editSmsButton = makeButton(QStringLiteral("editSmsButton"), QStringLiteral("编辑短信"), page);
    sendFaxBox = makeBox(QStringLiteral("sendFaxBox"), QStringLiteral("设置传真群发"), page);
    editFaxButton = makeButton(QStringLiteral("editFaxButton"), QStringLiteral("编辑传真"), page);
    for (QWidget* w : std::initializer_list<QWidget*> {sendMailBox, editMailButton, sendSmsBox, editSmsButton, sendFaxBox, editFaxButton})
        sending->addWidget(w);
    sending->addStretch(1);
    form->addRow(QString(), sending);
    // The three edits are never shown; they just hold the IDs of the prepared messages. Empty
    // means no message yet, an ID starting with "T" one that is stored but not uploaded, and
    // another ID one the service knows.
    mailIdEdit = new QLineEdit(page);
    mailIdEdit->setObjectName(QStringLiteral("mailIdEdit"));
    smsIdEdit = new QLineEdit(page);
    smsIdEdit->setObjectName(QStringLiteral("smsIdEdit"));
    faxIdEdit = new QLineEdit(page);
    faxIdEdit->setObjectName(QStringLiteral("faxIdEdit"));
    for (QLineEdit* edit : {mailIdEdit, smsIdEdit, faxIdEdit})
        edit->hide();
    opportunitySearchButton = makeButton(QStringLiteral("opportunitySearchButton"), QStringLiteral("开始搜索"), page);
    form->addRow(QString(), opportunitySearchButton);
    // One handler serves all four boxes, because the state of an edit button depends on two of
    // them: the smart box and the box of its own message.
    for (QCheckBox* box : {opportunitySmartBox, sendMailBox, sendSmsBox, sendFaxBox})
        connect(box, &QCheckBox::toggled, this, &SearchPage::enableOpportunitySmartControls);
    connect(opportunityHelpButton, &QPushButton::clicked, this, [] {
        showHintDialog(QStringLiteral("Quillmarch每天都有新的商机加入，您进行智能设置，Quillmarch就能按您设定的条件和周期自动进行搜索了，这样，您就不会错过任何一个新的商机了。"),
            QStringLiteral("设置智能搜索"));
    });
    connect(newBusinessGroupButton, &QPushButton::clicked, this, &SearchPage::addBusinessGroup);
    connect(editMailButton, &QPushButton::clicked, this, &SearchPage::editPreparedMail);
    connect(editSmsButton, &QPushButton::clicked, this, &SearchPage::editPreparedSms);
    connect(editFaxButton, &QPushButton::clicked, this, &SearchPage::editPreparedFax);
    // Sets the first state by hand, since toggled is not emitted until a box changes.
    enableOpportunitySmartControls();
    connect(opportunityStateCombo, &QComboBox::currentIndexChanged, this, [this] {
        runGuarded([this] {
            // With the province back on its placeholder the city box keeps its own placeholder
            // alone, and the database is not asked.
            fillCombo(opportunityCityCombo, kCityPlaceholder,
                opportunityStateCombo->currentIndex() > 0 ? cityNames(db(), opportunityStateCombo->currentText())
                                                          : QStringList());
        });
    });
    connect(opportunitySearchButton, &QPushButton::clicked, this, &SearchPage::startOpportunitySearch);
    return page;
}

QWidget* SearchPage::buildOpportunityHistoryPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("opportunityHistoryPage"));
    auto* layout = new QVBoxLayout(page);
    opportunityHistoryRows = new RowSetModel(this);
    opportunityHistoryRows->setObjectName(QStringLiteral("opportunityHistoryRows"));
    opportunityHistoryRows->setColumns({
        {QStringLiteral("IS_SMART_SEARCH"), QStringLiteral("智能"), false,
            [](const QVariant& v) { return v.toString() == u"1" ? QStringLiteral("✓") : QString(); }},
        {QStringLiteral("KEYWORDS"), QStringLiteral("关键字"), false, {}},
        {QStringLiteral("STATE"), QStringLiteral("省"), false, {}},
        {QStringLiteral("CITY"), QStringLiteral("市"), false, {}},
        {QStringLiteral("DIRECTION"), QStringLiteral("商机类别"), false, {}},
        {QStringLiteral("RECORD_COUNT"), QStringLiteral("条数"), false, {}},
        {QStringLiteral("SEARCH_TIME"), QStringLiteral("搜索日期"), false, minutes},
        {QStringLiteral("VIEW_RESULT"), QStringLiteral("结果"), false, {}},
    });
    opportunityHistoryGrid = new DataGrid(page);
    opportunityHistoryGrid->setObjectName(QStringLiteral("opportunityHistoryGrid"));
    opportunityHistoryGrid->setRowSet(opportunityHistoryRows);
    opportunityHistoryGrid->setToolTip(QStringLiteral("双击可进入搜索商机界面修改条件后重新搜索"));
    layout->addWidget(opportunityHistoryGrid);
    connect(opportunityHistoryGrid, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // Only the last column opens the results, so it must stay last in the column list above.
        // Clicks on other columns just select the row.
        if (index.column() != opportunityHistoryRows->columnCount() - 1)
            return;
        // The test is for an empty count, so a row whose count is "0" would still open the dialog.
        if (opportunityHistoryRows->text(index.row(), QStringLiteral("RECORD_COUNT")).isEmpty()) {
            showDialog(kNothingFound, Error);
            return;
        }
        showStoredResults(ClientInfoDialog::FoundOpportunities, opportunityHistoryRows->text(index.row(), QStringLiteral("ID")));
    });
    connect(opportunityHistoryGrid, &QAbstractItemView::doubleClicked, this,
        [this](const QModelIndex& index) { refillOpportunityFromHistory(index.row()); });
    return page;
}

QWidget* SearchPage::buildGuidePage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("guidePage"));
    auto* layout = new QVBoxLayout(page);
    auto* text = new QLabel(QStringLiteral("第一步：选择区域、行业或输入关键字\n第二步：点击“开始搜索”，结果一页页出现\n"
                                           "第三步：勾选结果，点击“添加到客户群”，成为您的客户"),
        page);
    text->setObjectName(QStringLiteral("guideText"));
    hideGuideBox = makeBox(QStringLiteral("hideGuideBox"), QStringLiteral("以后不再出现"), page);
    layout->addWidget(text, 1);
    layout->addWidget(hideGuideBox);
    connect(hideGuideBox, &QCheckBox::clicked, this, [this](bool on) {
        // The box means "do not show again", so ticking writes "0" and unticking writes "1". The
        // constructor looks for "1" the next time the page is built.
        runGuarded([&] { writeSysVar(db(), QStringLiteral("search"), on ? QStringLiteral("0") : QStringLiteral("1")); });
    });
    return page;
}

void SearchPage::fillAreaBoxes()
{
    // All these boxes share one guard: a database error ends the fill at that point and leaves the
    // later ones as they were. The opportunity groups are filled outside it, so they are still
    // tried.
    runGuarded([this] {
        const QStringList provinces = provinceNames(db());
        fillCombo(stateCombo, kProvincePlaceholder, provinces);
        fillCombo(cityCombo, kCityPlaceholder, {});
        fillCombo(districtCombo, kDistrictPlaceholder, {});
        fillCombo(industryCombo, kIndustryPlaceholder, shortIndustryNames(db()));
        fillCombo(tradeTypeCombo, kTradeTypePlaceholder, tradeTypeNames(db()));
        fillCombo(opportunityStateCombo, kProvincePlaceholder, provinces);
        fillCombo(opportunityCityCombo, kCityPlaceholder, {});
        // The fixed client group takes the placeholder's place here but is a real choice.
        // companyInput therefore reads currentText() for this box instead of chosen().
        fillCombo(saveToCombo, QString::fromUtf16(kUnprocessedClients), otherGroupNames(db(), GroupType::Client));
    });
    fillOpportunityGroups();
}

void SearchPage::fillOpportunityGroups()
{
    runGuarded([this] {
        // As with the client groups, item 0 is the fixed group and a valid target. Refilling also
        // puts the selection back on it, so a caller that wants another group must select it
        // afterwards.
        fillCombo(opportunitySaveToCombo, fixedGroupName(GroupType::Opportunity), otherGroupNames(db(), GroupType::Opportunity));
    });
}

// Each side bar page switch asks this first. True means that the message has been shown and the
// caller must leave things as they are.
bool SearchPage::refuseWhileSearching()
{
    if (*m_idle)
        return false;
    showDialog(QStringLiteral("正在搜索数据，请先停止搜索后再执行操作"), Error);
    return true;
}

void SearchPage::showConditionPage()
{
    if (refuseWhileSearching())
        return;
    pageStack->setCurrentIndex(ConditionPage);
    // The groups are read again on each visit, so groups added or removed elsewhere show up. The
    // chosen group goes back to the first item.
    runGuarded([this] {
        fillCombo(saveToCombo, QString::fromUtf16(kUnprocessedClients), otherGroupNames(db(), GroupType::Client));
    });
}

void SearchPage::showHistoryPage()
{
    if (refuseWhileSearching())
        return;
    // The history is read again on each visit, before the page is shown. If the query fails, the
    // message appears and the page opens all the same.
    runGuarded([this] { historyRows->open(db(), QStringLiteral("SELECT * FROM VIEW_CLIENT_SEARCH_HISTORY")); });
    pageStack->setCurrentIndex(HistoryPage);
}

void SearchPage::showOpportunityPage()
{
    if (refuseWhileSearching())
        return;
    fillOpportunityGroups();
    pageStack->setCurrentIndex(OpportunityPage);
}

void SearchPage::showOpportunityHistoryPage()
{
    if (refuseWhileSearching())
        return;
    runGuarded([this] { opportunityHistoryRows->open(db(), QStringLiteral("SELECT * FROM VIEW_BUSINESS_SEARCH_HISTORY")); });
    pageStack->setCurrentIndex(OpportunityHistoryPage);
}

// Only gathers what the boxes hold and judges nothing: the keywords stay untrimmed and the *_EMPTY
// options are plain flags. checkCompanyCondition and companyConditionPairs do the trimming and
// testing.
CompanyConditionInput SearchPage::companyInput() const
{
    CompanyConditionInput input;
    input.state = chosen(stateCombo);
    input.city = chosen(cityCombo);
    input.district = chosen(districtCombo);
    input.industry = chosen(industryCombo);
    input.tradeType = chosen(tradeTypeCombo);
    input.companyKeywords = companyNameEdit->text();
    input.productKeywords = dealBrandEdit->text();
    input.phone = phoneFilledBox->isChecked();
    input.mobile = mobileFilledBox->isChecked();
    input.fax = faxFilledBox->isChecked();
    input.address = addressFilledBox->isChecked();
    input.email = emailFilledBox->isChecked();
    input.smart = smartSearchBox->isChecked();
    input.cycleIndex = cycleCombo->currentIndex();
    // The group is looked up by name only for a smart search. If the lookup fails, toGroupId stays
    // empty and companyConditionPairs adds no TO_GROUP_ID.
    if (input.smart) {
        try {
            input.toGroupId = groupIdOfName(db(), saveToCombo->currentText(), GroupType::Client);
        } catch (const DbError&) {
        }
    }
    return input;
}

// Called twice per search: once for the check and again after the uploads, which may have changed
// the message IDs and boxes. It must therefore only read the boxes and leave them unchanged.
OpportunityConditionInput SearchPage::opportunityInput() const
{
    OpportunityConditionInput input;
    input.keywords = keywordsEdit->text();
    input.state = chosen(opportunityStateCombo);
    input.city = chosen(opportunityCityCombo);
    input.direction = directionCombo->currentText();
    input.smart = opportunitySmartBox->isChecked();
    input.cycleIndex = opportunityCycleCombo->currentIndex();
    if (input.smart) {
        try {
            input.toGroupId = groupIdOfName(db(), opportunitySaveToCombo->currentText(), GroupType::Opportunity);
        } catch (const DbError&) {
        }
        // A message whose box is unticked (or whose upload failed) is not named.
        if (sendMailBox->isChecked())
            input.mailId = mailIdEdit->text();
        if (sendSmsBox->isChecked())
            input.msgId = smsIdEdit->text();
        if (sendFaxBox->isChecked())
            input.faxId = faxIdEdit->text();
    }
    return input;
}

void SearchPage::enableOpportunitySmartControls()
{
    const bool smart = opportunitySmartBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*> {opportunityCycleCombo, opportunitySaveToCombo, newBusinessGroupButton,
             sendMailBox, sendSmsBox, sendFaxBox})
        w->setEnabled(smart);
    // Each edit button needs the smart box and its own message box ticked. Unticking the smart box
    // disables all of them but leaves the ticks, so they count again when it is ticked once more.
    editMailButton->setEnabled(smart && sendMailBox->isChecked());
    editSmsButton->setEnabled(smart && sendSmsBox->isChecked());
    editFaxButton->setEnabled(smart && sendFaxBox->isChecked());
}

void SearchPage::editPreparedMail()
{
    // An empty ID opens the editor for a new message, a filled one for the stored message. The ID
    // is taken over only after a save, so giving up leaves the former message in use. The SMS and
    // fax editors below work the same way.
    PreparedMailDialog dialog(db(), mailIdEdit->text(), this);
    execForm(&dialog);
    if (dialog.saved())
        mailIdEdit->setText(dialog.messageId());
}

void SearchPage::editPreparedSms()
{
    PreparedSmsDialog dialog(db(), smsIdEdit->text(), this);
    execForm(&dialog);
    if (dialog.saved())
        smsIdEdit->setText(dialog.messageId());
}

void SearchPage::editPreparedFax()
{
    PreparedFaxDialog dialog(db(), faxIdEdit->text(), this);
    execForm(&dialog);
    if (dialog.saved())
        faxIdEdit->setText(dialog.messageId());
}

void SearchPage::addBusinessGroup()
{
    NewGroup group;
    runGuarded([&] { group = askNewGroup(db(), GroupType::Opportunity, this); });
    // A cancelled dialog and a database error both leave the group at its empty default, so one
    // test covers both.
    if (group.id.isEmpty())
        return;
    // A group with a "T" key is known only locally and goes to the service at once. If no new key
    // comes back, the group is not offered in the box.
    if (group.id.startsWith(u'T')) {
        QString serverId;
        runGuarded([&] { serverId = uploadGroup(db(), group.id, group.name, false); });
        if (serverId.isEmpty() || serverId == group.id) {
            showDialog(QStringLiteral("正在保存群，请稍候再试"), Error);
            return;
        }
    }
    opportunitySaveToCombo->addItem(group.name);
    // The box holds names alone; opportunityInput looks up the ID when the search starts. By then
    // the uploaded group is found under its name.
    opportunitySaveToCombo->setCurrentIndex(opportunitySaveToCombo->count() - 1);
}

// Must run before the pairs are built, since the condition names messages by their service keys.
// It does nothing unless the smart box is ticked.
void SearchPage::uploadPreparedMessages()
{
    if (!opportunitySmartBox->isChecked())
        return;
    BusyScope busy(QStringLiteral("正在上传智能搜索设置，请稍候..."));
    const std::tuple<QCheckBox*, QLineEdit*, PreparedKind> kinds[] = {{sendMailBox, mailIdEdit, PreparedKind::Mail},
        {sendSmsBox, smsIdEdit, PreparedKind::Sms}, {sendFaxBox, faxIdEdit, PreparedKind::Fax}};
    for (const auto& [box, idEdit, kind] : kinds) {
        // Skips messages that are not wanted, not written yet, or already uploaded: an ID without
        // the "T" at its start came from the service. Repeating a search therefore does not send
        // the same message again.
        if (!box->isChecked() || idEdit->text().isEmpty() || !idEdit->text().startsWith(u'T'))
            continue;
        const PreparedUpload upload = uploadPreparedMessage(db(), session(), kind, idEdit->text());
        // There are three outcomes. With a service key the edit takes it over; a request without
        // one unticks the box; and when nothing was sent, as in test mode, the box and the
        // temporary ID stay as they are.
        if (!upload.serverId.isEmpty())
            idEdit->setText(upload.serverId);
        else if (upload.sent)
            box->setChecked(false); // the search goes on without this message
    }
}

void SearchPage::refillOpportunityFromHistory(int row)
{
    if (row < 0 || row >= opportunityHistoryRows->rowCount())
        return;
    auto field = [&](const char* name) { return opportunityHistoryRows->text(row, QString::fromLatin1(name)); };
    if (!field("KEYWORDS").isEmpty())
        keywordsEdit->setText(field("KEYWORDS"));
    directionCombo->setCurrentText(field("DIRECTION"));
    // The province comes first, because its change fills the city box through the connected
    // handler. In the other order the city would be looked up in the old list. An unknown name
    // gives -1, which qMax turns into the placeholder.
    opportunityStateCombo->setCurrentIndex(qMax(0, opportunityStateCombo->findText(field("STATE"))));
    opportunityCityCombo->setCurrentIndex(qMax(0, opportunityCityCombo->findText(field("CITY"))));
    const bool smart = field("IS_SMART_SEARCH") == u"1";
    opportunitySmartBox->setChecked(smart);
    if (smart) {
        opportunityCycleCombo->setCurrentText(cycleText(field("SEARCH_CYCLE")));
        // The groups must be in the box before one can be selected by name. The refill also clears
        // an earlier choice, so a failed lookup leaves the first group selected.
        fillOpportunityGroups();
        runGuarded([&] { opportunitySaveToCombo->setCurrentText(groupNameOfId(db(), field("TO_GROUP_ID"))); });
    }
    const std::tuple<QCheckBox*, QLineEdit*, const char*> kinds[] = {{sendMailBox, mailIdEdit, "SEND_MAIL_ID"},
        {sendSmsBox, smsIdEdit, "SEND_MSG_ID"}, {sendFaxBox, faxIdEdit, "SEND_FAX_ID"}};
    for (const auto& [box, idEdit, name] : kinds) {
        // A row that was no smart search gives empty IDs, which clears the edits and unticks the
        // boxes. Messages from an earlier refill cannot slip into this condition.
        const QString id = smart ? field(name) : QString();
        idEdit->setText(id);
        box->setChecked(!id.isEmpty());
    }
    enableOpportunitySmartControls();
    // Has to come last: enableOpportunitySmartControls, which also runs whenever a box above
    // changes its tick, enables all three message boxes for a smart condition. Here each stays
    // enabled only if the row names a message.
    for (const auto& [box, idEdit, name] : kinds)
        box->setEnabled(smart && !idEdit->text().isEmpty());
    pageStack->setCurrentIndex(OpportunityPage);
}

// Sets the shared flag and the progress display together. The start methods also call it with
// false when the submission fails, so that the side bar works again.
void SearchPage::setSearching(bool searching)
{
    *m_idle = !searching;
    progressGroup->setVisible(searching);
    if (searching)
        progressBar->setValue(0);
}

void SearchPage::startCompanySearch()
{
    const CompanyConditionInput input = companyInput();
    // The condition is checked before the test for a running search, so a faulty entry is reported
    // first. Neither test changes anything, and the boxes stay as the user left them.
    const ConditionCheck check = checkCompanyCondition(input, m_forbiddenWords);
    if (!check.message.isEmpty()) {
        showDialog(check.message, check.kind);
        return;
    }
    if (!*m_idle) {
        showDialog(QStringLiteral("正在搜索数据，请先停止搜索后再执行操作"), Error);
        return;
    }
    const ConditionPairs pairs = companyConditionPairs(input);
    if (pairs.isEmpty()) {
        showDialog(QStringLiteral("请指定搜索条件"), Error);
        return;
    }
    // Marks the search as running before it is submitted. startWorker hands the same flag to the
    // worker, so it must already be false by then.
    setSearching(true);
    // Set before startWorker, because the count, the grid and the side bar mark on the result page
    // all depend on it. The value stays after the search ends, so paging and adding to groups
    // still know the kind.
    m_searchKind = 0;
    addToGroupButton->setText(QStringLiteral("添加到客户群"));
    SubmittedSearch submitted;
    try {
        submitted = submitSearch(db(), session(), 26, pairs);
    } catch (const DbError& e) {
        submitted.message = e.message();
        showDialog(e.message(), Error);
    }
    // A default SubmittedSearch is what remains after a DbError, and its ok flag decides here. The
    // running state is taken back first, as no worker exists to end it.
    if (!submitted.ok) {
        setSearching(false);
        showDialog(kNothingFound, Infor);
        return;
    }
    // The number given to submitSearch must also go to the worker: 26 here, 27 for opportunities.
    // The IDs tell the worker which condition to fetch and which log entry it belongs to.
    startWorker(26, submitted.conditionId, submitted.searchLogId, submitted.conditionExisted);
}

void SearchPage::startOpportunitySearch()
{
    const OpportunityConditionInput input = opportunityInput();
    const ConditionCheck check = checkOpportunityCondition(input, m_forbiddenWords);
    if (!check.message.isEmpty()) {
        showDialog(check.message, check.kind);
        return;
    }
    if (!*m_idle) {
        showDialog(QStringLiteral("正在搜索数据，请先停止搜索后再执行操作"), Error);
        return;
    }
    // The uploads replace temporary IDs with service keys and may untick a box. That is why the
    // input is read afresh for the pairs below instead of reusing the copy that was checked above.
    uploadPreparedMessages();
    const ConditionPairs pairs = opportunityConditionPairs(opportunityInput());
    if (pairs.isEmpty()) {
        showDialog(QStringLiteral("请指定搜索条件"), Error);
        return;
    }
    // From here the steps match startCompanySearch: running state first, then the kind, then the
    // submission. A submission that is not ok takes the running state back.
    setSearching(true);
    m_searchKind = 1;
    addToGroupButton->setText(QStringLiteral("添加到商机群"));
    SubmittedSearch submitted;
    try {
        submitted = submitSearch(db(), session(), 27, pairs);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    if (!submitted.ok) {
        setSearching(false);
        showDialog(kNothingFound, Infor);
        return;
    }
    startWorker(27, submitted.conditionId, submitted.searchLogId, submitted.conditionExisted);
}

// Prepares the result page for the new condition and only then starts the thread. All signals are
// connected before start(), so an early batch or message is not lost.
void SearchPage::startWorker(int mode, const QString& conditionId, const QString& logId, bool existed)
{
    m_conditionId = conditionId;
    SearchJob job;
    job.conditionId = conditionId;
    job.searchLogId = logId;
    job.mode = mode;
    job.conditionExisted = existed;
    // The worker gets a folder and not the open connection, because a QSqlDatabase connection may
    // only be used in the thread that created it.
    job.databaseFolder = appPath() + session().userId;
    job.session = session();
    job.pollIntervalMs = m_pollIntervalMs;
    delete m_worker; // a finished one
    m_worker = new SearchWorker(job, m_idle);
    connect(m_worker, &SearchWorker::progressChanged, progressBar, &QProgressBar::setValue);
    connect(m_worker, &SearchWorker::resultsStored, this, [this](bool firstPage) {
        // The count follows each stored batch, but the grid reloads only for the first page or
        // while the rows loaded so far are fewer than a page. With 10 rows a page and 7 loaded,
        // the next batch reloads; a full page is left alone while the user reads it.
        updateResultCount();
        if (firstPage || resultRows->rowCount() + opportunityRows->rowCount() < pagingBar->pageSize())
            loadResultPage();
    });
    connect(m_worker, &SearchWorker::message, this, [](const QString& text, int kind) { showDialog(text, kind); });
    connect(m_worker, &SearchWorker::searchEnded, this, &SearchPage::searchFinished);
    // Each search starts again with 10 rows a page, whatever the user had set for the one before.
    pagingBar->pageSizeEdit->setValue(10);
    pagingBar->reset(10);
    pageStack->setCurrentIndex(ResultPage);
    // m_conditionId was set at the top, so the count and the rows already belong to the new
    // condition. Rows stored under it earlier show at once, before the worker brings anything.
    updateResultCount();
    loadResultPage();
    m_worker->start();
}

void SearchPage::searchFinished(bool nothingFound)
{
    progressGroup->hide();
    *m_idle = true;
    // A last refresh, because batches that arrived while the page was full did not reload the
    // grid.
    updateResultCount();
    loadResultPage();
    // With nothing found there is no list to read, so the user goes back to the page the search
    // came from, with the entries still in its boxes.
    if (nothingFound)
        pageStack->setCurrentIndex(m_searchKind == 0 ? ConditionPage : OpportunityPage);
}

// Only sets the shared flag and hides the progress; it neither waits for the worker nor deletes
// it. The rows stored so far stay on show.
void SearchPage::stopSearch()
{
    *m_idle = true;
    progressGroup->hide();
}

void SearchPage::updateResultCount()
{
    runGuarded([this] {
        // Source and key are set before the count is taken, and the links come last because they
        // depend on the number of pages. The kind may have changed since the last search, so the
        // source is set each time.
        pagingBar->setCountSource(db(), m_searchKind == 0 ? QStringLiteral("SEARCH_COMPANY_DATA") : QStringLiteral("VIEW_BUSINESS_SEARCH"),
            QStringLiteral("SEARCH_CONDITION_ID"));
        pagingBar->setKeyValue(m_conditionId);
        pagingBar->updatePageCount();
        pagingBar->updatePageLinks();
    });
}

void SearchPage::loadResultPage()
{
    runGuarded([this] {
        const bool company = m_searchKind == 0;
        resultGrid->setVisible(company);
        opportunityGrid->setVisible(!company);
        // The current row is noted before open() replaces the rows. Row numbers run on through the
        // pages: page 3 with 10 rows a page starts at (3 - 1) * 10 + 1 = 21.
        const int current = currentGridRow(company ? resultGrid : opportunityGrid);
        // Rows are numbered through the pages, as the client book numbers them.
        const int firstNumber = (pagingBar->page() - 1) * pagingBar->pageSize() + 1;
        (company ? resultRows : opportunityRows)->setFirstRowNumber(firstNumber);
        if (company) {
            const PageSql page = buildPageSql(QStringLiteral("SEARCH_COMPANY_DATA"), QStringLiteral("SEARCH_CONDITION_ID"),
                m_conditionId, QStringLiteral("ID"), pagingBar->page(), pagingBar->pageSize());
            resultRows->open(db(), page.sql, page.values);
        } else {
            const OpportunityPageSql page = opportunityPageSql(m_conditionId, pagingBar->page(), pagingBar->pageSize());
            opportunityRows->open(db(), page.sql, page.values);
        }
        DataGrid* grid = company ? resultGrid : opportunityGrid;
        // Puts the user back on the same row after a reload. If the page has become shorter, the
        // last row is taken: row index 8 on a page of 5 rows becomes 4.
        if (current > 0)
            setCurrentGridRow(grid, qMin(current, grid->model()->rowCount() - 1));
        // Called directly, since a reload can put other data in a row whose index stays the same,
        // and the details must follow the data.
        showCurrentResult();
    });
}

void SearchPage::showCurrentResult()
{
    if (m_searchKind == 0) {
        detailPanel->showClient(resultRows, currentGridRow(resultGrid));
        return;
    }
    // The row may be -1 on an empty page. The panel is still told, but the summary needs a real
    // row and is left out.
    const int row = currentGridRow(opportunityGrid);
    detailPanel->showClient(opportunityRows, row);
    if (row >= 0)
        detailPanel->setSummary(opportunitySummary(opportunityRows, row));
}

void SearchPage::markCurrentRead(int row)
{
    RowSetModel* rows = m_searchKind == 0 ? resultRows : opportunityRows;
    // Only a row that is still "0" goes on, so clicking a read row again writes nothing. The range
    // test covers a click without a valid row.
    if (row < 0 || row >= rows->rowCount() || rows->text(row, QStringLiteral("IS_READ")) != u"0")
        return;
    rows->setValue(row, QStringLiteral("IS_READ"), QStringLiteral("1"));
    // The mark is set in the model first and then written to the database. Other pending changes
    // of these rows, such as ticks, can be stored by the same call.
    const QString error = applyQueryUpdates(db(), {rows});
    if (!error.isEmpty())
        showDialog(error, Error);
}

void SearchPage::selectAllResults()
{
    DataGrid* grid = m_searchKind == 0 ? resultGrid : opportunityGrid;
    RowSetModel* rows = m_searchKind == 0 ? resultRows : opportunityRows;
    // With no rows there is nothing to select, so the box is unticked at once. The call below then
    // reads the cleared state.
    if (rows->rowCount() == 0)
        selectAllBox->setChecked(false);
    // The two kinds keep their row key under different names, so the column has to change together
    // with the grid and the rows.
    selectAllRows(rows, grid, m_searchKind == 0 ? QStringLiteral("HEAD_SEQ_NO") : QStringLiteral("LIST_SEQ_NO"),
        selectAllBox->isChecked());
}

void SearchPage::addResultsToGroup()
{
    if (m_searchKind == 0)
        addFoundCompaniesToGroup(db(), session(), resultRows, m_compare, this);
    else
        addOpportunitiesToGroup(db(), session(), opportunityRows, this);
    // The cleared marks are stored: a read mark may have stored the ticks before.
    const QString error = applyQueryUpdates(db(), {m_searchKind == 0 ? resultRows : opportunityRows});
    if (!error.isEmpty())
        showDialog(error, Error);
    // Unticking from code does not emit clicked, so selectAllResults does not run. The reload
    // after it shows the rows as they are now stored.
    selectAllBox->setChecked(false);
    loadResultPage();
}

void SearchPage::chooseMoreIndustries()
{
    IndustryDialog dialog(db(), this);
    execForm(&dialog);
    const QString name = dialog.industryName();
    if (name.isEmpty())
        return;
    // An industry already in the box is just selected, so choosing it twice does not add a second
    // entry.
    const int at = industryCombo->findText(name);
    if (at >= 0) {
        industryCombo->setCurrentIndex(at);
        return;
    }
    // Goes in at position 1, right after the placeholder. At position 0 it would count as nothing
    // chosen and push the placeholder among the real names.
    industryCombo->insertItem(1, name);
    industryCombo->setCurrentIndex(1);
}

void SearchPage::openHistoryResults(int row)
{
    if (row < 0 || row >= historyRows->rowCount())
        return;
    // An empty count means that the search stored no results, so the message takes the place of an
    // empty dialog.
    if (historyRows->text(row, QStringLiteral("RECORD_COUNT")).isEmpty()) {
        showDialog(kNothingFound, Error);
        return;
    }
    showStoredResults(ClientInfoDialog::FoundCompanies, historyRows->text(row, QStringLiteral("ID")));
}

void SearchPage::showStoredResults(int mode, const QString& conditionId)
{
    // Mode and key are set before showRows(), which takes no arguments and so depends on them. The
    // ID of the history row serves as the key, being the ID of the condition.
    ClientInfoDialog dialog(db(), session(), this);
    dialog.setMode(ClientInfoDialog::Mode(mode));
    dialog.setKeyValue(conditionId);
    dialog.setLocalContacts(false);
    dialog.showRows();
    // Read marks and group additions made there show on the result page too.
    if (pageStack->currentIndex() == ResultPage)
        loadResultPage();
}

void SearchPage::refillFromHistory(int row)
{
    if (row < 0 || row >= historyRows->rowCount())
        return;
    auto field = [&](const char* name) { return historyRows->text(row, QString::fromLatin1(name)); };
    // Field -> box; boxes are ticked, never cleared, as the stored condition only adds.
    const std::pair<const char*, QCheckBox*> boxes[] = {{"PHONE_EMPTY", phoneFilledBox}, {"MOBILE_EMPTY", mobileFilledBox},
        {"FAX_EMPTY", faxFilledBox}, {"ADDRESS_EMPTY", addressFilledBox}, {"EMAIL_EMPTY", emailFilledBox}};
    for (const auto& [name, box] : boxes) {
        if (field(name) == u"1")
            box->setChecked(true);
    }
    // Unlike the tick boxes, the keyword edits are cleared first, so an old keyword does not stay
    // when the stored condition has none.
    companyNameEdit->clear();
    dealBrandEdit->clear();
    if (!field("COMPANY_NAME").isEmpty())
        companyNameEdit->setText(field("COMPANY_NAME"));
    if (!field("DEAL_BRAND").isEmpty())
        dealBrandEdit->setText(field("DEAL_BRAND"));
    auto select = [](QComboBox* combo, const QString& value) {
        // An empty field selects item 0, the placeholder, so an area or industry left from an
        // earlier search is reset.
        combo->setCurrentIndex(value.isEmpty() ? 0 : combo->findText(value));
    };
    // Province, city, district must be selected in this order. Each change fills the next box
    // through its handler, and a name can only be found once its list is there.
    select(stateCombo, field("STATE"));
    select(cityCombo, field("CITY"));
    select(districtCombo, field("DISTRICT"));
    select(industryCombo, field("OWN_INDUSTRY1"));
    if (field("IS_SMART_SEARCH") == u"1") {
        // The group list is renewed before the stored group is selected below, since the group may
        // have been added after the box was last filled.
        runGuarded([this] {
            fillCombo(saveToCombo, QString::fromUtf16(kUnprocessedClients), otherGroupNames(db(), GroupType::Client));
        });
        // Ticking the box emits toggled, which enables the cycle and group boxes. The stored cycle
        // is a number: "2" becomes the second text of cycleTexts.
        smartSearchBox->setChecked(true);
        cycleCombo->setCurrentText(cycleText(field("SEARCH_CYCLE")));
        runGuarded([&] { saveToCombo->setCurrentText(groupNameOfId(db(), field("TO_GROUP_ID"))); });
    }
    pageStack->setCurrentIndex(ConditionPage);
}

QM_DECLARE_MODULE(SearchPage)
