/*
 * Shows the start page: a greeting with login figures from the session, chat links, a news list
 * and two counters. The constructor builds the widgets, reads the site settings, loads the news,
 * and stores the session's amount before refreshCounters reads it back as the balance. Every show
 * and resize runs refreshCounters again. Label clicks arrive through eventFilter, since QLabel has
 * no clicked signal, while news clicks come from the grid. A DbError is caught without a message,
 * so the values already on the page stay.
 */
#include "HomePage.h"
#include "db/LocalDatabase.h"
#include "module/Module.h"
#include "ui/Browser.h"
#include "ui/Hint.h"
#include "version/Version.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {
// Newest first by number: "10" above "9".
const QString kNewsSql = QStringLiteral("SELECT SEQ_NO, ID, SUBJECT, CONTENT FROM NEWS ORDER BY CAST(SEQ_NO AS INTEGER) DESC");

// The QFrame selector also matches derived classes, and QLabel is one, so labels placed inside get
// the white background too.
QFrame* box(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setStyleSheet(QStringLiteral("QFrame { background: white; }"));
    return frame;
}

// An empty name or style is not applied, which lets fixed captions go without an object name.
QLabel* label(const QString& name, const QString& text, QWidget* parent, const QString& style = {})
{
    auto* l = new QLabel(text, parent);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

// Makes a text label, not an image. The hand cursor only suggests a link; the click works because
// the constructor installs the event filter on it.
QLabel* picture(const QString& name, QWidget* parent)
{
    auto* l = label(name, QStringLiteral("[在线交谈]"), parent, QStringLiteral("color: rgb(0,102,204);"));
    l->setCursor(Qt::PointingHandCursor);
    return l;
}
} // namespace

// The order matters in the second half: labels must exist before the filter is installed, and the
// stored amount must be written before the counters are read.
HomePage::HomePage(QWidget* parent)
    : ModulePage(QStringLiteral("HomePage"), QStringLiteral("首页"), parent)
{
    auto* body = new QWidget(this);
    frameLayout()->addWidget(body, 1);
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(9, 9, 9, 9);

    auto* left = new QWidget(body);
    left->setFixedWidth(193);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    columns->addWidget(left);

    QFrame* welcome = box(left);
    auto* welcomeLayout = new QVBoxLayout(welcome);
    auto* hello = new QHBoxLayout;
    hello->addWidget(label({}, QStringLiteral("您好！"), welcome));
    companyNameLabel = label(QStringLiteral("companyNameLabel"), {}, welcome, QStringLiteral("color: maroon;"));
    companyNameLabel->setWordWrap(true);
    hello->addWidget(companyNameLabel, 1);
    welcomeLayout->addLayout(hello);
    auto* count = new QHBoxLayout;
    count->addWidget(label({}, QStringLiteral("您是第"), welcome));
    loginCountLabel = label(QStringLiteral("loginCountLabel"), {}, welcome, QStringLiteral("color: red; font-weight: bold;"));
    count->addWidget(loginCountLabel);
    count->addWidget(label({}, QStringLiteral("次登录本系统"), welcome));
    count->addStretch();
    welcomeLayout->addLayout(count);
    welcomeLayout->addWidget(label({}, QStringLiteral("上次登录时间："), welcome));
    lastLoginLabel = label(QStringLiteral("lastLoginLabel"), {}, welcome);
    welcomeLayout->addWidget(lastLoginLabel);
    leftLayout->addWidget(welcome);

    QFrame* service = box(left);
    auto* serviceLayout = new QGridLayout(service);
    const QStringList serviceLabels{QStringLiteral("客服一："), QStringLiteral("客服二："), QStringLiteral("客服三："),
        QStringLiteral("客服四：")};
    // Holds the addresses of the members, so the two loops can assign them. The order must match
    // the array in eventFilter, where the position selects the chat account.
    QLabel** chats[] = {&serviceChatLink1, &serviceChatLink2, &serviceChatLink3, &serviceChatLink4, &channelChatLink1, &channelChatLink2};
    for (int i = 0; i < 4; ++i) {
        serviceLayout->addWidget(label({}, serviceLabels[i], service), i, 0);
        *chats[i] = picture(QStringLiteral("Image%1").arg(11 + i), service);
        serviceLayout->addWidget(*chats[i], i, 1);
    }
    leftLayout->addWidget(service);

    QFrame* channel = box(left);
    auto* channelLayout = new QGridLayout(channel);
    const QStringList channelLabels{QStringLiteral("渠道招募一："), QStringLiteral("渠道招募二：")};
    // The offset 4 skips the service links: i = 1 fills chats[5], which is channelChatLink2, and
    // names it Image16.
    for (int i = 0; i < 2; ++i) {
        channelLayout->addWidget(label({}, channelLabels[i], channel), i, 0);
        *chats[4 + i] = picture(QStringLiteral("Image%1").arg(15 + i), channel);
        channelLayout->addWidget(*chats[4 + i], i, 1);
    }
    channelDetailsLink = label(QStringLiteral("channelDetailsLink"), QStringLiteral("详情请入>> "), channel, QStringLiteral("color: rgb(0,102,204);"));
    channelDetailsLink->setCursor(Qt::PointingHandCursor);
    channelLayout->addWidget(channelDetailsLink, 2, 0, 1, 2, Qt::AlignRight);
    leftLayout->addWidget(channel);

    QFrame* news = box(left);
    auto* newsLayout = new QVBoxLayout(news);
    newsGrid = new QTableView(news);
    newsGrid->setObjectName(QStringLiteral("newsGrid"));
    newsGrid->horizontalHeader()->hide();
    newsGrid->verticalHeader()->hide();
    newsGrid->verticalHeader()->setDefaultSectionSize(20);
    newsGrid->setShowGrid(false);
    newsGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    newsGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    newsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A list of links: a click opens the item and leaves the list as it was.
    newsGrid->setSelectionMode(QAbstractItemView::NoSelection);
    newsGrid->setFocusPolicy(Qt::NoFocus);
    newsGrid->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
    newsLayout->addWidget(newsGrid);
    leftLayout->addWidget(news, 1);
    auto* version = label(QStringLiteral("versionLabel"), QStringLiteral("版本 ") + programVersion(), left,
        QStringLiteral("color: gray;"));
    leftLayout->addWidget(version);

    auto* right = new QWidget(body);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(9, 0, 0, 0);
    auto* strip = new QFrame(right);
    strip->setFixedHeight(47);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->addWidget(label({}, QStringLiteral("帐户余额："), strip));
    balanceLabel = label(QStringLiteral("balanceLabel"), QStringLiteral("0"), strip, QStringLiteral("color: red;"));
    stripLayout->addWidget(balanceLabel);
    stripLayout->addSpacing(40);
    stripLayout->addWidget(label({}, QStringLiteral("未读客户："), strip));
    unreadClientsLabel = label(QStringLiteral("unreadClientsLabel"), QStringLiteral("0"), strip, QStringLiteral("color: red;"));
    stripLayout->addWidget(unreadClientsLabel);
    stripLayout->addStretch();
    rightLayout->addWidget(strip);
    auto* banner = label(QStringLiteral("bannerLabel"), QStringLiteral("Quillmarch - 营销管理专家"), right,
        QStringLiteral("background: rgb(225,243,227); color: rgb(39,125,34); font-size: 20pt;"));
    banner->setAlignment(Qt::AlignCenter);
    rightLayout->addWidget(banner, 1);
    columns->addWidget(right, 1);

    // Calls into each pointer, so it has to stay below the code that creates these labels.
    for (QLabel* clickable : {serviceChatLink1, serviceChatLink2, serviceChatLink3, serviceChatLink4, channelChatLink1, channelChatLink2, channelDetailsLink})
        clickable->installEventFilter(this);
    connect(newsGrid, &QTableView::clicked, this, &HomePage::showNewsItem);

    const QSqlDatabase database = db();
    const LoginInfo& info = session();
    // One try covers all three reads: if the first fails, all three settings stay empty, and the
    // chat and details links then do nothing.
    try {
        m_chatSite = readSysVar(database, QStringLiteral("ChatSite"));
        // Empty parts are dropped and later ones move up: "a,,b" gives two accounts, with b at
        // index 1.
        m_chatAccounts = readSysVar(database, QStringLiteral("ChatAccounts")).split(u',', Qt::SkipEmptyParts);
        m_productSite = readSysVar(database, QStringLiteral("ProductSite"));
    } catch (const DbError&) {
    }

    newsRows = new QSqlQueryModel(this);
    newsRows->setQuery(kNewsSql, database);
    // The model may fetch its rows in batches; reading them all now makes rowCount() cover the
    // whole list.
    while (newsRows->canFetchMore())
        newsRows->fetchMore();
    // The header has no sections until a model is set, so hiding and sizing columns must come
    // after this.
    newsGrid->setModel(newsRows);
    // Columns go by their place in kNewsSql: SEQ_NO (0) and CONTENT (3) are hidden, ID (1) is
    // narrow and SUBJECT (2) fills the rest. Hidden columns can still be read through the model,
    // as showNewsItem does.
    newsGrid->hideColumn(0);
    newsGrid->hideColumn(3);
    newsGrid->setColumnWidth(1, 20);
    // The subject takes the rest of the width: a click never scrolls the bullets out of sight.
    // (No columns at all when the database could not be read.)
    if (newsRows->columnCount() > 2)
        newsGrid->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    newsGrid->setAutoScroll(false);

    companyNameLabel->setText(info.companyName);
    loginCountLabel->setText(QString::number(info.loginCount));
    lastLoginLabel->setText(info.lastLoginTime.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    // refreshCounters takes the balance from the Amount setting and not from the session, so the
    // session's value has to be stored before the call below.
    try {
        writeSysVar(database, QStringLiteral("Amount"), info.amount.toText());
    } catch (const DbError&) {
    }
    refreshCounters();
}

HomePage::~HomePage()
{
    // The model's query goes before the connection it runs on.
    newsGrid->setModel(nullptr);
    // Deleted by hand because, left to its parent, the model would live until the base class
    // destructors run.
    delete newsRows;
    newsRows = nullptr;
}

// Both figures share one try, with the count first: if the count fails, the balance is not updated
// either.
void HomePage::refreshCounters()
{
    const QSqlDatabase database = db();
    try {
        QSqlQuery query;
        // IS_READ is compared as text, and a row where it is null is not counted.
        openSql(query, database, QStringLiteral("SELECT COUNT(*) AS C FROM SEARCH_COMPANY_DATA WHERE IS_READ = '0'"));
        if (query.next())
            unreadClientsLabel->setText(QString::number(query.value(0).toLongLong()));
        const QString amount = readSysVar(database, QStringLiteral("Amount"));
        // An unset amount leaves the label alone, so it keeps its earlier text, which is "0" at
        // the start.
        if (!amount.isEmpty())
            balanceLabel->setText(Money::parseOr(amount).toDisplayText());
    } catch (const DbError&) {
        // The page shows no message of its own.
    }
}

// Only the row of the index is used, so a click on either visible column opens the same item.
void HomePage::showNewsItem(const QModelIndex& index)
{
    if (newsRows->rowCount() == 0 || !index.isValid())
        return;
    const QString subject = newsRows->data(newsRows->index(index.row(), 2)).toString();
    const QString content = newsRows->data(newsRows->index(index.row(), 3)).toString();
    showHintDialog(content, subject);
}

void HomePage::resizeEvent(QResizeEvent* event)
{
    ModulePage::resizeEvent(event);
    // Runs on every resize event, so the queries in refreshCounters need to stay quick.
    refreshCounters();
}

void HomePage::showEvent(QShowEvent* event)
{
    ModulePage::showEvent(event);
    // Another page may have changed the balance meanwhile (a campaign charged): shown afresh.
    refreshCounters();
}

// Accounts 0 to 3 belong to the service links and 4 and 5 to the channel links, in the order of
// the ChatAccounts setting.
void HomePage::openChat(int account)
{
    // value() gives an empty string past the end of the list, so a link without an account does
    // nothing. Trimming allows blanks after the commas in the setting.
    const QString number = m_chatAccounts.value(account).trimmed();
    if (m_chatSite.isEmpty() || number.isEmpty())
        return;
    QUrl url(m_chatSite + QStringLiteral("/msgrd"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("V"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("Uin"), number);
    url.setQuery(query);
    openInBrowser(url);
}

bool HomePage::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested first because the cast is valid only for a mouse event. Other buttons
    // fall through to the base class.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The same order as in the constructor; the index found here goes straight to openChat as
        // the account number.
        const QLabel* chats[] = {serviceChatLink1, serviceChatLink2, serviceChatLink3, serviceChatLink4, channelChatLink1, channelChatLink2};
        for (int i = 0; i < 6; ++i) {
            if (watched == chats[i]) {
                openChat(i);
                // Returning true ends the handling of the press here, whether or not openChat had
                // an address to open.
                return true;
            }
        }
        // The press is consumed even when no product site is set; the link then simply has no
        // effect.
        if (watched == channelDetailsLink) {
            if (!m_productSite.isEmpty())
                openInBrowser(QUrl(m_productSite + QStringLiteral("/qdzm.html")));
            return true;
        }
    }
    // Everything not handled above must reach the base class, or its own filtering would stop
    // working.
    return ModulePage::eventFilter(watched, event);
}

QM_DECLARE_MODULE(HomePage)
