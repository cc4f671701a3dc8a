/*
 * Builds a small form with one name field and checks what the user enters before it closes. The
 * caller sets a mode first; submitName then either inserts a local group or asks the user to
 * confirm a rename. A refused name or a database error shows a message and leaves the form open,
 * so accept() runs only once the result fields are filled.
 */
#include "NewGroupDialog.h"

#include "db/LocalDatabase.h"
#include "ui/MessageDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NewGroupDialog::NewGroupDialog(const QSqlDatabase& db, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
{
    setObjectName(QStringLiteral("NewGroupDialog"));
    setWindowTitle(QStringLiteral("新建群"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    promptLabel = new QLabel(QStringLiteral("请输入群名称"), this);
    promptLabel->setObjectName(QStringLiteral("promptLabel"));
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setMaxLength(50);
    promptLabel->setBuddy(nameEdit);
    row->addWidget(promptLabel);
    row->addWidget(nameEdit, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // The name field sends Enter to submitName itself. An auto-default button would take the same
    // key press as a click of its own.
    okButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(okButton, &QPushButton::clicked, this, &NewGroupDialog::submitName);
    connect(nameEdit, &QLineEdit::returnPressed, this, &NewGroupDialog::submitName);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    resize(320, 100);
}

void NewGroupDialog::setCreateMode(GroupType type)
{
    m_rename = false;
    m_type = type;
    setWindowTitle(QStringLiteral("新建群"));
}

void NewGroupDialog::setRenameMode(const QString& oldName)
{
    m_rename = true;
    m_oldName = oldName;
    nameEdit->setText(oldName);
    nameEdit->selectAll();
}

void NewGroupDialog::submitName()
{
    // Trimming comes first, so a name of spaces counts as empty, and both modes check and keep the
    // trimmed form.
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty()) {
        showDialog(QStringLiteral("群名称不能为空"), Error);
        nameEdit->setFocus();
        return;
    }
    try {
        if (m_rename)
            confirmRename(name);
        else
            createGroup(name);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

void NewGroupDialog::createGroup(const QString& name)
{
    // The name must be free only within this type; the other type may already use it.
    if (liveGroupNameExists(m_db, name, &m_type)) {
        showDialog(QStringLiteral("群已经存在"), Error);
        return;
    }
    const QString id = insertLocalGroup(m_db, name, m_type);
    if (id.isEmpty()) {
        showDialog(QStringLiteral("插入失败"), Error);
        return;
    }
    m_id = id;
    m_name = name;
    accept();
}

void NewGroupDialog::confirmRename(const QString& name)
{
    // Any live group counts, of either type, the old name included.
    if (liveGroupNameExists(m_db, name, nullptr)) {
        showDialog(QStringLiteral("群已经存在"), Error);
        return;
    }
    // Both names go in with one arg call, so a "%2" inside the old name is not taken for a
    // placeholder.
    const QString question =
        QStringLiteral("确定要将旧的群名：“%1”修改为新的群名：“%2”吗？").arg(m_oldName, name);
    if (showDialog(question, Ask) == kDialogYes) {
        m_name = name;
        accept();
    } else {
        // Answering no closes the form as a cancel, and the caller gets no new name.
        reject();
    }
}
