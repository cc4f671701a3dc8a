/*
 * Lets the user choose a group by name, or create one on the spot, and turns the choice into a
 * group id. The box holds names only, so the id is looked up when OK is pressed, within the type
 * given at construction. The constructor leaves the box empty; fillGroups has to run before a
 * choice can be made.
 */
#include "frmSelectGroup.h"

#include "db/untSystem.h"
#include "ui/frmDialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFormSelectGroup::TFormSelectGroup(const QSqlDatabase& db, TGroupType type, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
    , m_type(type)
{
    setObjectName(QStringLiteral("FormSelectGroup"));
    setWindowTitle(QStringLiteral("添加到群"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("请选择群"), this);
    RzComboBoxGroup = new QComboBox(this);
    RzComboBoxGroup->setObjectName(QStringLiteral("RzComboBoxGroup"));
    RzComboBoxGroup->setEditable(false);
    label->setBuddy(RzComboBoxGroup);
    row->addWidget(label);
    row->addWidget(RzComboBoxGroup, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    RzButtonNewCreateGroup = new QPushButton(QStringLiteral("新建群"), this);
    RzButtonNewCreateGroup->setObjectName(QStringLiteral("RzButtonNewCreateGroup"));
    RzButtonOK = new QPushButton(QStringLiteral("确定"), this);
    RzButtonOK->setObjectName(QStringLiteral("RzButtonOK"));
    RzButtonCancel = new QPushButton(QStringLiteral("放弃"), this);
    RzButtonCancel->setObjectName(QStringLiteral("RzButtonCancel"));
    // With autoDefault off, Enter presses OK even while the focus is on one of the other buttons.
    for (QPushButton* button : {RzButtonNewCreateGroup, RzButtonOK, RzButtonCancel}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    RzButtonOK->setDefault(true);
    layout->addLayout(buttons);
    connect(RzButtonNewCreateGroup, &QPushButton::clicked, this, &TFormSelectGroup::RzButtonNewCreateGroupClick);
    connect(RzButtonOK, &QPushButton::clicked, this, &TFormSelectGroup::RzButtonOKClick);
    connect(RzButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(320, 110);
}

void TFormSelectGroup::fillGroups()
{
    RzComboBoxGroup->clear();
    const QString fixedName = FixedGroupName(m_type);
    // Added before the query, so the fixed group is first and remains on offer if reading the
    // others fails.
    RzComboBoxGroup->addItem(fixedName);
    try {
        for (const QString& name : LiveGroupNames(m_db, m_type)) {
            // The fixed name is already in the box and would appear twice. The other type's fixed
            // name is left out too, even if a group of this type bears it.
            if (name != fixedName && name != FixedGroupName(TGroupType::Opportunity)
                && name != FixedGroupName(TGroupType::Client))
                RzComboBoxGroup->addItem(name);
        }
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
    }
    if (RzComboBoxGroup->count() > 0)
        RzComboBoxGroup->setCurrentIndex(0);
}

void TFormSelectGroup::RzButtonNewCreateGroupClick()
{
    const TNewGroup group = NewGroupDialog(m_db, m_type, this);
    // An empty name means that no group was created, and the current choice stays.
    if (group.name.isEmpty())
        return;
    // Appended without reading the list again, then made current so that OK takes the new group.
    RzComboBoxGroup->addItem(group.name);
    RzComboBoxGroup->setCurrentIndex(RzComboBoxGroup->count() - 1);
}

void TFormSelectGroup::RzButtonOKClick()
{
    try {
        // Stored before accept, so the id is ready when the dialog returns. If the lookup throws,
        // the dialog stays open for another choice.
        m_id = GroupIdOfName(m_db, RzComboBoxGroup->currentText(), m_type);
    } catch (const DbError& e) {
        ShowDialog(e.message(), Error);
        return;
    }
    accept();
}
