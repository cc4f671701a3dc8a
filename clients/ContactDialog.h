#pragma once
// "联系人管理": the fields of one contact. Nothing is validated.
#include <QDialog>
#include <QHash>
#include <QList>

#include <utility>

class QLineEdit;
class QPushButton;

class ContactDialog : public QDialog {
    Q_OBJECT
public:
    explicit ContactDialog(QWidget* parent = nullptr);

    // Column name to text.
    QHash<QString, QString> values() const;
    void setValues(const QHash<QString, QString>& values);
    // The edited columns, in the form's order.
    QStringList fields() const;

    QPushButton* saveButton; // 保存
    QPushButton* cancelButton; // 放弃

private:
    QList<std::pair<QLineEdit*, QString>> m_fields; // edit, column; in the form's order
};
