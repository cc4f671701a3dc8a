/*
 * Asks for a group name in one of two modes. Call setCreateMode or setRenameMode before running
 * the dialog, and read the results after it was accepted.
 */
#pragma once
// "新建群": creates a group under a temporary key, or confirms a new name for a group.
#include "Groups.h"

#include <QDialog>
#include <QSqlDatabase>

class QLabel;
class QLineEdit;
class QPushButton;

class NewGroupDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewGroupDialog(const QSqlDatabase& db, QWidget* parent = nullptr);

    void setCreateMode(GroupType type);
    void setRenameMode(const QString& oldName);

    QString groupId() const { return m_id; }
    QString groupName() const { return m_name; }

    QLabel* promptLabel;
    QLineEdit* nameEdit;
    QPushButton* okButton;
    QPushButton* cancelButton;

public slots:
    void submitName();

private:
    void createGroup(const QString& name);
    void confirmRename(const QString& name);

    QSqlDatabase m_db;
    bool m_rename = false;
    GroupType m_type = GroupType::Client;
    QString m_oldName;
    // Filled in create mode only; a rename leaves it empty.
    QString m_id;
    QString m_name;
};
