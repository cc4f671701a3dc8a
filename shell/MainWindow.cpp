/*
 * Builds the frameless main window, in which a tab number ties a header panel to a page of the
 * stack and to a module named Pane plus that number. A panel emits activated with its number;
 * openTab then either opens the publishing site in the browser or highlights the panel, shows the
 * page and, the first time, loads the module into it. Modules are handed m_shellRecord, so it must
 * be filled before a tab is opened. shareSessionChange later passes a new balance or password to
 * the loaded pages. Title bar labels act as buttons through eventFilter.
 */
#include "MainWindow.h"
#include "db/LocalDatabase.h"
#include "module/Module.h"
#include "ui/Browser.h"
#include "ui/MessageDialog.h"
#include "ui/WindowDragger.h"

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
// The tab number, not the position in the table, picks the page and module: the fourth entry has
// tab 5 and opens Pane5. Tab 3 has a page but no entry, so no header click leads to it.
struct HeaderSpec {
    const char* name;
    const char16_t* caption;
    int tab;
};
// Left to right, as the header row shows them.
constexpr HeaderSpec kHeader[] = {
    {"homeHeader", u"首页", 0},
    {"searchHeader", u"搜  索", 1},
    {"clientsHeader", u"客户管理", 2},
    {"marketingHeader", u"营销群发", 5},
    {"feedbackHeader", u"反馈管理", 4},
    {"publishHeader", u"商机发布", 6},
    {"accountsHeader", u"帐务管理", 7},
    {"settingsHeader", u"基本设置", 8},
};
// Must equal the tab of publishHeader above. openTab tests it first, so this tab needs no module
// and its page stays empty.
constexpr int kPublishTab = 6;

// A QLabel has no clicked signal. A label made here reacts only once the window is installed as
// its event filter and eventFilter has a branch for it.
QLabel* linkLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("color: white; padding: 0 6px;"));
    return label;
}
} // namespace

HeaderPanel::HeaderPanel(const QString& name, const QString& caption, int tab, QWidget* parent)
    : QFrame(parent)
    , m_tab(tab)
{
    setObjectName(name);
    // Focus comes by the Tab key only, so a mouse click opens the tab without moving the keyboard
    // focus to the panel.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(96, 36);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    m_caption = new QLabel(caption, this);
    m_caption->setObjectName(name + QStringLiteral("Caption"));
    m_caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_caption);
    // Applies the unselected style from the start. It has to come after m_caption is created,
    // because setSelected changes that label's font.
    setSelected(false);
}

// The selected panel drops its bottom border and so looks joined to the page below, while the
// others keep theirs as part of the line under the header row. The type selector keeps the borders
// off the caption label.
void HeaderPanel::setSelected(bool selected)
{
    m_selected = selected;
    QFont font = m_caption->font();
    font.setBold(selected);
    m_caption->setFont(font);
    const QString border = QStringLiteral("1px solid rgb(39,125,34)");
    if (selected)
        setStyleSheet(QStringLiteral("HeaderPanel { background: white; border-left: %1; border-top: %1;"
                                     " border-right: %1; border-bottom: none; }").arg(border));
    else
        setStyleSheet(QStringLiteral("HeaderPanel { background: rgb(225,243,227); border: none;"
                                     " border-bottom: %1; }").arg(border));
}

// A press on the caption arrives here as well, because a plain QLabel ignores mouse presses and Qt
// passes them on to the parent.
void HeaderPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit activated(m_tab);
    QFrame::mousePressEvent(event);
}

// Gives a focused panel the same effect as a click. Other keys go to the base class, which leaves
// them for the parent widget.
void HeaderPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit activated(m_tab);
        return;
    }
    QFrame::keyPressEvent(event);
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillmarch"));
    resize(1024, 714);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    titleBar = new QFrame(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setFixedHeight(30);
    titleBar->setStyleSheet(QStringLiteral("#titleBar { background: rgb(39,125,34); }"));
    titleBar->installEventFilter(this); // double click
    // The condition is false while the window is maximized, when moving it would leave m_maximized
    // and the saved geometry out of step with what is shown.
    new WindowDragger(titleBar, [this] { return !m_maximized; });
    auto* title = new QHBoxLayout(titleBar);
    title->setContentsMargins(8, 0, 4, 0);
    titleLabel = new QLabel(QStringLiteral(" Quillmarch - 营销管理专家"), titleBar);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    // Lets presses and double clicks on the title text fall through to titleBar; otherwise that
    // area would neither drag nor toggle the window.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    title->addWidget(titleLabel);
    title->addStretch();
    guideLink = linkLabel(QStringLiteral("guideLink"), QStringLiteral("使用指南"), titleBar);
    feesLink = linkLabel(QStringLiteral("feesLink"), QStringLiteral("有关资费"), titleBar);
    minimizeButton = linkLabel(QStringLiteral("minimizeButton"), QStringLiteral("—"), titleBar);
    maximizeButton = linkLabel(QStringLiteral("maximizeButton"), QStringLiteral("□"), titleBar);
    closeButton = linkLabel(QStringLiteral("closeButton"), QStringLiteral("×"), titleBar);
    minimizeButton->setToolTip(QStringLiteral("最小化"));
    maximizeButton->setToolTip(QStringLiteral("最大化"));
    closeButton->setToolTip(QStringLiteral("关闭"));
    for (QLabel* label : {guideLink, feesLink, minimizeButton, maximizeButton, closeButton}) {
        title->addWidget(label);
        label->installEventFilter(this);
    }
    root->addWidget(titleBar);

    headerBar = new QFrame(this);
    headerBar->setObjectName(QStringLiteral("headerBar"));
    auto* header = new QHBoxLayout(headerBar);
    header->setContentsMargins(0, 4, 0, 0);
    header->setSpacing(0);
    auto* left = new QFrame(headerBar);
    left->setObjectName(QStringLiteral("headerLeftEdge"));
    left->setFixedWidth(8);
    header->addWidget(left);
    auto* logo = new QLabel(QStringLiteral("Quillmarch"), headerBar);
    logo->setObjectName(QStringLiteral("headerLogo"));
    logo->setContentsMargins(8, 0, 16, 0);
    header->addWidget(logo);
    for (const HeaderSpec& spec : kHeader) {
        auto* panel = new HeaderPanel(QString::fromLatin1(spec.name), QString::fromUtf16(spec.caption), spec.tab,
                                       headerBar);
        connect(panel, &HeaderPanel::activated, this, &MainWindow::openTab);
        header->addWidget(panel);
        headerPanels.append(panel);
    }
    // Takes the remaining width and continues the bottom line to the right edge of the window.
    auto* filler = new QFrame(headerBar);
    filler->setObjectName(QStringLiteral("headerFiller"));
    filler->setStyleSheet(QStringLiteral("#headerFiller { background: transparent; border: none; border-bottom: 1px solid rgb(39,125,34); }"));
    header->addWidget(filler, 1);
    root->addWidget(headerBar);

    pageStack = new QStackedWidget(this);
    pageStack->setObjectName(QStringLiteral("pageStack"));
    // Pages are added in tab order, so the stack index equals the tab number. Every number from 0
    // to 8 needs its page, even 6, which shows nothing: leaving one out would shift the pages
    // after it.
    for (int tab = 0; tab <= 8; ++tab) {
        auto* page = new QWidget(pageStack);
        page->setObjectName(QStringLiteral("pane%1Page").arg(tab));
        pageStack->addWidget(page);
    }
    root->addWidget(pageStack, 1);
    // Only highlights the first header. No module is loaded here, since the session record is
    // filled after construction; that takes a call to openTab.
    selectPanel(headerPanels.first());
}

MainWindow::~MainWindow() = default;

int MainWindow::currentTab() const
{
    return pageStack->currentIndex();
}

// Passes through all panels, so exactly the given one ends up selected.
void MainWindow::selectPanel(HeaderPanel* selected)
{
    for (HeaderPanel* panel : std::as_const(headerPanels))
        panel->setSelected(panel == selected);
}

// `site` goes in as it is and should have no trailing slash, as the path starts with one. A user
// ID "a&b" becomes "a%26b" and stays one value instead of starting a new parameter. StrictMode
// yields an invalid, empty QUrl if the finished address is malformed.
QUrl MainWindow::publishUrl(const QString& site, const QString& userId, const QString& password)
{
    // The publishing site logs the user in from these values; they are percent-encoded so
    // that no character of a name or password can change the address.
    const QByteArray address = site.toUtf8() + "/api.php?act=logging&username=" + QUrl::toPercentEncoding(userId)
        + "&userpass=" + QUrl::toPercentEncoding(password) + "&office_redirect=3";
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

void MainWindow::openTab(int tab)
{
    if (tab == kPublishTab) {
        // The address logs in with the password: the message names the site only.
        openInBrowser(publishUrl(publishSite, m_shellRecord.userId, m_shellRecord.userPassword), publishSite);
        return;
    }
    const QString name = QStringLiteral("Pane%1").arg(tab);
    // Checked before anything changes: if the library is missing, the current page and highlight
    // stay, and the tab can be tried again later.
    if (!QFileInfo::exists(appPath() + moduleLibraryName(name))) {
        showDialog(QStringLiteral(" 文件不存在"), Error);
        return;
    }
    // Discards the cached size information of these pages' layouts, so it is computed anew. A page
    // whose module has not been loaded may have no layout yet.
    for (int page : {0, 2, 3, 5}) {
        if (QLayout* layout = pageStack->widget(page)->layout())
            layout->invalidate();
    }
    // With a tab that has no header panel, such as 3, nothing matches and the previous highlight
    // remains.
    for (HeaderPanel* panel : std::as_const(headerPanels)) {
        if (panel->tab() == tab)
            selectPanel(panel);
    }
    QWidget* page = pageStack->widget(tab);
    pageStack->setCurrentIndex(tab);
    // The module stays loaded in its page, so a second visit only switches the stack and keeps the
    // page's state.
    if (m_loadedModules.contains(name))
        return;
    QString error;
    // A module that cannot be loaded leaves its page empty; it is not tried again.
    m_loadedModules.append(name);
    if (!loadModuleFrame(name, page, m_shellRecord, &error))
        writeSysLogQuietly(name + QStringLiteral(": ") + error, name);
}

// Maximizing is done by hand with setGeometry, so Qt's own isMaximized does not reflect it;
// m_maximized is the state to ask.
void MainWindow::toggleMaximized()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (m_maximized) {
        m_maximized = false;
        // Back exactly where and as large as it was: a taller window would reach under the task bar.
        setGeometry(m_normalGeometry);
    } else {
        // Must be saved before setGeometry below, or the way back would restore the enlarged size.
        m_normalGeometry = geometry();
        m_maximized = true;
        // Takes the full screen area less 30 pixels of height: a 1920 x 1080 screen gives a window
        // of 1920 x 1050. Without a screen, 1024 x 768 is assumed, giving a height of 738.
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
        setGeometry(area.x(), area.y(), area.width(), area.height() - 30);
    }
}

// Updates both records first, so a page that reads either one while handling the call already
// finds the new values. An empty string leaves its field alone.
void MainWindow::shareSessionChange(const QString& balance, const QString& password, QObject* from)
{
    for (LoginInfo* record : {&loginInfo(), &m_shellRecord}) {
        if (!balance.isEmpty())
            record->amount = Money::parseOr(balance, record->amount);
        if (!password.isEmpty())
            record->userPassword = password;
    }
    // Each page is the root frame of a module, one child of its tab's page.
    for (int tab = 0; tab < pageStack->count(); ++tab) {
        for (QObject* child : pageStack->widget(tab)->children()) {
            // Skips the page that reported the change and children without the method, such as
            // layouts. The lookup needs the signature in Qt's normalized form, without spaces,
            // const or references. With `from` null no page is skipped.
            if (child == from || child->metaObject()->indexOfMethod("takeSessionChange(QString,QString)") < 0)
                continue;
            // A direct connection runs each page's handler before this function returns. The call
            // goes by name because the shell does not know the module's frame class.
            QMetaObject::invokeMethod(child, "takeSessionChange", Qt::DirectConnection, Q_ARG(QString, balance),
                Q_ARG(QString, password));
        }
    }
}

void MainWindow::openSite(const QString& page)
{
    openInBrowser(QUrl(helpSite + page));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can come again, for example when the window is hidden and shown once more; the
    // flag keeps the start-up from running twice.
    if (!m_shown) {
        m_shown = true;
        emit firstShown();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Cleared before the signal, so handlers of closing find the list empty.
    versionLines.clear();
    emit closing();
    QWidget::closeEvent(event);
}

// Receives the events of the title bar and its five labels. A handled event returns true and goes
// no further, so a press on a label never reaches the title bar and cannot start a drag.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The cast happens for every kind of event, but `mouse` is read only after the type check in
    // the next condition.
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        if (watched == guideLink) {
            openSite(QStringLiteral("/syzn.html"));
            return true;
        }
        if (watched == feesLink) {
            openSite(QStringLiteral("/ygzf.html"));
            return true;
        }
        if (watched == minimizeButton) {
            showMinimized();
            return true;
        }
        if (watched == maximizeButton) {
            toggleMaximized();
            return true;
        }
        if (watched == closeButton) {
            close();
            return true;
        }
    }
    // A double click counts only on the bar itself. On the maximize label, the first press has
    // already toggled the window.
    if (watched == titleBar && event->type() == QEvent::MouseButtonDblClick) {
        toggleMaximized();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
