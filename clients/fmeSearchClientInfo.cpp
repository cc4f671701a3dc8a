/*
 * Shows one client row as read-only details, a summary and a contact grid, and lets its contacts
 * be edited. showClient is the entry: it loads the contacts, fills each edit from the column its
 * object name carries, and stores the client id that adding and reloading use later. The three
 * button handlers share one order: ask the user, write to the database, reload the grid, then
 * start the upload. A DbError from the write is shown and ends the handler, so a change that
 * failed locally is not uploaded.
 */
#include "fmeSearchClientInfo.h"
#include "frmLinkMan.h"
#include "untClientFields.h"
#include "untUpLoadData.h"
#include "untViewClientInfo.h"

#include "db/untSession.h"
#include "ui/TDataGrid.h"
#include "ui/TRowSetModel.h"
#include "ui/frmDialogs.h"
#include "ui/untFormRunner.h"
#include "ui/untGridEh.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Distance in pixels between detail rows; the widgets are 2 less, so 20 high with a gap of 2.
constexpr int kRowHeight = 22;

// The field names serve twice: as the tail of a widget's object name and as the column that
// showClient reads from the page.
struct DetailRow {
    const char16_t* leftField;
    const char16_t* leftCaption;
    const char16_t* rightField; // nullptr: the left value spans the row
    const char16_t* rightCaption;
};

// Array order is the order on screen, from top to bottom. A new entry needs no other change here,
// since the memo's position and the panel's height follow from the number of rows.
const DetailRow kDetailRows[] = {
    {u"PHONE", u"电    话：", u"FAX", u"传    真："},
    {u"ENTERPRISE_TYPE", u"企业类型：", u"TURNOVER", u"年营业额："},
    {u"OWN_TRADE_TYPE1", u"经营模式：", u"FOUND_DATE", u"成立时间："},
    {u"OWN_INDUSTRY1", u"主营行业：", u"ZIP", u"邮    编："},
    {u"REGISTER_ADDRESS", u"公司地址：", nullptr, nullptr},
    {u"EMAIL", u"电子邮箱：", u"CAPITAL", u"注册资本："},
    {u"LEGAL_REPRESENTATIVE", u"法人代表：", u"EMPLOYEES", u"职工人数："},
    {u"DEAL_BRAND", u"主营产品：", u"URL1", u"公司网址："},
};

// True for modes 0 and 2. The same answer goes to InsertContact and decides in startUpload whether
// anything is sent, so the stored contact and the upload go by one rule.
bool debugSendsContacts()
{
    const int mode = LoginInfo().DEBUG_MODE;
    return mode == 0 || mode == 2;
}
} // namespace

TFrameSearchClientInfo::TFrameSearchClientInfo(const QSqlDatabase& db, QWidget* parent)
    : QFrame(parent)
    , m_db(db)
{
    setObjectName(QStringLiteral("FrameSearchClientInfo"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    RzPanel1 = new QFrame(this);
    RzPanel1->setObjectName(QStringLiteral("RzPanel1"));
    RzPanel1->setStyleSheet(QStringLiteral("#RzPanel1 { background: rgb(224,241,248); }"));
    auto* header = new QHBoxLayout(RzPanel1);
    header->setContentsMargins(6, 2, 6, 2);
    header->addWidget(new QLabel(QStringLiteral("联系人信息"), RzPanel1));
    header->addStretch(1);
    RzButtonAdd = new QPushButton(QStringLiteral("增加"), RzPanel1);
    RzButtonAdd->setObjectName(QStringLiteral("RzButtonAdd"));
    RzButtonModify = new QPushButton(QStringLiteral("修改"), RzPanel1);
    RzButtonModify->setObjectName(QStringLiteral("RzButtonModify"));
    RzButtonDelete = new QPushButton(QStringLiteral("删除"), RzPanel1);
    RzButtonDelete->setObjectName(QStringLiteral("RzButtonDelete"));
    // Disabled until showClient gets a page with rows. Without autoDefault, Enter in a surrounding
    // dialog does not press one of them by accident.
    for (QPushButton* button : {RzButtonAdd, RzButtonModify, RzButtonDelete}) {
        button->setAutoDefault(false);
        button->setEnabled(false);
        header->addWidget(button);
    }
    layout->addWidget(RzPanel1);

    ADOQueryLinkman = new TRowSetModel(this);
    ADOQueryLinkman->setObjectName(QStringLiteral("ADOQueryLinkman"));
    // ID is not among the grid's columns, yet modify and delete read it from the row, so both
    // contact queries have to return it.
    ADOQueryLinkman->setTable(QStringLiteral("LINKMAN_LIST"), {QStringLiteral("ID")});
    ADOQueryLinkman->setColumns({
        {QStringLiteral("LINKMAN"), QStringLiteral("姓名"), false, {}},
        {QStringLiteral("TITLE"), QStringLiteral("职务"), false, {}},
        {QStringLiteral("MOBILE"), QStringLiteral("手机"), false, {}},
        {QStringLiteral("PHONE1"), QStringLiteral("电话"), false, {}},
        {QStringLiteral("EMAIL1"), QStringLiteral("邮箱"), false, {}},
        {QStringLiteral("QQ"), QStringLiteral("QQ"), false, {}},
        {QStringLiteral("MSN"), QStringLiteral("MSN"), false, {}},
    });
    DBGridEhLinkman = new TDataGrid(this);
    DBGridEhLinkman->setObjectName(QStringLiteral("DBGridEhLinkman"));
    DBGridEhLinkman->setRowSet(ADOQueryLinkman);
    DBGridEhLinkman->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DBGridEhLinkman->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DBGridEhLinkman->setMinimumHeight(90);
    DBGridEhLinkman->setColumnWidths({80, 90, 110, 110, 160, 90, 120});
    layout->addWidget(DBGridEhLinkman, 1);

    // This call creates RzPanel4, so it must come before the panel is added to the layout.
    buildDetailPanel();
    layout->addWidget(RzPanel4);

    connect(RzButtonAdd, &QPushButton::clicked, this, &TFrameSearchClientInfo::RzButtonAddClick);
    connect(RzButtonModify, &QPushButton::clicked, this, &TFrameSearchClientInfo::RzButtonModifyClick);
    connect(RzButtonDelete, &QPushButton::clicked, this, &TFrameSearchClientInfo::RzButtonDeleteClick);
    LayoutClientInfoPanel(this, 1000);
}

// The body runs before m_db and the child widgets are destroyed, so both still exist during the
// wait.
TFrameSearchClientInfo::~TFrameSearchClientInfo()
{
    // Replies still under way are written through this frame's connection.
    TUpLoadData::WaitForAll(20000);
}

// Places the widgets by fixed coordinates inside RzPanel4. The digit in an object name tells its
// place: 0 and 2 are captions, 1 and 3 are values.
void TFrameSearchClientInfo::buildDetailPanel()
{
    RzPanel4 = new QFrame(this);
    RzPanel4->setObjectName(QStringLiteral("RzPanel4"));
    int y = 2;
    auto addCaption = [this](const QString& name, const char16_t* caption, int x, int top) {
        auto* label = new QLabel(QString::fromUtf16(caption), RzPanel4);
        label->setObjectName(name);
        label->setGeometry(x, top, 130, kRowHeight - 2);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    };
    auto addValue = [this](const QString& name, int x, int top) {
        auto* edit = new QLineEdit(RzPanel4);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        edit->setGeometry(x, top, 200, kRowHeight - 2);
    };
    for (const DetailRow& row : kDetailRows) {
        const QString left = QString::fromUtf16(row.leftField);
        addCaption(QStringLiteral("RzEdit_0_") + left, row.leftCaption, 0, y);
        // The prefix is nine characters long, which showClient relies on: RzEdit_1_PHONE gives
        // PHONE after mid(9).
        addValue(QStringLiteral("RzEdit_1_") + left, 130, y);
        if (row.rightField) {
            const QString right = QString::fromUtf16(row.rightField);
            addCaption(QStringLiteral("RzEdit_2_") + right, row.rightCaption, 490, y);
            addValue(QStringLiteral("RzEdit_3_") + right, 620, y);
        }
        y += kRowHeight;
    }
    RzMemo1 = new QPlainTextEdit(QStringLiteral("企业概述"), RzPanel4);
    RzMemo1->setObjectName(QStringLiteral("RzMemo1"));
    RzMemo1->setReadOnly(true);
    RzMemo1->setGeometry(0, y + 2, 979, 90);
    // Eight rows starting at 2 leave y at 178, so the memo covers 180 to 270 and the panel is 274
    // high.
    RzPanel4->setFixedHeight(y + 96);
}

// Visibility is separate from the enabled state, which showClient sets again for each client.
void TFrameSearchClientInfo::setEditButtonsVisible(bool visible)
{
    for (QPushButton* button : {RzButtonAdd, RzButtonModify, RzButtonDelete})
        button->setVisible(visible);
}

// Handles DbError itself, so callers carry on either way. The contact source picks the query, and
// the id is bound as its one parameter.
void TFrameSearchClientInfo::openContacts(const QString& clientId)
{
    try {
        const QString sql = m_source == TContactSource::ClientBook
            ? QString::fromUtf16(kLinkmanListSql)
            : QStringLiteral("SELECT * FROM SEARCH_LINKMAN_LIST WHERE HEAD_SEQ_NO=?");
        ADOQueryLinkman->open(m_db, sql, {clientId});
    } catch (const DbError& e) {
        // Without this the previous client's contacts could stay in the grid under the new
        // client's details.
        ADOQueryLinkman->clear();
        ShowDialog(e.message(), Error);
    }
}

void TFrameSearchClientInfo::showClient(const TRowSetModel* page, int row)
{
    // A null page or a row outside 0 to rowCount - 1 counts as no row; field then returns empty
    // text, which blanks the details, the memo and the stored id.
    const bool hasRow = page && row >= 0 && row < page->rowCount();
    auto field = [&](const QString& name) { return hasRow ? page->text(row, name) : QString(); };
    openContacts(field(QStringLiteral("HEAD_SEQ_NO")));
    // Depends on the page and not on the row: with three rows and row -1 the buttons are enabled,
    // and the handlers check for a missing client or contact themselves.
    const bool pageHasRows = page && page->rowCount() > 0;
    for (QPushButton* button : {RzButtonAdd, RzButtonModify, RzButtonDelete})
        button->setEnabled(pageHasRows);
    const QList<QLineEdit*> edits = RzPanel4->findChildren<QLineEdit*>();
    for (QLineEdit* edit : edits) {
        const QString name = edit->objectName();
        if (name.startsWith(u"RzEdit_1_") || name.startsWith(u"RzEdit_3_"))
            edit->setText(field(name.mid(9)));
    }
    const QString memo = hasRow ? ClientMemoText(field(QStringLiteral("COMPANY_NAME")), field(QStringLiteral("DEAL_IN")),
                                                 field(QStringLiteral("INTRO")))
                                : QString();
    setSummary(memo);
    m_clientId = field(QStringLiteral("HEAD_SEQ_NO"));
}

void TFrameSearchClientInfo::setSummary(const QString& text)
{
    // replace changes a string in place, hence the copy of the const argument. Empty text also
    // removes the caption the memo starts with.
    RzMemo1->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// Uses the id stored by showClient. When no row has currentId, as after a delete, the selection is
// left as the reload made it.
void TFrameSearchClientInfo::reopenContacts(const QString& currentId)
{
    openContacts(m_clientId);
    const int row = ADOQueryLinkman->findRow(QStringLiteral("ID"), currentId);
    if (row >= 0)
        SetCurrentRow(DBGridEhLinkman, row);
}

// The header declares operation as a plain int; callers cast a TContactOperation to it and it is
// cast back here, so pass only values of that enum.
void TFrameSearchClientInfo::startUpload(const QString& id, int operation)
{
    if (!debugSendsContacts())
        return;
    new TUpLoadData(this, id, static_cast<TContactOperation>(operation));
}

void TFrameSearchClientInfo::RzButtonAddClick()
{
    // An id with a leading capital T marks a client still being saved, so no contact is attached
    // to it yet: T15 is refused with a message, 15 goes on.
    if (m_clientId.startsWith(u'T')) {
        ShowDialog(QStringLiteral("客户资料正在保存，请稍候..."), Infor);
        return;
    }
    // Reached when the page has rows but none is current.
    if (m_clientId.isEmpty())
        return;
    TFormLinkMan form(this);
    if (ExecForm(&form) != QDialog::Accepted)
        return;
    QString id;
    try {
        id = InsertContact(m_db, m_clientId, form.values(), debugSendsContacts());
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
        return;
    }
    // The id returned by the insert selects the new contact in the reloaded grid and names it for
    // the upload.
    reopenContacts(id);
    startUpload(id, int(TContactOperation::Add));
}

void TFrameSearchClientInfo::RzButtonModifyClick()
{
    const int row = CurrentRow(DBGridEhLinkman);
    if (ADOQueryLinkman->rowCount() == 0 || row < 0)
        return;
    // Taken before the dialog opens, so the update goes to this contact whatever row is current
    // afterwards.
    const QString id = ADOQueryLinkman->text(row, QStringLiteral("ID"));
    TFormLinkMan form(this);
    QHash<QString, QString> values;
    // The form's field names are also column names of the row set, so a field added to the form
    // must be returned by the contact query too.
    for (const QString& field : form.fields())
        values.insert(field, ADOQueryLinkman->text(row, field));
    form.setValues(values);
    if (ExecForm(&form) != QDialog::Accepted)
        return;
    try {
        UpdateContact(m_db, id, form.values());
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
        return;
    }
    reopenContacts(id);
    startUpload(id, int(TContactOperation::Modify));
}

void TFrameSearchClientInfo::RzButtonDeleteClick()
{
    const int row = CurrentRow(DBGridEhLinkman);
    if (ADOQueryLinkman->rowCount() == 0 || row < 0)
        return;
    // The id and the name are read while the row still exists; after the delete, the upload has
    // only the id to go by.
    const QString id = ADOQueryLinkman->text(row, QStringLiteral("ID"));
    const QString question = QStringLiteral("数据一旦删除，将不能再恢复，确定要删除姓名为：%1的联系人吗？")
                                 .arg(ADOQueryLinkman->text(row, QStringLiteral("LINKMAN")));
    // Any answer other than yes leaves the contact untouched.
    if (ShowDialog(question, Ask) != kDialogYes)
        return;
    try {
        DeleteContact(m_db, id);
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
        return;
    }
    reopenContacts();
    startUpload(id, int(TContactOperation::Delete));
}
