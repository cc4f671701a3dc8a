/*
 * Shows the contacts and company details of the client selected in a result page, and lets the
 * person add, change or delete contacts. showClient() is the entry point: it queries the contacts,
 * copies the page row into the detail edits and remembers the client's key for later actions. Each
 * action writes to the database first, then reopens the grid, and only then starts an upload, so a
 * failed write is never sent. Keys beginning with T are temporary ones that the service does not
 * know, and the actions treat them separately.
 */
#include "ClientContactsPanel.h"
#include "ContactDialog.h"
#include "ClientFields.h"
#include "ContactUpload.h"
#include "ClientDetails.h"

#include "db/LoginInfo.h"
#include "ui/DataGrid.h"
#include "ui/RowSetModel.h"
#include "ui/MessageDialog.h"
#include "ui/FormRunner.h"
#include "ui/Paging.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 22;

// Value edits are named as in the client form; labels only exist here.
struct DetailRow {
    const char16_t* leftField;
    const char16_t* leftCaption;
    const char* leftLabelName;
    const char* leftEditName;
    const char16_t* rightField; // nullptr: the left value spans the row
    const char16_t* rightCaption;
    const char* rightLabelName;
    const char* rightEditName;
};

// One entry per line of the detail panel, from top to bottom. Column names must match those of the
// page given to showClient(). Only one entry may leave its right half null, because
// buildDetailPanel() keeps a single m_addressEdit for the spanning value.
const DetailRow kDetailRows[] = {
    {u"PHONE", u"电    话：", "phoneLabel", "phoneEdit", u"FAX", u"传    真：", "faxLabel", "faxEdit"},
    {u"ENTERPRISE_TYPE", u"企业类型：", "companyTypeLabel", "companyTypeEdit", u"TURNOVER", u"年营业额：", "turnoverLabel",
     "turnoverEdit"},
    {u"OWN_TRADE_TYPE1", u"经营模式：", "businessModelLabel", "businessModelEdit", u"FOUND_DATE", u"成立时间：",
     "foundedLabel", "foundedEdit"},
    {u"OWN_INDUSTRY1", u"主营行业：", "industryLabel", "industryEdit", u"ZIP", u"邮    编：", "zipLabel", "zipEdit"},
    {u"REGISTER_ADDRESS", u"公司地址：", "addressLabel", "addressEdit", nullptr, nullptr, nullptr, nullptr},
    {u"EMAIL", u"电子邮箱：", "emailLabel", "emailEdit", u"CAPITAL", u"注册资本：", "capitalLabel", "capitalEdit"},
    {u"LEGAL_REPRESENTATIVE", u"法人代表：", "legalRepresentativeLabel", "legalRepresentativeEdit", u"EMPLOYEES",
     u"职工人数：", "employeesLabel", "employeesEdit"},
    {u"DEAL_BRAND", u"主营产品：", "productsLabel", "productsEdit", u"URL1", u"公司网址：", "websiteLabel", "websiteEdit"},
};

// Debug modes 0 and 2 let this panel start uploads; with any other value a change is written to
// the database but not sent from here. addContact() also passes the answer to insertContact().
bool debugSendsContacts()
{
    const int mode = loginInfo().debugMode;
    return mode == 0 || mode == 2;
}
} // namespace

ClientContactsPanel::ClientContactsPanel(const QSqlDatabase& db, QWidget* parent)
    : QFrame(parent)
    , m_db(db)
{
    setObjectName(QStringLiteral("ClientContactsPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    contactsHeader = new QFrame(this);
    contactsHeader->setObjectName(QStringLiteral("contactsHeader"));
    contactsHeader->setStyleSheet(QStringLiteral("#contactsHeader { background: rgb(224,241,248); }"));
    auto* header = new QHBoxLayout(contactsHeader);
    header->setContentsMargins(6, 2, 6, 2);
    header->addWidget(new QLabel(QStringLiteral("联系人信息"), contactsHeader));
    header->addStretch(1);
    addContactButton = new QPushButton(QStringLiteral("增加"), contactsHeader);
    addContactButton->setObjectName(QStringLiteral("addContactButton"));
    editContactButton = new QPushButton(QStringLiteral("修改"), contactsHeader);
    editContactButton->setObjectName(QStringLiteral("editContactButton"));
    deleteContactButton = new QPushButton(QStringLiteral("删除"), contactsHeader);
    deleteContactButton->setObjectName(QStringLiteral("deleteContactButton"));
    for (QPushButton* button : {addContactButton, editContactButton, deleteContactButton}) {
        button->setAutoDefault(false);
        // Disabled until showClient() receives a page that has rows.
        button->setEnabled(false);
        header->addWidget(button);
    }
    layout->addWidget(contactsHeader);

    contactRows = new RowSetModel(this);
    contactRows->setObjectName(QStringLiteral("contactRows"));
    contactRows->setTable(QStringLiteral("LINKMAN_LIST"), {QStringLiteral("ID")});
    // ID is not a shown column, but the actions read it from the row by name, so the queries in
    // openContacts() must return it.
    contactRows->setColumns({
        {QStringLiteral("LINKMAN"), QStringLiteral("姓名"), false, {}},
        {QStringLiteral("TITLE"), QStringLiteral("职务"), false, {}},
        {QStringLiteral("MOBILE"), QStringLiteral("手机"), false, {}},
        {QStringLiteral("PHONE1"), QStringLiteral("电话"), false, {}},
        {QStringLiteral("EMAIL1"), QStringLiteral("邮箱"), false, {}},
        {QStringLiteral("QQ"), QStringLiteral("QQ"), false, {}},
        {QStringLiteral("MSN"), QStringLiteral("MSN"), false, {}},
    });
    contactGrid = new DataGrid(this);
    contactGrid->setObjectName(QStringLiteral("contactGrid"));
    contactGrid->setRowSet(contactRows);
    contactGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contactGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contactGrid->setMinimumHeight(90);
    // The e-mail column holds a whole address in the program's font.
    const int emailWidth = qMax(200, contactGrid->fontMetrics().horizontalAdvance(QStringLiteral("wanghai@haifan.example")) + 24);
    // One width per column in the order of setColumns(); the fifth is the e-mail column. A column
    // added or moved there needs the same change here.
    contactGrid->setColumnWidths({80, 90, 110, 110, emailWidth, 90, 110});
    layout->addWidget(contactGrid, 1);

    // Must come before the scroll area is set up, since this call creates the detailPanel that
    // setWidget() takes over.
    buildDetailPanel();
    // The details scroll when the window is short, so the client list above keeps its rows.
    auto* detailScroll = new QScrollArea(this);
    detailScroll->setObjectName(QStringLiteral("detailScroll"));
    detailScroll->setFrameShape(QFrame::NoFrame);
    detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailScroll->setWidget(detailPanel);
    layout->addWidget(detailScroll, 1);

    connect(addContactButton, &QPushButton::clicked, this, &ClientContactsPanel::addContact);
    connect(editContactButton, &QPushButton::clicked, this, &ClientContactsPanel::editContact);
    connect(deleteContactButton, &QPushButton::clicked, this, &ClientContactsPanel::deleteCurrentContact);
    layOutContactsPanel(this, 1000);
}

// The wait sits in the destructor body because the panel's members and child widgets still exist
// there; they are destroyed after it.
ClientContactsPanel::~ClientContactsPanel()
{
    // Replies still under way are written through this frame's connection.
    ContactUpload::waitForAll(20000);
}

// Places the details at fixed coordinates, without a layout, and sorts the widgets into lists by
// column side so that they can be moved together later. `y` is the top of the next line and
// carries on into the summary text.
void ClientContactsPanel::buildDetailPanel()
{
    detailPanel = new QFrame(this);
    detailPanel->setObjectName(QStringLiteral("detailPanel"));
    int y = 2;
    auto addCaption = [this](const char* name, const char16_t* caption, int x, int top) {
        auto* label = new QLabel(QString::fromUtf16(caption), detailPanel);
        label->setObjectName(QString::fromLatin1(name));
        label->setGeometry(x, top, 130, kRowHeight - 2);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    };
    auto addValue = [this](const char* name, const char16_t* field, int x, int top) {
        auto* edit = new QLineEdit(detailPanel);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setReadOnly(true);
        edit->setGeometry(x, top, 200, kRowHeight - 2);
        // showClient() fills whatever is in this list, so a new entry in kDetailRows is shown
        // without further code.
        m_valueEdits.append({edit, QString::fromUtf16(field)});
        return edit;
    };
    for (const DetailRow& row : kDetailRows) {
        addCaption(row.leftLabelName, row.leftCaption, 0, y);
        QLineEdit* leftValue = addValue(row.leftEditName, row.leftField, 130, y);
        // The other right-hand pointers are null together with rightField and must not reach the
        // helpers.
        if (row.rightField) {
            m_leftValues.append(leftValue);
            m_rightLabels.append(addCaption(row.rightLabelName, row.rightCaption, 490, y));
            m_rightValues.append(addValue(row.rightEditName, row.rightField, 620, y));
        } else {
            m_addressEdit = leftValue;
        }
        y += kRowHeight;
    }
    summaryText = new QPlainTextEdit(QStringLiteral("企业概述"), detailPanel);
    summaryText->setObjectName(QStringLiteral("summaryText"));
    summaryText->setReadOnly(true);
    summaryText->setGeometry(0, y + 2, 979, 90);
    // With eight lines of 22 starting at 2, y ends at 178. The summary then runs from 180 to 270,
    // and the panel height of 274 leaves 4 pixels below it.
    detailPanel->setFixedHeight(y + 96);
}

// Independent of the enabled state, which showClient() sets from the page.
void ClientContactsPanel::setEditButtonsVisible(bool visible)
{
    for (QPushButton* button : {addContactButton, editContactButton, deleteContactButton})
        button->setVisible(visible);
}

// Both sources take the client's key as their only bound value. If the query fails the grid is
// emptied, so that the previous client's contacts do not stay under the new client's details.
void ClientContactsPanel::openContacts(const QString& clientId)
{
    try {
        const QString sql = m_source == ContactSource::ClientBook
            ? QString::fromUtf16(kLinkmanListSql)
            : QStringLiteral("SELECT * FROM SEARCH_LINKMAN_LIST WHERE HEAD_SEQ_NO=?");
        contactRows->open(m_db, sql, {clientId});
    } catch (const DbError& e) {
        contactRows->clear();
        showDialog(e.message(), Error);
    }
}

// `page` may be null and `row` out of range, such as -1 for no selection: each field then reads as
// empty, which blanks the details and the remembered key.
void ClientContactsPanel::showClient(const RowSetModel* page, int row)
{
    const bool hasRow = page && row >= 0 && row < page->rowCount();
    auto field = [&](const QString& name) { return hasRow ? page->text(row, name) : QString(); };
    openContacts(field(QStringLiteral("HEAD_SEQ_NO")));
    // Depends on the page having rows, not on `row` being valid. The actions therefore check for
    // themselves: adding needs a client key, changing and deleting need a current contact.
    const bool pageHasRows = page && page->rowCount() > 0;
    for (QPushButton* button : {addContactButton, editContactButton, deleteContactButton})
        button->setEnabled(pageHasRows);
    for (const auto& [edit, column] : m_valueEdits)
        edit->setText(field(column));
    const QString memo = hasRow ? clientSummaryText(field(QStringLiteral("COMPANY_NAME")), field(QStringLiteral("DEAL_IN")),
                                                 field(QStringLiteral("INTRO")))
                                : QString();
    setSummary(memo);
    m_clientId = field(QStringLiteral("HEAD_SEQ_NO"));
}

void ClientContactsPanel::setSummary(const QString& text)
{
    // replace() alters the string in place, hence the copy of the const argument.
    summaryText->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// Queries again for the remembered client, then looks the contact up by key, because its row
// number may have changed. If it is not found, the current row is left alone.
void ClientContactsPanel::reopenContacts(const QString& currentId)
{
    openContacts(m_clientId);
    const int row = contactRows->findRow(QStringLiteral("ID"), currentId);
    if (row >= 0)
        setCurrentGridRow(contactGrid, row);
}

// Call it only after the database write has succeeded. No pointer to the upload is kept here; the
// destructor reaches those still running through waitForAll().
void ClientContactsPanel::startUpload(const QString& id, int operation)
{
    if (!debugSendsContacts())
        return;
    new ContactUpload(this, id, static_cast<ContactOperation>(operation));
}

void ClientContactsPanel::addContact()
{
    // The client itself still has a temporary key, and a contact stored now would be tied to that
    // key.
    if (m_clientId.startsWith(u'T')) {
        showDialog(QStringLiteral("客户资料正在保存，请稍候..."), Infor);
        return;
    }
    if (m_clientId.isEmpty())
        return;
    ContactDialog form(this);
    if (execForm(&form) != QDialog::Accepted)
        return;
    QString id;
    try {
        // Returns the key of the new contact, which is used both to select its row and to start
        // its upload. On failure nothing is reopened or sent.
        id = insertContact(m_db, m_clientId, form.values(), debugSendsContacts());
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return;
    }
    reopenContacts(id);
    // No test for a temporary key here, unlike in the other two actions: the add is the step that
    // gives the contact its key on the service.
    startUpload(id, int(ContactOperation::Add));
}

void ClientContactsPanel::editContact()
{
    const int row = currentGridRow(contactGrid);
    if (contactRows->rowCount() == 0 || row < 0)
        return;
    // Key and values are copied out before the form opens, so the update does not depend on what
    // the grid shows by the time the form closes.
    const QString id = contactRows->text(row, QStringLiteral("ID"));
    ContactDialog form(this);
    QHash<QString, QString> values;
    // The form decides which columns are editable; each of them must be present in the contact
    // query.
    for (const QString& field : form.fields())
        values.insert(field, contactRows->text(row, field));
    form.setValues(values);
    if (execForm(&form) != QDialog::Accepted)
        return;
    try {
        updateContact(m_db, id, form.values());
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return;
    }
    // Reopened for either kind of key: a contact T17 shows its new values at once although no
    // upload starts for it, while 17 is also sent as a Modify.
    reopenContacts(id);
    // The service knows no temporary key: the change goes up with the background upload once
    // the add under way gave the contact its key.
    if (!id.startsWith(u'T'))
        startUpload(id, int(ContactOperation::Modify));
}

void ClientContactsPanel::deleteCurrentContact()
{
    const int row = currentGridRow(contactGrid);
    if (contactRows->rowCount() == 0 || row < 0)
        return;
    // Read before the question is shown, so the contact deleted is the one named in it even if the
    // grid changes meanwhile.
    const QString id = contactRows->text(row, QStringLiteral("ID"));
    const QString question = QStringLiteral("数据一旦删除，将不能再恢复，确定要删除姓名为：%1的联系人吗？")
                                 .arg(contactRows->text(row, QStringLiteral("LINKMAN")));
    // Any answer other than Yes, including closing the question, leaves the contact untouched.
    if (showDialog(question, Ask) != kDialogYes)
        return;
    try {
        deleteContact(m_db, id);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return;
    }
    // No key is passed, since the deleted contact can no longer be made the current row.
    reopenContacts();
    // A temporary key means nothing on the service: a contact whose add is under way is deleted
    // there by the background upload once the add gave it its key.
    if (!id.startsWith(u'T'))
        startUpload(id, int(ContactOperation::Delete));
}
