/*
 * Shows the company, personal, password and login settings as four stacked pages chosen from a
 * side bar. The constructor builds the widgets first, then fills the lists from the database and
 * only then connects them. Showing a page other than the password page reloads it from the local
 * rows; its submit button gathers the widgets into fields and hands them to ProfileSettings, which
 * talks to the service and writes the database. State, city and district, like the two industry
 * lists, form chains in which each choice refills the list below it. A password change also
 * updates the shared session.
 */
#include "SettingsPage.h"
#include "db/ProvinceList.h"
#include "module/Module.h"
#include "ui/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>

namespace {
// These prompts are the first entry of their lists. chosen() and addChosen() take index 0 as
// "nothing chosen", so a list filled without its prompt would lose its first real entry.
const QString kFirstState = QStringLiteral("请选择省份");
const QString kFirstCity = QStringLiteral("请选择城市");
const QString kFirstDistrict = QStringLiteral("请选择地区");
const QString kFirstIndustry1 = QStringLiteral("请选择所属行业大类");
const QString kFirstIndustry2 = QStringLiteral("请选择所属行业小类");
const QString kFirstCompanyType = QStringLiteral("请选择公司性质");
const QString kFirstTradeType = QStringLiteral("请选择经营模式");
const QString kFirstSex = QStringLiteral("请选择性别");
// The picker's lowest date stands for "no date".
const QDate kNoDate(1900, 1, 1);

// Sets the object name and returns the same pointer with its own type, so a widget can be created,
// named and assigned in one expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A limit of 0 keeps Qt's default maximum length; the company name uses this because it is only
// displayed.
QLineEdit* lineEdit(QWidget* parent, const char* name, int limit)
{
    auto* edit = named(new QLineEdit(parent), name);
    if (limit > 0)
        edit->setMaxLength(limit);
    return edit;
}

// The chosen entry of a list, "" while its first entry (the prompt) is selected.
QString chosen(const QComboBox* list)
{
    // An empty list has index -1 and therefore also counts as nothing chosen.
    return list->currentIndex() > 0 ? list->currentText() : QString();
}

// Selects the stored text; one the local list lacks (the service may know more entries) is added
// after the prompt, so that it shows and is sent back unchanged.
void selectText(QComboBox* list, const QString& text)
{
    if (text.isEmpty()) {
        list->setCurrentIndex(0);
        return;
    }
    // findText() gives -1 for an unknown text and 0 for one equal to the prompt. Both are inserted
    // at position 1, because index 0 would be read as no choice.
    int index = list->findText(text);
    if (index <= 0) {
        list->insertItem(1, text);
        index = 1;
    }
    list->setCurrentIndex(index);
}

// A list sends and stores its entry only when one is chosen: the prompt leaves the stored value.
void addChosen(Fields& fields, const QString& column, const QComboBox* list)
{
    if (list->currentIndex() > 0)
        fields.append({column, list->currentText()});
}

// The scroll area takes ownership of the content, and the page stack later takes ownership of the
// area.
QWidget* scrolled(QWidget* content)
{
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}
} // namespace

// The pages are built before the database is checked, so the widget pointers are set even when the
// page ends up disabled.
SettingsPage::SettingsPage(QWidget* parent)
    : ModulePage(QStringLiteral("SettingsPage"), QStringLiteral("基本设置"), parent)
    , m_settings(std::make_unique<ProfileSettings>(db(), session().userId))
    , m_currentPassword(session().userPassword)
{
    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    sideBar = named(new QTreeWidget(body), "sideBar");
    sideBar->setHeaderHidden(true);
    sideBar->setFixedWidth(170);
    sideBar->setRootIsDecorated(false);
    const struct {
        const char* group;
        QList<QPair<QString, int>> items;
    } groups[] = {
        {"公司设置", {{QStringLiteral("公司资料"), CompanyPage}}},
        {"个人设置", {{QStringLiteral("个人资料"), PersonalPage}, {QStringLiteral("修改密码"), PasswordPage}}},
        {"系统设置", {{QStringLiteral("登录设置"), LoginPage}}},
    };
    for (const auto& group : groups) {
        auto* top = new QTreeWidgetItem(sideBar, {QString::fromUtf8(group.group)});
        // Group headings are enabled but not selectable, and they carry no page number, so the
        // selection handler below ignores them.
        top->setFlags(Qt::ItemIsEnabled);
        QFont bold = top->font(0);
        bold.setBold(true);
        top->setFont(0, bold);
        for (const auto& [text, page] : group.items) {
            auto* item = new QTreeWidgetItem(top, {text});
            // The page number travels with the item and is handed to showPage() when the item
            // becomes current.
            item->setData(0, Qt::UserRole, page);
        }
    }
    sideBar->expandAll();
    pageStack = named(new QStackedWidget(body), "pageStack");
    row->addWidget(sideBar);
    row->addWidget(pageStack, 1);
    frameLayout()->addWidget(body, 1);

    // The build order fixes each page's index in the stack. showPage() passes the page constant
    // directly as that index, so both orders must agree.
    buildCompanyPage();
    buildPersonalPage();
    buildPasswordPage();
    buildLoginPage();

    connect(sideBar, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item && item->data(0, Qt::UserRole).isValid())
            showPage(item->data(0, Qt::UserRole).toInt());
    });
    // Without a database the page is shown but disabled, and none of the queries below run.
    if (!dbError().isEmpty()) {
        setEnabled(false);
        return;
    }
    // The first DbError ends this block: the lists after the failing one stay unfilled, one
    // message is shown and the constructor goes on.
    try {
        fillList(stateCombo, kFirstState, provinceListSql());
        fillList(tradeTypeCombo, kFirstTradeType, QStringLiteral("SELECT NAME FROM BUSINESS_MODEL"));
        fillList(companyTypeCombo, kFirstCompanyType, QStringLiteral("SELECT NAME FROM COMPANY_TYPE_OWN"));
        fillList(industry1Combo, kFirstIndustry1,
            QStringLiteral("SELECT NAME FROM TRADE WHERE PARENT_ID IS NULL ORDER BY NAME"));
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    // The dependent lists are filled by hand here because the signals that normally do it are not
    // connected yet. With no parent chosen they receive just their prompts.
    fillCities();
    fillIndustries2();
    // Connected after the first filling, so from here on a change of a parent list refills its
    // children.
    connect(stateCombo, &QComboBox::currentIndexChanged, this, &SettingsPage::fillCities);
    connect(cityCombo, &QComboBox::currentIndexChanged, this, &SettingsPage::fillDistricts);
    connect(industry1Combo, &QComboBox::currentIndexChanged, this, &SettingsPage::fillIndustries2);
    sideBar->setCurrentItem(sideBar->topLevelItem(0)->child(0));
    showPage(CompanyPage);
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::buildCompanyPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    companyNameEdit = lineEdit(page, "companyNameEdit", 0);
    // Read-only for the user, yet companyFields() still sends the text it holds.
    companyNameEdit->setEnabled(false);
    form->addRow(QStringLiteral("公司名称："), companyNameEdit);
    stateCombo = named(new QComboBox(page), "stateCombo");
    cityCombo = named(new QComboBox(page), "cityCombo");
    districtCombo = named(new QComboBox(page), "districtCombo");
    auto* area = new QHBoxLayout;
    area->addWidget(stateCombo);
    area->addWidget(cityCombo);
    area->addWidget(districtCombo);
    form->addRow(QStringLiteral("所在区域："), area);
    industry1Combo = named(new QComboBox(page), "industry1Combo");
    industry2Combo = named(new QComboBox(page), "industry2Combo");
    auto* industry = new QHBoxLayout;
    industry->addWidget(industry1Combo);
    industry->addWidget(industry2Combo);
    form->addRow(QStringLiteral("主营行业："), industry);
    mainBusinessEdit = named(new QPlainTextEdit(page), "mainBusinessEdit");
    mainBusinessEdit->setFixedHeight(60);
    // At most 255 characters, as the column allows.
    connect(mainBusinessEdit, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = mainBusinessEdit->toPlainText();
        // setPlainText() fires textChanged again, but the second pass sees exactly 255 characters
        // and stops. A pasted text of 300 characters is cut to its first 255.
        if (text.size() > 255)
            mainBusinessEdit->setPlainText(text.left(255));
    });
    form->addRow(QStringLiteral("主营业务："), mainBusinessEdit);
    introEdit = named(new QPlainTextEdit(page), "introEdit");
    introEdit->setFixedHeight(80);
    form->addRow(QStringLiteral("公司介绍："), introEdit);
    legalRepresentativeEdit = lineEdit(page, "legalRepresentativeEdit", 20);
    form->addRow(QStringLiteral("法人代表："), legalRepresentativeEdit);
    brandEdit = lineEdit(page, "brandEdit", 100);
    form->addRow(QStringLiteral("主要品牌："), brandEdit);
    addressEdit = lineEdit(page, "addressEdit", 100);
    form->addRow(QStringLiteral("详细地址："), addressEdit);
    capitalEdit = lineEdit(page, "capitalEdit", 20);
    form->addRow(QStringLiteral("注册资金："), capitalEdit);
    turnoverEdit = lineEdit(page, "turnoverEdit", 100);
    form->addRow(QStringLiteral("年营业额："), turnoverEdit);
    companyTypeCombo = named(new QComboBox(page), "companyTypeCombo");
    form->addRow(QStringLiteral("公司性质："), companyTypeCombo);
    tradeTypeCombo = named(new QComboBox(page), "tradeTypeCombo");
    form->addRow(QStringLiteral("经营模式："), tradeTypeCombo);
    foundDateEdit = named(new QDateEdit(page), "foundDateEdit");
    foundDateEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    foundDateEdit->setCalendarPopup(true);
    foundDateEdit->setMinimumDate(kNoDate);
    // Qt shows this text in place of the minimum date, so kNoDate appears blank. It must be a
    // space: an empty text would switch the feature off and show 1900-01-01.
    foundDateEdit->setSpecialValueText(QStringLiteral(" "));
    foundDateEdit->setDate(kNoDate);
    form->addRow(QStringLiteral("成立时间："), foundDateEdit);
    employeesEdit = lineEdit(page, "employeesEdit", 20);
    form->addRow(QStringLiteral("雇员人数："), employeesEdit);
    bankEdit = lineEdit(page, "bankEdit", 100);
    form->addRow(QStringLiteral("开户银行："), bankEdit);
    companyUrlEdit = lineEdit(page, "companyUrlEdit", 100);
    form->addRow(QStringLiteral("公司网址："), companyUrlEdit);
    companySubmitButton = named(new QPushButton(QStringLiteral("提交"), page), "companySubmitButton");
    form->addRow(QString(), companySubmitButton);
    connect(companySubmitButton, &QPushButton::clicked, this, &SettingsPage::submitCompany);
    pageStack->addWidget(scrolled(page));
}

void SettingsPage::buildPersonalPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    userNameEdit = lineEdit(page, "userNameEdit", 20);
    form->addRow(QStringLiteral("姓名："), userNameEdit);
    sexCombo = named(new QComboBox(page), "sexCombo");
    // The positions matter: loadPersonalData() and personalFields() take index 1 as 男 and index 2
    // as 女.
    sexCombo->addItems({kFirstSex, QStringLiteral("男"), QStringLiteral("女")});
    form->addRow(QStringLiteral("性别："), sexCombo);
    // Each entry holds the address of a member pointer, so the loop both creates the edit and
    // stores it in the member that the load and submit methods use. A new text field needs an
    // entry here as well as a line in those two methods.
    const struct {
        QLineEdit** edit;
        const char* name;
        const char* label;
    } edits[] = {
        {&mobileEdit, "mobileEdit", "手机号码："},
        {&qqEdit, "qqEdit", " QQ："},
        {&faxEdit, "faxEdit", "传真："},
        {&phoneEdit, "phoneEdit", "固定电话："},
        {&departmentEdit, "departmentEdit", "所在部门："},
        {&titleEdit, "titleEdit", "职务："},
        {&msnEdit, "msnEdit", " MSN："},
        {&wangwangEdit, "wangwangEdit", "旺旺："},
        {&emailEdit, "emailEdit", "邮箱："},
    };
    for (const auto& e : edits) {
        *e.edit = lineEdit(page, e.name, 100);
        form->addRow(QString::fromUtf8(e.label), *e.edit);
    }
    personalSubmitButton = named(new QPushButton(QStringLiteral("提交"), page), "personalSubmitButton");
    form->addRow(QString(), personalSubmitButton);
    connect(personalSubmitButton, &QPushButton::clicked, this, &SettingsPage::submitPersonal);
    pageStack->addWidget(scrolled(page));
}

void SettingsPage::buildPasswordPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    oldPasswordEdit = lineEdit(page, "oldPasswordEdit", 20);
    newPasswordEdit = lineEdit(page, "newPasswordEdit", 20);
    confirmPasswordEdit = lineEdit(page, "confirmPasswordEdit", 20);
    for (QLineEdit* edit : {oldPasswordEdit, newPasswordEdit, confirmPasswordEdit})
        edit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("旧密码："), oldPasswordEdit);
    form->addRow(QStringLiteral("新密码："), newPasswordEdit);
    form->addRow(QStringLiteral("确认新密码："), confirmPasswordEdit);
    changePasswordButton = named(new QPushButton(QStringLiteral("确认"), page), "changePasswordButton");
    form->addRow(QString(), changePasswordButton);
    connect(changePasswordButton, &QPushButton::clicked, this, &SettingsPage::changePassword);
    // Enter in the last field does the same as the button.
    connect(confirmPasswordEdit, &QLineEdit::returnPressed, this, &SettingsPage::changePassword);
    pageStack->addWidget(page);
}

void SettingsPage::buildLoginPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // The two radio buttons share a parent and so exclude each other: checking the manual one
    // unchecks this one and runs the handler below with false.
    autoLoginRadio = named(new QRadioButton(QStringLiteral("自动登录"), page), "autoLoginRadio");
    manualLoginRadio = named(new QRadioButton(QStringLiteral("手动登录"), page), "manualLoginRadio");
    rememberPasswordCheck = named(new QCheckBox(QStringLiteral("记住密码"), page), "rememberPasswordCheck");
    saveLoginChoiceButton = named(new QPushButton(QStringLiteral("确认"), page), "saveLoginChoiceButton");
    switchUserButton = named(new QPushButton(QStringLiteral("注销并切换用户"), page), "switchUserButton");
    column->addWidget(autoLoginRadio);
    column->addWidget(manualLoginRadio);
    column->addWidget(rememberPasswordCheck);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(saveLoginChoiceButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addSpacing(24);
    auto* hint = new QLabel(QStringLiteral("退出当前用户，回到登录窗口以其他用户登录。"), page);
    column->addWidget(hint);
    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(switchUserButton);
    switchRow->addStretch(1);
    column->addLayout(switchRow);
    column->addStretch(1);
    // Automatic login needs the remembered password.
    connect(autoLoginRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            rememberPasswordCheck->setChecked(true);
        // While automatic login is on, the box is locked in its ticked state. Going back to manual
        // unlocks it but leaves the tick for the user to remove.
        rememberPasswordCheck->setEnabled(!on);
    });
    connect(saveLoginChoiceButton, &QPushButton::clicked, this, &SettingsPage::saveLoginChoice);
    connect(switchUserButton, &QPushButton::clicked, this, &SettingsPage::switchUser);
    pageStack->addWidget(page);
}

// Rebuilds a list as its prompt followed by the query's names; an empty query leaves the prompt
// alone. Throws DbError when the names cannot be read, after the prompt has already been added.
void SettingsPage::fillList(QComboBox* list, const QString& first, const QString& sql, const QVariantList& values)
{
    // Without the blocker, clearing and refilling would fire currentIndexChanged and start the
    // dependent lists' queries midway. The price is that callers must refresh those lists
    // themselves.
    const QSignalBlocker block(list);
    list->clear();
    list->addItem(first);
    if (!sql.isEmpty())
        list->addItems(m_settings->names(sql, values));
    list->setCurrentIndex(0);
}

// Runs when the state changes and also directly while a company is loaded. With the prompt
// selected, the query is empty and the city list holds only its prompt.
void SettingsPage::fillCities()
{
    try {
        const QString state = chosen(stateCombo);
        fillList(cityCombo, kFirstCity,
            state.isEmpty() ? QString()
                            : QStringLiteral("SELECT DISTINCT CITY_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE STATE_NAME = ?"
                                             " ORDER BY CITY_NAME"),
            {state});
        // Refilling the cities sends no signal, so the districts of the previous city have to be
        // cleared here.
        fillList(districtCombo, kFirstDistrict, QString());
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

// The state is part of the condition because two states may have a city of the same name. The
// values are bound in the order of the placeholders, city before state.
void SettingsPage::fillDistricts()
{
    try {
        const QString city = chosen(cityCombo);
        fillList(districtCombo, kFirstDistrict,
            city.isEmpty() ? QString()
                           : QStringLiteral("SELECT DISTRICT_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE CITY_NAME = ?"
                                            " AND STATE_NAME = ? ORDER BY DISTRICT_NAME"),
            {city, chosen(stateCombo)});
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

// The inner query accepts top-level entries only, so a subcategory that happens to share the
// chosen name does not contribute its own children.
void SettingsPage::fillIndustries2()
{
    try {
        const QString industry = chosen(industry1Combo);
        fillList(industry2Combo, kFirstIndustry2,
            industry.isEmpty() ? QString()
                               : QStringLiteral("SELECT NAME FROM TRADE WHERE PARENT_ID IN"
                                                " (SELECT ID FROM TRADE WHERE NAME = ? AND PARENT_ID IS NULL) ORDER BY NAME"),
            {industry});
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

// Each visit reloads the page from the database, so edits that were not submitted are lost when
// the user comes back. The password page has nothing stored to load and keeps whatever was typed.
void SettingsPage::showPage(int page)
{
    switch (page) {
    case CompanyPage:
        loadCompanyData();
        break;
    case PersonalPage:
        loadPersonalData();
        break;
    case LoginPage:
        loadLoginChoice();
        break;
    default:
        break;
    }
    pageStack->setCurrentIndex(page);
}

// A read error leaves the form as it was, while a missing row blanks it: each lookup then gives an
// empty text, which resets the lists to their prompts.
void SettingsPage::loadCompanyData()
{
    QHash<QString, QString> row;
    try {
        row = m_settings->companyRow();
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return;
    }
    const auto value = [&row](const char* column) { return row.value(QLatin1String(column)); };
    companyNameEdit->setText(value("COMPANY_NAME"));
    legalRepresentativeEdit->setText(value("LEGAL_REPRESENTATIVE"));
    brandEdit->setText(value("DEAL_BRAND"));
    addressEdit->setText(value("REGISTER_ADDRESS"));
    capitalEdit->setText(value("CAPITAL"));
    turnoverEdit->setText(value("TURNOVER"));
    employeesEdit->setText(value("EMPLOYEES"));
    bankEdit->setText(value("BANK"));
    companyUrlEdit->setText(value("COMPANY_URL"));
    // Each parent first, so that its child list is refilled before the child is chosen.
    selectText(stateCombo, value("STATE"));
    // Called even though selectText() may already have triggered it: when the state's index does
    // not change, no signal fires, and the city list would keep an earlier choice.
    fillCities();
    selectText(cityCombo, value("CITY"));
    fillDistricts();
    selectText(districtCombo, value("DISTRICT"));
    selectText(industry1Combo, value("OWN_INDUSTRY1"));
    // The same holds for the industries: the second list is reset even when the first one keeps
    // its index.
    fillIndustries2();
    selectText(industry2Combo, value("OWN_INDUSTRY2"));
    selectText(companyTypeCombo, value("OWN_COMPANY_TYPE"));
    selectText(tradeTypeCombo, value("OWN_TRADE_TYPE1"));
    // The main business text lives in the DEAL_ADDRESS column, and companyFields() writes it back
    // there. The postal address is REGISTER_ADDRESS, so the two must not be swapped.
    mainBusinessEdit->setPlainText(value("DEAL_ADDRESS"));
    introEdit->setPlainText(value("INTRO"));
    // Only the first ten characters count, so "2008-05-01 00:00:00" is read as 2008-05-01. An
    // empty or unreadable value shows as a blank date.
    const QDate found = QDate::fromString(value("FOUND_DATE").left(10), QStringLiteral("yyyy-MM-dd"));
    foundDateEdit->setDate(found.isValid() ? found : kNoDate);
}

void SettingsPage::loadPersonalData()
{
    QHash<QString, QString> row;
    try {
        row = m_settings->userRow();
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return;
    }
    // Unlike the company page, a missing user row leaves the form untouched.
    if (row.isEmpty())
        return;
    const auto value = [&row](const char* column) { return row.value(QLatin1String(column)); };
    userNameEdit->setText(value("USER_NAME"));
    mobileEdit->setText(value("MOBILE"));
    qqEdit->setText(value("QQ"));
    faxEdit->setText(value("FAX"));
    phoneEdit->setText(value("PHONE"));
    departmentEdit->setText(value("DEPARTMENT"));
    titleEdit->setText(value("TITLE"));
    msnEdit->setText(value("MSN"));
    wangwangEdit->setText(value("WANGWANG"));
    emailEdit->setText(value("EMAIL"));
    // The service may also hand the sex as its word.
    const QString sex = value("SEX");
    // "1" or 男 selects index 1, "0" or 女 selects index 2, and anything else falls back to the
    // prompt.
    sexCombo->setCurrentIndex(sex == u"1" || sex == u"男" ? 1 : sex == u"0" || sex == u"女" ? 2 : 0);
}

// After a read error the default choice is shown: manual login with no remembered password.
void SettingsPage::loadLoginChoice()
{
    ProfileSettings::LoginChoice choice;
    try {
        choice = m_settings->loginChoice();
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    (choice.autoLogin ? autoLoginRadio : manualLoginRadio)->setChecked(true);
    // Both states are set explicitly after the radio button, because its toggled handler runs only
    // when the button actually changes. On a first load with manual login it would not run at all.
    rememberPasswordCheck->setChecked(choice.rememberPassword);
    rememberPasswordCheck->setEnabled(!choice.autoLogin);
}

// Collects the columns for both the request and the local UPDATE. Lists still on their prompt are
// left out and keep their stored value, whereas an emptied text field is included and clears the
// local column.
Fields SettingsPage::companyFields() const
{
    // The lowest date means none: 1900-01-01 becomes an empty text, while 1900-01-02 is already
    // sent as a date.
    const QDate found = foundDateEdit->date();
    Fields fields{{QStringLiteral("COMPANY_NAME"), companyNameEdit->text()}};
    addChosen(fields, QStringLiteral("STATE"), stateCombo);
    addChosen(fields, QStringLiteral("CITY"), cityCombo);
    addChosen(fields, QStringLiteral("DISTRICT"), districtCombo);
    addChosen(fields, QStringLiteral("OWN_INDUSTRY1"), industry1Combo);
    addChosen(fields, QStringLiteral("OWN_INDUSTRY2"), industry2Combo);
    fields << Fields{
        {QStringLiteral("DEAL_ADDRESS"), mainBusinessEdit->toPlainText()},
        {QStringLiteral("INTRO"), introEdit->toPlainText()},
        {QStringLiteral("LEGAL_REPRESENTATIVE"), legalRepresentativeEdit->text()},
        {QStringLiteral("DEAL_BRAND"), brandEdit->text()},
        {QStringLiteral("REGISTER_ADDRESS"), addressEdit->text()},
        {QStringLiteral("CAPITAL"), capitalEdit->text().trimmed()},
        {QStringLiteral("TURNOVER"), turnoverEdit->text()},
    };
    addChosen(fields, QStringLiteral("OWN_COMPANY_TYPE"), companyTypeCombo);
    addChosen(fields, QStringLiteral("OWN_TRADE_TYPE1"), tradeTypeCombo);
    fields << Fields{
        {QStringLiteral("FOUND_DATE"), found > kNoDate ? found.toString(QStringLiteral("yyyy-MM-dd")) : QString()},
        {QStringLiteral("EMPLOYEES"), employeesEdit->text()},
        {QStringLiteral("BANK"), bankEdit->text()},
        {QStringLiteral("COMPANY_URL"), companyUrlEdit->text()},
    };
    return fields;
}

// The columns match those loadPersonalData() reads, so a submitted form comes back the same on the
// next visit.
Fields SettingsPage::personalFields() const
{
    const int sex = sexCombo->currentIndex();
    Fields fields{{QStringLiteral("USER_NAME"), userNameEdit->text()}};
    // The sex is stored as "1" or "0", not as the word shown. With the prompt selected the column
    // is left out, so the stored value stays.
    if (sex == 1 || sex == 2)
        fields.append({QStringLiteral("SEX"), sex == 1 ? QStringLiteral("1") : QStringLiteral("0")});
    fields << Fields{
        {QStringLiteral("MOBILE"), mobileEdit->text()},
        {QStringLiteral("QQ"), qqEdit->text()},
        {QStringLiteral("FAX"), faxEdit->text()},
        {QStringLiteral("PHONE"), phoneEdit->text()},
        {QStringLiteral("DEPARTMENT"), departmentEdit->text()},
        {QStringLiteral("TITLE"), titleEdit->text()},
        {QStringLiteral("MSN"), msnEdit->text()},
        {QStringLiteral("WANGWANG"), wangwangEdit->text()},
        {QStringLiteral("EMAIL"), emailEdit->text()},
    };
    return fields;
}

// The capital is checked before anything is sent, and the focus moves to the faulty field. The
// result of postProfile() is not needed here because it shows its own messages; only a DbError is
// left to report.
void SettingsPage::submitCompany()
{
    if (!isCapitalText(capitalEdit->text())) {
        showDialog(QStringLiteral("注册资金必须输入合法的数字"), Error);
        capitalEdit->setFocus();
        return;
    }
    try {
        m_settings->postProfile(SettingsKind::Company, companyFields());
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

void SettingsPage::submitPersonal()
{
    try {
        m_settings->postProfile(SettingsKind::Personal, personalFields());
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

// The old password is compared with the one in the session, so a typing mistake is reported
// without asking the service.
void SettingsPage::changePassword()
{
    const QString error = passwordChangeError(oldPasswordEdit->text(), newPasswordEdit->text(),
        confirmPasswordEdit->text(), session().userPassword);
    if (!error.isEmpty()) {
        showDialog(error, Error);
        return;
    }
    // Trimmed because passwordChangeError() compared the trimmed texts; sending the raw text could
    // set a password other than the one that was checked.
    const QString newPassword = newPasswordEdit->text().trimmed();
    bool changed = false;
    try {
        changed = m_settings->postPassword(oldPasswordEdit->text().trimmed(), newPassword);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    // The reason has already been shown, and the fields keep their text for another attempt.
    if (!changed)
        return;
    // saveLoginChoice() protects and stores this copy, so it has to follow the change.
    m_currentPassword = newPassword;
    // The service knows only the new password now: a second change and the quiet renewal of an
    // expired session (here, in the shell and in every other page) name it.
    session().userPassword = newPassword;
    publishSessionChange();
    for (QLineEdit* edit : {oldPasswordEdit, newPasswordEdit, confirmPasswordEdit})
        edit->clear();
    showDialog(QStringLiteral("修改密码成功"), Infor);
}

// Stores how the next login should start, using the password held in m_currentPassword because
// this page does not ask for it.
void SettingsPage::saveLoginChoice()
{
    ProfileSettings::LoginChoice choice;
    choice.autoLogin = autoLoginRadio->isChecked();
    // Repeats the rule that automatic login needs a remembered password, so the choice is
    // consistent before it reaches ProfileSettings.
    choice.rememberPassword = choice.autoLogin || rememberPasswordCheck->isChecked();
    QString error;
    try {
        error = m_settings->saveLoginChoice(choice, m_currentPassword);
    } catch (const DbError& e) {
        error = e.message();
    }
    if (!error.isEmpty()) {
        showDialog(error, Error);
        // Puts the widgets back to what the database holds, so that a choice that was not saved
        // does not look as if it had been.
        loadLoginChoice();
        return;
    }
    showDialog(QStringLiteral("操作成功"), Infor);
}

void SettingsPage::switchUser()
{
    // Any result other than 6 leaves the session running.
    if (showDialog(QStringLiteral("确定要注销当前用户，并以其他用户重新登录吗？"), Ask) != 6)
        return;
    // The shell's main window ends the session (last uploads, logout) and shows the login.
    QWidget* main = window();
    // The method is looked up by name at run time, so the window must offer a parameterless slot
    // or invokable called switchUser; otherwise the call returns false and the message below
    // appears. The queued call starts only after control returns to the event loop, so this click
    // handler has finished before the window begins to tear down the session.
    if (!main || !QMetaObject::invokeMethod(main, "switchUser", Qt::QueuedConnection))
        showDialog(QStringLiteral("无法切换用户，请退出程序后重新登录"), Error);
}

QM_DECLARE_MODULE(SettingsPage)
