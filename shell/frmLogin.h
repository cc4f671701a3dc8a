#pragma once
// The login window.
#include "db/untSession.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QLabel;
class TFormRegister;

class TFormLogin : public QDialog {
    Q_OBJECT
public:
    // `record` is the shell record the login fills; `loginAddress` the service login entry.
    TFormLogin(TLoginInfo& record, QString loginAddress, QWidget* parent = nullptr);

    // 1 when the user is logged in, 0 otherwise.
    int tag() const { return m_tag; }

    // How the registration window is shown (modal; tests drive it without a modal loop).
    std::function<void(TFormRegister&)> showRegisterWindow;

    QLabel* Image1;
    QLineEdit* RzEditUserName;
    QLineEdit* RzEditPassword;
    QCheckBox* RzCheckBox1; // 记住密码
    QCheckBox* RzCheckBox2; // 自动登录
    QPushButton* RzLabelLogin;
    QPushButton* RzLabel2; // cancel
    QPushButton* RzLabelRegister;
    QPushButton* RzLabelGetPass;

public slots:
    void RzLabelLoginClick();
    void RzLabel2Click();
    void RzLabelRegisterClick();
    void RzLabelGetPassClick();

private:
    TLoginInfo& m_record;
    QString m_loginAddress;
    int m_tag = 0;
};
