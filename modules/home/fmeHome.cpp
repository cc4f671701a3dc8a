/*
 * Builds the start page and keeps its two counters up to date. The constructor lays out the
 * widgets, reads the chat and product settings, loads the news and ends with RefreshCounters,
 * which resizeEvent runs again later. Left clicks on the link labels arrive in eventFilter and
 * lead to openChat or the product site, while a click on a news row goes to DBGridEh1CellClick.
 * The balance passes through the database: the constructor stores the session's amount as the
 * system variable Amount, and RefreshCounters reads it back. A DbError in these reads and writes
 * is swallowed, so the page still opens with the affected texts unset.
 */
#include "fmeHome.h"
#include "db/untSystem.h"
#include "module/untModule.h"
#include "ui/untShowHint.h"
#include "version/untVersion.h"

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

QFrame* box(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    // The QFrame selector also matches derived classes, and QLabel is one, so the labels inside
    // the box get the white background too.
    frame->setStyleSheet(QStringLiteral("QFrame { background: white; }"));
    return frame;
}

// An empty name or style is skipped, so plain captions stay unnamed and take their look from the
// box around them.
QLabel* label(const QString& name, const QString& text, QWidget* parent, const QString& style = {})
{
    auto* l = new QLabel(text, parent);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

// A QLabel has no clicked signal. The text only reacts once the constructor has installed the page
// as its event filter.
QLabel* picture(const QString& name, QWidget* parent)
{
    auto* l = label(name, QStringLiteral("[在线交谈]"), parent, QStringLiteral("color: rgb(0,102,204);"));
    l->setCursor(Qt::PointingHandCursor);
    return l;
}
} // namespace

TFrameHome::TFrameHome(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameHome"), QStringLiteral("首页"), parent)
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
    RzLabel1 = label(QStringLiteral("RzLabel1"), {}, welcome, QStringLiteral("color: maroon;"));
    RzLabel1->setWordWrap(true);
    hello->addWidget(RzLabel1, 1);
    welcomeLayout->addLayout(hello);
    auto* count = new QHBoxLayout;
    count->addWidget(label({}, QStringLiteral("您是第"), welcome));
    RzLabel2 = label(QStringLiteral("RzLabel2"), {}, welcome, QStringLiteral("color: red; font-weight: bold;"));
    count->addWidget(RzLabel2);
    count->addWidget(label({}, QStringLiteral("次登录本系统"), welcome));
    count->addStretch();
    welcomeLayout->addLayout(count);
    welcomeLayout->addWidget(label({}, QStringLiteral("上次登录时间："), welcome));
    RzLabel3 = label(QStringLiteral("RzLabel3"), {}, welcome);
    welcomeLayout->addWidget(RzLabel3);
    leftLayout->addWidget(welcome);

    QFrame* service = box(left);
    auto* serviceLayout = new QGridLayout(service);
    const QStringList serviceLabels{QStringLiteral("客服一："), QStringLiteral("客服二："), QStringLiteral("客服三："),
        QStringLiteral("客服四：")};
    // Pointers to the members let the two loops below fill them. The position is also the account
    // index passed to openChat: 0 to 3 are the service links, 4 and 5 the channel links. For i = 1
    // the second loop fills chats[5], which is Image16. eventFilter lists the labels in the same
    // order, so both lists must change together.
    QLabel** chats[] = {&Image11, &Image12, &Image13, &Image14, &Image15, &Image16};
    for (int i = 0; i < 4; ++i) {
        serviceLayout->addWidget(label({}, serviceLabels[i], service), i, 0);
        *chats[i] = picture(QStringLiteral("Image%1").arg(11 + i), service);
        serviceLayout->addWidget(*chats[i], i, 1);
    }
    leftLayout->addWidget(service);

    QFrame* channel = box(left);
    auto* channelLayout = new QGridLayout(channel);
    const QStringList channelLabels{QStringLiteral("渠道招募一："), QStringLiteral("渠道招募二：")};
    for (int i = 0; i < 2; ++i) {
        channelLayout->addWidget(label({}, channelLabels[i], channel), i, 0);
        *chats[4 + i] = picture(QStringLiteral("Image%1").arg(15 + i), channel);
        channelLayout->addWidget(*chats[4 + i], i, 1);
    }
    RzLabel6 = label(QStringLiteral("RzLabel6"), QStringLiteral("详情请入>> "), channel, QStringLiteral("color: rgb(0,102,204);"));
    RzLabel6->setCursor(Qt::PointingHandCursor);
    // Row 2 lies below the two channel rows 0 and 1, and the link spans both columns.
    channelLayout->addWidget(RzLabel6, 2, 0, 1, 2, Qt::AlignRight);
    leftLayout->addWidget(channel);

    QFrame* news = box(left);
    auto* newsLayout = new QVBoxLayout(news);
    DBGridEh1 = new QTableView(news);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->horizontalHeader()->hide();
    DBGridEh1->verticalHeader()->hide();
    DBGridEh1->verticalHeader()->setDefaultSectionSize(20);
    DBGridEh1->setShowGrid(false);
    DBGridEh1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both bars off, the visible columns have to fit the fixed left column; rows below the
    // edge are still reached with the wheel or the keys.
    DBGridEh1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
    newsLayout->addWidget(DBGridEh1);
    // The stretch gives the news all the height the boxes above and the version line leave over.
    leftLayout->addWidget(news, 1);
    auto* version = label(QStringLiteral("RzLabelVersion"), QStringLiteral("版本 ") + ProgramVersion(), left,
        QStringLiteral("color: gray;"));
    leftLayout->addWidget(version);

    auto* right = new QWidget(body);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(9, 0, 0, 0);
    auto* strip = new QFrame(right);
    strip->setFixedHeight(47);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->addWidget(label({}, QStringLiteral("帐户余额："), strip));
    RzLabel20 = label(QStringLiteral("RzLabel20"), QStringLiteral("0"), strip, QStringLiteral("color: red;"));
    stripLayout->addWidget(RzLabel20);
    stripLayout->addSpacing(40);
    stripLayout->addWidget(label({}, QStringLiteral("未读客户："), strip));
    RzLabel31 = label(QStringLiteral("RzLabel31"), QStringLiteral("0"), strip, QStringLiteral("color: red;"));
    stripLayout->addWidget(RzLabel31);
    stripLayout->addStretch();
    rightLayout->addWidget(strip);
    auto* banner = label(QStringLiteral("Image1"), QStringLiteral("Quillmarch - 营销管理专家"), right,
        QStringLiteral("background: rgb(225,243,227); color: rgb(39,125,34); font-size: 20pt;"));
    banner->setAlignment(Qt::AlignCenter);
    rightLayout->addWidget(banner, 1);
    columns->addWidget(right, 1);

    // This has to come after the label pointers are set, since eventFilter recognises a link by
    // comparing these pointers.
    for (QLabel* clickable : {Image11, Image12, Image13, Image14, Image15, Image16, RzLabel6})
        clickable->installEventFilter(this);
    connect(DBGridEh1, &QTableView::clicked, this, &TFrameHome::DBGridEh1CellClick);

    const QSqlDatabase database = db();
    const TLoginInfo& info = session();
    // The reads share one try, so a failure leaves that value and the ones after it empty.
    // openChat and eventFilter take an empty value as "do nothing".
    try {
        m_chatSite = ReadSysVar(database, QStringLiteral("ChatSite"));
        // Empty parts are dropped before positions are counted: "a,,b" gives a to link 0 and b to
        // link 1.
        m_chatAccounts = ReadSysVar(database, QStringLiteral("ChatAccounts")).split(u',', Qt::SkipEmptyParts);
        m_productSite = ReadSysVar(database, QStringLiteral("ProductSite"));
    } catch (const DbError&) {
    }

    ADOQuery2 = new QSqlQueryModel(this);
    ADOQuery2->setQuery(kNewsSql, database);
    // On drivers that cannot report a result's size, the model loads rows in batches. The loop
    // fetches the rest, so the grid holds the whole list from the start.
    while (ADOQuery2->canFetchMore())
        ADOQuery2->fetchMore();
    DBGridEh1->setModel(ADOQuery2);
    // Column numbers follow the SELECT: 0 SEQ_NO, 1 ID, 2 SUBJECT, 3 CONTENT. Hidden columns stay
    // in the model, where DBGridEh1CellClick reads CONTENT. Hiding and sizing must follow
    // setModel, because the header has no sections before it.
    DBGridEh1->hideColumn(0);
    DBGridEh1->hideColumn(3);
    // 20 + 155 = 175 pixels, within the 193 of the left column.
    DBGridEh1->setColumnWidth(1, 20);
    DBGridEh1->setColumnWidth(2, 155);

    RzLabel1->setText(info.COMPANY_NAME);
    RzLabel2->setText(QString::number(info.LOGIN_NUM));
    RzLabel3->setText(info.LAST_LOGIN_TIME.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    try {
        // Must run before RefreshCounters, which takes the balance from this variable and not from
        // the session. If the write fails, the label shows whatever amount was stored before.
        WriteSysVar(database, QStringLiteral("Amount"), QString::number(info.AMOUNT));
    } catch (const DbError&) {
    }
    RefreshCounters();
}

TFrameHome::~TFrameHome()
{
    // The model's query goes before the connection it runs on.
    DBGridEh1->setModel(nullptr);
    // As a child of the page the model would otherwise live until the QObject base destructor,
    // after this body has ended.
    delete ADOQuery2;
    ADOQuery2 = nullptr;
}

// Both values are read in one try: if the count fails, the balance is not read either, and the
// labels keep their previous text.
void TFrameHome::RefreshCounters()
{
    const QSqlDatabase database = db();
    try {
        QSqlQuery query;
        OpenSql(query, database, QStringLiteral("SELECT COUNT(*) AS C FROM SEARCH_COMPANY_DATA WHERE IS_READ = '0'"));
        if (query.next())
            RzLabel31->setText(QString::number(query.value(0).toLongLong()));
        const QString amount = ReadSysVar(database, QStringLiteral("Amount"));
        // "12.5" is shown as "12.50", and text that is not a number as "0.00". An empty variable
        // leaves the label alone.
        if (!amount.isEmpty())
            RzLabel20->setText(QString::number(amount.trimmed().toDouble(), 'f', 2));
    } catch (const DbError&) {
        // The page shows no message of its own.
    }
}

// Only the row of the click counts; subject and content are fetched by column number, so every
// cell of a row opens the same item.
void TFrameHome::DBGridEh1CellClick(const QModelIndex& index)
{
    if (ADOQuery2->rowCount() == 0 || !index.isValid())
        return;
    const QString subject = ADOQuery2->data(ADOQuery2->index(index.row(), 2)).toString();
    const QString content = ADOQuery2->data(ADOQuery2->index(index.row(), 3)).toString();
    ShowHintDialog(content, subject);
}

// Each resize event runs both database reads, and dragging the window edge sends many, so
// RefreshCounters has to stay quick.
void TFrameHome::resizeEvent(QResizeEvent* event)
{
    TModuleFrame::resizeEvent(event);
    RefreshCounters();
}

// The account is a zero-based position in m_chatAccounts. value() gives an empty string past the
// end of the list, so a link without an account does nothing. For account number 123 the address
// is the chat site followed by "/msgrd?V=1&Uin=123".
void TFrameHome::openChat(int account)
{
    const QString number = m_chatAccounts.value(account).trimmed();
    if (m_chatSite.isEmpty() || number.isEmpty())
        return;
    QUrl url(m_chatSite + QStringLiteral("/msgrd"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("V"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("Uin"), number);
    url.setQuery(query);
    QDesktopServices::openUrl(url);
}

// Sees the labels' events before they do; returning true keeps a handled press from going further.
bool TFrameHome::eventFilter(QObject* watched, QEvent* event)
{
    // The type test must stay first, as the cast is only valid for mouse events.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QLabel* chats[] = {Image11, Image12, Image13, Image14, Image15, Image16};
        for (int i = 0; i < 6; ++i) {
            if (watched == chats[i]) {
                openChat(i);
                return true;
            }
        }
        if (watched == RzLabel6) {
            // The press counts as handled even when no product site is set.
            if (!m_productSite.isEmpty())
                QDesktopServices::openUrl(QUrl(m_productSite + QStringLiteral("/qdzm.html")));
            return true;
        }
    }
    // Everything else, such as painting and other buttons, must go on, or the labels would stop
    // working.
    return TModuleFrame::eventFilter(watched, event);
}

QM_DECLARE_MODULE(TFrameHome)
