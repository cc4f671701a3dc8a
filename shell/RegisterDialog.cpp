/*
 * Takes a new user's application, registers it with the service and sets up that user's local
 * database. submit() copies the fields into a RegisterEntries, and checkRegisterEntries turns them
 * into parallel name and value lists for the user and the company. Those same lists fill the
 * request and, once the service has accepted it, the rows that storeRegisteredProfile writes into
 * the database made by userDatabaseFolder. The dialog is accepted, and the new login handed to the
 * caller, after both halves have succeeded. The province, city and industry lists come from the
 * shell's database.
 */
#include "RegisterDialog.h"
#include "LoginData.h"
#include "db/ProvinceList.h"
#include "ShellDatabase.h"
#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "secret/PasswordProtection.h"
#include "ui/MessageDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QVBoxLayout>

namespace {
// The placeholders do two jobs: fillList puts one at index 0 of a list, and checkRegisterEntries
// compares against the same text to see that nothing was chosen. Both sides must keep using these
// constants.
const QString kStatePlaceholder = QStringLiteral("请选择省份");
const QString kCityPlaceholder = QStringLiteral("请选择城市");
const QString kTradePlaceholder = QStringLiteral("请选择所属行业大类");

QLineEdit* edit(const QString& name, int maxLength, QWidget* parent, bool secret = false)
{
    auto* line = new QLineEdit(parent);
    line->setObjectName(name);
    line->setMaxLength(maxLength);
    if (secret)
        line->setEchoMode(QLineEdit::Password);
    return line;
}

QComboBox* list(const QString& name, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(false);
    return box;
}

// Wraps a field with a red star. The star is only a sign to the person; whether an entry is really
// demanded is decided in checkRegisterEntries, so the two must be kept in step.
QWidget* required(QWidget* field, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    auto* mark = new QLabel(QStringLiteral("*"), row);
    mark->setStyleSheet(QStringLiteral("color: red;"));
    layout->addWidget(mark);
    return row;
}

// Demands exactly one @ with something on both sides. "a@b" passes; "@b" fails because at is 0,
// and "a@" fails because at is 1, which is also size - 1.
bool emailLooksRight(const QString& email)
{
    const qsizetype at = email.indexOf(u'@');
    return email.count(u'@') == 1 && at > 0 && at < email.size() - 1;
}

// Length and plain ASCII are the whole test, so separators are allowed: "010-123456" has 10
// characters and passes, while full-width digits are refused because they lie above 0x7f.
bool phoneLooksRight(const QString& phone)
{
    if (phone.size() < 10)
        return false;
    for (QChar c : phone) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// The new user's own database: a copy of the template in the user's folder.
QString userDatabaseFolder(const QString& userId, QString* error)
{
    // The user ID becomes a folder name directly behind appPath(), so it must have passed
    // isUsableUserId first; submit() sees to that through checkRegisterEntries.
    const QString folder = appPath() + userId;
    const QString file = folder + u'/' + QString::fromUtf16(kDatabaseFileName);
    // Owner-only rights are set just on a folder created here; one that already exists keeps its
    // own.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A database that is already there is kept as it is and never overwritten by the template.
    if (!QFileInfo::exists(file)) {
        // The copy is made under another name and renamed when complete, so an interrupted copy
        // cannot be taken for a finished database on the next try. A leftover part must go first,
        // because QFile::copy does not overwrite.
        const QString partial = file + QStringLiteral(".part");
        QFile::remove(partial);
        if (QFile::copy(appPath() + QStringLiteral("bakdb/") + QString::fromUtf16(kDatabaseFileName), partial)) {
            // Set before the rename, so the file already has its owner-only rights when it appears
            // under its final name.
            QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner);
            QFile::rename(partial, file);
        }
        // After a successful rename there is nothing left to remove; this clears up after a failed
        // copy or rename.
        QFile::remove(partial);
    }
    // The results of the steps above are not looked at one by one: whichever of them failed, the
    // final file is missing here.
    if (!QFileInfo::exists(file)) {
        *error = QStringLiteral("创建数据库失败");
        return {};
    }
    return folder;
}
} // namespace

// Stops at the first problem, so after a message the lists hold just the entries handled before it
// and must not be used. Entries are added to what the lists already contain, so the caller passes
// empty ones. A name and its value share the same index.
QString checkRegisterEntries(const RegisterEntries& e, QStringList* userNames, QStringList* userValues,
                             QStringList* companyNames, QStringList* companyValues)
{
    auto user = [&](const char* name, const QString& value) {
        userNames->append(QString::fromLatin1(name));
        userValues->append(value);
    };
    // Unlike the user entries, a company entry left empty or on its placeholder is dropped from
    // both lists, so neither the request nor the INSERT mentions that column.
    auto company = [&](const char* name, const QString& value, const QString& placeholder) {
        if (value.isEmpty() || value == placeholder)
            return;
        companyNames->append(QString::fromLatin1(name));
        companyValues->append(value);
    };
    const QString empty = QStringLiteral("不能为空");
    if (e.userId.isEmpty())
        return QStringLiteral("用户帐号") + empty;
    // Checked before the ID goes into the lists, since it later serves as a folder name as well.
    if (!isUsableUserId(e.userId))
        return QStringLiteral("用户名无效");
    user("USER_ID", e.userId);
    company("STATE", e.state, kStatePlaceholder);
    if (e.password.isEmpty())
        return QStringLiteral("用户密码") + empty;
    if (e.password != e.confirmPassword)
        return QStringLiteral("用户密码与确认密码输入不一致，请检查");
    user("USER_PASSWORD", e.password);
    if (e.companyName.isEmpty())
        return QStringLiteral("公司名称") + empty;
    // STATE may have been added above already, so the company name is put in front: [STATE]
    // becomes [COMPANY_NAME, STATE], and the values move in the same way.
    companyNames->prepend(QStringLiteral("COMPANY_NAME"));
    companyValues->prepend(e.companyName);
    if (e.userName.isEmpty())
        return QStringLiteral("联系人") + empty;
    user("USER_NAME", e.userName);
    if (e.confirmPassword.isEmpty())
        return QStringLiteral("确认密码") + empty;
    if (e.phone.isEmpty())
        return QStringLiteral("联系电话") + empty;
    if (!phoneLooksRight(e.phone))
        return QStringLiteral("联系电话输入错误,请检查");
    user("PHONE", e.phone);
    // A city counts only together with a chosen province.
    if (!e.state.isEmpty() && e.state != kStatePlaceholder)
        company("CITY", e.city, kCityPlaceholder);
    if (e.email.isEmpty())
        return QStringLiteral("Email") + empty;
    if (!emailLooksRight(e.email))
        return QStringLiteral("Email格式错误");
    user("EMAIL", e.email);
    // QQ and the industry are optional: left out, they produce no entry and no message.
    if (!e.qq.isEmpty())
        user("QQ", e.qq);
    company("OWN_INDUSTRY1", e.industry, kTradePlaceholder);
    return {};
}

// Names go into the SQL text as column names while values are bound to question marks, so names
// must come from fixed strings, as checkRegisterEntries supplies them. The name and value lists
// must be equally long.
QString storeRegisteredProfile(const QSqlDatabase& db, const QStringList& userNames, const QStringList& userValues,
                               const QStringList& companyNames, const QStringList& companyValues, const QString& ciSeqNo)
{
    try {
        beginWrite(db);
        QSqlQuery query;
        QStringList names = userNames;
        QVariantList values;
        // Without a USER_ID entry indexOf gives -1 and value() then returns an empty string
        // instead of failing.
        const QString userId = userValues.value(userNames.indexOf(QStringLiteral("USER_ID")));
        for (qsizetype i = 0; i < userNames.size(); ++i) {
            if (userNames[i] == u"USER_PASSWORD") {
                QString why;
                // The password is stored in the form protectPassword returns for this user ID. An
                // empty result means it failed, and the reason in why then ends the transaction
                // before any row is written.
                const QString stored = protectPassword(userId, userValues[i].trimmed(), &why);
                if (stored.isEmpty())
                    throw DbError(why);
                values.append(stored);
            } else {
                values.append(userValues[i]);
            }
        }
        // The same number goes into both tables and ties the user's row to the company's.
        names.append(QStringLiteral("CI_SEQ_NO"));
        values.append(ciSeqNo);
        // One mark for each column: the five required user entries plus CI_SEQ_NO give
        // "?,?,?,?,?,?", and QQ adds a seventh.
        QStringList marks(names.size(), QStringLiteral("?"));
        if (openSql(query, db, QStringLiteral("INSERT INTO USER_INFO (%1) VALUES (%2)").arg(names.join(u','), marks.join(u',')),
                values)
            != 1)
            throw DbError(QStringLiteral("USER_INFO"));
        query.clear();
        // A company row that already carries this number is left unchanged; only the user's row is
        // added then.
        if (openSql(query, db, QStringLiteral("SELECT CI_SEQ_NO FROM CLIENT_INFO WHERE CI_SEQ_NO = ?"), {ciSeqNo}) == 0) {
            query.clear();
            QStringList columns = companyNames;
            QVariantList companyRow;
            for (const QString& value : companyValues)
                companyRow.append(value);
            columns.append(QStringLiteral("CI_SEQ_NO"));
            companyRow.append(ciSeqNo);
            QStringList companyMarks(columns.size(), QStringLiteral("?"));
            if (openSql(query, db,
                    QStringLiteral("INSERT INTO CLIENT_INFO (%1) VALUES (%2)").arg(columns.join(u','), companyMarks.join(u',')),
                    companyRow)
                != 1)
                throw DbError(QStringLiteral("CLIENT_INFO"));
        }
        // Releases the last statement before the commit, so that it is not still active on the
        // connection.
        query.clear();
        commitWrite(db);
    } catch (const DbError& e) {
        // If the CLIENT_INFO insert fails, the USER_INFO row written before it is undone too, so a
        // profile is never stored by halves.
        rollbackWrite(db);
        return e.message();
    }
    return {};
}

// The shell's database has to be open by now, because the province and industry lists are read
// from it here. If reading fails, a message appears and the form still opens with the
// placeholders.
RegisterDialog::RegisterDialog(QString loginAddress, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_loginAddress(std::move(loginAddress))
{
    setObjectName(QStringLiteral("registerDialog"));
    setWindowTitle(QStringLiteral("新用户申请表（带“*”的为必填项）"));
    auto* root = new QVBoxLayout(this);
    // A form of fixed size, as large as its fields need: it cannot be maximised into a gap.
    root->setSizeConstraint(QLayout::SetFixedSize);
    auto* form = new QFormLayout;
    root->addLayout(form);

    userIdEdit = edit(QStringLiteral("userIdEdit"), 20, this);
    provinceCombo = list(QStringLiteral("provinceCombo"), this);
    cityCombo = list(QStringLiteral("cityCombo"), this);
    newPasswordEdit = edit(QStringLiteral("newPasswordEdit"), 100, this, true);
    confirmPasswordEdit = edit(QStringLiteral("confirmPasswordEdit"), 100, this, true);
    companyNameEdit = edit(QStringLiteral("companyNameEdit"), 100, this);
    contactNameEdit = edit(QStringLiteral("contactNameEdit"), 20, this);
    phoneEdit = edit(QStringLiteral("phoneEdit"), 100, this);
    emailEdit = edit(QStringLiteral("emailEdit"), 100, this);
    qqEdit = edit(QStringLiteral("qqEdit"), 100, this);
    industryCombo = list(QStringLiteral("industryCombo"), this);

    // Province and city share one row and carry no star, as both may be left unchosen.
    auto* area = new QWidget(this);
    auto* areaLayout = new QHBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(provinceCombo);
    areaLayout->addWidget(cityCombo);
    form->addRow(QStringLiteral("用户帐号："), required(userIdEdit, this));
    form->addRow(QStringLiteral("用户密码："), required(newPasswordEdit, this));
    form->addRow(QStringLiteral("确认密码："), required(confirmPasswordEdit, this));
    form->addRow(QStringLiteral("公司名称："), required(companyNameEdit, this));
    form->addRow(QStringLiteral("联系人："), required(contactNameEdit, this));
    form->addRow(QStringLiteral("联系电话："), required(phoneEdit, this));
    form->addRow(QStringLiteral("Email："), required(emailEdit, this));
    form->addRow(QStringLiteral("QQ："), qqEdit);
    form->addRow(QStringLiteral("所属地区："), area);
    form->addRow(QStringLiteral("所属行业："), industryCombo);

    auto* buttons = new QHBoxLayout;
    submitButton = new QPushButton(QStringLiteral("提交"), this);
    submitButton->setObjectName(QStringLiteral("submitButton"));
    resetButton = new QPushButton(QStringLiteral("重填"), this);
    resetButton->setObjectName(QStringLiteral("resetButton"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field would
    // then press one of them, sending or emptying a half-filled form.
    submitButton->setAutoDefault(false);
    resetButton->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(submitButton);
    buttons->addWidget(resetButton);
    root->addLayout(buttons);

    // Tab follows the form from top to bottom.
    QWidget* order[] = {userIdEdit, newPasswordEdit, confirmPasswordEdit, companyNameEdit, contactNameEdit, phoneEdit,
        emailEdit, qqEdit, provinceCombo, cityCombo, industryCombo, submitButton, resetButton};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(submitButton, &QPushButton::clicked, this, &RegisterDialog::submit);
    connect(resetButton, &QPushButton::clicked, this, &RegisterDialog::clearEntries);

    // Runs while the province and industry lists are still empty; its lasting effect here is the
    // placeholder in the city list.
    clearEntries();
    fillList(provinceCombo, kStatePlaceholder, provinceListSql());
    fillList(industryCombo, kTradePlaceholder, QStringLiteral("SELECT NAME FROM TRADE WHERE PARENT_ID IS NULL"));
    // Connected after the first filling, so that fillCities answers to later changes of the
    // province.
    connect(provinceCombo, &QComboBox::currentIndexChanged, this, &RegisterDialog::fillCities);
}

// Fills the list with the placeholder and then the first column of the query's rows. On a database
// error the message is shown and the list keeps the placeholder and whatever was read so far, so
// index 0 still means nothing chosen.
void RegisterDialog::fillList(QComboBox* box, const QString& placeholder, const QString& sql, const QVariantList& values)
{
    // Without the blocker, clearing and refilling the province list would run fillCities on the
    // way.
    const QSignalBlocker blocker(box);
    box->clear();
    box->addItem(placeholder);
    try {
        QSqlQuery query;
        openSql(query, shellDb(), sql, values);
        while (query.next()) {
            const QString name = query.value(0).toString();
            // These are the names of the default groups that insertDefaultGroups creates, so they
            // are not offered as a choice.
            if (name == u"未处理客户" || name == u"未处理商机")
                continue;
            box->addItem(name);
        }
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    box->setCurrentIndex(0);
}

void RegisterDialog::fillCities()
{
    // Index 0 is the placeholder and -1 an empty list; neither names a province to look up.
    if (provinceCombo->currentIndex() <= 0) {
        const QSignalBlocker blocker(cityCombo);
        cityCombo->clear();
        cityCombo->addItem(kCityPlaceholder);
        return;
    }
    fillList(cityCombo, kCityPlaceholder,
        QStringLiteral("SELECT DISTINCT CITY_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE STATE_NAME = ? ORDER BY CITY_NAME"),
        {provinceCombo->currentText()});
}

void RegisterDialog::clearEntries()
{
    for (QLineEdit* line : {userIdEdit, newPasswordEdit, companyNameEdit, contactNameEdit,
             confirmPasswordEdit, phoneEdit, emailEdit, qqEdit})
        line->clear();
    for (QComboBox* box : {provinceCombo, industryCombo}) {
        // During construction the lists have no items yet, so there is no index 0 to select.
        if (box->count() > 0)
            box->setCurrentIndex(0);
    }
    // Resetting the province runs fillCities only if its index really changes, so the city list is
    // put back here in every case.
    const QSignalBlocker blocker(cityCombo);
    cityCombo->clear();
    cityCombo->addItem(kCityPlaceholder);
}

// Any failure on the way returns with the dialog still open and the entries in place, so the
// person can correct them and submit again.
void RegisterDialog::submit()
{
    RegisterEntries entries;
    entries.userId = userIdEdit->text().trimmed();
    entries.state = provinceCombo->currentText();
    // Trimmed as the login trims it, or the account could never log in.
    entries.password = newPasswordEdit->text().trimmed();
    entries.companyName = companyNameEdit->text().trimmed();
    entries.userName = contactNameEdit->text().trimmed();
    entries.confirmPassword = confirmPasswordEdit->text().trimmed();
    entries.phone = phoneEdit->text().trimmed();
    entries.city = cityCombo->currentText();
    entries.email = emailEdit->text().trimmed();
    entries.qq = qqEdit->text().trimmed();
    entries.industry = industryCombo->currentText();
    QStringList userNames, userValues, companyNames, companyValues;
    const QString problem = checkRegisterEntries(entries, &userNames, &userValues, &companyNames, &companyValues);
    if (!problem.isEmpty()) {
        showDialog(problem, Error);
        return;
    }

    XmlMessage xml;
    try {
        beginRequest(xml, HeaderKind::Register, entries.userId);
        xml.createBody(companyNames, companyValues, QStringLiteral("CLIENT_INFO"));
        xml.addClientInfoFields(userNames, userValues, QStringLiteral("USER_INFO"));
    } catch (const XmlError& e) {
        showDialog(e.message(), Error);
        return;
    }
    const int mode = loginInfo().debugMode;
    // Modes other than 0 and 2 send nothing: at most a copy of the request is saved, and no
    // account data is stored.
    if (mode != 0 && mode != 2) {
        if (debugSavesRequests())
            saveDebugCopy(xml, QStringLiteral("Login"), QStringLiteral("Register.xml"));
        return;
    }
    Exchange how;
    how.mode = ModeRegister;
    how.address = m_loginAddress;
    how.debugArea = QStringLiteral("Login");
    how.requestFile = QStringLiteral("Register.xml");
    how.replyFile = QStringLiteral("Register_Return.xml");
    how.replyInTestMode = false;
    if (!runExchange(xml, how).ok)
        return;
    // The number is read from the same message object that carried the request, so this must come
    // after the exchange.
    const QString ciSeqNo = xml.value(QStringLiteral("HEADER.CI_SEQ_NO"), QString()).trimmed();
    QString error;
    const QString folder = userDatabaseFolder(entries.userId, &error);
    if (folder.isEmpty()) {
        showDialog(error, Error);
        return;
    }
    // The profile goes into the new user's own database, on a connection of its own.
    DbConnection connection(QStringLiteral("register"));
    DatabaseOpener connect(connection.db());
    error = connect.open(folder);
    if (error.isEmpty())
        error = storeRegisteredProfile(connection.db(), userNames, userValues, companyNames, companyValues, ciSeqNo);
    if (!error.isEmpty()) {
        showDialog(error, Error);
        return;
    }
    // Set only after the profile is stored, so tag() stays 0 and the getters stay empty after a
    // failed attempt. The password is the trimmed entry, not the stored form.
    m_userId = entries.userId;
    m_password = entries.password;
    m_tag = 1;
    showDialog(QStringLiteral("注册成功，请用新帐号登录"), Infor);
    accept();
}
