// The settings page against the reference service: profile saves, the password change and the
// login choices, with what reaches the service and what stays local.
#include "ProfileSettings.h"
#include "SettingsPage.h"
#include "ScriptedDialogs.h"
#include "ServiceProcess.h"
#include "ServiceRows.h"
#include "TestHome.h"
#include "LoginData.h"
#include "ShellDatabase.h"
#include "db/LocalDatabase.h"
#include "module/Module.h"
#include "notify/Notifier.h"
#include "protocol/LoginExchange.h"
#include "secret/PasswordProtection.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Stands in for the main window: hears what a page shares of the session.
class SessionListener : public QWidget {
    Q_OBJECT
public:
    // Kept in order of arrival, so that comparing the whole list also catches a call that is
    // missing or made twice.
    QStringList passwords;
    // Q_INVOKABLE lets the method be called by its name alone, without the caller knowing this
    // class. Of the three arguments only the password is kept.
    Q_INVOKABLE void shareSessionChange(const QString&, const QString& password, QObject*) { passwords.append(password); }
};

// One service process runs for the whole class, while folder and dialogs are renewed for each
// test. What a test changes on the service is therefore still there for the next one, and Qt Test
// runs the slots in the order they are declared. The password test comes last because it leaves
// the account with another password, and an earlier test logs in with demoPassword().
class TestSettings : public QObject {
    Q_OBJECT
private:
    // Declared before service, so it is destroyed after it: members go in reverse order.
    QTemporaryDir xdg;
    ServiceProcess service;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<ScriptedDialogs> dialogs;
    // What the last successful login() received. Tests compare the page against it.
    LoginInfo record;

    QString value(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query;
        openSql(query, shellDb(), sql, values);
        return query.next() ? query.value(0).toString() : QStringLiteral("<none>");
    }

    // Logs in as the program does: database, remembered choices, profile rows.
    void login(const QString& password, bool remember)
    {
        LoginInfo fresh;
        // Filled into a fresh record, so a refused login leaves the former one as it was. A failed
        // check in this helper returns only from the helper: the calling test goes on, though it
        // is already marked as failed.
        const LoginResult result = loginRequest(service.address(), QStringLiteral("demo"), password, fresh, false);
        QVERIFY2(result.ok, qPrintable(result.message));
        record = fresh;
        // The session record the rest of the program reads through loginInfo(). The password test
        // later looks here for the new password.
        loginInfo() = record;
        // Has to come before the calls below, which work on the user's tables through shellDb().
        QVERIFY(ensureUserDatabase(QStringLiteral("demo")));
        QCOMPARE(saveLoginChoices(shellDb(), {QStringLiteral("demo"), password, remember, false}), QString());
        // The first download returns the key the second one needs, so the two cannot change
        // places. An empty key counts as failure.
        const QString ciSeqNo = downloadUserInfo(record, shellDb());
        QVERIFY(!ciSeqNo.isEmpty());
        QVERIFY(downloadClientInfo(record, shellDb(), ciSeqNo));
    }

    // Sends real mouse events instead of calling the handler, so a disabled button would do
    // nothing and the test would notice.
    static void press(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

private slots:
    void initTestCase()
    {
        QVERIFY(xdg.isValid());
        // Set before the service starts and before a test makes its folder, so that a lookup of
        // the configuration folder lands in the temporary directory and not in that of whoever
        // runs the tests.
        qputenv("XDG_CONFIG_HOME", xdg.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY2(service.start(), qPrintable(service.output()));
    }
    // Runs before each test function, and for a test with data before each of its rows.
    void init()
    {
        home = std::make_unique<TestHome>();
        dialogs = std::make_unique<ScriptedDialogs>();
    }
    void cleanup()
    {
        // The database is closed while its folder still exists. This runs after a failed test too,
        // so a test that returned halfway leaves no open connection to the next.
        closeShellDb();
        dialogs.reset();
        home.reset();
    }

    void capitalRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("decimal") << "12.5" << true;
        // The capital is optional: no text passes, while text that is not a number does not.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blanks") << "  300 " << true;
        QTest::newRow("unit as the service keeps it") << "500万" << true;
        QTest::newRow("unit after a blank") << "1.5 亿元" << true;
        QTest::newRow("other text after the number") << "500abc" << false;
        // A unit only counts behind a number.
        QTest::newRow("unit alone") << "万" << false;
        QTest::newRow("number in words") << "五百万" << false;
        QTest::newRow("exponent") << "1e5" << false;
        QTest::newRow("separator") << "1,000" << false;
        QTest::newRow("not a number") << "nan" << false;
    }
    void capitalRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(isCapitalText(text), accepted);
    }

    void passwordRules_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("confirm");
        // The expected message; an empty one means the change may go ahead.
        QTest::addColumn<QString>("message");
        const QString empty = QStringLiteral("请输入旧密码和新密码，确认新密码必须与新密码完全一样");
        // Blanks alone count as nothing entered, so this row gets the message for an empty field
        // and not the one for a wrong old password.
        QTest::newRow("blank old") << "   " << "new1" << "new1" << empty;
        QTest::newRow("blank confirmation") << "login" << "new1" << " " << empty;
        QTest::newRow("confirmation differs") << "login" << "new1" << "new2" << "确认新密码必须与新密码完全一样";
        // Differs from the current password only in the case of one letter: the comparison is
        // case-sensitive.
        QTest::newRow("wrong old") << "Login" << "new1" << "new1" << "旧密码错误，请检查";
        // All three are trimmed before they are compared: "login" matches the current password,
        // and both new texts become "new1".
        QTest::newRow("blanks around") << " login " << " new1" << "new1  " << "";
    }
    void passwordRules()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, confirm);
        QFETCH(QString, message);
        QCOMPARE(passwordChangeError(oldText, newText, confirm, QStringLiteral("login")), message);
    }

    // The program loads each page as a library: one with a symbol left undefined fails only there.
    void pagesLoadAsModules_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("frameClass");
        QTest::newRow("clients") << "Pane2" << "ClientBookPage";
        QTest::newRow("feedback") << "Pane4" << "FeedbackPage";
        QTest::newRow("accounts") << "Pane7" << "AccountsPage";
        QTest::newRow("settings") << "Pane8" << "SettingsPage";
    }
    void pagesLoadAsModules()
    {
        QFETCH(QString, module);
        QFETCH(QString, frameClass);
        // The page opens this user's database while it loads, so the database has to be there
        // first.
        home->createUserDatabase(QStringLiteral("demo"));
        LoginInfo info;
        info.userId = QStringLiteral("demo");
        info.debugMode = 1;
        QWidget page;
        QString error;
        QWidget* frame = loadModuleFrame(module, &page, info, &error);
        QVERIFY2(frame, qPrintable(error));
        // Checked by class name through the meta-object, which works for a class that lives in a
        // library loaded at run time.
        QVERIFY(frame->inherits(frameClass.toLatin1().constData()));
    }

    void profilesReachServiceAndStay()
    {
        login(ServiceProcess::demoPassword(), false);
        {
            // Built only after login(), as it fills its company fields from the downloaded rows
            // while it is constructed.
            SettingsPage page;
            QCOMPARE(page.companyNameEdit->text(), record.companyName);
            // The profile as the service keeps it goes back as it was loaded: its capital with a
            // unit, and list entries the local lists lack.
            QCOMPARE(page.capitalEdit->text(), QStringLiteral("500万"));
            // Provinces in the order the registration shows them.
            QCOMPARE(page.stateCombo->itemText(1), QStringLiteral("北京市"));
            QCOMPARE(page.stateCombo->itemText(2), QStringLiteral("天津市"));
            QCOMPARE(page.stateCombo->currentText(), QStringLiteral("山东省"));
            QCOMPARE(page.industry1Combo->currentText(), QStringLiteral("贸易"));
            // Announced before the click, because the dialog comes and goes within it: the
            // messages are compared straight afterwards.
            dialogs->expect(6);
            press(page.companySubmitButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("提交成功")});
            // Five columns in one comparison. The closing 1 is IS_UPLOAD, set once the service has
            // taken the profile.
            QCOMPARE(value(QStringLiteral("SELECT CAPITAL || '|' || STATE || '|' || CITY || '|' || OWN_INDUSTRY1 || '|' || IS_UPLOAD"
                                          " FROM CLIENT_INFO")),
                QStringLiteral("500万|山东省|青岛市|贸易|1"));
            // Read from the service's own table, so a page that only saved locally would be caught
            // here.
            QCOMPARE(serviceRows(service, QStringLiteral("SELECT CAPITAL || '|' || STATE || '|' || OWN_INDUSTRY1 FROM COMPANY_PROFILE")),
                QStringList{QStringLiteral("500万|山东省|贸易")});
            // Other text after the number is refused before anything is sent.
            page.capitalEdit->setText(QStringLiteral("500abc"));
            // Messages add up over the test. Without clearing, the earlier success would still be
            // in the list and the exact comparison below would fail.
            dialogs->clear();
            dialogs->expect(6);
            press(page.companySubmitButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("注册资金必须输入合法的数字")});

            // A state chosen and then dropped leaves its children at their prompts.
            page.stateCombo->setCurrentIndex(page.stateCombo->findText(QStringLiteral("山东省")));
            // Entry 0 is the prompt, so more than one entry means the chosen state brought its
            // cities along.
            QVERIFY(page.cityCombo->count() > 1);
            page.cityCombo->setCurrentIndex(1);
            QVERIFY(page.districtCombo->count() > 1);
            page.stateCombo->setCurrentIndex(0);
            // Only the prompt is left. The district below was filled through the city, so the
            // reset has to pass down both levels.
            QCOMPARE(page.cityCombo->count(), 1);
            QCOMPARE(page.districtCombo->currentText(), QStringLiteral("请选择地区"));

            // A prompt chosen leaves the stored entry, here and on the service.
            page.capitalEdit->setText(QStringLiteral("12.5"));
            // Holds both kinds of quote, which would break a statement or message put together by
            // plain joining. It is read back unchanged by the second page below.
            page.introEdit->setPlainText(QStringLiteral("做'外贸\"的公司"));
            page.foundDateEdit->setDate(QDate(2008, 3, 9));
            dialogs->clear();
            dialogs->expect(6);
            press(page.companySubmitButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("提交成功")});
            // The state combo stands on its prompt at this point, yet the column still holds the
            // state saved before.
            QCOMPARE(value(QStringLiteral("SELECT CAPITAL || '|' || IFNULL(STATE, '-') || '|' || IS_UPLOAD || '|' || FOUND_DATE FROM CLIENT_INFO")),
                QStringLiteral("12.5|山东省|1|2008-03-09"));

            page.showPage(SettingsPage::PersonalPage);
            // Entry 2 reads 女 on the page and is stored as 0, as the query at the end of this test
            // shows: position and stored code differ.
            page.sexCombo->setCurrentIndex(2);
            page.mobileEdit->setText(QStringLiteral("13800000000"));
            dialogs->clear();
            dialogs->expect(6);
            press(page.personalSubmitButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("提交成功")});
        }
        {
            // A new page has nothing but the stored rows to fill itself from, so this proves the
            // values were saved and not merely left in the widgets.
            SettingsPage again;
            again.showPage(SettingsPage::PersonalPage);
            QCOMPARE(again.sexCombo->currentText(), QStringLiteral("女"));
            again.showPage(SettingsPage::CompanyPage);
            QCOMPARE(again.introEdit->toPlainText(), QStringLiteral("做'外贸\"的公司"));
            QCOMPARE(again.foundDateEdit->date(), QDate(2008, 3, 9));
        }
        // What the service keeps comes down again into another program folder.
        closeShellDb();
        home.reset(); // its end restores the program folder of before
        // Made only after the reset above. A direct assignment would construct the new home first
        // and destroy the old one afterwards, whose end would then put back the former program
        // folder over the new one.
        home = std::make_unique<TestHome>();
        login(ServiceProcess::demoPassword(), false);
        // The city was at its prompt during the second save as well, and the service still has it.
        QCOMPARE(value(QStringLiteral("SELECT CAPITAL || '|' || IFNULL(STATE, '-') || '|' || IFNULL(CITY, '-') FROM CLIENT_INFO")),
            QStringLiteral("12.5|山东省|青岛市"));
        QCOMPARE(value(QStringLiteral("SELECT SEX || '|' || MOBILE FROM USER_INFO")), QStringLiteral("0|13800000000"));
        QCOMPARE(dialogs->unexpected(), 0);
    }

    void passwordChangeAndLoginChoices()
    {
        const QString oldPassword = ServiceProcess::demoPassword();
        const QString newPassword = QStringLiteral("Neu-Passwort-7");
        login(oldPassword, true);
        {
            // Declared before the page, so the page is destroyed first and takes itself out of its
            // parent. The other way round, the window would delete a page that lives on the stack.
            SessionListener window;
            SettingsPage page;
            // The parent link is the page's only way to the listener.
            page.setParent(&window);
            page.showPage(SettingsPage::PasswordPage);
            // Blanks are put around all three texts in different places. The stored password is
            // compared without them below, so they must be gone before it is saved or sent.
            page.oldPasswordEdit->setText(u' ' + oldPassword + u' ');
            page.newPasswordEdit->setText(QStringLiteral("  ") + newPassword);
            page.confirmPasswordEdit->setText(newPassword + QStringLiteral(" "));
            dialogs->expect(6);
            press(page.changePasswordButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("修改密码成功")});
            QVERIFY(page.newPasswordEdit->text().isEmpty());

            // The remembered password follows, protected.
            const QString stored = value(QStringLiteral("SELECT USER_PASSWORD FROM USER_INFO WHERE USER_ID = 'demo'"));
            // Both checks are needed: the first shows the text is not stored as typed, the second
            // that it still gives back the new password for this user.
            QVERIFY(isProtectedPassword(stored));
            QCOMPARE(unprotectPassword(QStringLiteral("demo"), stored), newPassword);

            // The session follows the new password, and the main window hears of it for the
            // shell and the other pages.
            QCOMPARE(loginInfo().userPassword, newPassword);
            QCOMPARE(window.passwords, QStringList{newPassword});

            // An expired session is renewed quietly with it: the first request meets the
            // expiry and renews, the next one is served (with the login's password the renewal
            // would be refused and every request after it too).
            QVERIFY(service.advanceClock(1801));
            page.showPage(SettingsPage::PersonalPage);
            dialogs->clear();
            // No dialog is announced for this click, since the renewal has to pass without one.
            press(page.personalSubmitButton);
            QVERIFY2(dialogs->messages().isEmpty(), qPrintable(dialogs->messages().join(u'\n')));
            dialogs->expect(6);
            press(page.personalSubmitButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("提交成功")});

            // A second change in the same run: the login's password is no longer the old one,
            // the new one is.
            page.showPage(SettingsPage::PasswordPage);
            page.oldPasswordEdit->setText(oldPassword);
            page.newPasswordEdit->setText(QStringLiteral("third"));
            page.confirmPasswordEdit->setText(QStringLiteral("third"));
            dialogs->clear();
            dialogs->expect(6);
            press(page.changePasswordButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("旧密码错误，请检查")});
            // Only the old password is entered again. The refused change left "third" in the other
            // two fields; had it emptied them, this click would bring the message for empty
            // fields.
            page.oldPasswordEdit->setText(newPassword);
            dialogs->clear();
            dialogs->expect(6);
            press(page.changePasswordButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("修改密码成功")});
            QCOMPARE(unprotectPassword(QStringLiteral("demo"),
                         value(QStringLiteral("SELECT USER_PASSWORD FROM USER_INFO WHERE USER_ID = 'demo'"))),
                QStringLiteral("third"));
            // Three attempts, two entries: the refused one shared nothing.
            QCOMPARE(window.passwords, (QStringList{newPassword, QStringLiteral("third")}));

            // Login choices: automatic login keeps the current password; manual without
            // remembering drops it.
            page.showPage(SettingsPage::LoginPage);
            // These follow from login(oldPassword, true) above, which saved remembering as on and
            // automatic login as off.
            QVERIFY(page.manualLoginRadio->isChecked());
            QVERIFY(page.rememberPasswordCheck->isChecked());
            page.autoLoginRadio->setChecked(true);
            dialogs->clear();
            dialogs->expect(6);
            press(page.saveLoginChoiceButton);
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("操作成功")});
            const RememberedLogin remembered = readRememberedLogin(shellDb(), QStringLiteral("demo"));
            QVERIFY(remembered.autoLogin && remembered.savePassword);
            QCOMPARE(remembered.password, QStringLiteral("third"));

            page.manualLoginRadio->setChecked(true);
            page.rememberPasswordCheck->setChecked(false);
            dialogs->clear();
            dialogs->expect(6);
            press(page.saveLoginChoiceButton);
            // Both flags are 0 and the password is NULL, shown as "-". An empty string left in the
            // column would give "00" and fail.
            QCOMPARE(value(QStringLiteral("SELECT IS_AUTO_LOGIN || IS_SAVE_PASS || IFNULL(USER_PASSWORD, '-') FROM USER_INFO")),
                QStringLiteral("00-"));
        }
        // The next login needs the last password.
        LoginInfo probe;
        dialogs->expect(6);
        // Tried with the second password, which was valid until the last change, so both changes
        // must have reached the service.
        QVERIFY(!loginRequest(service.address(), QStringLiteral("demo"), newPassword, probe, false).ok);
        QVERIFY(loginRequest(service.address(), QStringLiteral("demo"), QStringLiteral("third"), probe, false).ok);
    }
};

// Both Q_OBJECT classes are declared in this .cpp, so the moc output has to be included below;
// without it their meta-objects would be missing at link time.
QTEST_MAIN(TestSettings)
#include "TestSettings.moc"
