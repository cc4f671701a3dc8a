/*
 * Declares one widget that holds four settings forms, numbered 0 to 3 by Page. Each form has a
 * private build method and its own group of public widget pointers, while public slots load,
 * submit or save the values. The forms share one ProfileSettings object and the password kept in
 * m_currentPassword, so a change to either can affect more than one form.
 */
#pragma once
// The basic-settings page: company and personal profile, password, login choices.
#include "ui/ModulePage.h"
#include "ProfileSettings.h"

#include <memory>

// Forward declarations are enough because the class holds only pointers to these widgets; code
// that uses their members must include the Qt headers itself.
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QCheckBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class SettingsPage : public ModulePage {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);
    ~SettingsPage() override;

    enum Page { CompanyPage = 0, PersonalPage = 1, PasswordPage = 2, LoginPage = 3 };

    // None of the widget pointers has an initialiser, so nothing may read one before the build
    // step that sets it.
    QTreeWidget* sideBar;
    QStackedWidget* pageStack;

    QLineEdit* companyNameEdit;
    QComboBox* stateCombo;
    QComboBox* cityCombo;
    QComboBox* districtCombo;
    QComboBox* industry1Combo;
    QComboBox* industry2Combo;
    QPlainTextEdit* mainBusinessEdit;
    QPlainTextEdit* introEdit;
    QLineEdit* legalRepresentativeEdit;
    QLineEdit* brandEdit;
    QLineEdit* addressEdit;
    QLineEdit* capitalEdit;
    QLineEdit* turnoverEdit;
    QComboBox* companyTypeCombo;
    QComboBox* tradeTypeCombo;
    QDateEdit* foundDateEdit;
    QLineEdit* employeesEdit;
    QLineEdit* bankEdit;
    QLineEdit* companyUrlEdit;
    QPushButton* companySubmitButton;

    QLineEdit* userNameEdit;
    QComboBox* sexCombo;
    QLineEdit* mobileEdit;
    QLineEdit* qqEdit;
    QLineEdit* faxEdit;
    QLineEdit* phoneEdit;
    QLineEdit* departmentEdit;
    QLineEdit* titleEdit;
    QLineEdit* msnEdit;
    QLineEdit* wangwangEdit;
    QLineEdit* emailEdit;
    QPushButton* personalSubmitButton;

    QLineEdit* oldPasswordEdit;
    QLineEdit* newPasswordEdit;
    QLineEdit* confirmPasswordEdit;
    QPushButton* changePasswordButton;

    QRadioButton* autoLoginRadio;
    QRadioButton* manualLoginRadio;
    QCheckBox* rememberPasswordCheck;
    QPushButton* saveLoginChoiceButton;
    QPushButton* switchUserButton;

public slots:
    void showPage(int page);
    void loadCompanyData();
    void loadPersonalData();
    void loadLoginChoice();
    void fillCities();
    void fillDistricts();
    void fillIndustries2();
    void submitCompany();
    void submitPersonal();
    void changePassword();
    void saveLoginChoice();
    void switchUser();

private:
    void buildCompanyPage();
    void buildPersonalPage();
    void buildPasswordPage();
    void buildLoginPage();
    // SQL without placeholders can leave out the values, which then default to an empty list.
    void fillList(QComboBox* list, const QString& first, const QString& sql, const QVariantList& values = {});
    Fields companyFields() const;
    Fields personalFields() const;

    // Owned by the page and destroyed with it.
    std::unique_ptr<ProfileSettings> m_settings;
    // The password the remembered login keeps: the login's, or the one changed to here.
    QString m_currentPassword;
};
