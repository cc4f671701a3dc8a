#pragma once
// The application form for a new account.
#include <QDialog>
#include <QSqlDatabase>

class QComboBox;
class QLineEdit;
class QPushButton;

class TFormRegister : public QDialog {
    Q_OBJECT
public:
    TFormRegister(QString loginAddress, QWidget* parent = nullptr);

    // 1 after a successful registration.
    int tag() const { return m_tag; }
    QString registeredUserId() const { return m_userId; }
    QString registeredPassword() const { return m_password; }

    QLineEdit* RzEdit_USER_ID;
    QComboBox* RzComboBox_STATE;
    QLineEdit* RzEdit_USER_PASSWORD;
    QLineEdit* RzEdit_COMPANY_NAME;
    QLineEdit* RzEdit_USER_NAME;
    QLineEdit* RzEditConfirmPassword;
    QLineEdit* RzEdit_PHONE;
    QComboBox* RzComboBox_CITY;
    QLineEdit* RzEdit_EMAIL;
    QLineEdit* RzEdit_QQ;
    QComboBox* RzComboBox_OWN_INDUSTRY1;
    QPushButton* RzButton2; // 提交
    QPushButton* RzButton1; // 重填

public slots:
    void RzButton2Click();
    void RzButton1Click();
    void RzComboBox_STATEChange();

private:
    void fillList(QComboBox* box, const QString& placeholder, const QString& sql, const QVariantList& values = {});

    QString m_loginAddress;
    int m_tag = 0;
    QString m_userId;
    QString m_password;
};

// The checks of the form on its entries, in the form's order: "" when all pass, else the
// message. Fills the user list and the company list (names and values) as it goes.
struct TRegisterEntries {
    QString userId, state, password, companyName, userName, confirmPassword, phone, city, email, qq, industry;
};
QString CheckRegisterEntries(const TRegisterEntries& entries, QStringList* userNames, QStringList* userValues,
                             QStringList* companyNames, QStringList* companyValues);

// Stores the new user's profile rows (USER_INFO, and CLIENT_INFO when missing) in one
// transaction; "" on success, else the error text.
QString StoreRegisteredProfile(const QSqlDatabase& db, const QStringList& userNames, const QStringList& userValues,
                               const QStringList& companyNames, const QStringList& companyValues, const QString& ciSeqNo);
