/*
 * Runs the login from end to end: the login window, StartUp, the user database copied from the
 * template, and a live service process, with dialogs recorded as they appear. One service runs for
 * all cases and keeps its data, while init() makes a new program folder each time and cleanup()
 * removes it. A case that goes through StartUp prepares template values or a user database,
 * installs showLoginWindow to act as the user, and calls run(). Results are read from widgets,
 * recorded messages and the databases on disk.
 */
#include "ScriptedDialogs.h"
#include "ServiceProcess.h"
#include "TestHome.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "LoginData.h"
#include "ShellDatabase.h"
#include "StartUp.h"
#include "Updater.h"
#include "db/LocalDatabase.h"
#include "protocol/GbkCodec.h"
#include "protocol/Exchange.h"
#include "protocol/LoginExchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "secret/PasswordProtection.h"
#include "ui/ModulePage.h"
#include "ui/MessageDialog.h"
#include "sync/UploadWorker.h"
#include "WaitUntil.h"

#include <memory>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

// The order of the cases matters: the service remembers earlier logins, and
// firstLoginThenAutoLogin expects login counts of 1 and 2. A case that logs demo in successfully
// must therefore not be placed before it.
class TestLogin : public QObject {
    Q_OBJECT
private:
    ServiceProcess service;
    QTemporaryDir xdg;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<ScriptedDialogs> dialogs;

    QString password() const { return ServiceProcess::demoPassword(); }

    // Changes the template that new user databases are copied from, so it has to be called before
    // the login that makes the copy. A database that already exists is not touched.
    void setTemplateVar(const QString& name, const QString& value)
    {
        DbConnection connection(QStringLiteral("test-template"));
        DatabaseOpener connect(connection.db());
        QCOMPARE(connect.open(home->path() + QStringLiteral("bakdb")), QString());
        QSqlQuery query(connection.db());
        QVERIFY(query.prepare(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = ? WHERE VAR_NAME = ?")));
        query.addBindValue(value);
        query.addBindValue(name);
        QVERIFY(query.exec());
        // Ends the statement while the query object is still alive, so that the connection can be
        // closed under it.
        query.finish();
        connection.db().close();
    }
    // Rows of a user's database, read on a connection of the test's own.
    QList<QStringList> rows(const QString& user, const QString& sql, const QVariantList& values = {})
    {
        QList<QStringList> result;
        DbConnection connection(QStringLiteral("test-read"));
        DatabaseOpener connect(connection.db());
        // A database that cannot be opened gives an empty list, which fails against the rows a
        // case expects.
        if (!connect.open(home->path() + user).isEmpty())
            return result;
        {
            // The query lives in a block of its own so that it is gone before the connection is
            // closed.
            QSqlQuery query;
            openSql(query, connection.db(), sql, values);
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row.append(query.value(i).toString());
                result.append(row);
            }
        }
        connection.db().close();
        return result;
    }
    // Only direct children of the tab are looked at, so widgets nested inside a page are not
    // counted as pages. The class is checked by its meta-object name before the static_cast.
    QList<ModulePage*> framesOn(MainWindow& form, int tab)
    {
        QList<ModulePage*> frames;
        for (QWidget* child : form.pageStack->widget(tab)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->inherits("ModulePage"))
                frames.append(static_cast<ModulePage*>(child));
        }
        return frames;
    }
    QString homeLabel(ModulePage* frame, const char* name)
    {
        auto* label = frame->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }
    // Every byte the program wrote into its folder, the user's database included.
    QList<QPair<QString, QByteArray>> writtenFiles()
    {
        QList<QPair<QString, QByteArray>> files;
        // Hidden files and subfolders are included, since a leak there would count just the same.
        QDirIterator it(home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The template is left out because it is an input and not something the login writes;
            // links are left out because their content belongs to another place.
            if (it.fileInfo().isSymLink() || path.contains(QStringLiteral("/bakdb/")))
                continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                files.append({path, file.readAll()});
        }
        return files;
    }

private slots:
    // Runs once, before the cases. The environment is set here so that the key and the launcher
    // never land in the real folders of whoever runs the tests.
    void initTestCase()
    {
        // The update check after a login downloads through the library beside the program.
        fetchLibraryPath() = QStringLiteral(QM_BIN_DIR "/QuillmarchFetch.so");
        // The per-user key and the launcher land in folders of this test.
        qputenv("XDG_CONFIG_HOME", xdg.filePath(QStringLiteral("config")).toUtf8());
        qputenv("QUILLMARCH_KEYCHAIN", "0"); // the key file of this test, never the desktop keychain
        qputenv("XDG_DATA_HOME", xdg.filePath(QStringLiteral("data")).toUtf8());
        QVERIFY2(service.start(), qPrintable(service.output()));
    }
    void init()
    {
        home = std::make_unique<TestHome>();
        dialogs = std::make_unique<ScriptedDialogs>();
        loginInfo() = loginInfo();
        // Both addresses go into the template, so a user database copied from it points at the
        // test service too.
        setTemplateVar(QStringLiteral("WSLoginAddress"), service.address());
        setTemplateVar(QStringLiteral("DownLoadIP"), service.address());
    }
    void cleanup()
    {
        // The shell database is a file inside the home folder, so it is closed before the folder
        // is removed.
        closeShellDb();
        dialogs.reset();
        home.reset();
    }

    // A password survives protecting and unprotecting, including a quote and Chinese characters.
    // Failure is reported through `ok` together with an empty string, so callers have to look at
    // `ok` to tell it from an empty password.
    void secretProtection()
    {
        const QString stored = protectPassword(QStringLiteral("alice"), QStringLiteral("s3cret'口令"));
        QVERIFY(isProtectedPassword(stored));
        QVERIFY(!stored.contains(QStringLiteral("s3cret")));
        // Masks out read and write for the owner and requires the rest to be zero: no access for
        // group or others and no execute bit. Qt reports owner and current user as separate flags,
        // so both are listed.
        QVERIFY((QFile::permissions(secretKeyPath()) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)) == 0);
        bool ok = false;
        QCOMPARE(unprotectPassword(QStringLiteral("alice"), stored, &ok), QStringLiteral("s3cret'口令"));
        QVERIFY(ok);
        // Bound to the user it was stored for, and to its exact bytes.
        QCOMPARE(unprotectPassword(QStringLiteral("bob"), stored, &ok), QString());
        QVERIFY(!ok);
        QString tampered = stored;
        // Swaps one character near the end for another letter: A becomes B, anything else becomes
        // A. The text therefore always changes while its length stays the same.
        tampered[tampered.size() - 3] = tampered.at(tampered.size() - 3) == u'A' ? u'B' : u'A';
        QCOMPARE(unprotectPassword(QStringLiteral("alice"), tampered, &ok), QString());
        QVERIFY(!ok);
        // A value stored before protection is taken as the clear password.
        QCOMPARE(unprotectPassword(QStringLiteral("alice"), QStringLiteral("plain"), &ok), QStringLiteral("plain"));
        QVERIFY(ok);
    }

    // The next key follows the highest T number, compared as a number. With T9 and T10 present the
    // new groups get T11 and T12; compared as text T9 would be highest and T10, already taken,
    // would come next. The plain key 77 does not count.
    void defaultGroupsTakeTheNextTemporaryKeys()
    {
        home->createUserDatabase(QStringLiteral("alice"));
        QCOMPARE(openShellDb(home->path() + QStringLiteral("alice")), QString());
        QCOMPARE(execSqlBatch(shellDb(),
                     {{QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('T9', 'a', '1'), ('T10', 'b', '1'), ('77', 'c', '1')"), {}}}),
            QString());
        QCOMPARE(insertDefaultGroups(shellDb()), QString());
        closeShellDb();
        QCOMPARE(rows(QStringLiteral("alice"),
                     QStringLiteral("SELECT ID, NAME, TYPE, IS_UPLOAD, IS_DELETE FROM CLIENT_BUSINESS_GROUP WHERE ID IN ('T11', 'T12') ORDER BY ID")),
            QList<QStringList>({{QStringLiteral("T11"), QStringLiteral("未处理客户"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")},
                {QStringLiteral("T12"), QStringLiteral("未处理商机"), QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("0")}}));
    }

    // Only fields that match a column are stored from the service's row, and not all of those. The
    // given key alice wins over the USER_ID mallory in the reply, BBIT stays 0 although the reply
    // says 1, and USER_PASSWORD stays NULL because it is on the list of excluded fields.
    void profileRowsTakeOnlyKnownColumns()
    {
        home->createUserDatabase(QStringLiteral("alice"));
        QCOMPARE(openShellDb(home->path() + QStringLiteral("alice")), QString());
        XmlMessage reply;
        reply.parse(QStringLiteral("<QUILLMARCH><BODY><USER_INFO><USER_ID>mallory</USER_ID><USER_NAME>O'Brien</USER_NAME>"
                                         "<BBIT>1</BBIT><NOT_A_COLUMN>x</NOT_A_COLUMN><BAD-NAME>y</BAD-NAME>"
                                         "<USER_PASSWORD>leak</USER_PASSWORD><CI_SEQ_NO>C1</CI_SEQ_NO></USER_INFO></BODY></QUILLMARCH>"));
        const pugi::xml_node row = reply.root().child("BODY").child("USER_INFO");
        // The same row is stored twice, and the single row expected below shows that the second
        // round updated it and did not add another.
        for (int round = 0; round < 2; ++round) // insert, then update
            storeProfileRow(shellDb(), QStringLiteral("USER_INFO"), QStringLiteral("USER_ID"), QStringLiteral("alice"), row,
                {QStringLiteral("USER_PASSWORD")});
        closeShellDb();
        QCOMPARE(rows(QStringLiteral("alice"), QStringLiteral("SELECT USER_ID, USER_NAME, CI_SEQ_NO, BBIT, USER_PASSWORD IS NULL FROM USER_INFO")),
            QList<QStringList>({{QStringLiteral("alice"), QStringLiteral("O'Brien"), QStringLiteral("C1"), QStringLiteral("0"),
                QStringLiteral("1")}}));
    }

    // Automatic login needs a stored password, so the two boxes may never show automatic login
    // without remembering. Ticking automatic login ticks both; clearing either one while both are
    // ticked clears both.
    void checkBoxesGoTogether()
    {
        LoginInfo record;
        LoginDialog window(record, service.address());
        window.autoLoginCheck->setChecked(true);
        QVERIFY(window.rememberPasswordCheck->isChecked());
        window.autoLoginCheck->setChecked(false);
        QVERIFY(!window.rememberPasswordCheck->isChecked());
        window.autoLoginCheck->setChecked(true);
        window.rememberPasswordCheck->setChecked(false);
        QVERIFY(!window.autoLoginCheck->isChecked());
    }

    // Each row gives an entry and the one message it must produce. Two spaces count as no user
    // name, and a name that holds a path is refused because the name also becomes a folder.
    void windowRefusesBadEntries_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("message");
        QTest::newRow("no user") << "  " << "x" << "请输入用户名";
        QTest::newRow("no password") << "demo" << "" << "请输入密码";
        QTest::newRow("wrong password") << "demo" << "wrong" << "用户密码不正确";
        QTest::newRow("unknown user") << "nobody" << "wrong" << "用户密码不正确";
        QTest::newRow("path as name") << "../demo" << "wrong" << "用户名无效";
    }
    void windowRefusesBadEntries()
    {
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(QString, message);
        LoginInfo record;
        LoginDialog window(record, service.address());
        window.userNameEdit->setText(user);
        window.passwordEdit->setText(pass);
        window.loginButton->click();
        QCOMPARE(dialogs->messages(), QStringList {message});
        QCOMPARE(dialogs->shown().value(0).kind, int(Error));
        // After a refused login the tag stays 0, where a successful one sets it to 1. The session
        // stays empty, no user folder appears, and the typed password is left in place so that the
        // user can correct it.
        QCOMPARE(window.tag(), 0);
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QVERIFY(record.sessionId.isEmpty());
        QVERIFY(!QFileInfo::exists(home->path() + QStringLiteral("demo")));
        QCOMPARE(window.passwordEdit->text(), pass);
    }

    // Return on a choice box tries the login, as Return in the password field does.
    void returnOnAChoiceBoxLogsIn()
    {
        LoginInfo record;
        LoginDialog window(record, service.address());
        window.userNameEdit->setText(QStringLiteral("demo"));
        window.passwordEdit->setText(QStringLiteral("wrong"));
        // Messages are cleared on each pass, so exactly one attempt has to come from each box.
        for (QCheckBox* box : {window.rememberPasswordCheck, window.autoLoginCheck}) {
            dialogs->clear();
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Return);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("用户密码不正确")});
        }
        // Space still only ticks the box.
        dialogs->clear();
        window.rememberPasswordCheck->setChecked(false);
        window.rememberPasswordCheck->setFocus();
        QTest::keyClick(window.rememberPasswordCheck, Qt::Key_Space);
        QVERIFY(window.rememberPasswordCheck->isChecked());
        QCOMPARE(dialogs->messages(), QStringList());
    }

    // A blank name is answered with a request for a name; demo gets the confirmation. Both appear
    // as information, not as errors.
    void passwordReminder()
    {
        requestPasswordMail(service.address(), QStringLiteral("  "));
        requestPasswordMail(service.address(), QStringLiteral("demo"));
        QCOMPARE(dialogs->messages(),
            QStringList({QStringLiteral("请输入用户名"), QStringLiteral("您的密码已经发送到注册时填写的邮箱中")}));
        QCOMPARE(dialogs->shown().value(0).kind, int(Infor));
        QCOMPARE(dialogs->shown().value(1).kind, int(Infor));
    }

    // The first successful login of the demo account on this service (the tests before it fail
    // to log in): a fresh program folder, login window, user folder from the template, profile rows, default
    // groups, home page; then the next start logs in by itself.
    void firstLoginThenAutoLogin()
    {
        // Has the program keep copies of the messages it exchanges, so that the search for the
        // password further down covers those files as well.
        setTemplateVar(QStringLiteral("DEBUG_MODE"), QStringLiteral("2"));
        int loginWindows = 0;
        {
            MainWindow form;
            StartUp startUp(form);
            // Stands in for showing the window: the test fills in the fields and clicks, and run()
            // goes on with the outcome.
            startUp.showLoginWindow = [&](LoginDialog& window) {
                ++loginWindows;
                QCOMPARE(window.userNameEdit->text(), QString());
                // The spaces around the name must be trimmed, since the user id, the user folder
                // and Config.ini are all checked for plain "demo".
                window.userNameEdit->setText(QStringLiteral("  demo "));
                window.passwordEdit->setText(password());
                // Ticking this also ticks the remember box, which is why both flags are expected
                // as 1 in the stored profile.
                window.autoLoginCheck->setChecked(true);
                window.loginButton->click();
            };
            QVERIFY(startUp.run());
            QCOMPARE(loginWindows, 1);
            QVERIFY2(dialogs->shown().isEmpty(), qPrintable(dialogs->messages().join(u'|')));
            QCOMPARE(form.shellRecord().userId, QStringLiteral("demo"));
            // The main window's record and the program-wide one must name the same session.
            QCOMPARE(loginInfo().sessionId, form.shellRecord().sessionId);

            QVERIFY(QFileInfo::exists(home->path() + QStringLiteral("demo/Quillmarch.db")));
            QCOMPARE(shellDbFolder(), home->path() + QStringLiteral("demo"));
            // The desktop launcher is made once and noted in Config.ini.
            QFile launcher(xdg.filePath(QStringLiteral("data/applications/quillmarch.desktop")));
            QVERIFY(launcher.open(QIODevice::ReadOnly));
            const QByteArray entry = launcher.readAll();
            QVERIFY(entry.contains(QStringLiteral("Exec=\"%1quillmarch\"").arg(home->path()).toUtf8()));
            QVERIFY(entry.contains(QStringLiteral("Icon=%1quillmarch.svg").arg(home->path()).toUtf8()));
            QCOMPARE(readConfigValue(QStringLiteral("Link/Desktop")), QStringLiteral("1"));
            QCOMPARE(QSettings(home->path() + QStringLiteral("Config.ini"), QSettings::IniFormat).value(QStringLiteral("Login/UserName")).toString(),
                QStringLiteral("demo"));
            const QList<ModulePage*> frames = framesOn(form, 0);
            QCOMPARE(frames.size(), 1);
            QVERIFY(frames[0]->inherits("HomePage"));
            QCOMPARE(homeLabel(frames[0], "companyNameLabel"), QStringLiteral("青岛海帆贸易有限公司"));
            QCOMPARE(homeLabel(frames[0], "loginCountLabel"), QStringLiteral("1"));
            QCOMPARE(homeLabel(frames[0], "balanceLabel"), QStringLiteral("500.00"));
            // The service's news, downloaded at start-up, newest by number first.
            auto* news = frames[0]->findChild<QTableView*>(QStringLiteral("newsGrid"));
            QVERIFY(news && news->model()->rowCount() > 1);
            QCOMPARE(news->model()->index(0, 1).data().toString(), QStringLiteral(">"));
            const int newest = news->model()->index(0, 0).data().toInt();
            // Checks that the first row has the highest number; the order among the other rows is
            // not looked at.
            for (int row = 1; row < news->model()->rowCount(); ++row)
                QVERIFY(news->model()->index(row, 0).data().toInt() < newest);
            // Logs out and ends the work in hand while the main window still exists. The databases
            // are only read after this block, when the form and the start-up are gone.
            startUp.shutDown();
        }
        const QList<QStringList> profile = rows(QStringLiteral("demo"),
            QStringLiteral("SELECT USER_NAME, EMAIL, CI_SEQ_NO, IS_SAVE_PASS, IS_AUTO_LOGIN, USER_PASSWORD FROM USER_INFO"));
        QCOMPARE(profile.size(), 1);
        QCOMPARE(profile[0].mid(0, 2), QStringList({QStringLiteral("王海"), QStringLiteral("wanghai@haifan.example")}));
        // This key links the user to the company row, which is looked up with it further down.
        QVERIFY(!profile[0][2].isEmpty());
        QCOMPARE(profile[0].mid(3, 2), QStringList({QStringLiteral("1"), QStringLiteral("1")}));
        QVERIFY(isProtectedPassword(profile[0][5]));
        QCOMPARE(rows(QStringLiteral("demo"), QStringLiteral("SELECT COMPANY_NAME, CITY FROM CLIENT_INFO WHERE CI_SEQ_NO = ?"),
                     {profile[0][2]}),
            QList<QStringList>({{QStringLiteral("青岛海帆贸易有限公司"), QStringLiteral("青岛市")}}));
        // The two default groups, sent to the service by the upload (which gives them its keys).
        QCOMPARE(rows(QStringLiteral("demo"), QStringLiteral("SELECT NAME, TYPE FROM CLIENT_BUSINESS_GROUP ORDER BY TYPE")),
            QList<QStringList>({{QStringLiteral("未处理客户"), QStringLiteral("1")}, {QStringLiteral("未处理商机"), QStringLiteral("2")}}));
        // The exit logged the session out at the service.
        {
            DbConnection connection(QStringLiteral("service-read"));
            QSqlDatabase db = connection.db();
            db.setDatabaseName(service.dataDir() + QStringLiteral("/service.db"));
            // The service is still running on this file, so it is opened for reading only, with up
            // to 5 seconds of waiting while the service holds a lock.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
            QVERIFY(db.open());
            {
                // The inner block destroys the query before the connection is closed.
                QSqlQuery query(db);
                // An ended session is removed, so no live one is left.
                QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM SESSION WHERE USER_ID = 'demo' AND STATE = 'LIVE'")));
                QVERIFY(query.next());
                QCOMPARE(query.value(0).toInt(), 0);
            }
            db.close();
        }
        // Neither the password nor its digest is anywhere in clear: database, Config.ini, debug copies.
        QByteArray gbk;
        // The password is searched for in both encodings, UTF-8 as in the local files and GBK, and
        // its digest in lower and upper case hex.
        QVERIFY(toGbk(password(), gbk));
        const QByteArray digest = md5Hex(password()).toLatin1();
        const auto files = writtenFiles();
        // Makes sure that a debug copy was really written; without one the search below would pass
        // with nothing to find there.
        QVERIFY(QFileInfo::exists(home->path() + QStringLiteral("XML/Login/Login.xml")));
        for (const auto& [path, bytes] : files) {
            QVERIFY2(!bytes.contains(password().toUtf8()) && !bytes.contains(gbk), qPrintable(path));
            QVERIFY2(!bytes.contains(digest) && !bytes.contains(digest.toUpper()), qPrintable(path));
        }

        // Next start: automatic login, no window, no new default groups.
        closeShellDb();
        loginInfo() = loginInfo();
        {
            MainWindow form;
            StartUp startUp(form);
            // Only counts and enters nothing. The count staying at 1 shows that the second start
            // got in with the stored password.
            startUp.showLoginWindow = [&](LoginDialog&) { ++loginWindows; };
            QVERIFY(startUp.run());
            QCOMPARE(loginWindows, 1);
            QCOMPARE(form.shellRecord().loginCount, 2);
            const QList<ModulePage*> frames = framesOn(form, 0);
            QCOMPARE(frames.size(), 1);
            QCOMPARE(homeLabel(frames[0], "loginCountLabel"), QStringLiteral("2"));
            startUp.shutDown();
        }
        // Still the two groups of the first login: they are added when the user database is new,
        // not at each login.
        QCOMPARE(rows(QStringLiteral("demo"), QStringLiteral("SELECT COUNT(*) FROM CLIENT_BUSINESS_GROUP")),
            QList<QStringList>({{QStringLiteral("2")}}));
    }

    // In this mode any name and password are accepted. The address points to a port where no
    // service is expected, so an attempt to call one would show up as an error dialog.
    void testModeNeedsNoService()
    {
        setTemplateVar(QStringLiteral("DEBUG_MODE"), QStringLiteral("1"));
        setTemplateVar(QStringLiteral("WSLoginAddress"), QStringLiteral("127.0.0.1:9"));
        MainWindow form;
        StartUp startUp(form);
        bool mainWindowHidden = false;
        startUp.showLoginWindow = [&](LoginDialog& window) {
            // The login window comes before the main window.
            mainWindowHidden = !form.isVisible();
            window.userNameEdit->setText(QStringLiteral("anyone"));
            window.passwordEdit->setText(QStringLiteral("anything"));
            window.loginButton->click();
        };
        QVERIFY(startUp.run());
        QVERIFY(mainWindowHidden);
        QVERIFY(form.isVisible());
        QVERIFY(dialogs->shown().isEmpty());
        QCOMPARE(framesOn(form, 0).size(), 1);
        // An empty service address in the record and the missing user folder show that neither the
        // service nor a database of the user's own was involved.
        QVERIFY(form.shellRecord().serviceAddress.isEmpty());
        QVERIFY(!QFileInfo::exists(home->path() + QStringLiteral("anyone")));
        // Nothing was created in the template database.
        QCOMPARE(shellDbFolder(), home->path() + QStringLiteral("bakdb"));
        QCOMPARE(readSysVar(shellDb(), QStringLiteral("DEBUG_MODE")), QStringLiteral("1"));
        QSqlQuery query;
        QCOMPARE(openSql(query, shellDb(), QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP")), 0);
        startUp.shutDown();
    }

    // The program builds its main window only once the user is in, and hands it what the
    // start-up read from the template.
    void mainWindowIsBuiltOnlyAfterTheLogin_data()
    {
        QTest::addColumn<bool>("logIn");
        QTest::newRow("login") << true;
        QTest::newRow("cancel") << false;
    }
    void mainWindowIsBuiltOnlyAfterTheLogin()
    {
        QFETCH(bool, logIn);
        setTemplateVar(QStringLiteral("DEBUG_MODE"), QStringLiteral("1"));
        setTemplateVar(QStringLiteral("WSLoginAddress"), QStringLiteral("127.0.0.1:9"));
        // Owned by the case and declared before startUp, so it outlives the object that works with
        // it. It stays null until the factory below is called.
        std::unique_ptr<MainWindow> form;
        int built = 0;
        // Here StartUp gets a function that makes the main window on demand, in place of a
        // finished window. `built` counts the calls: one after a login, none after a cancel.
        StartUp startUp([&]() -> MainWindow& {
            ++built;
            form = std::make_unique<MainWindow>();
            return *form;
        });
        // Starts as true, so the check below also fails if the login window never came up.
        bool builtBeforeLogin = true;
        startUp.showLoginWindow = [&](LoginDialog& window) {
            builtBeforeLogin = built > 0;
            window.userNameEdit->setText(QStringLiteral("anyone"));
            window.passwordEdit->setText(QStringLiteral("anything"));
            (logIn ? window.loginButton : window.cancelButton)->click();
        };
        QCOMPARE(startUp.run(), logIn);
        QVERIFY(!builtBeforeLogin);
        QCOMPARE(built, logIn ? 1 : 0);
        // After a cancel both sides are null: no window was made and StartUp claims none.
        QCOMPARE(startUp.form(), form.get());
        if (logIn) {
            QVERIFY(form->isVisible());
            // The window was made after the start-up had read the template, so these values must
            // have been handed over to it.
            QCOMPARE(form->shellRecord().debugMode, 1);
            QCOMPARE(form->loginAddress, QStringLiteral("127.0.0.1:9"));
            QCOMPARE(framesOn(*form, 0).size(), 1);
        }
        startUp.shutDown(); // with or without a main window
        QVERIFY(dialogs->shown().isEmpty());
    }

    // Logs in twice with the same database, first remembering the password and then not. The
    // second login has to wipe what the first one stored.
    void forgettingThePassword()
    {
        LoginInfo record;
        loginInfo() = record;
        for (bool remember : {true, false}) {
            LoginDialog window(record, service.address());
            window.userNameEdit->setText(QStringLiteral("demo"));
            window.passwordEdit->setText(password());
            window.rememberPasswordCheck->setChecked(remember);
            window.loginButton->click();
            QCOMPARE(window.tag(), 1);
            const QList<QStringList> stored = rows(QStringLiteral("demo"),
                QStringLiteral("SELECT IS_SAVE_PASS, IS_AUTO_LOGIN, USER_PASSWORD IS NULL FROM USER_INFO WHERE USER_ID = 'demo'"));
            // Columns are save flag, automatic login flag and whether the password is NULL: 1, 0,
            // 0 after the first pass and 0, 0, 1 after the second.
            QCOMPARE(stored,
                QList<QStringList>({{remember ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("0"),
                    remember ? QStringLiteral("0") : QStringLiteral("1")}}));
        }
        QVERIFY2(dialogs->shown().isEmpty(), qPrintable(dialogs->messages().join(u'|')));
    }

    // The stored password can be read back correctly but is the wrong one, so it is the service
    // that refuses it. The user must then get the login window with the stored entries filled in,
    // not a bare error.
    void autoLoginWithWrongStoredPassword()
    {
        home->createUserDatabase(QStringLiteral("demo"));
        {
            DbConnection connection(QStringLiteral("prepare"));
            DatabaseOpener connect(connection.db());
            QCOMPARE(connect.open(home->path() + QStringLiteral("demo")), QString());
            // The user database already exists, so the service address goes into it directly, next
            // to a profile row with both flags set.
            QCOMPARE(execSqlBatch(connection.db(),
                         {{QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = ? WHERE VAR_NAME = 'WSLoginAddress'"), {service.address()}},
                             {QStringLiteral("INSERT INTO USER_INFO (USER_ID, USER_PASSWORD, IS_SAVE_PASS, IS_AUTO_LOGIN) VALUES (?, ?, '1', '1')"),
                             {QStringLiteral("demo"), protectPassword(QStringLiteral("demo"), QStringLiteral("stale"))}}}),
                QString());
            connection.db().close();
        }
        // The temporary QSettings object writes its file when it is destroyed at the end of this
        // statement, before StartUp reads the name.
        QSettings(home->path() + QStringLiteral("Config.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("Login/UserName"), QStringLiteral("demo"));
        MainWindow form;
        StartUp startUp(form);
        QStringList shownWith;
        startUp.showLoginWindow = [&](LoginDialog& window) {
            // Notes what the window was opened with, before the cancel ends it.
            shownWith = {window.userNameEdit->text(), window.passwordEdit->text(),
                window.rememberPasswordCheck->isChecked() ? QStringLiteral("remember") : QString()};
            window.cancelButton->click();
        };
        QVERIFY(!startUp.run());
        QCOMPARE(dialogs->messages(), QStringList {QStringLiteral("用户密码不正确")});
        QCOMPARE(shownWith, QStringList({QStringLiteral("demo"), QStringLiteral("stale"), QStringLiteral("remember")}));
        QVERIFY(!startUp.loggedIn());
        QVERIFY(framesOn(form, 0).isEmpty());
        QVERIFY(!form.isVisible()); // a cancelled login never shows the main window
    }

    // A login that fails before it is complete leaves no session behind, and the template
    // (copied into every new user's database) keeps its bytes: no log rows, no exit upload.
    void failedLoginLeavesTheTemplateAsShipped_data()
    {
        // `failure` picks which obstacle is set up, and `messages` lists the dialogs in order. The
        // blocked folder gives two: opening the user database fails first, then creating it.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("no service") << "service" << QStringList{QStringLiteral("无法连接服务器，请检查网络连接后重试")};
        QTest::newRow("user folder blocked")
            << "folder" << QStringList{QStringLiteral("重连接数据库失败"), QStringLiteral("创建数据库失败")};
    }
    void failedLoginLeavesTheTemplateAsShipped()
    {
        QFETCH(QString, failure);
        if (failure == u"service") {
            setTemplateVar(QStringLiteral("WSLoginAddress"), QStringLiteral("127.0.0.1:9"));
        } else {
            QFile blocker(home->path() + QStringLiteral("demo")); // a file where the folder would go
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QString templateFile = home->path() + QStringLiteral("bakdb/Quillmarch.db");
        // Gives an empty array for a file that cannot be read. The template is therefore checked
        // for content first, or two failed readings would compare as equal.
        auto bytesOf = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = bytesOf(templateFile);
        QVERIFY(!before.isEmpty());
        {
            MainWindow form;
            StartUp startUp(form);
            startUp.showLoginWindow = [&](LoginDialog& window) {
                window.userNameEdit->setText(QStringLiteral("demo"));
                window.passwordEdit->setText(password());
                window.loginButton->click();
                // A failed attempt leaves the window open with tag 0, so it still has to be
                // cancelled for run() to return.
                QCOMPARE(window.tag(), 0);
                window.cancelButton->click();
            };
            QVERIFY(!startUp.run());
            QFETCH(QStringList, messages);
            QCOMPARE(dialogs->messages(), messages);
            // With the folder blocked the name and password are right and only the local step
            // fails, yet the record must end up as empty as when no service answers.
            QVERIFY(form.shellRecord().sessionId.isEmpty());
            QVERIFY(form.shellRecord().serviceAddress.isEmpty());
            startUp.shutDown();
        }
        // Closed before the comparison, so that nothing the connection still holds can reach the
        // file afterwards.
        closeShellDb();
        QVERIFY(bytesOf(templateFile) == before);
        if (failure == u"service") {
            // What went wrong is in the program's log file instead.
            const QByteArray log = bytesOf(logFilePath());
            QVERIFY2(log.contains("Postbridge") && log.contains("127.0.0.1:9"), log.constData());
        }
    }

    void loginWindowIsCentredOnTheScreen()
    {
        // The hidden main window is the dialog's parent. Centring on it would put the login window
        // wherever that unshown window happens to be, so the screen is the reference.
        MainWindow form; // not shown yet, as at start-up
        LoginInfo record;
        LoginDialog window(record, service.address(), &form);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint centre = window.screen()->availableGeometry().center();
        // manhattanLength() adds the horizontal and vertical distance; 2 allows one pixel each way
        // for halving odd sizes.
        QVERIFY2((window.frameGeometry().center() - centre).manhattanLength() <= 2,
            qPrintable(QStringLiteral("%1,%2").arg(window.frameGeometry().center().x()).arg(window.frameGeometry().center().y())));
        window.hide();
    }

    // The exit does not hang on a service that takes the connection but never answers.
    void exitDoesNotWaitForAPausedService()
    {
        MainWindow form;
        StartUp startUp(form);
        startUp.showLoginWindow = [&](LoginDialog& window) {
            window.userNameEdit->setText(QStringLiteral("demo"));
            window.passwordEdit->setText(password());
            window.loginButton->click();
        };
        QVERIFY(startUp.run());
        // The start-up's upload is over before the service stops answering.
        QVERIFY(waitUntil([] { const QString lock = uploadLockState(shellDb()); return lock.isEmpty() || lock == u"0"; },
            30000));
        service.pause();
        startUp.shutDown();
        // Read before the service resumes, because the call left behind can then finish and the
        // count would drop to 0.
        const int abandoned = abandonedServiceCalls();
        service.resume();
        QCOMPARE(abandoned, 1); // the logout, left to end on its own
        // Waits for that call to end, so that it does not run on into the next case.
        QVERIFY(waitUntil([] { return abandonedServiceCalls() == 0; }, 60000));
    }

    // A last upload the paused service never answers holds the exit up for a bounded while only;
    // what it did not send stays pending for the next start.
    void exitLeavesAnUnansweredUploadPending()
    {
        MainWindow form;
        StartUp startUp(form);
        startUp.showLoginWindow = [&](LoginDialog& window) {
            window.userNameEdit->setText(QStringLiteral("demo"));
            window.passwordEdit->setText(password());
            window.loginButton->click();
        };
        QVERIFY(startUp.run());
        QVERIFY(waitUntil([] { const QString lock = uploadLockState(shellDb()); return lock.isEmpty() || lock == u"0"; },
            30000));
        QSqlQuery query;
        // A temporary key and an upload flag of 0 mark the row as not yet sent, which gives the
        // exit something to upload.
        openSql(query, shellDb(),
            QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, IS_UPLOAD) VALUES ('T900', '退出前的客户', '0')"));
        // Paused only after the row is in place and the earlier upload is over, so it is the
        // exit's own upload that meets the silent service.
        service.pause();
        // Shortens the wait for the last upload so that the case stays quick.
        startUp.exitUploadWaitMs = 1500;
        QElapsedTimer exit;
        exit.start();
        startUp.shutDown();
        const qint64 took = exit.elapsed();
        service.resume();
        // The limit is the upload wait, plus the logout wait, plus 3 seconds of slack for slow
        // machines. The time is taken before the service resumes, so the resumed answer cannot
        // shorten it.
        QVERIFY2(took < 1500 + StartUp::kLogoutWaitMs + 3000, qPrintable(QString::number(took)));
        QVERIFY(startUp.leftWorkRunning());
        // Both the open call and the upload lock must clear before cleanup() closes the shell
        // database and removes the folder that the worker still uses.
        QVERIFY(waitUntil([] { return abandonedServiceCalls() == 0; }, 60000));
        QVERIFY(waitUntil([] { const QString lock = uploadLockState(shellDb()); return lock.isEmpty() || lock == u"0"; },
            60000));
    }

    // The setup matches the stale-password case except that the stored password is right.
    // Automatic login would succeed, so the window can only appear because forceLoginWindow
    // overrides it.
    void switchUserShowsTheLoginWindowDespiteAutoLogin()
    {
        home->createUserDatabase(QStringLiteral("demo"));
        {
            DbConnection connection(QStringLiteral("prepare"));
            DatabaseOpener connect(connection.db());
            QCOMPARE(connect.open(home->path() + QStringLiteral("demo")), QString());
            QCOMPARE(execSqlBatch(connection.db(),
                         {{QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = ? WHERE VAR_NAME = 'WSLoginAddress'"), {service.address()}},
                             {QStringLiteral("INSERT INTO USER_INFO (USER_ID, USER_PASSWORD, IS_SAVE_PASS, IS_AUTO_LOGIN) VALUES (?, ?, '1', '1')"),
                             {QStringLiteral("demo"), protectPassword(QStringLiteral("demo"), password())}}}),
                QString());
            connection.db().close();
        }
        QSettings(home->path() + QStringLiteral("Config.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("Login/UserName"), QStringLiteral("demo"));
        MainWindow form;
        StartUp startUp(form);
        startUp.forceLoginWindow = true;
        int windows = 0;
        startUp.showLoginWindow = [&](LoginDialog& window) {
            ++windows;
            // The name is still filled in from Config.ini, so the user only has to change it when
            // switching.
            QCOMPARE(window.userNameEdit->text(), QStringLiteral("demo"));
            window.cancelButton->click();
        };
        QVERIFY(!startUp.run());
        QCOMPARE(windows, 1);
        // An empty session shows that no automatic login was made before the window came up.
        QVERIFY(form.shellRecord().sessionId.isEmpty());
        QVERIFY(dialogs->shown().isEmpty());
    }

    // "x" is a marker that the case replaces with the running service's address. The first row
    // leaves the address empty; the second names a user in Config.ini who has no folder.
    void startUpStopsEarly_data()
    {
        QTest::addColumn<QString>("loginAddress");
        QTest::addColumn<QString>("configUser");
        QTest::addColumn<QString>("message");
        QTest::newRow("no login address") << "" << "" << "缺少登录配置";
        QTest::newRow("user folder missing") << "x" << "ghost" << "重连接数据库失败";
    }
    void startUpStopsEarly()
    {
        QFETCH(QString, loginAddress);
        QFETCH(QString, configUser);
        setTemplateVar(QStringLiteral("WSLoginAddress"), loginAddress == u"x" ? service.address() : loginAddress);
        if (!configUser.isEmpty())
            QSettings(home->path() + QStringLiteral("Config.ini"), QSettings::IniFormat)
                .setValue(QStringLiteral("Login/UserName"), configUser);
        MainWindow form;
        StartUp startUp(form);
        int windows = 0;
        startUp.showLoginWindow = [&](LoginDialog&) { ++windows; };
        QVERIFY(!startUp.run());
        // Both faults are found before there is anything to log in to, so the window never opens
        // and the one message is all the user sees.
        QCOMPARE(windows, 0);
        QFETCH(QString, message);
        QCOMPARE(dialogs->messages(), QStringList {message});
        // Closing without a login sends nothing.
        startUp.shutDown();
    }

    // A session reads its own profile rows only.
    void profileOfAnotherUserIsRefused()
    {
        LoginInfo record;
        // A real login as demo, so the requests below carry a valid session and can only be
        // refused for the row they ask for.
        QVERIFY(loginRequest(service.address(), QStringLiteral("demo"), password(), record).ok);
        // Each pair is a profile table and the key column used to ask for one of its rows.
        const QList<std::pair<QString, QString>> asks = {{QStringLiteral("USER_INFO"), QStringLiteral("USER_ID")},
            {QStringLiteral("CLIENT_INFO"), QStringLiteral("CI_SEQ_NO")}};
        for (const auto& [element, key] : asks) {
            XmlMessage xml;
            // The header names the session's own user; only the key in the body belongs to someone
            // else. The service must compare the two and not merely accept the session.
            beginRequest(xml, HeaderKind::Session, record.userId, record.sessionId);
            xml.createBody({key}, {QStringLiteral("someone-else")}, element);
            Exchange how;
            how.mode = ModeDownloadUserInfo;
            how.address = record.serviceAddress;
            // The refusal is read from the result, so no dialog is wanted.
            how.silent = true;
            const ExchangeResult result = runExchange(xml, how);
            QVERIFY(!result.ok);
            QCOMPARE(result.resultFlag, QStringLiteral("ERROR_USER_IS_NOT_VALID"));
            // Besides the error flag, the body must hold no row of the table that was asked for.
            QVERIFY(!xml.root().child("BODY").child(element.toUtf8().constData()));
        }
    }
};

QTEST_MAIN(TestLogin)
#include "TestLogin.moc"
