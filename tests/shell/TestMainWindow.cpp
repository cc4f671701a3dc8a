/*
 * Drives the main window with clicks, keys and direct calls, and checks which page modules it
 * loads, what session data they see and which addresses it opens. Each test gets a fresh program
 * folder with the module libraries and a user database, scripted dialogs and a new window whose
 * shell record is filled by hand. Opening a tab loads its library from that folder on first use,
 * so tests can remove or replace a library beforehand. Browser calls end in a recorder shared by
 * all tests and emptied before each. The window has to go before the folder it works in.
 */
#include "ScriptedDialogs.h"
#include "TestHome.h"
#include "MainWindow.h"
#include "db/LocalDatabase.h"
#include "module/Module.h"
#include "ui/ModulePage.h"
#include "ui/MessageDialog.h"

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QUrlQuery>

// Receives what the program opens in the web browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Has to be a slot taking a QUrl, because QDesktopServices finds it by name.
    void open(const QUrl& url) { urls.append(url); }
};

class TestMainWindow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestHome> home;
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<ScriptedDialogs> dialogs;
    // Registered as the handler for the whole run, so it must outlive the tests; only its list is
    // cleared between them.
    UrlRecorder urls;

    // The password holds "&", a blank and "=" on purpose, for the test that puts it into a web
    // address. The amount is given in cents: 8850 is shown as 88.50.
    LoginInfo session()
    {
        LoginInfo info;
        info.userId = QStringLiteral("alice");
        info.userPassword = QStringLiteral("p&ss word=1");
        info.companyName = QStringLiteral("海帆贸易");
        info.amount = Money::fromCents(8850);
        return info;
    }
    // Each module has its own copy of ModulePage's meta-object, so qobject_cast cannot see
    // across; the class name can.
    QList<ModulePage*> framesOn(int tab)
    {
        QList<ModulePage*> frames;
        // Direct children only, so widgets nested inside a page are not counted as further pages.
        const auto children = form->pageStack->widget(tab)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (child->inherits("ModulePage"))
                frames.append(static_cast<ModulePage*>(child));
        }
        return frames;
    }
    // Gives null when no header has that name.
    HeaderPanel* panel(const char* name)
    {
        return form->findChild<HeaderPanel*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        // Covers only the http scheme, which is why the sites set in init() use it.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    void init()
    {
        home = std::make_unique<TestHome>();
        // The database has to carry the user id that session() puts into the record, as the pages
        // open it by that name.
        home->createUserDatabase(QStringLiteral("alice"));
        dialogs = std::make_unique<ScriptedDialogs>();
        form = std::make_unique<MainWindow>();
        // Filled before a tab is opened, since a page receives these values when it is loaded.
        form->shellRecord() = session();
        form->publishSite = QStringLiteral("http://publish.example.test");
        form->helpSite = QStringLiteral("http://help.example.test");
        urls.urls.clear();
    }
    void cleanup()
    {
        // The window goes first, as its pages have opened databases in the folder that home
        // removes from use last.
        form.reset();
        dialogs.reset();
        home.reset();
    }

    // The publishing header has no row: it opens the browser and loads no module.
    void everyHeaderOpensItsModule_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("frameClass");
        QTest::newRow("home") << "homeHeader" << 0 << "HomePage";
        QTest::newRow("search") << "searchHeader" << 1 << "SearchPage";
        QTest::newRow("clients") << "clientsHeader" << 2 << "ClientBookPage";
        QTest::newRow("feedback") << "feedbackHeader" << 4 << "FeedbackPage";
        QTest::newRow("marketing") << "marketingHeader" << 5 << "MarketingPage";
        QTest::newRow("accounts") << "accountsHeader" << 7 << "AccountsPage";
        QTest::newRow("settings") << "settingsHeader" << 8 << "SettingsPage";
    }
    void everyHeaderOpensItsModule()
    {
        QFETCH(QString, panel);
        QFETCH(int, tab);
        QFETCH(QString, frameClass);
        form->show();
        // The fetched name hides the helper panel() within this function, so the search is written
        // out.
        auto* header = form->findChild<HeaderPanel*>(panel);
        QVERIFY(header);
        QTest::mouseClick(header, Qt::LeftButton);
        QCOMPARE(form->currentTab(), tab);
        const QList<ModulePage*> frames = framesOn(tab);
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first()->objectName(), frameClass);
        QCOMPARE(frames.first()->dbError(), QString()); // the module opened the user's database
        QVERIFY(header->isSelected());
        QVERIFY(header->captionLabel()->font().bold());
        for (HeaderPanel* other : std::as_const(form->headerPanels)) {
            if (other != header) {
                QVERIFY(!other->isSelected());
                QVERIFY(!other->captionLabel()->font().bold());
            }
        }
        // Clicking the open tab again loads nothing more.
        QTest::mouseClick(header, Qt::LeftButton);
        QCOMPARE(framesOn(tab).size(), 1);
        // For tab 2 the list is just "Pane2". The home module is missing from it unless its own
        // row runs, so starting the window loads no page by itself.
        QCOMPARE(form->loadedModules(), QStringList{QStringLiteral("Pane%1").arg(tab)});
        QCOMPARE(dialogs->shown().size(), 0);
    }

    // A page that charged or refunded (a send) or changed the password hands it on: the shell's
    // record and every other page's copy follow, and the home page shows the new balance at once,
    // while it is on show, not after the next resize.
    void sessionChangesReachEveryPage()
    {
        form->show();
        // Home is opened second, so both pages are loaded and home is the one on show when the
        // change arrives.
        form->openTab(2);
        form->openTab(0);
        // value(0) gives null for an empty list where first() would assert, so a page that failed
        // to load is reported by the check below.
        ModulePage* home0 = framesOn(0).value(0);
        ModulePage* clients = framesOn(2).value(0);
        QVERIFY(home0 && clients);
        auto* balance = home0->findChild<QLabel*>(QStringLiteral("balanceLabel"));
        QCOMPARE(balance->text(), QStringLiteral("88.50"));
        // What the marketing page writes after a send, then hands on.
        {
            // The block closes this connection before the change is announced, so the written
            // amount is in place when the home page reacts.
            DbConnection user(QStringLiteral("sender"));
            QCOMPARE(DatabaseOpener(user.db()).open(home->path() + QStringLiteral("alice")), QString());
            // Written as "85.6" and handed on as "85.60": both mean 8560 cents, and the label has
            // to show two decimals either way.
            writeSysVar(user.db(), QStringLiteral("Amount"), QStringLiteral("85.6"));
        }
        // Called by name, as a page in a library would. Within one thread the call is direct, so
        // its effects can be checked on the next line.
        QMetaObject::invokeMethod(form.get(), "shareSessionChange", Q_ARG(QString, QStringLiteral("85.60")),
            Q_ARG(QString, QStringLiteral("new secret")), Q_ARG(QObject*, nullptr));
        QCOMPARE(balance->text(), QStringLiteral("85.60"));
        for (ModulePage* page : {home0, clients}) {
            QCOMPARE(page->session().amount, Money::fromCents(8560));
            QCOMPARE(page->session().userPassword, QStringLiteral("new secret"));
        }
        // The shell keeps a record of its own beside the one the pages share, so it is checked
        // separately.
        QCOMPARE(form->shellRecord().amount, Money::fromCents(8560));
        QCOMPARE(form->shellRecord().userPassword, QStringLiteral("new secret"));
        QCOMPARE(loginInfo().userPassword, QStringLiteral("new secret"));
    }

    void keyboardOpensTab()
    {
        form->show();
        HeaderPanel* search = panel("searchHeader");
        search->setFocus();
        // Return on a header does the same as a click.
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(form->currentTab(), 1);
    }

    void modulesShareOneSessionRecord()
    {
        // The core is loaded once per process: every page reads the same session record, filled
        // from the shell's when a page is loaded.
        form->openTab(0);
        form->openTab(2);
        ModulePage* home0 = framesOn(0).value(0);
        ModulePage* clients = framesOn(2).value(0);
        QVERIFY(home0 && clients);
        QCOMPARE(home0->session().companyName, QStringLiteral("海帆贸易"));
        QCOMPARE(clients->session().amount, Money::fromCents(8850));
        // Written through one page and read through the other, which shows that both refer to the
        // same object and not to equal copies.
        home0->session().companyName = QStringLiteral("changed in Pane0");
        QCOMPARE(clients->session().companyName, QStringLiteral("changed in Pane0"));
        QCOMPARE(form->shellRecord().companyName, QStringLiteral("海帆贸易"));
        // A module loaded later still gets the shell's values, not another module's.
        form->openTab(8);
        // Loading a page fills the shared record from the shell again, so the text written through
        // Pane0 gives way.
        QCOMPARE(framesOn(8).value(0)->session().companyName, QStringLiteral("海帆贸易"));
    }

    void missingModuleFile()
    {
        form->openTab(2);
        // Removed after the window was built: the file is only looked for when its tab is opened.
        QVERIFY(QFile::remove(home->path() + QStringLiteral("Pane7.so")));
        form->openTab(7);
        QCOMPARE(dialogs->messages(), QStringList{QStringLiteral(" 文件不存在")});
        QCOMPARE(dialogs->shown().first().kind, int(Error));
        // A missing file is noticed before the switch, so tab and selected header stay as they
        // were. A file that is there but unusable behaves differently, as the next test shows.
        QCOMPARE(form->currentTab(), 2);
        QVERIFY(panel("clientsHeader")->isSelected());
        QVERIFY(!form->loadedModules().contains(QStringLiteral("Pane7")));
    }

    void brokenModulesLeaveTheTabEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a library") << QByteArray("this is not an ELF file");
        // Empty content stands for the fixture library, which can be loaded but does not export
        // the entry point.
        QTest::newRow("no LoadFrame") << QByteArray();
    }
    void brokenModulesLeaveTheTabEmpty()
    {
        QFETCH(QByteArray, content);
        const QString target = home->path() + QStringLiteral("Pane4.so");
        // QFile::copy() does not overwrite, so the module's own library has to go first.
        QFile::remove(target);
        if (content.isEmpty()) {
            QVERIFY(QFile::copy(QStringLiteral(QM_FIXTURE_DIR "/PaneNoExport.so"), target));
        } else {
            // The file is closed at the end of this block, which writes its content out before the
            // loader looks at it.
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QString error;
        QWidget page;
        // Asked directly first, to see that a reason is reported; the window is tried afterwards.
        QVERIFY(!loadModuleFrame(QStringLiteral("Pane4"), &page, form->shellRecord(), &error));
        QVERIFY(!error.isEmpty());
        form->openTab(4);
        // The tab is switched to although it stays empty.
        QCOMPARE(form->currentTab(), 4);
        QCOMPARE(framesOn(4).size(), 0);
        form->openTab(4); // not retried, no crash
        form->openTab(0);
        // The failure does not keep other modules from loading.
        QCOMPARE(framesOn(0).size(), 1);
    }

    void moduleFileName()
    {
        // The suffix is added only where it is absent, so a full file name passes through
        // unchanged.
        QCOMPARE(moduleLibraryName(QStringLiteral("Pane2")), QStringLiteral("Pane2.so"));
        QCOMPARE(moduleLibraryName(QStringLiteral("Pane2.so")), QStringLiteral("Pane2.so"));
    }

    void publishOpensSiteOnly()
    {
        form->openTab(2);
        QTest::mouseClick(panel("publishHeader"), Qt::LeftButton);
        QCOMPARE(urls.urls.size(), 1);
        const QUrl url = urls.urls.first();
        QCOMPARE(url.host(), QStringLiteral("publish.example.test"));
        QCOMPARE(url.path(), QStringLiteral("/api.php"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("act")), QStringLiteral("logging"));
        QCOMPARE(query.queryItemValue(QStringLiteral("username")), QStringLiteral("alice"));
        // "&" and "=" in the password stay inside its value.
        QCOMPARE(query.queryItemValue(QStringLiteral("userpass"), QUrl::FullyDecoded), QStringLiteral("p&ss word=1"));
        QCOMPARE(query.queryItemValue(QStringLiteral("office_redirect")), QStringLiteral("3"));
        // Publishing leaves the window alone: the former tab stays open and selected, and no
        // module is added.
        QCOMPARE(form->currentTab(), 2);
        QVERIFY(panel("clientsHeader")->isSelected());
        QVERIFY(!panel("publishHeader")->isSelected());
        QCOMPARE(form->loadedModules(), QStringList{QStringLiteral("Pane2")});
    }

    void titleLinks()
    {
        form->show();
        QTest::mouseClick(form->guideLink, Qt::LeftButton);
        QTest::mouseClick(form->feesLink, Qt::LeftButton);
        QCOMPARE(urls.urls, (QList<QUrl>{QUrl(QStringLiteral("http://help.example.test/syzn.html")),
                                        QUrl(QStringLiteral("http://help.example.test/ygzf.html"))}));
    }

    void maximiseToggleTwice()
    {
        form->show();
        QCOMPARE(form->size(), QSize(1024, 714));
        const QRect before = form->geometry();
        form->toggleMaximized();
        QVERIFY(form->isToggledMaximized());
        // Thirty pixels of the screen's height are left free: on a 768-pixel screen the window
        // becomes 738 high.
        QCOMPARE(form->height(), form->screen()->geometry().height() - 30);
        // A double click on the title bar is the second way to the same toggle, so it undoes the
        // call above.
        QTest::mouseDClick(form->titleBar, Qt::LeftButton);
        QVERIFY(!form->isToggledMaximized());
        // Restored as it was, not taller: the lowest buttons stay on a 768-pixel screen.
        QCOMPARE(form->geometry(), before);
    }

    // The pages follow the window and never push it wider.
    void widthStaysAsGiven()
    {
        form->show();
        const int width = form->width();
        for (HeaderPanel* header : std::as_const(form->headerPanels)) {
            if (header->tab() == 6) // the publishing site opens in the browser
                continue;
            form->openTab(header->tab());
            QCoreApplication::sendPostedEvents(); // the layouts settle
            QCOMPARE(form->width(), width);
            // A page whose minimum were wider than the window would make the layout widen it, even
            // if the width has not changed yet.
            QVERIFY2(form->minimumSizeHint().width() <= width, qPrintable(header->objectName()));
        }
        form->toggleMaximized();
        QCoreApplication::sendPostedEvents();
        form->toggleMaximized();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(form->width(), width);
        // And it can be made narrower again.
        form->resize(width - 40, form->height());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(form->width(), width - 40);
    }

    void startsOnHome()
    {
        // Eight headers for tabs numbered 0 to 8: tab 3 has none. The stack still keeps a place
        // for it, so a tab's number is also its index there.
        QCOMPARE(form->headerPanels.size(), 8);
        QVERIFY(panel("homeHeader")->isSelected());
        QCOMPARE(form->titleLabel->text(), QStringLiteral(" Quillmarch - 营销管理专家"));
        QCOMPARE(form->pageStack->widget(0)->objectName(), QStringLiteral("pane0Page"));
        QCOMPARE(form->pageStack->widget(8)->objectName(), QStringLiteral("pane8Page"));
    }
};

// Creates the QApplication the widgets need before the test object is run.
QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
