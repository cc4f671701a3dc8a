/*
 * Runs the registration window against a live service process and checks both ends of the
 * exchange. The entry check is first called alone with one altered field at a time; then whole
 * forms are filled and submitted, and the messages, the form's result, the stored tables and a
 * following login are compared. The service and the configuration folder are shared by the whole
 * run, while the home folder, the dialog recorder, the global login state and the shell database
 * are renewed around each test. IDs registered in one test should therefore not be reused in
 * another.
 */
#include "ScriptedDialogs.h"
#include "ServiceProcess.h"
#include "TestHome.h"
#include "LoginDialog.h"
#include "RegisterDialog.h"
#include "LoginData.h"
#include "ShellDatabase.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "secret/PasswordProtection.h"
#include "ui/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

class TestRegister : public QObject {
    Q_OBJECT
private:
    ServiceProcess service;
    // Outlives the single tests, because the environment set in initTestCase() points into it for
    // the whole run.
    QTemporaryDir xdg;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<ScriptedDialogs> dialogs;

    // A set of entries that passes the check with the three lists still on their placeholders, so
    // a test can alter one field and know that the outcome comes from that field.
    RegisterEntries valid() const
    {
        RegisterEntries e;
        e.userId = QStringLiteral("newco");
        e.state = QStringLiteral("请选择省份");
        // The quote is deliberate: a password must survive being stored and compared with one in
        // it.
        e.password = QStringLiteral("pa'ss");
        e.confirmPassword = e.password;
        e.companyName = QStringLiteral("新公司");
        e.userName = QStringLiteral("李明");
        e.phone = QStringLiteral("0532123456");
        e.city = QStringLiteral("请选择城市");
        e.email = QStringLiteral("li@newco.example");
        e.industry = QStringLiteral("请选择所属行业大类");
        return e;
    }
    // Fills the widgets with entries the service accepts. Both password boxes get the same text,
    // and the industry list stays on its placeholder. A test that wants a failure overwrites one
    // field afterwards.
    void fill(RegisterDialog& form, const QString& userId, const QString& password)
    {
        form.userIdEdit->setText(userId);
        form.newPasswordEdit->setText(password);
        form.confirmPasswordEdit->setText(password);
        form.companyNameEdit->setText(QStringLiteral("新公司"));
        form.contactNameEdit->setText(QStringLiteral("李明"));
        form.phoneEdit->setText(QStringLiteral("0532-1234567"));
        form.emailEdit->setText(QStringLiteral("li@newco.example"));
        // The province goes first: until one is chosen the city list holds only its placeholder,
        // and setCurrentText() on a list that is not editable ignores a text it cannot find.
        form.provinceCombo->setCurrentText(QStringLiteral("山东省"));
        form.cityCombo->setCurrentText(QStringLiteral("青岛市"));
    }
    // Reads a user's own database, which lies in the test home under the user ID, through a
    // separate connection. Each value becomes text, so a NULL arrives as an empty string. A
    // database that does not open gives an empty list, the same as a query without rows.
    QList<QStringList> rows(const QString& user, const QString& sql)
    {
        QList<QStringList> result;
        DbConnection connection(QStringLiteral("test-read"));
        DatabaseOpener connect(connection.db());
        if (!connect.open(home->path() + user).isEmpty())
            return result;
        {
            // The inner block destroys the query before the connection closes, so that no active
            // statement still holds the database.
            QSqlQuery query;
            openSql(query, connection.db(), sql);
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

private slots:
    void initTestCase()
    {
        // The environment is set before the service starts and before any window is built, so that
        // configuration is read and written under the temporary folder instead of the user's own.
        qputenv("XDG_CONFIG_HOME", xdg.filePath(QStringLiteral("config")).toUtf8());
        qputenv("QUILLMARCH_KEYCHAIN", "0"); // the key file of this test, never the desktop keychain
        QVERIFY2(service.start(), qPrintable(service.output()));
    }
    // QtTest calls this before each test function and before each data row, so every row of
    // checks() gets a fresh home too.
    void init()
    {
        home = std::make_unique<TestHome>();
        dialogs = std::make_unique<ScriptedDialogs>();
        // The login state is global. A failed comparison leaves a test at once, so a debugMode of
        // 2 may not have been put back; this reset keeps it out of the next test.
        loginInfo() = LoginInfo();
        QCOMPARE(openShellDb(home->path() + QStringLiteral("bakdb")), QString());
    }
    void cleanup()
    {
        // The database lies inside the home folder, so it is closed before the folder goes.
        closeShellDb();
        dialogs.reset();
        home.reset();
    }

    void checks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("no user id") << "userId" << "" << "用户帐号不能为空";
        QTest::newRow("no password") << "password" << "" << "用户密码不能为空";
        // Only the confirmation changes here. The row above empties the password while the
        // confirmation stays filled, so it also shows that the empty password is reported ahead of
        // the mismatch.
        QTest::newRow("confirmation differs") << "confirmPassword" << "other" << "用户密码与确认密码输入不一致，请检查";
        QTest::newRow("no company") << "companyName" << "" << "公司名称不能为空";
        QTest::newRow("no contact") << "userName" << "" << "联系人不能为空";
        QTest::newRow("no phone") << "phone" << "" << "联系电话不能为空";
        // Nine characters are refused and the ten of "0532123456" below pass, which pins the lower
        // limit from both sides.
        QTest::newRow("phone of nine") << "phone" << "053212345" << "联系电话输入错误,请检查";
        // Eleven characters, so the length is enough and the refusal comes from the last one.
        QTest::newRow("phone with Chinese") << "phone" << "0532123456转" << "联系电话输入错误,请检查";
        QTest::newRow("phone of ten digits") << "phone" << "0532123456" << "";
        QTest::newRow("no email") << "email" << "" << "Email不能为空";
        QTest::newRow("two @") << "email" << "a@b@c" << "Email格式错误";
        QTest::newRow("nothing before @") << "email" << "@b.cn" << "Email格式错误";
        QTest::newRow("nothing after @") << "email" << "a@" << "Email格式错误";
        // The user ID becomes part of a path, as rows() shows, so an ID that climbs out of the
        // folder has to be refused.
        QTest::newRow("id as path") << "userId" << "../x" << "用户名无效";
    }
    void checks()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        RegisterEntries e = valid();
        // Picks the field to overwrite by its name in the data row. A name that matches none of
        // the tests ends at the email, so a new row for another field needs a branch of its own
        // here.
        QString* target = field == u"userId" ? &e.userId : field == u"password" ? &e.password
            : field == u"confirmPassword" ? &e.confirmPassword : field == u"companyName" ? &e.companyName
            : field == u"userName" ? &e.userName : field == u"phone" ? &e.phone : &e.email;
        *target = value;
        QStringList un, uv, cn, cv;
        QCOMPARE(checkRegisterEntries(e, &un, &uv, &cn, &cv), message);
    }

    // Entries left on a placeholder must be missing from the column names, not sent as if they
    // were a choice. The city depends on the province as well: a real city without a province is
    // left out.
    void placeholdersAreNotSent()
    {
        RegisterEntries e = valid();
        e.city = QStringLiteral("青岛市"); // a city left over from an earlier province choice
        QStringList un, uv, cn, cv;
        QCOMPARE(checkRegisterEntries(e, &un, &uv, &cn, &cv), QString());
        QCOMPARE(cn, QStringList {QStringLiteral("COMPANY_NAME")});
        QCOMPARE(un, QStringList({QStringLiteral("USER_ID"), QStringLiteral("USER_PASSWORD"), QStringLiteral("USER_NAME"),
                         QStringLiteral("PHONE"), QStringLiteral("EMAIL")}));
        e.state = QStringLiteral("山东省");
        e.industry = QStringLiteral("化工");
        // Emptied so that the next comparison sees only the names from the second call; the other
        // three lists are not compared again.
        cn.clear();
        QCOMPARE(checkRegisterEntries(e, &un, &uv, &cn, &cv), QString());
        QCOMPARE(cn, QStringList({QStringLiteral("COMPANY_NAME"), QStringLiteral("STATE"), QStringLiteral("CITY"),
                         QStringLiteral("OWN_INDUSTRY1")}));
    }

    void listsAndReset()
    {
        RegisterDialog form(service.address());
        QCOMPARE(form.provinceCombo->itemText(0), QStringLiteral("请选择省份"));
        QCOMPARE(form.industryCombo->itemText(0), QStringLiteral("请选择所属行业大类"));
        // Greater than zero rules out both a missing text, which gives -1, and the placeholder at
        // index 0.
        QVERIFY(form.industryCombo->findText(QStringLiteral("化工")) > 0);
        QCOMPARE(form.cityCombo->count(), 1);
        form.provinceCombo->setCurrentText(QStringLiteral("山东省"));
        QCOMPARE(form.cityCombo->itemText(0), QStringLiteral("请选择城市"));
        QVERIFY(form.cityCombo->findText(QStringLiteral("青岛市")) > 0);
        form.userIdEdit->setText(QStringLiteral("x"));
        // Reset has to undo the dependent list too: with the province back at index 0, the city
        // list shrinks to its placeholder again.
        form.resetButton->click();
        QCOMPARE(form.userIdEdit->text(), QString());
        QCOMPARE(form.provinceCombo->currentIndex(), 0);
        QCOMPARE(form.cityCombo->count(), 1);
    }

    // Follows one account through the form, the request copy, the stored profile, a refused second
    // registration and the first login. The steps build on each other, so their order matters.
    void registersAndStoresTheProfile()
    {
        loginInfo().debugMode = 2; // request and reply copies are kept
        {
            RegisterDialog form(service.address());
            // Blanks around the password go as the login drops them, or the account could never log in.
            fill(form, QStringLiteral("new'co"), QStringLiteral(" pa'ss 1  "));
            form.submitButton->click();
            // The whole list is compared, so a second message would fail the test as well as a
            // wrong one.
            QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("注册成功，请用新帐号登录")});
            QCOMPARE(dialogs->shown().first().kind, int(Infor));
            QCOMPARE(form.tag(), 1);
            QCOMPARE(form.registeredUserId(), QStringLiteral("new'co"));
            // The outer blanks are gone while the one inside the password stays.
            QCOMPARE(form.registeredPassword(), QStringLiteral("pa'ss 1"));
        }
        QFile copy(home->path() + QStringLiteral("XML/Login/Register.xml"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        const QByteArray request = copy.readAll();
        // Both halves are needed: without the field name, a copy that lacks the password entry
        // altogether would pass.
        QVERIFY(request.contains("USER_PASSWORD") && !request.contains("pa'ss 1"));
        QVERIFY(QFileInfo::exists(home->path() + QStringLiteral("XML/Login/Register_Return.xml")));
        loginInfo().debugMode = 0;

        // The column order matters below: 0 to 3 are compared as typed, 4 needs only a value, and
        // 5 is the stored password.
        const QList<QStringList> user = rows(QStringLiteral("new'co"),
            QStringLiteral("SELECT USER_ID, USER_NAME, PHONE, EMAIL, CI_SEQ_NO, USER_PASSWORD FROM USER_INFO"));
        QCOMPARE(user.size(), 1);
        QCOMPARE(user[0].mid(0, 4), QStringList({QStringLiteral("new'co"), QStringLiteral("李明"),
                                        QStringLiteral("0532-1234567"), QStringLiteral("li@newco.example")}));
        QVERIFY(!user[0][4].isEmpty());
        QCOMPARE(unprotectPassword(QStringLiteral("new'co"), user[0][5]), QStringLiteral("pa'ss 1"));
        // Reading the password back does not show how it is kept, so the protected form is checked
        // separately.
        QVERIFY(isProtectedPassword(user[0][5]));
        QCOMPARE(rows(QStringLiteral("new'co"), QStringLiteral("SELECT COMPANY_NAME, STATE, CITY FROM CLIENT_INFO")),
            QList<QStringList>({{QStringLiteral("新公司"), QStringLiteral("山东省"), QStringLiteral("青岛市")}}));

        // The same ID again is refused by the service and stores nothing.
        RegisterDialog again(service.address());
        fill(again, QStringLiteral("new'co"), QStringLiteral("other"));
        // A contact that differs from the stored one, so an overwritten profile would show up in
        // the query below.
        again.contactNameEdit->setText(QStringLiteral("张三"));
        // Messages pile up over the test, so they are cleared before each step that compares the
        // list.
        dialogs->clear();
        again.submitButton->click();
        QCOMPARE(dialogs->messages(), QStringList {QStringLiteral("用户ID已存在")});
        QCOMPARE(again.tag(), 0);
        // A refused form keeps what was typed, so the user can change the ID and submit again.
        QCOMPARE(again.contactNameEdit->text(), QStringLiteral("张三"));
        QCOMPARE(rows(QStringLiteral("new'co"), QStringLiteral("SELECT USER_NAME FROM USER_INFO")),
            QList<QStringList>({{QStringLiteral("李明")}}));

        // The new account logs in; its name with a quote is stored and found again.
        dialogs->clear();
        LoginInfo record;
        LoginDialog login(record, service.address());
        login.userNameEdit->setText(QStringLiteral("new'co"));
        // The password as trimmed by the form, which shows that the service was given the same
        // text.
        login.passwordEdit->setText(QStringLiteral("pa'ss 1"));
        login.rememberPasswordCheck->setChecked(true);
        login.loginButton->click();
        // Success shows no dialog; on failure the messages become the test's output.
        QVERIFY2(dialogs->shown().isEmpty(), qPrintable(dialogs->messages().join(u'|')));
        QCOMPARE(login.tag(), 1);
        QCOMPARE(record.companyName, QStringLiteral("新公司"));
        QCOMPARE(readConfigValue(QStringLiteral("Login/UserName")), QStringLiteral("new'co"));
        const RememberedLogin remembered = readRememberedLogin(shellDb(), QStringLiteral("new'co"));
        QVERIFY(remembered.found && remembered.savePassword);
        QCOMPARE(remembered.password, QStringLiteral("pa'ss 1"));
    }

    void loginWindowTakesTheNewAccount()
    {
        LoginInfo record;
        LoginDialog login(record, service.address());
        // Runs in place of showing the register window, so the form is filled and submitted
        // without a user while the button's click is still being handled.
        login.showRegisterWindow = [&](RegisterDialog& form) {
            fill(form, QStringLiteral("fresh"), QStringLiteral("fresh-pw"));
            form.submitButton->click();
        };
        login.registerButton->click();
        QCOMPARE(dialogs->messages(), QStringList{QStringLiteral("注册成功，请用新帐号登录")});
        dialogs->clear();
        QCOMPARE(login.userNameEdit->text(), QStringLiteral("fresh"));
        QCOMPARE(login.passwordEdit->text(), QStringLiteral("fresh-pw"));

        // Enter in the name moves on to the password; Enter there logs in.
        login.show();
        // A widget reports focus only in an active window, so hasFocus() below depends on this
        // wait.
        QVERIFY(QTest::qWaitForWindowActive(&login));
        login.userNameEdit->setFocus();
        QTest::keyClick(login.userNameEdit, Qt::Key_Return);
        QVERIFY(login.passwordEdit->hasFocus());
        QTest::keyClick(login.passwordEdit, Qt::Key_Return);
        QCOMPARE(login.tag(), 1);
        QCOMPARE(record.userId, QStringLiteral("fresh"));
    }

    // Tab walks the form top to bottom; the window has one size; provinces as the template lists them.
    void formLayout()
    {
        RegisterDialog form(service.address());
        form.show();
        // The walk below skips widgets that are not visible, so the form must be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<QWidget*> expected = {form.userIdEdit, form.newPasswordEdit, form.confirmPasswordEdit,
            form.companyNameEdit, form.contactNameEdit, form.phoneEdit, form.emailEdit, form.qqEdit, form.provinceCombo,
            form.cityCombo, form.industryCombo, form.submitButton, form.resetButton};
        QList<QWidget*> walked = {form.userIdEdit};
        // The focus chain is a ring that also holds labels and other widgets Tab skips, hence the
        // filter. The limit of 40 ends the loop if the chain never comes back to the user ID.
        for (QWidget* w = form.userIdEdit->nextInFocusChain(); w != form.userIdEdit && walked.size() < 40;
             w = w->nextInFocusChain()) {
            if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
                walked.append(w);
        }
        QCOMPARE(walked, expected);
        // Equal minimum and maximum sizes are what fix the window's size.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));

        QStringList templateOrder;
        QSqlQuery query;
        openSql(query, shellDb(), QStringLiteral("SELECT NAME FROM STATE ORDER BY ID"));
        while (query.next())
            templateOrder.append(query.value(0).toString());
        QStringList shown;
        // Starts at 1 because index 0 is the placeholder, which has no row in the table.
        for (int i = 1; i < form.provinceCombo->count(); ++i)
            shown.append(form.provinceCombo->itemText(i));
        QCOMPARE(shown, templateOrder);
    }

    void formShowsTheFirstFailure()
    {
        RegisterDialog form(service.address());
        fill(form, QStringLiteral("newco2"), QStringLiteral("pw"));
        // Set after fill(), which would otherwise put the valid address back.
        form.emailEdit->setText(QStringLiteral("no-at-sign"));
        form.submitButton->click();
        QCOMPARE(dialogs->messages(), QStringList {QStringLiteral("Email格式错误")});
        QCOMPARE(form.tag(), 0);
        // The check fails before anything is stored, so no database for this user may exist.
        QVERIFY(!QFileInfo::exists(home->path() + QStringLiteral("newco2")));
    }
};

QTEST_MAIN(TestRegister)
#include "TestRegister.moc"
