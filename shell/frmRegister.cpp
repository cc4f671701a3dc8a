/*
 * Runs the registration of a new user, from the entry form to a stored local profile.
 * CheckRegisterEntries turns the entries into parallel lists of column names and values, and the
 * same lists feed both the XML request and the SQL inserts. Only after the service has accepted
 * the request is the user's folder created, with a copy of the template database, and the profile
 * written into it in one transaction. The login window reads the new name and password afterwards.
 * A failure on the way keeps the form open with the entries in place.
 */
#include "frmRegister.h"
#include "untLoginData.h"
#include "untShellDb.h"
#include "db/untSystem.h"
#include "protocol/untExchange.h"
#include "protocol/untService.h"
#include "protocol/untXml.h"
#include "secret/untSecret.h"
#include "ui/frmDialogs.h"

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
// These texts are both the first entry of their lists and the mark for "nothing chosen" in
// CheckRegisterEntries. Both uses must share the constant, or a prompt would be stored as a real
// value.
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
    // Keeps the text to one of the listed entries or the placeholder.
    box->setEditable(false);
    return box;
}

// Puts a red star beside a field and moves the field into the row widget. It is only a visual
// mark; what is really demanded is decided in CheckRegisterEntries.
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

// Asks for exactly one "@" with something on both sides: "a@b" passes, "@b", "a@" and "a@@b" do
// not. An empty text fails too, as indexOf gives -1.
bool emailLooksRight(const QString& email)
{
    const qsizetype at = email.indexOf(u'@');
    return email.count(u'@') == 1 && at > 0 && at < email.size() - 1;
}

// Wants at least ten characters, all ASCII. Separators count, so "010-1234567" with eleven
// characters passes, while full-width digits are refused.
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
    // The user ID becomes a folder name, so it must have passed IsUsableUserId;
    // CheckRegisterEntries sees to that before this is called.
    const QString folder = GetAppPath() + userId;
    const QString file = folder + u'/' + QString::fromUtf16(kDatabaseFileName);
    // Owner-only rights are set just on a folder made here; an existing one keeps its own.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An existing database is kept as it is, so the template never overwrites a user's data.
    if (!QFileInfo::exists(file)) {
        // The copy is made under another name and renamed when complete. An interrupted copy
        // therefore cannot pass for a finished database at the next attempt.
        const QString partial = file + QStringLiteral(".part");
        // QFile::copy refuses to overwrite, so a leftover from an earlier attempt has to go first.
        QFile::remove(partial);
        if (QFile::copy(GetAppPath() + QStringLiteral("bakdb/") + QString::fromUtf16(kDatabaseFileName), partial)) {
            QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner);
            QFile::rename(partial, file);
        }
        // Clears up after a failed copy or rename; after a successful rename there is nothing left
        // under this name.
        QFile::remove(partial);
    }
    // One test at the end covers every way to fail above: the folder, the copy and the rename.
    if (!QFileInfo::exists(file)) {
        *error = QStringLiteral("创建数据库失败");
        return {};
    }
    return folder;
}
} // namespace

// Returns the first problem found, or an empty string when the entries are good. The lists grow
// while the checks proceed, so after a problem they are incomplete and must not be used. Names and
// values belong together by index, and the callers' lists should start empty.
QString CheckRegisterEntries(const TRegisterEntries& e, QStringList* userNames, QStringList* userValues,
                             QStringList* companyNames, QStringList* companyValues)
{
    auto user = [&](const char* name, const QString& value) {
        userNames->append(QString::fromLatin1(name));
        userValues->append(value);
    };
    // An optional company field left empty or on its placeholder adds no column at all, so neither
    // the request nor the insert mentions it.
    auto company = [&](const char* name, const QString& value, const QString& placeholder) {
        if (value.isEmpty() || value == placeholder)
            return;
        companyNames->append(QString::fromLatin1(name));
        companyValues->append(value);
    };
    const QString empty = QStringLiteral("不能为空");
    if (e.userId.isEmpty())
        return QStringLiteral("用户帐号") + empty;
    if (!IsUsableUserId(e.userId))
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
    // Put in front because STATE may already be in the list: [STATE] becomes [COMPANY_NAME,
    // STATE]. Both lists must be prepended together to keep their indexes in step.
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
    // A city counts only together with a chosen state.
    if (!e.state.isEmpty() && e.state != kStatePlaceholder)
        company("CITY", e.city, kCityPlaceholder);
    if (e.email.isEmpty())
        return QStringLiteral("Email") + empty;
    if (!emailLooksRight(e.email))
        return QStringLiteral("Email格式错误");
    user("EMAIL", e.email);
    if (!e.qq.isEmpty())
        user("QQ", e.qq);
    company("OWN_INDUSTRY1", e.industry, kTradePlaceholder);
    return {};
}

// Writes the user row and, if needed, the company row as one transaction, so a failure in either
// leaves neither behind. Returns the error message, or an empty string on success.
QString StoreRegisteredProfile(const QSqlDatabase& db, const QStringList& userNames, const QStringList& userValues,
                               const QStringList& companyNames, const QStringList& companyValues, const QString& ciSeqNo)
{
    try {
        BeginWrite(db);
        QSqlQuery query;
        QStringList names = userNames;
        QVariantList values;
        // With no USER_ID in the list indexOf gives -1, and value() then yields an empty string,
        // where operator[] would be out of range.
        const QString userId = userValues.value(userNames.indexOf(QStringLiteral("USER_ID")));
        for (qsizetype i = 0; i < userNames.size(); ++i) {
            if (userNames[i] == u"USER_PASSWORD") {
                QString why;
                // The password is stored in its protected form, made with the user ID. An empty
                // result counts as failure and ends the transaction with the reason given.
                const QString stored = ProtectPassword(userId, userValues[i].trimmed(), &why);
                if (stored.isEmpty())
                    throw DbError(why);
                values.append(stored);
            } else {
                values.append(userValues[i]);
            }
        }
        // The number from the service is appended to both rows and links the user to the company.
        names.append(QStringLiteral("CI_SEQ_NO"));
        values.append(ciSeqNo);
        // One mark per column: USER_ID and CI_SEQ_NO give "(USER_ID,CI_SEQ_NO) VALUES (?,?)". The
        // column names are joined into the statement and so must be the program's own constants;
        // what the user typed is bound as values.
        QStringList marks(names.size(), QStringLiteral("?"));
        if (OpenSql(query, db, QStringLiteral("INSERT INTO USER_INFO (%1) VALUES (%2)").arg(names.join(u','), marks.join(u',')),
                values)
            != 1)
            throw DbError(QStringLiteral("USER_INFO"));
        query.clear();
        // A company row with this number may already be there; it is then left unchanged and only
        // the user row is new.
        if (OpenSql(query, db, QStringLiteral("SELECT CI_SEQ_NO FROM CLIENT_INFO WHERE CI_SEQ_NO = ?"), {ciSeqNo}) == 0) {
            query.clear();
            QStringList columns = companyNames;
            QVariantList companyRow;
            for (const QString& value : companyValues)
                companyRow.append(value);
            columns.append(QStringLiteral("CI_SEQ_NO"));
            companyRow.append(ciSeqNo);
            QStringList companyMarks(columns.size(), QStringLiteral("?"));
            if (OpenSql(query, db,
                    QStringLiteral("INSERT INTO CLIENT_INFO (%1) VALUES (%2)").arg(columns.join(u','), companyMarks.join(u',')),
                    companyRow)
                != 1)
                throw DbError(QStringLiteral("CLIENT_INFO"));
        }
        // Releases the last statement before the commit.
        query.clear();
        CommitWrite(db);
    } catch (const DbError& e) {
        // The query was declared inside the try block, so it is already destroyed when the
        // rollback runs.
        RollbackWrite(db);
        return e.message();
    }
    return {};
}

TFormRegister::TFormRegister(QString loginAddress, QWidget* parent)
    : QDialog(parent)
    , m_loginAddress(std::move(loginAddress))
{
    setObjectName(QStringLiteral("FormRegister"));
    setWindowTitle(QStringLiteral("新用户申请表（带“*”的为必填项）"));
    setFixedSize(424, 404);
    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    root->addLayout(form);

    RzEdit_USER_ID = edit(QStringLiteral("RzEdit_USER_ID"), 20, this);
    RzComboBox_STATE = list(QStringLiteral("RzComboBox_STATE"), this);
    RzComboBox_CITY = list(QStringLiteral("RzComboBox_CITY"), this);
    RzEdit_USER_PASSWORD = edit(QStringLiteral("RzEdit_USER_PASSWORD"), 100, this, true);
    RzEditConfirmPassword = edit(QStringLiteral("RzEditConfirmPassword"), 100, this, true);
    RzEdit_COMPANY_NAME = edit(QStringLiteral("RzEdit_COMPANY_NAME"), 100, this);
    RzEdit_USER_NAME = edit(QStringLiteral("RzEdit_USER_NAME"), 20, this);
    RzEdit_PHONE = edit(QStringLiteral("RzEdit_PHONE"), 100, this);
    RzEdit_EMAIL = edit(QStringLiteral("RzEdit_EMAIL"), 100, this);
    RzEdit_QQ = edit(QStringLiteral("RzEdit_QQ"), 100, this);
    RzComboBox_OWN_INDUSTRY1 = list(QStringLiteral("RzComboBox_OWN_INDUSTRY1"), this);

    auto* area = new QWidget(this);
    auto* areaLayout = new QHBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(RzComboBox_STATE);
    areaLayout->addWidget(RzComboBox_CITY);
    form->addRow(QStringLiteral("用户帐号："), required(RzEdit_USER_ID, this));
    form->addRow(QStringLiteral("用户密码："), required(RzEdit_USER_PASSWORD, this));
    form->addRow(QStringLiteral("确认密码："), required(RzEditConfirmPassword, this));
    form->addRow(QStringLiteral("公司名称："), required(RzEdit_COMPANY_NAME, this));
    form->addRow(QStringLiteral("联系人："), required(RzEdit_USER_NAME, this));
    form->addRow(QStringLiteral("联系电话："), required(RzEdit_PHONE, this));
    form->addRow(QStringLiteral("Email："), required(RzEdit_EMAIL, this));
    form->addRow(QStringLiteral("QQ："), RzEdit_QQ);
    form->addRow(QStringLiteral("所属地区："), area);
    form->addRow(QStringLiteral("所属行业："), RzComboBox_OWN_INDUSTRY1);

    auto* buttons = new QHBoxLayout;
    RzButton2 = new QPushButton(QStringLiteral("提交"), this);
    RzButton2->setObjectName(QStringLiteral("RzButton2"));
    RzButton1 = new QPushButton(QStringLiteral("重填"), this);
    RzButton1->setObjectName(QStringLiteral("RzButton1"));
    RzButton2->setAutoDefault(false);
    RzButton1->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(RzButton2);
    buttons->addWidget(RzButton1);
    root->addLayout(buttons);

    connect(RzButton2, &QPushButton::clicked, this, &TFormRegister::RzButton2Click);
    connect(RzButton1, &QPushButton::clicked, this, &TFormRegister::RzButton1Click);

    // Runs while the two database lists are still empty and gives the city list its placeholder.
    RzButton1Click();
    fillList(RzComboBox_STATE, kStatePlaceholder, QStringLiteral("SELECT NAME FROM STATE ORDER BY NAME DESC"));
    fillList(RzComboBox_OWN_INDUSTRY1, kTradePlaceholder, QStringLiteral("SELECT NAME FROM TRADE WHERE PARENT_ID IS NULL"));
    // Connected last, so that building the form does not trigger a city query.
    connect(RzComboBox_STATE, &QComboBox::currentIndexChanged, this, &TFormRegister::RzComboBox_STATEChange);
}

// Refills a list with the placeholder as entry 0 and the first column of the query after it. A
// database error is shown, and the list stays usable with at least its placeholder.
void TFormRegister::fillList(QComboBox* box, const QString& placeholder, const QString& sql, const QVariantList& values)
{
    // Clearing and adding would otherwise emit currentIndexChanged, which for the state list means
    // reloading the cities.
    const QSignalBlocker blocker(box);
    box->clear();
    box->addItem(placeholder);
    try {
        QSqlQuery query;
        OpenSql(query, ShellDb(), sql, values);
        while (query.next()) {
            const QString name = query.value(0).toString();
            // These two names stand for unprocessed customers and unprocessed leads, which are not
            // something a user can choose here.
            if (name == u"未处理客户" || name == u"未处理商机")
                continue;
            box->addItem(name);
        }
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
    }
    box->setCurrentIndex(0);
}

void TFormRegister::RzComboBox_STATEChange()
{
    // Index 0 is the placeholder and -1 an empty list; in both cases there is no state to look up
    // cities for.
    if (RzComboBox_STATE->currentIndex() <= 0) {
        const QSignalBlocker blocker(RzComboBox_CITY);
        RzComboBox_CITY->clear();
        RzComboBox_CITY->addItem(kCityPlaceholder);
        return;
    }
    fillList(RzComboBox_CITY, kCityPlaceholder,
        QStringLiteral("SELECT DISTINCT CITY_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE STATE_NAME = ? ORDER BY CITY_NAME"),
        {RzComboBox_STATE->currentText()});
}

// Serves the reset button and the constructor alike.
void TFormRegister::RzButton1Click()
{
    for (QLineEdit* line : {RzEdit_USER_ID, RzEdit_USER_PASSWORD, RzEdit_COMPANY_NAME, RzEdit_USER_NAME,
             RzEditConfirmPassword, RzEdit_PHONE, RzEdit_EMAIL, RzEdit_QQ})
        line->clear();
    for (QComboBox* box : {RzComboBox_STATE, RzComboBox_OWN_INDUSTRY1}) {
        // In the constructor the boxes have no entries yet, and there is no index 0 to select.
        if (box->count() > 0)
            box->setCurrentIndex(0);
    }
    // Resetting the state calls RzComboBox_STATEChange only if its index really changes, so the
    // city list is put back here in any case.
    const QSignalBlocker blocker(RzComboBox_CITY);
    RzComboBox_CITY->clear();
    RzComboBox_CITY->addItem(kCityPlaceholder);
}

// Submits the form in strict order: check, build the request, exchange it with the service, create
// the database, store the profile. Each failing step returns without setting m_tag, and the window
// stays open.
void TFormRegister::RzButton2Click()
{
    TRegisterEntries entries;
    entries.userId = RzEdit_USER_ID->text().trimmed();
    entries.state = RzComboBox_STATE->currentText();
    // Both passwords are taken untrimmed, so they are compared exactly as typed; the other text
    // fields lose outer blanks.
    entries.password = RzEdit_USER_PASSWORD->text();
    entries.companyName = RzEdit_COMPANY_NAME->text().trimmed();
    entries.userName = RzEdit_USER_NAME->text().trimmed();
    entries.confirmPassword = RzEditConfirmPassword->text();
    entries.phone = RzEdit_PHONE->text().trimmed();
    entries.city = RzComboBox_CITY->currentText();
    entries.email = RzEdit_EMAIL->text().trimmed();
    entries.qq = RzEdit_QQ->text().trimmed();
    entries.industry = RzComboBox_OWN_INDUSTRY1->currentText();
    QStringList userNames, userValues, companyNames, companyValues;
    const QString problem = CheckRegisterEntries(entries, &userNames, &userValues, &companyNames, &companyValues);
    if (!problem.isEmpty()) {
        ShowDialog(problem, Error);
        return;
    }

    TXMLBuild xml;
    try {
        BeginRequest(xml, THeaderKind::Register, entries.userId);
        xml.CreateBody(companyNames, companyValues, QStringLiteral("CLIENT_INFO"));
        xml.AddClientInfoFields(userNames, userValues, QStringLiteral("USER_INFO"));
    } catch (const XmlError& e) {
        ShowDialog(e.message(), Error);
        return;
    }
    const int mode = LoginInfo().DEBUG_MODE;
    // In modes other than 0 and 2 nothing is sent. At most a copy of the request is saved, and the
    // form stays open with nobody registered.
    if (mode != 0 && mode != 2) {
        if (DebugSavesRequests())
            SaveDebugCopy(xml, QStringLiteral("Login"), QStringLiteral("Register.xml"));
        return;
    }
    TExchange how;
    how.mode = ModeRegister;
    how.address = m_loginAddress;
    how.debugArea = QStringLiteral("Login");
    how.requestFile = QStringLiteral("Register.xml");
    how.replyFile = QStringLiteral("Register_Return.xml");
    how.replyInTestMode = false;
    // Comes before any local work, so a refused registration leaves no folder behind. No message
    // is shown from here.
    if (!RunExchange(xml, how).ok)
        return;
    // After the exchange the same xml object holds the reply; a missing number reads as an empty
    // string.
    const QString ciSeqNo = xml.Value(QStringLiteral("HEADER.CI_SEQ_NO"), QString()).trimmed();
    QString error;
    const QString folder = userDatabaseFolder(entries.userId, &error);
    if (folder.isEmpty()) {
        ShowDialog(error, Error);
        return;
    }
    // The profile goes into the new user's own database, on a connection of its own.
    TDbConnection connection(QStringLiteral("register"));
    // Declared after the connection it uses, and therefore destroyed before it.
    TConnectDB connect(connection.db());
    error = connect.Connect(folder);
    if (error.isEmpty())
        error = StoreRegisteredProfile(connection.db(), userNames, userValues, companyNames, companyValues, ciSeqNo);
    if (!error.isEmpty()) {
        ShowDialog(error, Error);
        return;
    }
    // Set only once the profile is stored; the login window copies both into its edits when tag()
    // is 1.
    m_userId = entries.userId;
    m_password = entries.password;
    m_tag = 1;
    accept();
}
