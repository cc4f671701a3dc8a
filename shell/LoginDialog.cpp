/*
 * Builds the login window and turns a name and password into a filled session record. logIn drives
 * the work: it checks the fields, runs the exchange on a copy of the record, opens the user's
 * database, downloads the profile rows, stores the choices and then writes the copy back to the
 * caller's record. A failure up to the database step returns with the window still open. m_tag
 * becomes 1 just before accept, which is how the caller tells a login from a cancel. Registration
 * can fill in both fields but does not log in.
 */
#include "LoginDialog.h"
#include "ui/WindowDragger.h"
#include "RegisterDialog.h"
#include "LoginData.h"
#include "ShellDatabase.h"
#include "protocol/LoginExchange.h"
#include "ui/MessageDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

namespace {
QPushButton* areaButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default unless told otherwise. Return in the name field
    // would then also click one of them, besides moving the focus to the password.
    button->setAutoDefault(false);
    return button;
}
} // namespace

// Keeps a reference to `record`, which must therefore outlive the dialog.
LoginDialog::LoginDialog(LoginInfo& record, QString loginAddress, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_record(record)
    , m_loginAddress(std::move(loginAddress))
{
    setObjectName(QStringLiteral("loginDialog"));
    setWindowTitle(QStringLiteral("Quillmarch"));
    setFixedSize(393, 218);
    new WindowDragger(this);
    // The selector uses the object name set above, so the border and background stay on the dialog
    // and are not inherited by its child widgets. Renaming the object drops the style.
    setStyleSheet(QStringLiteral("#loginDialog { background: rgb(225,243,227); border: 1px solid rgb(39,125,34); }"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(40, 16, 40, 16);
    bannerLabel = new QLabel(QStringLiteral("Quillmarch - 营销管理专家"), this);
    bannerLabel->setObjectName(QStringLiteral("bannerLabel"));
    bannerLabel->setAlignment(Qt::AlignCenter);
    bannerLabel->setStyleSheet(QStringLiteral("font-weight: bold; color: rgb(39,125,34);"));
    grid->addWidget(bannerLabel, 0, 0, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("用户名："), this), 1, 0);
    userNameEdit = new QLineEdit(this);
    userNameEdit->setObjectName(QStringLiteral("userNameEdit"));
    grid->addWidget(userNameEdit, 1, 1, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("密  码："), this), 2, 0);
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(passwordEdit, 2, 1, 1, 2);

    rememberPasswordCheck = new QCheckBox(QStringLiteral("记住密码"), this);
    rememberPasswordCheck->setObjectName(QStringLiteral("rememberPasswordCheck"));
    autoLoginCheck = new QCheckBox(QStringLiteral("自动登录"), this);
    autoLoginCheck->setObjectName(QStringLiteral("autoLoginCheck"));
    grid->addWidget(rememberPasswordCheck, 3, 1);
    grid->addWidget(autoLoginCheck, 3, 2);

    loginButton = areaButton(QStringLiteral("loginButton"), QStringLiteral("登  录"), this);
    cancelButton = areaButton(QStringLiteral("cancelButton"), QStringLiteral("取  消"), this);
    registerButton = areaButton(QStringLiteral("registerButton"), QStringLiteral("注册新用户"), this);
    forgotPasswordButton = areaButton(QStringLiteral("forgotPasswordButton"), QStringLiteral("忘记密码"), this);
    grid->addWidget(loginButton, 4, 1);
    grid->addWidget(cancelButton, 4, 2);
    grid->addWidget(registerButton, 5, 1);
    grid->addWidget(forgotPasswordButton, 5, 2);

    // Centred on the screen: the main window behind it is not placed yet.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(loginButton, &QPushButton::clicked, this, &LoginDialog::logIn);
    connect(cancelButton, &QPushButton::clicked, this, &LoginDialog::cancel);
    connect(registerButton, &QPushButton::clicked, this, &LoginDialog::openRegistration);
    connect(forgotPasswordButton, &QPushButton::clicked, this, &LoginDialog::sendPasswordReminder);
    connect(userNameEdit, &QLineEdit::returnPressed, passwordEdit, [this] { passwordEdit->setFocus(); });
    connect(passwordEdit, &QLineEdit::returnPressed, this, &LoginDialog::logIn);
    // Logging in automatically needs the remembered password.
    connect(autoLoginCheck, &QCheckBox::toggled, rememberPasswordCheck, &QCheckBox::setChecked);
    // Clearing the remembered password also clears automatic login. The two connections cannot
    // loop, because setChecked emits toggled only on a real change: with both boxes on, unticking
    // this one clears the other, whose signal then finds this one already off.
    connect(rememberPasswordCheck, &QCheckBox::toggled, autoLoginCheck, [this](bool on) {
        if (!on)
            autoLoginCheck->setChecked(false);
    });
}

// Check boxes leave Return unhandled, so it travels up to the dialog and can be caught here. Other
// keys go on to QDialog, which for example rejects on Escape.
void LoginDialog::keyPressEvent(QKeyEvent* event)
{
    // Return on a choice box logs in, as it does in the password field; on a button it presses
    // that button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier
        && (focusWidget() == rememberPasswordCheck || focusWidget() == autoLoginCheck)) {
        logIn();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoginDialog::logIn()
{
    // Both values are trimmed once here, and the trimmed text is what the exchange, the folder
    // name and the stored choices use. A field holding only blanks counts as empty.
    const QString user = userNameEdit->text().trimmed();
    const QString password = passwordEdit->text().trimmed();
    if (user.isEmpty()) {
        showDialog(QStringLiteral("请输入用户名"), Error);
        return;
    }
    if (password.isEmpty()) {
        showDialog(QStringLiteral("请输入密码"), Error);
        return;
    }
    // Modes 0 and 2 go through the real login. Another value, such as 1, closes the dialog as
    // logged in without contacting the service, leaving m_record, the database and the
    // configuration untouched.
    const int mode = m_record.debugMode;
    if (mode != 0 && mode != 2) {
        m_tag = 1;
        accept();
        return;
    }
    // The login ID names the user's folder: a name that would lead elsewhere is refused.
    if (!isUsableUserId(user)) {
        showDialog(QStringLiteral("用户名无效"), Error);
        return;
    }
    // The shell's record learns of the session only once the login has fully succeeded: an exit
    // after a login that failed here must not log out or upload from the template.
    LoginInfo session = m_record;
    const LoginResult login = loginRequest(m_loginAddress, user, password, session);
    if (!login.ok) {
        // A failure without a message is silent: the window just stays open.
        if (!login.message.isEmpty())
            showDialog(login.message, Error);
        return;
    }
    if (!ensureUserDatabase(user)) {
        showDialog(QStringLiteral("创建数据库失败"), Error);
        return;
    }
    // Fetched only after ensureUserDatabase, which changes the shell's connection to this user's
    // file. Taken earlier, it would not refer to that file.
    const QSqlDatabase db = shellDb();
    // The profile downloads are optional. An empty CI_SEQ_NO skips the company row, and neither
    // result stops the login.
    const QString ciSeqNo = downloadUserInfo(session, db);
    if (!ciSeqNo.isEmpty())
        downloadClientInfo(session, db, ciSeqNo);

    LoginChoices choices;
    choices.userId = user;
    choices.password = password;
    choices.rememberPassword = rememberPasswordCheck->isChecked();
    choices.autoLogin = autoLoginCheck->isChecked();
    writeConfigValue(QStringLiteral("Login/UserName"), user);
    const QString error = saveLoginChoices(db, choices);
    // Choices that could not be saved are only logged, since the session itself is already valid.
    if (!error.isEmpty())
        writeSysLogQuietly(QStringLiteral("保存登录选项失败"), QStringLiteral("Login"));
    // Copied before accept, so the caller finds the record filled as soon as exec returns.
    m_record = session;
    m_tag = 1;
    accept();
}

// Sets the tag back to 0 explicitly. Escape rejects without passing here, which gives the same
// result because m_tag starts at 0 and becomes 1 only right before accept.
void LoginDialog::cancel()
{
    m_tag = 0;
    reject();
}

void LoginDialog::openRegistration()
{
    // The form lives on the stack, so a showRegisterWindow callback must be done with it when it
    // returns. The tag and the fields are read right afterwards.
    RegisterDialog form(m_loginAddress, this);
    if (showRegisterWindow)
        showRegisterWindow(form);
    else
        form.exec();
    // Only a completed registration overwrites what was typed; the user still has to press the
    // login button.
    if (form.tag() == 1) {
        userNameEdit->setText(form.registeredUserId());
        passwordEdit->setText(form.registeredPassword());
    }
}

// Reads only the name field, so no password has to be entered first.
void LoginDialog::sendPasswordReminder()
{
    requestPasswordMail(m_loginAddress, userNameEdit->text());
}

