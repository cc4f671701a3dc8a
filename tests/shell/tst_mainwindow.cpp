/*
 * Drives a real TFormMain with simulated clicks and key presses and checks which tab, module
 * frames, dialogs and web addresses come of it. Before a test, init() makes a temporary program
 * folder, a dialog recorder and then the form; cleanup() releases the form first and the folder
 * last. The http scheme is routed to a recorder that outlives the single tests, so init() also
 * empties its list. Modules are loaded from shared libraries linked into the temporary folder,
 * which lets a test remove or replace one without touching the built file.
 */
#include "ScriptedDialogs.h"
#include "TestHome.h"
#include "frmMain.h"
#include "module/untModule.h"
#include "ui/TModuleFrame.h"
#include "ui/frmDialogs.h"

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
    // QDesktopServices calls this by its name, given as text in initTestCase(), so it has to stay
    // a slot called "open" that takes a QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

class TestMainWindow : public QObject {
    Q_OBJECT
private:
    // This pointer, the form and the dialogs are null outside init() to cleanup(); initTestCase()
    // and cleanupTestCase() cannot use them.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<TFormMain> form;
    std::unique_ptr<ScriptedDialogs> dialogs;
    UrlRecorder urls;

    // The password carries "&", a space and "=", which have a meaning in a query string, so
    // publishOpensSiteOnly() can tell whether it was encoded. moduleCopiesAreIndependent() reads
    // the company name and the amount back.
    TLoginInfo session()
    {
        TLoginInfo info;
        info.USER_ID = QStringLiteral("alice");
        info.USER_PASSWORD = QStringLiteral("p&ss word=1");
        info.COMPANY_NAME = QStringLiteral("海帆贸易");
        info.AMOUNT = 88.5;
        return info;
    }
    // Each module has its own copy of TModuleFrame's meta-object, so qobject_cast cannot see
    // across; the class name can.
    QList<TModuleFrame*> framesOn(int tab)
    {
        QList<TModuleFrame*> frames;
        // Only direct children count, so a frame nested inside another frame is not taken for a
        // second module on the tab.
        const auto children = form->RzPageControl1->widget(tab)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (child->inherits("TModuleFrame"))
                frames.append(static_cast<TModuleFrame*>(child));
        }
        return frames;
    }
    THeaderPanel* panel(const char* name)
    {
        return form->findChild<THeaderPanel*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        // The handler is registered for the whole process, hence once per run and not once per
        // test.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "open");
    }
    void cleanupTestCase()
    {
        // The recorder dies with the test object; left registered, it would be a dangling
        // receiver.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    void init()
    {
        // TestHome sets QUILLMARCH_HOME, so it comes before the form. The user folder has the same
        // name as USER_ID in session(), which is how a module finds its database.
        home = std::make_unique<TestHome>();
        home->createUserDatabase(QStringLiteral("alice"));
        dialogs = std::make_unique<ScriptedDialogs>();
        form = std::make_unique<TFormMain>();
        form->shellRecord() = session();
        form->publishSite = QStringLiteral("http://publish.example.test");
        form->helpSite = QStringLiteral("http://help.example.test");
        urls.urls.clear();
    }
    void cleanup()
    {
        // The form goes while the dialog responder and the program folder still exist, so whatever
        // its destruction triggers still finds both.
        form.reset();
        dialogs.reset();
        home.reset();
    }

    // RzPanelBusinessSend has no row here because it opens a web address instead of a tab;
    // publishOpensSiteOnly() covers it.
    void everyHeaderOpensItsModule_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("frameClass");
        QTest::newRow("home") << "RzPanelHelp" << 0 << "TFrameHome";
        QTest::newRow("search") << "RzPanelSearch" << 1 << "TFrameSearch";
        QTest::newRow("clients") << "RzPanelClientManage" << 2 << "TFrameMain";
        QTest::newRow("feedback") << "RzPanelReturnManage" << 4 << "TFrameReturnManage";
        QTest::newRow("marketing") << "RzPanelMarketSend" << 5 << "TFrameMarket";
        QTest::newRow("accounts") << "RzPanelAccountManage" << 7 << "TFrameAccountManage";
        QTest::newRow("settings") << "RzPanelBaseSet" << 8 << "TFrameBaseSet";
    }
    void everyHeaderOpensItsModule()
    {
        QFETCH(QString, panel);
        QFETCH(int, tab);
        QFETCH(QString, frameClass);
        form->show();
        auto* header = form->findChild<THeaderPanel*>(panel);
        QVERIFY(header);
        QTest::mouseClick(header, Qt::LeftButton);
        QCOMPARE(form->currentTab(), tab);
        const QList<TModuleFrame*> frames = framesOn(tab);
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first()->objectName(), frameClass);
        QCOMPARE(frames.first()->dbError(), QString()); // the module opened the user's database
        QVERIFY(header->isSelected());
        QVERIFY(header->captionLabel()->font().bold());
        // Selection is exclusive: with one header selected and bold, the others must have lost
        // both marks.
        for (THeaderPanel* other : std::as_const(form->headerPanels)) {
            if (other != header) {
                QVERIFY(!other->isSelected());
                QVERIFY(!other->captionLabel()->font().bold());
            }
        }
        // Clicking the open tab again loads nothing more.
        QTest::mouseClick(header, Qt::LeftButton);
        QCOMPARE(framesOn(tab).size(), 1);
        // Module names follow the tab number, tab 5 giving "Pane5". The list holds this one name
        // only, so Pane0 is not loaded at start although the home header begins selected.
        QCOMPARE(form->loadedModules(), QStringList{QStringLiteral("Pane%1").arg(tab)});
        QCOMPARE(dialogs->shown().size(), 0);
    }

    void keyboardOpensTab()
    {
        form->show();
        THeaderPanel* search = panel("RzPanelSearch");
        search->setFocus();
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(form->currentTab(), 1);
    }

    void moduleCopiesAreIndependent()
    {
        form->OpenTab(0);
        form->OpenTab(2);
        // value(0) yields a null pointer for an empty list, so a module that failed to load ends
        // in the QVERIFY below and not in a crash.
        TModuleFrame* home0 = framesOn(0).value(0);
        TModuleFrame* clients = framesOn(2).value(0);
        QVERIFY(home0 && clients);
        QCOMPARE(home0->session().COMPANY_NAME, QStringLiteral("海帆贸易"));
        QCOMPARE(clients->session().AMOUNT, 88.5);
        // Writes into one module's record; neither the other module nor the shell may see the
        // change.
        home0->session().COMPANY_NAME = QStringLiteral("changed in Pane0");
        QCOMPARE(clients->session().COMPANY_NAME, QStringLiteral("海帆贸易"));
        QCOMPARE(form->shellRecord().COMPANY_NAME, QStringLiteral("海帆贸易"));
        // A module loaded later still gets the shell's values, not another module's.
        form->OpenTab(8);
        QCOMPARE(framesOn(8).value(0)->session().COMPANY_NAME, QStringLiteral("海帆贸易"));
    }

    void missingModuleFile()
    {
        // Gives the form an earlier tab to stay on when opening tab 7 fails.
        form->OpenTab(2);
        QVERIFY(QFile::remove(home->path() + QStringLiteral("Pane7.so")));
        form->OpenTab(7);
        QCOMPARE(dialogs->messages(), QStringList{QStringLiteral(" 文件不存在")});
        QCOMPARE(dialogs->shown().first().kind, int(Error));
        // A missing file leaves tab and selection as they were, unlike a broken module, which
        // still switches to its empty tab (see brokenModulesLeaveTheTabEmpty()).
        QCOMPARE(form->currentTab(), 2);
        QVERIFY(panel("RzPanelClientManage")->isSelected());
        QVERIFY(!form->loadedModules().contains(QStringLiteral("Pane7")));
    }

    void brokenModulesLeaveTheTabEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a library") << QByteArray("this is not an ELF file");
        // Empty content is a marker: the test then copies a real library that lacks the export.
        QTest::newRow("no LoadFrame") << QByteArray();
    }
    void brokenModulesLeaveTheTabEmpty()
    {
        QFETCH(QByteArray, content);
        const QString target = home->path() + QStringLiteral("Pane4.so");
        // The entry is a link to the built module. Without removing it first, the write below
        // would go through the link into the built file, and QFile::copy would refuse an existing
        // target.
        QFile::remove(target);
        if (content.isEmpty()) {
            QVERIFY(QFile::copy(QStringLiteral(QM_FIXTURE_DIR "/PaneNoExport.so"), target));
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QString error;
        QWidget page;
        // Called directly to get at the error text. The throwaway page as parent keeps tab 4 of
        // the form untouched for the OpenTab() check.
        QVERIFY(!LoadModuleFrame(QStringLiteral("Pane4"), &page, form->shellRecord(), &error));
        QVERIFY(!error.isEmpty());
        form->OpenTab(4);
        QCOMPARE(form->currentTab(), 4);
        QCOMPARE(framesOn(4).size(), 0);
        form->OpenTab(4); // not retried, no crash
        // One broken module must not stop others from loading afterwards.
        form->OpenTab(0);
        QCOMPARE(framesOn(0).size(), 1);
    }

    void moduleFileName()
    {
        QCOMPARE(ModuleFileName(QStringLiteral("Pane2")), QStringLiteral("Pane2.so"));
        // A name that already has the suffix is kept, so it does not become "Pane2.so.so".
        QCOMPARE(ModuleFileName(QStringLiteral("Pane2.so")), QStringLiteral("Pane2.so"));
    }

    void publishOpensSiteOnly()
    {
        form->OpenTab(2);
        QTest::mouseClick(panel("RzPanelBusinessSend"), Qt::LeftButton);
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
        // The click leaves the window alone: tab, selection and loaded modules are still those of
        // tab 2.
        QCOMPARE(form->currentTab(), 2);
        QVERIFY(panel("RzPanelClientManage")->isSelected());
        QVERIFY(!panel("RzPanelBusinessSend")->isSelected());
        QCOMPARE(form->loadedModules(), QStringList{QStringLiteral("Pane2")});
    }

    void titleLinks()
    {
        form->show();
        QTest::mouseClick(form->RzLabel2, Qt::LeftButton);
        QTest::mouseClick(form->RzLabel3, Qt::LeftButton);
        QCOMPARE(urls.urls, (QList<QUrl>{QUrl(QStringLiteral("http://help.example.test/syzn.html")),
                                        QUrl(QStringLiteral("http://help.example.test/ygzf.html"))}));
    }

    void maximiseToggleTwice()
    {
        form->show();
        QCOMPARE(form->size(), QSize(1024, 714));
        form->ToggleMaximized();
        QVERIFY(form->isToggledMaximized());
        // The enlarged height is the full screen less 30 pixels, so 1050 on a screen 1080 high.
        QCOMPARE(form->height(), form->screen()->geometry().height() - 30);
        // A double click on this panel takes the same toggle as ToggleMaximized(), here back to
        // the normal size.
        QTest::mouseDClick(form->RzPanel2, Qt::LeftButton);
        QVERIFY(!form->isToggledMaximized());
        QCOMPARE(form->height(), TFormMain::kNormalHeight);
        QCOMPARE(form->width(), 1024);
    }

    void startsOnHome()
    {
        QCOMPARE(form->headerPanels.size(), 8);
        QVERIFY(panel("RzPanelHelp")->isSelected());
        QCOMPARE(form->RzLabel1->text(), QStringLiteral(" Quillmarch - 营销管理专家"));
        // Object names do not give the page index: index 0 is TabSheet9, while index 8 is
        // TabSheet8.
        QCOMPARE(form->RzPageControl1->widget(0)->objectName(), QStringLiteral("TabSheet9"));
        QCOMPARE(form->RzPageControl1->widget(8)->objectName(), QStringLiteral("TabSheet8"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
