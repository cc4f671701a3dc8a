#pragma once
// The shell's main window: title bar, header row of tabs and the page area.
#include "db/LoginInfo.h"
#include <QFrame>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QHBoxLayout;

// A header-row panel that acts as a tab button (mouse or keyboard).
class HeaderPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected)
public:
    HeaderPanel(const QString& name, const QString& caption, int tab, QWidget* parent);
    int tab() const { return m_tab; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QLabel* captionLabel() const { return m_caption; }

signals:
    void activated(int tab);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_caption;
    int m_tab;
    bool m_selected = false;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens a tab as a click on its header panel does.
    void openTab(int tab);
    void toggleMaximized();
    bool isToggledMaximized() const { return m_maximized; }

    // The session the modules receive; the start-up fills it after login.
    LoginInfo& shellRecord() { return m_shellRecord; }
    QStringList loadedModules() const { return m_loadedModules; }
    int currentTab() const;

    // Addresses of the deployment; the start-up reads them from SYS_VAR.
    QString helpSite;
    QString publishSite;
    QString loginAddress;
    QString downloadBase;
    QStringList versionLines;
    bool restartFlag = false;

    // Ends this user's session and starts the program again at the login window (asked for by
    // the settings page through the meta-object system, as modules cannot link the shell).
    Q_INVOKABLE void switchUser() { emit switchUserRequested(); }
    // A page changed the session's balance or password ("" for unchanged): the shell's record
    // and every other loaded page take it over (asked for through the meta-object system too).
    Q_INVOKABLE void shareSessionChange(const QString& balance, const QString& password, QObject* from = nullptr);

    static QUrl publishUrl(const QString& site, const QString& userId, const QString& password);

    QFrame* titleBar;
    QLabel* titleLabel;
    QLabel* guideLink;
    QLabel* feesLink;
    QLabel* minimizeButton;
    QLabel* maximizeButton;
    QLabel* closeButton;
    QFrame* headerBar;
    QStackedWidget* pageStack;
    QList<HeaderPanel*> headerPanels;

signals:
    // Emitted once, when the window is first shown: the start-up runs from here.
    void firstShown();
    // Emitted from the close handler before the window goes.
    void closing();
    void switchUserRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openSite(const QString& page);
    void selectPanel(HeaderPanel* panel);

    LoginInfo m_shellRecord;
    QStringList m_loadedModules;
    bool m_shown = false;
    bool m_maximized = false;
    QRect m_normalGeometry;
};
