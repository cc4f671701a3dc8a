/*
 * Lists the sent mails that drew answers and leads from a mail to its receipts and on to the
 * clients behind one receipt. refreshMailFeedback downloads if the debug mode allows it, loadMails
 * then fills m_mails and the upper grid, and showReceipts fills m_rows and the lower grid for the
 * current mail. Grid rows index straight into these two lists, so a grid and its list must be
 * refilled together and a grid must not be sorted on its own. A database error while loading is
 * shown in a dialog and leaves the list concerned empty.
 */
#include "FeedbackPage.h"
#include "ClientInfoDialog.h"
#include "module/Module.h"
#include "notify/Notifier.h"
#include "sync/Download.h"
#include "ui/Browser.h"
#include "ui/FormRunner.h"
#include "ui/MessageDialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {
// Hands back the same pointer with its own type, so a widget can be created, named and assigned in
// one expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Whole-row, single selection lets currentRow() stand for the chosen record, which is how the page
// finds the mail or receipt to act on.
QTableWidget* readOnlyGrid(QWidget* parent, const char* name, const QStringList& headers)
{
    auto* grid = named(new QTableWidget(parent), name);
    grid->setColumnCount(int(headers.size()));
    grid->setHorizontalHeaderLabels(headers);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->setVisible(false);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: #e7fae5; color: black; }"));
    return grid;
}

// Kept under Qt::UserRole in the side bar entries; the click handler reads it back to choose the
// page.
enum SideItem { MailItem = 0, ShopItem = 1 };
} // namespace

// The values are copied into grid items, so the caller's list is not needed afterwards. The grid
// has four columns; a row with fewer values leaves its last cells without an item.
AnsweringClientsDialog::AnsweringClientsDialog(const QString& title, const QList<QStringList>& rows, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AnsweringClientsDialog"));
    setWindowTitle(title);
    resize(640, 420);
    auto* column = new QVBoxLayout(this);
    clientGrid = readOnlyGrid(this, "clientGrid",
        {QStringLiteral("公司名称"), QStringLiteral("电子邮箱"), QStringLiteral("电话"), QStringLiteral("联系人")});
    // The rows must exist before setItem can put anything into them.
    clientGrid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            clientGrid->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    clientGrid->resizeColumnsToContents();
    column->addWidget(clientGrid, 1);
    closeButton = named(new QPushButton(QStringLiteral("关闭"), this), "closeButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    column->addLayout(buttons);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Builds and connects all widgets first and touches the database last, so every widget pointer is
// valid even when the page ends up disabled.
FeedbackPage::FeedbackPage(QWidget* parent)
    : ModulePage(QStringLiteral("FeedbackPage"), QStringLiteral("反馈管理"), parent)
    , m_receipts(std::make_unique<MailReceipts>(db()))
{
    // openShopFeedback goes through this member, so a function put in its place after construction
    // takes effect.
    openUrl = [](const QUrl& url) { openInBrowser(url); };
    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    sideBar = named(new QTreeWidget(body), "sideBar");
    sideBar->setHeaderHidden(true);
    sideBar->setFixedWidth(170);
    sideBar->setRootIsDecorated(false);
    auto* group = new QTreeWidgetItem(sideBar, {QStringLiteral("反馈管理")});
    // Enabled but not selectable: the heading can be clicked but never becomes the selected entry.
    group->setFlags(Qt::ItemIsEnabled);
    (new QTreeWidgetItem(group, {QStringLiteral("邮件反馈")}))->setData(0, Qt::UserRole, MailItem);
    (new QTreeWidgetItem(group, {QStringLiteral("商铺反馈")}))->setData(0, Qt::UserRole, ShopItem);
    sideBar->expandAll();
    pageStack = named(new QStackedWidget(body), "pageStack");
    row->addWidget(sideBar);
    row->addWidget(pageStack, 1);
    frameLayout()->addWidget(body, 1);

    auto* mailPage = new QWidget;
    auto* column = new QVBoxLayout(mailPage);
    auto* find = new QHBoxLayout;
    findEdit = named(new QLineEdit(mailPage), "findEdit");
    findButton = named(new QPushButton(QStringLiteral("查找"), mailPage), "findButton");
    find->addWidget(new QLabel(QStringLiteral("查找邮件"), mailPage));
    find->addWidget(findEdit, 1);
    find->addWidget(findButton);
    column->addLayout(find);
    auto* split = new QSplitter(Qt::Vertical, mailPage);
    mailGrid = readOnlyGrid(split, "mailGrid", {QStringLiteral("主题"), QStringLiteral("发送时间")});
    // The subject takes the width; the time was stretched and the subject cut off.
    mailGrid->horizontalHeader()->setStretchLastSection(false);
    mailGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    mailGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    auto* lower = new QWidget(split);
    auto* lowerColumn = new QVBoxLayout(lower);
    lowerColumn->setContentsMargins(0, 0, 0, 0);
    subjectLabel = named(new QLabel(lower), "subjectLabel");
    receiptGrid = readOnlyGrid(lower, "receiptGrid",
        {QStringLiteral("序号"), QStringLiteral("回执"), QStringLiteral("反馈数量"), QStringLiteral("结果")});
    receiptGrid->setToolTip(QStringLiteral("双击可以查看反馈客户资料"));
    lowerColumn->addWidget(subjectLabel);
    lowerColumn->addWidget(receiptGrid, 1);
    split->addWidget(mailGrid);
    split->addWidget(lower);
    column->addWidget(split, 1);
    // The order of the addWidget calls must follow the Page enum: this page gets index 0,
    // MailPage, and the guide added later gets 1, GuidePage.
    pageStack->addWidget(mailPage);

    auto* guide = new QWidget;
    auto* guideColumn = new QVBoxLayout(guide);
    auto* guideText = new QLabel(QStringLiteral("<h3>反馈管理</h3><p>邮件营销可以带最多三个回执选项。收件人回复后，"
                                                "这里按邮件列出每个回执的反馈数量；双击回执即可查看作出反馈的客户。</p>"),
        guide);
    guideText->setWordWrap(true);
    hideGuideCheck = named(new QCheckBox(QStringLiteral("以后不再出现"), guide), "hideGuideCheck");
    guideDoneButton = named(new QPushButton(QStringLiteral("查看邮件反馈"), guide), "guideDoneButton");
    guideColumn->addWidget(guideText);
    guideColumn->addWidget(hideGuideCheck);
    guideColumn->addWidget(guideDoneButton, 0, Qt::AlignLeft);
    guideColumn->addStretch(1);
    pageStack->addWidget(guide);

    connect(sideBar, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const QVariant what = item->data(0, Qt::UserRole);
        // The heading has no value under this role. An invalid QVariant converts to 0, which
        // equals MailItem, so without this check a click on the heading would refresh the mails.
        if (!what.isValid())
            return;
        if (what.toInt() == ShopItem)
            openShopFeedback();
        else
            refreshMailFeedback();
    });
    connect(findButton, &QPushButton::clicked, this, &FeedbackPage::findMail);
    connect(findEdit, &QLineEdit::returnPressed, this, &FeedbackPage::findMail);
    // Fires for a move between columns too, so the receipts are then read again for the same mail.
    connect(mailGrid, &QTableWidget::currentCellChanged, this, [this] { showReceipts(); });
    // A single click counts only in column 3, the underlined link; anywhere else in the row it
    // takes a double click.
    connect(receiptGrid, &QTableWidget::cellClicked, this, [this](int r, int c) {
        if (c == 3)
            openAnsweringClients(r);
    });
    connect(receiptGrid, &QTableWidget::cellDoubleClicked, this, [this](int r) { openAnsweringClients(r); });
    connect(hideGuideCheck, &QCheckBox::toggled, this, &FeedbackPage::saveGuideChoice);
    connect(guideDoneButton, &QPushButton::clicked, this, &FeedbackPage::refreshMailFeedback);

    // Without a database there is nothing to list, so the page stays visible but disabled, with
    // empty grids.
    if (!dbError().isEmpty()) {
        setEnabled(false);
        return;
    }
    // Setting the current item does not emit itemClicked, so the first page has to be chosen
    // explicitly below.
    sideBar->setCurrentItem(group->child(0));
    // Only the exact text "1" opens the guide, and then nothing is loaded until the user asks for
    // it. An empty or different value goes straight to the mails.
    if (readSysVar(db(), QStringLiteral("return")) == u"1") {
        pageStack->setCurrentIndex(GuidePage);
    } else {
        refreshMailFeedback();
    }
}

FeedbackPage::~FeedbackPage() = default;

// User 7 gives the base followed by /api.php?username=7&act=inquery, so the base must come without
// a trailing slash or a query of its own.
QUrl FeedbackPage::shopFeedbackUrl(const QString& base, const QString& userId)
{
    QUrl url(base + QStringLiteral("/api.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("username"), userId);
    query.addQueryItem(QStringLiteral("act"), QStringLiteral("inquery"));
    url.setQuery(query);
    return url;
}

void FeedbackPage::refreshMailFeedback()
{
    const int mode = session().debugMode;
    // Modes 0 and 2 fetch new answers first; in other modes the list shows what the local tables
    // already hold.
    if (mode == 0 || mode == 2) {
        // The scope of this object ends with the download, before loadMails can open an error
        // dialog.
        BusyScope busy(QStringLiteral("正在更新反馈信息，请稍候..."));
        downloadTable(QStringLiteral("SEND_MAIL_LIST"), db(), QString());
    }
    loadMails();
    // This is also the way out of the guide, whose button calls this slot.
    pageStack->setCurrentIndex(MailPage);
}

void FeedbackPage::loadMails()
{
    try {
        m_mails = m_receipts->mails();
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        m_mails.clear();
    }
    // Resizing the grid and setting the current cell would emit currentCellChanged and read
    // receipts while the grid is half filled. The block lasts to the end of the function, so
    // showReceipts is called by hand as the last step.
    const QSignalBlocker block(mailGrid);
    mailGrid->setRowCount(int(m_mails.size()));
    for (int r = 0; r < m_mails.size(); ++r) {
        mailGrid->setItem(r, 0, new QTableWidgetItem(m_mails[r].subject));
        mailGrid->setItem(r, 1, new QTableWidgetItem(m_mails[r].postTime));
    }
    mailGrid->resizeColumnToContents(1);
    if (!m_mails.isEmpty())
        mailGrid->setCurrentCell(0, 0);
    // Needed for an empty list as well: it clears the receipts and the subject of the mail shown
    // before.
    showReceipts();
}

void FeedbackPage::showReceipts()
{
    const int current = mailGrid->currentRow();
    // Emptied before any check or query, so after an early return or a failed read no receipts of
    // the previous mail remain to be opened.
    receiptGrid->setRowCount(0);
    m_rows.clear();
    // currentRow() is -1 when the grid has no current cell, as with an empty list.
    if (current < 0 || current >= m_mails.size()) {
        subjectLabel->clear();
        return;
    }
    const ReceiptMail& mail = m_mails[current];
    try {
        m_rows = m_receipts->receipts(mail);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    receiptGrid->setRowCount(int(m_rows.size()));
    for (int r = 0; r < m_rows.size(); ++r) {
        receiptGrid->setItem(r, 0, new QTableWidgetItem(QString::number(m_rows[r].number)));
        receiptGrid->setItem(r, 1, new QTableWidgetItem(m_rows[r].text));
        receiptGrid->setItem(r, 2, new QTableWidgetItem(QString::number(m_rows[r].count)));
        // An ordinary item that only looks like a link; the cellClicked connection reacts to its
        // column number, so moving the column means changing that number too.
        auto* link = new QTableWidgetItem(QStringLiteral("查看"));
        QFont font = link->font();
        font.setUnderline(true);
        link->setFont(font);
        link->setForeground(Qt::red);
        receiptGrid->setItem(r, 3, link);
    }
    if (!m_rows.isEmpty())
        receiptGrid->setCurrentCell(0, 0);
    subjectLabel->setText(mail.subject);
}

void FeedbackPage::openAnsweringClients(int receiptRow)
{
    const int mail = mailGrid->currentRow();
    // Both numbers come from the grids, and either can be -1 or point past its list, so they are
    // checked before the lists are indexed.
    if (receiptRow < 0 || receiptRow >= m_rows.size() || mail < 0 || mail >= m_mails.size())
        return;
    const ReceiptRow& receipt = m_rows[receiptRow];
    if (receipt.count <= 0) {
        showDialog(QStringLiteral("该回执没有客户反馈"), Infor);
        return;
    }
    // The answering clients with their details; marked ones go into a client group.
    ClientInfoDialog dialog(db(), session(), this);
    dialog.setWindowTitle(QStringLiteral("反馈客户：") + receipt.text);
    dialog.setMode(ClientInfoDialog::AnsweringClients);
    // The view follows the receipt's position, not its displayed number: with an empty second
    // text, the third receipt is numbered 2 but still uses VIEW_RETURN3_RESULT.
    dialog.setSource(receipt.view);
    dialog.setKeyValue(m_mails[mail].id);
    dialog.setCountKeyValue(m_mails[mail].id);
    dialog.setLocalContacts(true);
    dialog.setAddStyle(FoundAddStyle::Feedback);
    // Called last, once the source, both keys and the mode are set.
    dialog.showRows();
}

// A hit moves the current cell, and the currentCellChanged connection then loads the receipts. The
// search starts at the top each time, so repeating it finds the same mail; without a hit the
// selection stays as it was.
void FeedbackPage::findMail()
{
    const int found = MailReceipts::findMail(m_mails, findEdit->text());
    if (found >= 0)
        mailGrid->setCurrentCell(found, 0);
}

void FeedbackPage::openShopFeedback()
{
    // The password never goes into an address: the shop service asks for it on its own page.
    openUrl(shopFeedbackUrl(readSysVar(db(), QStringLiteral("ShopFeedbackAddress")), session().userId));
}

// The stored value is the reverse of the check box: ticking it writes "0", and the constructor
// shows the guide only for "1".
void FeedbackPage::saveGuideChoice(bool hide)
{
    try {
        writeSysVar(db(), QStringLiteral("return"), hide ? QStringLiteral("0") : QStringLiteral("1"));
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

QM_DECLARE_MODULE(FeedbackPage)
