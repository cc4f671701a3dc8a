#pragma once
// The application form for a new account.
#include <QDialog>
#include <QSqlDatabase>

class QComboBox;
class QLineEdit;
class QPushButton;

class RegisterDialog : public QDialog {
    Q_OBJECT
public:
    RegisterDialog(QString loginAddress, QWidget* parent = nullptr);

    // 1 after a successful registration.
    int tag() const { return m_tag; }
    QString registeredUserId() const { return m_userId; }
    QString registeredPassword() const { return m_password; }

    QLineEdit* userIdEdit;
    QComboBox* provinceCombo;
    QLineEdit* newPasswordEdit;
    QLineEdit* companyNameEdit;
    QLineEdit* contactNameEdit;
    QLineEdit* confirmPasswordEdit;
    QLineEdit* phoneEdit;
    QComboBox* cityCombo;
    QLineEdit* emailEdit;
    QLineEdit* qqEdit;
    QComboBox* industryCombo;
    QPushButton* submitButton; // 提交
    QPushButton* resetButton; // 重填

public slots:
    void submit();
    void clearEntries();
    void fillCities();

private:
    void fillList(QComboBox* box, const QString& placeholder, const QString& sql, const QVariantList& values = {});

    QString m_loginAddress;
    int m_tag = 0;
    QString m_userId;
    QString m_password;
};

// The checks of the form on its entries, in the form's order: "" when all pass, else the
// message. Fills the user list and the company list (names and values) as it goes.
struct RegisterEntries {
    QString userId, state, password, companyName, userName, confirmPassword, phone, city, email, qq, industry;
};
QString checkRegisterEntries(const RegisterEntries& entries, QStringList* userNames, QStringList* userValues,
                             QStringList* companyNames, QStringList* companyValues);

// Stores the new user's profile rows (USER_INFO, and CLIENT_INFO when missing) in one
// transaction; "" on success, else the error text.
QString storeRegisteredProfile(const QSqlDatabase& db, const QStringList& userNames, const QStringList& userValues,
                               const QStringList& companyNames, const QStringList& companyValues, const QString& ciSeqNo);
