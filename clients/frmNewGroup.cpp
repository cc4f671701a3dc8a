/*
 * Asks for a group name and either inserts a group or gets a new name confirmed. The OK button and
 * Enter both lead to RzButtonOKClick, which branches on the mode set beforehand. Creating writes
 * to the database, while renaming only checks and asks, so the caller has to store the new name.
 */
#include "frmNewGroup.h"

#include "db/untSystem.h"
#include "ui/frmDialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormNewGroup::TFormNewGroup(const QSqlDatabase& db, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
{
    setObjectName(QStringLiteral("FormNewGroup"));
    setWindowTitle(QStringLiteral("新建群"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    RzLabel1 = new QLabel(QStringLiteral("请输入群名称"), this);
    RzLabel1->setObjectName(QStringLiteral("RzLabel1"));
    RzEdit1 = new QLineEdit(this);
    RzEdit1->setObjectName(QStringLiteral("RzEdit1"));
    RzEdit1->setMaxLength(50);
    RzLabel1->setBuddy(RzEdit1);
    row->addWidget(RzLabel1);
    row->addWidget(RzEdit1, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    RzButtonOK = new QPushButton(QStringLiteral("确定"), this);
    RzButtonOK->setObjectName(QStringLiteral("RzButtonOK"));
    RzButtonCancel = new QPushButton(QStringLiteral("放弃"), this);
    RzButtonCancel->setObjectName(QStringLiteral("RzButtonCancel"));
    // A line edit passes Enter on to the dialog after returnPressed. With an automatic default
    // button that would press it as well, and one Enter could run the handler twice.
    RzButtonOK->setAutoDefault(false);
    RzButtonCancel->setAutoDefault(false);
    buttons->addWidget(RzButtonOK);
    buttons->addWidget(RzButtonCancel);
    layout->addLayout(buttons);
    connect(RzButtonOK, &QPushButton::clicked, this, &TFormNewGroup::RzButtonOKClick);
    connect(RzEdit1, &QLineEdit::returnPressed, this, &TFormNewGroup::RzButtonOKClick);
    connect(RzButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(320, 100);
}

// A new dialog already is in this mode with the Client type; the call is needed for another type.
void TFormNewGroup::setCreateMode(TGroupType type)
{
    m_rename = false;
    m_type = type;
    setWindowTitle(QStringLiteral("新建群"));
}

void TFormNewGroup::setRenameMode(const QString& oldName)
{
    m_rename = true;
    m_oldName = oldName;
    RzEdit1->setText(oldName);
    // Selected so that typing replaces the old name at once.
    RzEdit1->selectAll();
}

void TFormNewGroup::RzButtonOKClick()
{
    // The trimmed text is what gets checked, stored and returned.
    const QString name = RzEdit1->text().trimmed();
    if (name.isEmpty()) {
        ShowDialog(QStringLiteral("群名称不能为空"), Error);
        RzEdit1->setFocus();
        return;
    }
    try {
        if (m_rename)
            confirmRename(name);
        else
            createGroup(name);
    } catch (const DbError& e) {
        // The dialog stays open, so the user can try again.
        ShowDialog(e.message(), Error);
    }
}

void TFormNewGroup::createGroup(const QString& name)
{
    // Passing the type limits the check to groups of that type, unlike in confirmRename.
    if (LiveGroupNameExists(m_db, name, &m_type)) {
        ShowDialog(QStringLiteral("群已经存在"), Error);
        return;
    }
    const QString id = InsertLocalGroup(m_db, name, m_type);
    // An empty id means the insert failed. The results are set only past this point and before
    // accept, so an accepted dialog has both.
    if (id.isEmpty()) {
        ShowDialog(QStringLiteral("插入失败"), Error);
        return;
    }
    m_id = id;
    m_name = name;
    accept();
}

void TFormNewGroup::confirmRename(const QString& name)
{
    // Any live group counts, of either type, the old name included.
    if (LiveGroupNameExists(m_db, name, nullptr)) {
        ShowDialog(QStringLiteral("群已经存在"), Error);
        return;
    }
    const QString question =
        QStringLiteral("确定要将旧的群名：“%1”修改为新的群名：“%2”吗？").arg(m_oldName, name);
    if (ShowDialog(question, Ask) == kDialogYes) {
        m_name = name;
        accept();
    } else {
        // Answering no closes the dialog, whereas a name already in use leaves it open.
        reject();
    }
}
