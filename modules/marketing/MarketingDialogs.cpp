/*
 * Builds the small modal forms that the mass-sending page opens over itself, and holds their
 * logic. MembersDialog and ImportAddressesDialog touch no storage: one shows rows it is given, the
 * other hands pasted lines back to its caller. ReplyMailDialog loads one mail in its constructor
 * and writes it back in save(), body file first and database row second. SuppressionDialog keeps
 * no list of its own: load() and run() both ask exchangeSuppression and fill the grid from the
 * entries it returns.
 */
#include "MarketingDialogs.h"
#include "CampaignStore.h"
#include "MailEditorPanel.h"
#include "ui/MessageDialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

MembersDialog::MembersDialog(const QString& addressTitle, const QList<QStringList>& rows, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("MembersDialog"));
    // The total is the number of rows passed in, so the title and the grid agree without a second
    // query.
    setWindowTitle(QStringLiteral("%1(共 %2 条)").arg(QStringLiteral("符合选择条件的数据")).arg(rows.size()));
    memberGrid = new QTableWidget(int(rows.size()), 3, this);
    memberGrid->setObjectName(QStringLiteral("memberGrid"));
    memberGrid->setHorizontalHeaderLabels({QStringLiteral("联系人"), QStringLiteral("公司名称"), addressTitle});
    memberGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    memberGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    memberGrid->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < rows.size(); ++r) {
        // A row shorter than three fields leaves its last cells without an item, and fields past
        // the third are ignored.
        for (int c = 0; c < 3 && c < rows[r].size(); ++c)
            memberGrid->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    }
    // Must follow the filling loop, since the widths are measured from the cells' contents.
    memberGrid->resizeColumnsToContents();
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memberGrid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    resize(620, 420);
}

ImportAddressesDialog::ImportAddressesDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ImportAddressesDialog"));
    setWindowTitle(QStringLiteral("批量导入"));
    addressText = new QPlainTextEdit(this);
    addressText->setObjectName(QStringLiteral("addressText"));
    addressText->setPlaceholderText(QStringLiteral("每行一个"));
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(addressText);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    resize(420, 360);
}

// Blank lines are dropped and spaces around a line are cut, but duplicates stay and no address is
// checked here. For example " a ", "" and "b" on three lines give "a" and "b".
QStringList ImportAddressesDialog::lines() const
{
    QStringList result;
    for (const QString& line : addressText->toPlainText().split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

ReplyMailDialog::ReplyMailDialog(const QSqlDatabase& db, const QString& mailId, const QString& campaignSubject, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
{
    setObjectName(QStringLiteral("ReplyMailDialog"));
    setWindowTitle(QStringLiteral("编辑邮件"));
    subjectEdit = new QLineEdit(this);
    subjectEdit->setObjectName(QStringLiteral("subjectEdit"));
    mailEditor = new MailEditorPanel(this);
    mailEditor->setObjectName(QStringLiteral("mailEditor"));
    saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    auto* layout = new QVBoxLayout(this);
    auto* subject = new QHBoxLayout;
    subject->addWidget(new QLabel(QStringLiteral("邮件主题："), this));
    subject->addWidget(subjectEdit, 1);
    layout->addLayout(subject);
    layout->addWidget(mailEditor, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    resize(760, 560);

    // Loaded once the widgets exist, because the lines below write straight into the editor and
    // the subject box.
    const ReplyMail mail = loadReplyMail(db, mailId);
    m_mailId = mail.id;
    m_filePath = mail.filePath;
    // An id that starts with T marks a mail already stored, so save() can update it. An empty id
    // gives false and leads to a new mail.
    m_editing = m_mailId.startsWith(u'T');
    // A body file that is gone is passed on as an empty path, so the form still opens.
    mailEditor->loadDocument(QFileInfo::exists(m_filePath) ? m_filePath : QString(), true);
    // The subject is built from the campaign's current one each time the form opens: "Sale"
    // becomes "re:Sale".
    subjectEdit->setText(QStringLiteral("re:") + campaignSubject);
    connect(saveButton, &QPushButton::clicked, this, &ReplyMailDialog::save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Works on a copy of the mail; the members change once both the file and the row are stored, so a
// failed attempt can be repeated from the same state.
void ReplyMailDialog::save()
{
    ReplyMail mail {m_mailId, m_filePath, subjectEdit->text()};
    prepareReplyMail(m_db, mail);
    // Compared after prepareReplyMail, which can put another id into the mail. A changed id means
    // another row, so it must not be stored as an edit of the old one.
    const bool editing = m_editing && mail.id == m_mailId;
    QString error;
    // The body is written before the row, so a failed write cannot leave a row stored for it.
    if (!mailEditor->saveDocument(mail.filePath, &error)) {
        showDialog(error, Error);
        return;
    }
    if (!storeReplyMail(m_db, mail, editing))
        return; // stays open, as when the statement changed nothing
    m_mailId = mail.id;
    m_filePath = mail.filePath;
    m_editing = true;
    showDialog(QStringLiteral("保存成功"), Infor);
    accept();
}

SuppressionDialog::SuppressionDialog(Channel channel, QWidget* parent)
    : QDialog(parent)
    , m_channel(channel)
{
    setObjectName(QStringLiteral("SuppressionDialog"));
    setWindowTitle(QStringLiteral("退订名单"));
    // Indexed by the channel's number, so the order must stay mail, SMS, fax.
    static const char* const titles[] = {"邮箱", "手机号码", "传真号码"};
    auto* note = new QLabel(channel == Channel::Mail
            ? QStringLiteral("名单中的邮箱在群发时自动跳过，不收费。收件人点击邮件中的退订链接后自动加入。")
            : QStringLiteral("名单中的号码在群发时自动跳过，不收费。"),
        this);
    note->setWordWrap(true);
    addressGrid = new QTableWidget(0, 2, this);
    addressGrid->setObjectName(QStringLiteral("addressGrid"));
    addressGrid->setHorizontalHeaderLabels({QString::fromUtf8(titles[int(channel)]), QStringLiteral("加入时间")});
    addressGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    addressGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    addressGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    addressGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    addressGrid->verticalHeader()->hide();
    addressEdit = new QLineEdit(this);
    addressEdit->setObjectName(QStringLiteral("addressEdit"));
    addressEdit->setPlaceholderText(QStringLiteral("输入要加入名单的地址，多个时用分号格开"));
    addButton = new QPushButton(QStringLiteral("加入"), this);
    addButton->setObjectName(QStringLiteral("addButton"));
    removeButton = new QPushButton(QStringLiteral("移出名单"), this);
    removeButton->setObjectName(QStringLiteral("removeButton"));
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(addButton, &QPushButton::clicked, this, [this] {
        // The same rule as the compose page's typed addresses: what it refuses is named, not dropped.
        QStringList addresses;
        // One bad piece holds back the whole batch. The text stays in the box, so the person can
        // correct it and add everything together.
        QStringList refused;
        for (const QString& piece : addressEdit->text().split(u';')) {
            if (piece.trimmed().isEmpty())
                continue;
            // An empty result means the rule refused the piece; otherwise the returned form is
            // sent, which may differ from what was typed.
            const QString address = applyAddressRule(m_channel, piece.trimmed());
            (address.isEmpty() ? refused : addresses).append(address.isEmpty() ? piece.trimmed() : address);
        }
        if (!refused.isEmpty()) {
            showDialog(QStringLiteral("以下地址无效，请改正后再加入：") + refused.join(QStringLiteral("；")), Error);
            return;
        }
        if (!addresses.isEmpty())
            run(int(SuppressionAction::Add), addresses);
    });
    connect(addressEdit, &QLineEdit::returnPressed, addButton, &QPushButton::click);
    connect(removeButton, &QPushButton::clicked, this, [this] {
        QStringList addresses;
        // One index comes back for each selected row, and the address is read from column 0. With
        // nothing selected the service is not asked.
        for (const QModelIndex& index : addressGrid->selectionModel()->selectedRows())
            addresses.append(addressGrid->item(index.row(), 0)->text());
        if (!addresses.isEmpty())
            run(int(SuppressionAction::Remove), addresses);
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(addressGrid, 1);
    auto* adding = new QHBoxLayout;
    adding->addWidget(addressEdit, 1);
    adding->addWidget(addButton);
    layout->addLayout(adding);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(removeButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    resize(520, 420);
}

// Meant to run before the form is shown: the page opens it when this returns true, and a failure
// has already been reported by then.
bool SuppressionDialog::load()
{
    QString why;
    const std::optional<QList<SuppressionEntry>> entries = exchangeSuppression(m_channel, SuppressionAction::List, {}, &why);
    // No value means the request failed. An empty list is a valid answer and leads to an empty
    // grid.
    if (!entries) {
        // An empty reason: the session was renewed quietly and the next try goes through.
        showDialog(why.isEmpty() ? QStringLiteral("登录已更新，请再试一次") : why, Error);
        return false;
    }
    showEntries(*entries);
    return true;
}

// Adding and removing share this path. The grid is redrawn from the entries the service returns,
// not patched locally, so it shows the list as the service now holds it.
void SuppressionDialog::run(int action, const QStringList& addresses)
{
    QString why;
    const std::optional<QList<SuppressionEntry>> entries =
        exchangeSuppression(m_channel, SuppressionAction(action), addresses, &why);
    if (!entries) {
        showDialog(why.isEmpty() ? QStringLiteral("登录已更新，请再试一次") : why, Error);
        return;
    }
    // Cleared after a successful add only; on failure the typed addresses remain for another try.
    if (SuppressionAction(action) == SuppressionAction::Add)
        addressEdit->clear();
    showEntries(*entries);
}

void SuppressionDialog::showEntries(const QList<SuppressionEntry>& entries)
{
    // Setting the row count drops surplus rows from a longer earlier list, and setItem deletes the
    // item it replaces, so repeated calls do not pile up cells.
    addressGrid->setRowCount(int(entries.size()));
    for (int r = 0; r < entries.size(); ++r) {
        addressGrid->setItem(r, 0, new QTableWidgetItem(entries[r].address));
        // For a time written as yyyy-MM-dd HH:mm:ss, 16 characters end after the minutes.
        addressGrid->setItem(r, 1, new QTableWidgetItem(entries[r].time.left(16)));
    }
}
