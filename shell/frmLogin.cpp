/*
 * Builds the fixed-size login dialog and carries a login through to an accepted window. A login
 * checks the entries, asks the service, makes sure the user's database exists, downloads the user
 * and company records into it and then saves the user's choices. The order matters, because the
 * later steps work on the database that the earlier one prepares. A refused step returns early and
 * leaves the dialog open for another try. Registration runs in a window of its own and only hands
 * its name and password back to the two edits.
 */
#include "frmLogin.h"
#include "ui/untWindowDrag.h"
#include "frmRegister.h"
#include "untLoginData.h"
#include "untShellDb.h"
#include "protocol/untLogin.h"
#include "ui/frmDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace {
QPushButton* areaButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // In a QDialog an auto-default button is clicked by Enter; here Enter is handled by the edits'
    // returnPressed connections, so a button must not react as well.
    button->setAutoDefault(false);
    return button;
}
} // namespace

// The record is kept by reference, so it has to outlive the dialog.
TFormLogin::TFormLogin(TLoginInfo& record, QString loginAddress, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_record(record)
    , m_loginAddress(std::move(loginAddress))
{
    setObjectName(QStringLiteral("FormLogin"));
    setWindowTitle(QStringLiteral("Quillmarch"));
    setFixedSize(393, 218);
    // A frameless window has no system title bar to move it by.
    new TWindowDragger(this);
    setStyleSheet(QStringLiteral("#FormLogin { background: rgb(225,243,227); border: 1px solid rgb(39,125,34); }"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(40, 16, 40, 16);
    Image1 = new QLabel(QStringLiteral("Quillmarch - 营销管理专家"), this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setStyleSheet(QStringLiteral("font-weight: bold; color: rgb(39,125,34);"));
    grid->addWidget(Image1, 0, 0, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("用户名："), this), 1, 0);
    RzEditUserName = new QLineEdit(this);
    RzEditUserName->setObjectName(QStringLiteral("RzEditUserName"));
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(10.5);
    RzEditUserName->setFont(font);
    grid->addWidget(RzEditUserName, 1, 1, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("密  码："), this), 2, 0);
    RzEditPassword = new QLineEdit(this);
    RzEditPassword->setObjectName(QStringLiteral("RzEditPassword"));
    RzEditPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(RzEditPassword, 2, 1, 1, 2);

    RzCheckBox1 = new QCheckBox(QStringLiteral("记住密码"), this);
    RzCheckBox1->setObjectName(QStringLiteral("RzCheckBox1"));
    RzCheckBox2 = new QCheckBox(QStringLiteral("自动登录"), this);
    RzCheckBox2->setObjectName(QStringLiteral("RzCheckBox2"));
    grid->addWidget(RzCheckBox1, 3, 1);
    grid->addWidget(RzCheckBox2, 3, 2);

    RzLabelLogin = areaButton(QStringLiteral("RzLabelLogin"), QStringLiteral("登  录"), this);
    RzLabel2 = areaButton(QStringLiteral("RzLabel2"), QStringLiteral("取  消"), this);
    RzLabelRegister = areaButton(QStringLiteral("RzLabelRegister"), QStringLiteral("注册新用户"), this);
    RzLabelGetPass = areaButton(QStringLiteral("RzLabelGetPass"), QStringLiteral("忘记密码"), this);
    grid->addWidget(RzLabelLogin, 4, 1);
    grid->addWidget(RzLabel2, 4, 2);
    grid->addWidget(RzLabelRegister, 5, 1);
    grid->addWidget(RzLabelGetPass, 5, 2);

    connect(RzLabelLogin, &QPushButton::clicked, this, &TFormLogin::RzLabelLoginClick);
    connect(RzLabel2, &QPushButton::clicked, this, &TFormLogin::RzLabel2Click);
    connect(RzLabelRegister, &QPushButton::clicked, this, &TFormLogin::RzLabelRegisterClick);
    connect(RzLabelGetPass, &QPushButton::clicked, this, &TFormLogin::RzLabelGetPassClick);
    connect(RzEditUserName, &QLineEdit::returnPressed, RzEditPassword, [this] { RzEditPassword->setFocus(); });
    connect(RzEditPassword, &QLineEdit::returnPressed, this, &TFormLogin::RzLabelLoginClick);
    // Logging in automatically needs the remembered password.
    connect(RzCheckBox2, &QCheckBox::toggled, RzCheckBox1, &QCheckBox::setChecked);
    // The reverse half of the rule: dropping the remembered password drops automatic login too.
    // The signal fires only on a real change, so the two connections cannot chase each other.
    connect(RzCheckBox1, &QCheckBox::toggled, RzCheckBox2, [this](bool on) {
        if (!on)
            RzCheckBox2->setChecked(false);
    });
}

void TFormLogin::RzLabelLoginClick()
{
    const QString user = RzEditUserName->text().trimmed();
    const QString password = RzEditPassword->text().trimmed();
    if (user.isEmpty()) {
        ShowDialog(QStringLiteral("请输入用户名"), Error);
        return;
    }
    if (password.isEmpty()) {
        ShowDialog(QStringLiteral("请输入密码"), Error);
        return;
    }
    const int mode = m_record.DEBUG_MODE;
    // Modes other than 0 and 2 accept the window without a request, a database or saved choices.
    if (mode != 0 && mode != 2) {
        m_tag = 1;
        accept();
        return;
    }
    // The login ID names the user's folder: a name that would lead elsewhere is refused.
    if (!IsUsableUserId(user)) {
        ShowDialog(QStringLiteral("用户名无效"), Error);
        return;
    }
    // The record is passed along for the login to fill; the downloads below read it. A failure
    // with an empty message closes nothing and shows nothing here.
    const TLoginResult login = LoginRequest(m_loginAddress, user, password, m_record);
    if (!login.ok) {
        if (!login.message.isEmpty())
            ShowDialog(login.message, Error);
        return;
    }
    // Must come before ShellDb() is used, since the downloads and the saved choices go into this
    // database.
    if (!EnsureUserDatabase(user)) {
        ShowDialog(QStringLiteral("创建数据库失败"), Error);
        return;
    }
    const QSqlDatabase db = ShellDb();
    // The returned number selects the company record. If it is empty the company download is
    // skipped and the login still goes on.
    const QString ciSeqNo = DownloadUserInfo(m_record, db);
    if (!ciSeqNo.isEmpty())
        DownloadClientInfo(m_record, db, ciSeqNo);

    TLoginChoices choices;
    choices.userId = user;
    choices.password = password;
    choices.rememberPassword = RzCheckBox1->isChecked();
    choices.autoLogin = RzCheckBox2->isChecked();
    WriteConfigValue(QStringLiteral("Login/UserName"), user);
    // The login has already succeeded at this point, so a failure to save the choices is logged
    // and does not stop the user.
    const QString error = SaveLoginChoices(db, choices);
    if (!error.isEmpty())
        WriteSysLogQuietly(QStringLiteral("保存登录选项失败"), QStringLiteral("Login"));
    m_tag = 1;
    accept();
}

void TFormLogin::RzLabel2Click()
{
    m_tag = 0;
    reject();
}

void TFormLogin::RzLabelRegisterClick()
{
    // The form lives on the stack, so showRegisterWindow, when set, has to be done with it on
    // return. A tag of 1 means a completed registration; the user still presses login himself.
    TFormRegister form(m_loginAddress, this);
    if (showRegisterWindow)
        showRegisterWindow(form);
    else
        form.exec();
    if (form.tag() == 1) {
        RzEditUserName->setText(form.registeredUserId());
        RzEditPassword->setText(form.registeredPassword());
    }
}

void TFormLogin::RzLabelGetPassClick()
{
    RequestPasswordMail(m_loginAddress, RzEditUserName->text());
}

