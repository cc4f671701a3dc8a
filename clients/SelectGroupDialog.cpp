/*
 * Offers the group names of one type in a list and turns the chosen name into an ID. The caller
 * runs fillGroups before showing the dialog; the user may add a group on the way, which goes into
 * the database at once and then into the list. The list holds names alone, so the ID is looked up
 * when the user confirms.
 */
#include "SelectGroupDialog.h"

#include "db/LocalDatabase.h"
#include "ui/MessageDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SelectGroupDialog::SelectGroupDialog(const QSqlDatabase& db, GroupType type, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
    , m_type(type)
{
    setObjectName(QStringLiteral("SelectGroupDialog"));
    setWindowTitle(QStringLiteral("添加到群"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("请选择群"), this);
    groupCombo = new QComboBox(this);
    groupCombo->setObjectName(QStringLiteral("groupCombo"));
    groupCombo->setEditable(false);
    label->setBuddy(groupCombo);
    row->addWidget(label);
    row->addWidget(groupCombo, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    newGroupButton = new QPushButton(QStringLiteral("新建群"), this);
    newGroupButton->setObjectName(QStringLiteral("newGroupButton"));
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    for (QPushButton* button : {newGroupButton, okButton, cancelButton}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    // With auto-default off for the three buttons, Enter goes to this one even when another button
    // has the focus.
    okButton->setDefault(true);
    layout->addLayout(buttons);
    connect(newGroupButton, &QPushButton::clicked, this, &SelectGroupDialog::addNewGroup);
    connect(okButton, &QPushButton::clicked, this, &SelectGroupDialog::chooseGroup);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    resize(320, 110);
}

void SelectGroupDialog::fillGroups()
{
    groupCombo->clear();
    const QString fixedName = fixedGroupName(m_type);
    groupCombo->addItem(fixedName);
    try {
        for (const QString& name : liveGroupNames(m_db, m_type)) {
            // Both fixed names are left out of the table's names, so the fixed entry at the top
            // does not appear twice.
            if (name != fixedName && name != fixedGroupName(GroupType::Opportunity)
                && name != fixedGroupName(GroupType::Client))
                groupCombo->addItem(name);
        }
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    if (groupCombo->count() > 0)
        groupCombo->setCurrentIndex(0);
}

void SelectGroupDialog::addNewGroup()
{
    const NewGroup group = askNewGroup(m_db, m_type, this);
    if (group.name.isEmpty())
        return;
    // The row is already in the table, so chooseGroup can find it by name. It stays there even if
    // this dialog is then cancelled.
    groupCombo->addItem(group.name);
    groupCombo->setCurrentIndex(groupCombo->count() - 1);
}

void SelectGroupDialog::chooseGroup()
{
    try {
        // Looked up only now, so an ID that has changed since the list was filled is picked up.
        m_id = groupIdOfName(m_db, groupCombo->currentText(), m_type);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return;
    }
    accept();
}
