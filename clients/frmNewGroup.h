/*
 * A name prompt with two modes: choose one before running the dialog, and read the results once it
 * is accepted.
 */
#pragma once
// "新建群": creates a group under a temporary key, or confirms a new name for a group.
#include "untGroup.h"

#include <QDialog>
#include <QSqlDatabase>

class QLabel;
class QLineEdit;
class QPushButton;

class TFormNewGroup : public QDialog {
    Q_OBJECT
public:
    explicit TFormNewGroup(const QSqlDatabase& db, QWidget* parent = nullptr);

    void setCreateMode(TGroupType type);
    void setRenameMode(const QString& oldName);

    // Filled only by creating a group; a rename leaves it alone.
    QString groupId() const { return m_id; }
    QString groupName() const { return m_name; }

    QLabel* RzLabel1;
    QLineEdit* RzEdit1;
    QPushButton* RzButtonOK;
    QPushButton* RzButtonCancel;

public slots:
    void RzButtonOKClick();

private:
    void createGroup(const QString& name);
    void confirmRename(const QString& name);

    QSqlDatabase m_db;
    bool m_rename = false;
    TGroupType m_type = TGroupType::Client;
    // Shown in the question that confirms a rename.
    QString m_oldName;
    QString m_id;
    QString m_name;
};
