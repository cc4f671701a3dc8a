#pragma once
// The login window.
#include "db/LoginInfo.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QLabel;
class RegisterDialog;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    // `record` is the shell record the login fills; `loginAddress` the service login entry.
    LoginDialog(LoginInfo& record, QString loginAddress, QWidget* parent = nullptr);

    // 1 when the user is logged in, 0 otherwise.
    int tag() const { return m_tag; }

    // How the registration window is shown (modal; tests drive it without a modal loop).
    std::function<void(RegisterDialog&)> showRegisterWindow;

    QLabel* bannerLabel;
    QLineEdit* userNameEdit;
    QLineEdit* passwordEdit;
    QCheckBox* rememberPasswordCheck; // 记住密码
    QCheckBox* autoLoginCheck; // 自动登录
    QPushButton* loginButton;
    QPushButton* cancelButton; // cancel
    QPushButton* registerButton;
    QPushButton* forgotPasswordButton;

public slots:
    void logIn();
    void cancel();
    void openRegistration();
    void sendPasswordReminder();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    LoginInfo& m_record;
    QString m_loginAddress;
    int m_tag = 0;
};
