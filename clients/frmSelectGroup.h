#pragma once
// "添加到群": choose one group of a type, or create one on the spot.
#include "untGroup.h"

#include <QDialog>
#include <QSqlDatabase>

class QComboBox;
class QPushButton;

class TFormSelectGroup : public QDialog {
    Q_OBJECT
public:
    TFormSelectGroup(const QSqlDatabase& db, TGroupType type, QWidget* parent = nullptr);

    // Fills the list: the fixed group first, then the live groups of the type in table order.
    void fillGroups();
    // The chosen group's ID once "确定" closed the dialog ("" when the name has no live group).
    QString groupId() const { return m_id; }

    QComboBox* RzComboBoxGroup;
    QPushButton* RzButtonNewCreateGroup;
    QPushButton* RzButtonOK;
    QPushButton* RzButtonCancel;

public slots:
    void RzButtonNewCreateGroupClick();
    void RzButtonOKClick();

private:
    QSqlDatabase m_db;
    TGroupType m_type;
    QString m_id;
};
