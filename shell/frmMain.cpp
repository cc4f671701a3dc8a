/*
 * Builds the frameless main window, with its own title bar, a row of header panels and a stack of
 * nine pages, and fills the pages on demand. A click or key on a header panel emits its tab
 * number, which OpenTab turns into either a browser address or a page. A page gets its module on
 * the first visit, and m_loadedModules remembers the attempt. Because the system frame is absent,
 * minimizing, maximizing, closing and the help links are handled by an event filter on the title
 * bar's labels. Signals tell the outside when the window is first shown and when it closes.
 */
#include "frmMain.h"
#include "db/untSystem.h"
#include "module/untModule.h"
#include "ui/frmDialogs.h"
#include "ui/untWindowDrag.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
struct HeaderSpec {
    const char* name;
    const char16_t* caption;
    // Page index in the stack, not the position in the row: the fourth panel has tab 5 and the
    // fifth has tab 4. No panel has tab 3.
    int tab;
};
// Left to right, as the header row shows them.
constexpr HeaderSpec kHeader[] = {
    {"RzPanelHelp", u"首页", 0},
    {"RzPanelSearch", u"搜  索", 1},
    {"RzPanelClientManage", u"客户管理", 2},
    {"RzPanelMarketSend", u"营销群发", 5},
    {"RzPanelReturnManage", u"反馈管理", 4},
    {"RzPanelBusinessSend", u"商机发布", 6},
    {"RzPanelAccountManage", u"帐务管理", 7},
    {"RzPanelBaseSet", u"基本设置", 8},
};
// This tab opens the publishing site in the browser, so its page in the stack is never made
// current by OpenTab.
constexpr int kPublishTab = 6;

QLabel* linkLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("color: white; padding: 0 6px;"));
    return label;
}
} // namespace

// One header button. It knows only its tab number and reports it through activated; what is shown,
// and which panel looks selected, is decided by TFormMain.
THeaderPanel::THeaderPanel(const QString& name, const QString& caption, int tab, QWidget* parent)
    : QFrame(parent)
    , m_tab(tab)
{
    setObjectName(name);
    // Lets the keyboard reach the panel with Tab; keyPressEvent then stands in for the click.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(96, 36);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    m_caption = new QLabel(caption, this);
    m_caption->setObjectName(name + QStringLiteral("Caption"));
    m_caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_caption);
    // Needs m_caption, whose font it changes, so it comes last.
    setSelected(false);
}

// The selected panel has no bottom border and so seems to open into the page below, while the
// others draw the line on. A single arg() call fills every %1 in the style.
void THeaderPanel::setSelected(bool selected)
{
    m_selected = selected;
    QFont font = m_caption->font();
    font.setBold(selected);
    m_caption->setFont(font);
    const QString border = QStringLiteral("1px solid rgb(39,125,34)");
    if (selected)
        setStyleSheet(QStringLiteral("THeaderPanel { background: white; border-left: %1; border-top: %1;"
                                     " border-right: %1; border-bottom: none; }").arg(border));
    else
        setStyleSheet(QStringLiteral("THeaderPanel { background: rgb(225,243,227); border: none;"
                                     " border-bottom: %1; }").arg(border));
}

void THeaderPanel::mousePressEvent(QMouseEvent* event)
{
    // The look is not changed here, because OpenTab may still refuse the tab.
    if (event->button() == Qt::LeftButton)
        emit activated(m_tab);
    QFrame::mousePressEvent(event);
}

void THeaderPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit activated(m_tab);
        // Returning without the base call keeps the key from travelling on to the parent.
        return;
    }
    QFrame::keyPressEvent(event);
}

TFormMain::TFormMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Quillmarch"));
    resize(1024, 714);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    RzPanel2 = new QFrame(this);
    RzPanel2->setObjectName(QStringLiteral("RzPanel2"));
    RzPanel2->setFixedHeight(30);
    RzPanel2->setStyleSheet(QStringLiteral("#RzPanel2 { background: rgb(39,125,34); }"));
    RzPanel2->installEventFilter(this); // double click
    // The predicate turns false while the window is maximized, tying dragging to the normal state.
    new TWindowDragger(RzPanel2, [this] { return !m_maximized; });
    auto* title = new QHBoxLayout(RzPanel2);
    title->setContentsMargins(8, 0, 4, 0);
    RzLabel1 = new QLabel(QStringLiteral(" Quillmarch - 营销管理专家"), RzPanel2);
    RzLabel1->setObjectName(QStringLiteral("RzLabel1"));
    RzLabel1->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    // Presses on the title text fall through to RzPanel2, so that dragging and double clicks work
    // there as well.
    RzLabel1->setAttribute(Qt::WA_TransparentForMouseEvents);
    title->addWidget(RzLabel1);
    title->addStretch();
    RzLabel2 = linkLabel(QStringLiteral("RzLabel2"), QStringLiteral("使用指南"), RzPanel2);
    RzLabel3 = linkLabel(QStringLiteral("RzLabel3"), QStringLiteral("有关资费"), RzPanel2);
    ImageMin = linkLabel(QStringLiteral("ImageMin"), QStringLiteral("—"), RzPanel2);
    ImageMax = linkLabel(QStringLiteral("ImageMax"), QStringLiteral("□"), RzPanel2);
    ImageExit = linkLabel(QStringLiteral("ImageExit"), QStringLiteral("×"), RzPanel2);
    ImageMin->setToolTip(QStringLiteral("最小化"));
    ImageMax->setToolTip(QStringLiteral("最大化"));
    ImageExit->setToolTip(QStringLiteral("关闭"));
    for (QLabel* label : {RzLabel2, RzLabel3, ImageMin, ImageMax, ImageExit}) {
        title->addWidget(label);
        // A QLabel has no clicked signal; eventFilter turns the presses into actions.
        label->installEventFilter(this);
    }
    root->addWidget(RzPanel2);

    RzPanel13 = new QFrame(this);
    RzPanel13->setObjectName(QStringLiteral("RzPanel13"));
    auto* header = new QHBoxLayout(RzPanel13);
    header->setContentsMargins(0, 4, 0, 0);
    header->setSpacing(0);
    auto* left = new QFrame(RzPanel13);
    left->setObjectName(QStringLiteral("RzPanelNoLineLeft"));
    left->setFixedWidth(8);
    header->addWidget(left);
    auto* logo = new QLabel(QStringLiteral("Quillmarch"), RzPanel13);
    logo->setObjectName(QStringLiteral("RzPanelNoLine"));
    logo->setContentsMargins(8, 0, 16, 0);
    header->addWidget(logo);
    for (const HeaderSpec& spec : kHeader) {
        auto* panel = new THeaderPanel(QString::fromLatin1(spec.name), QString::fromUtf16(spec.caption), spec.tab,
                                       RzPanel13);
        connect(panel, &THeaderPanel::activated, this, &TFormMain::OpenTab);
        header->addWidget(panel);
        headerPanels.append(panel);
    }
    auto* filler = new QFrame(RzPanel13);
    filler->setObjectName(QStringLiteral("RzPanelNoLineRight"));
    filler->setStyleSheet(QStringLiteral("#RzPanelNoLineRight { background: transparent; border: none; border-bottom: 1px solid rgb(39,125,34); }"));
    header->addWidget(filler, 1);
    root->addWidget(RzPanel13);

    RzPageControl1 = new QStackedWidget(this);
    RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
    // Page index = tab number: TabSheet9 is tab 0, TabSheet1..8 are tabs 1..8.
    for (int tab = 0; tab <= 8; ++tab) {
        auto* page = new QWidget(RzPageControl1);
        page->setObjectName(QStringLiteral("TabSheet%1").arg(tab == 0 ? 9 : tab));
        RzPageControl1->addWidget(page);
    }
    root->addWidget(RzPageControl1, 1);
    // Marks the first panel to match page 0, which the stack shows by itself. The module of that
    // page is not loaded here; that takes a call of OpenTab(0).
    selectPanel(headerPanels.first());
}

TFormMain::~TFormMain() = default;

int TFormMain::currentTab() const
{
    return RzPageControl1->currentIndex();
}

// Goes through all panels, so the previous one is cleared in the same pass and at most one stays
// selected.
void TFormMain::selectPanel(THeaderPanel* selected)
{
    for (THeaderPanel* panel : std::as_const(headerPanels))
        panel->setSelected(panel == selected);
}

QUrl TFormMain::PublishUrl(const QString& site, const QString& userId, const QString& password)
{
    // The publishing site logs the user in from these values; they are percent-encoded so
    // that no character of a name or password can change the address.
    const QByteArray address = site.toUtf8() + "/api.php?act=logging&username=" + QUrl::toPercentEncoding(userId)
        + "&userpass=" + QUrl::toPercentEncoding(password) + "&office_redirect=3";
    // The bytes are already encoded and are parsed as they stand: a user "a&b" arrives as "a%26b"
    // and stays one value. In strict mode a malformed site gives an invalid URL, not a repaired
    // one.
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

// Shows a tab and loads its module once. The number must be a page index from 0 to 8, since the
// page pointer is used unchecked.
void TFormMain::OpenTab(int tab)
{
    if (tab == kPublishTab) {
        QDesktopServices::openUrl(PublishUrl(publishSite, m_shellRecord.USER_ID, m_shellRecord.USER_PASSWORD));
        return;
    }
    const QString name = QStringLiteral("Pane%1").arg(tab);
    // Tab 2, for example, needs the module file for "Pane2" in the program folder. The test comes
    // before any change, so a missing file leaves the current page and header as they were.
    if (!QFileInfo::exists(GetAppPath() + ModuleFileName(name))) {
        ShowDialog(QStringLiteral(" 文件不存在"), Error);
        return;
    }
    // Drops the cached sizes of these layouts, so they are worked out again for the present
    // window; a page that has no layout yet is passed over.
    for (int page : {0, 2, 3, 5}) {
        if (QLayout* layout = RzPageControl1->widget(page)->layout())
            layout->invalidate();
    }
    // A tab without a header panel, such as 3, finds no match and leaves the highlight where it
    // was.
    for (THeaderPanel* panel : std::as_const(headerPanels)) {
        if (panel->tab() == tab)
            selectPanel(panel);
    }
    QWidget* page = RzPageControl1->widget(tab);
    RzPageControl1->setCurrentIndex(tab);
    if (m_loadedModules.contains(name))
        return;
    QString error;
    // A module that cannot be loaded leaves its page empty; it is not tried again.
    m_loadedModules.append(name);
    if (!LoadModuleFrame(name, page, m_shellRecord, &error))
        WriteSysLogQuietly(name + QStringLiteral(": ") + error, name);
}

// Maximizing is done by hand with m_maximized, so Qt's own isMaximized() does not reflect it.
// Going back restores the saved position and width, but the height is the constant kNormalHeight.
void TFormMain::ToggleMaximized()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (m_maximized) {
        m_maximized = false;
        setGeometry(m_normalGeometry.x(), m_normalGeometry.y(), m_normalGeometry.width(), kNormalHeight);
    } else {
        // Has to be saved before setGeometry overwrites it.
        m_normalGeometry = geometry();
        m_maximized = true;
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
        // Leaves 30 pixels free at the bottom: a 1920 by 1080 screen gives a window of 1920 by
        // 1050.
        setGeometry(area.x(), area.y(), area.width(), area.height() - 30);
    }
}

// The page starts with a slash, so helpSite is expected to end without one.
void TFormMain::openSite(const QString& page)
{
    QDesktopServices::openUrl(QUrl(helpSite + page));
}

void TFormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again, for example after minimizing; the flag lets firstShown go out once.
    if (!m_shown) {
        m_shown = true;
        emit firstShown();
    }
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    // Cleared before the signal, so that directly connected slots already find the list empty.
    versionLines.clear();
    emit closing();
    QWidget::closeEvent(event);
}

// Returning true consumes the event, so a press on a label does not travel on to the title bar,
// where it could begin a drag.
bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    // The cast is made for every event, but the pointer is read only after the type test, which
    // must stay first in the condition.
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        if (watched == RzLabel2) {
            openSite(QStringLiteral("/syzn.html"));
            return true;
        }
        if (watched == RzLabel3) {
            openSite(QStringLiteral("/ygzf.html"));
            return true;
        }
        if (watched == ImageMin) {
            showMinimized();
            return true;
        }
        if (watched == ImageMax) {
            ToggleMaximized();
            return true;
        }
        if (watched == ImageExit) {
            close();
            return true;
        }
    }
    if (watched == RzPanel2 && event->type() == QEvent::MouseButtonDblClick) {
        ToggleMaximized();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
