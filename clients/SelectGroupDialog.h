#pragma once
// "添加到群": choose one group of a type, or create one on the spot.
#include "Groups.h"

#include <QDialog>
#include <QSqlDatabase>

class QComboBox;
class QPushButton;

class SelectGroupDialog : public QDialog {
    Q_OBJECT
public:
    SelectGroupDialog(const QSqlDatabase& db, GroupType type, QWidget* parent = nullptr);

    // Fills the list: the fixed group first, then the live groups of the type in table order.
    void fillGroups();
    // The chosen group's ID once "确定" closed the dialog ("" when the name has no live group).
    QString groupId() const { return m_id; }

    QComboBox* groupCombo;
    QPushButton* newGroupButton;
    QPushButton* okButton;
    QPushButton* cancelButton;

public slots:
    void addNewGroup();
    void chooseGroup();

private:
    QSqlDatabase m_db;
    GroupType m_type;
    QString m_id;
};
