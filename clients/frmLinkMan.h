#pragma once
// "联系人管理": the fields of one contact. Nothing is validated.
#include <QDialog>
#include <QHash>

class QLineEdit;
class QPushButton;

class TFormLinkMan : public QDialog {
    Q_OBJECT
public:
    explicit TFormLinkMan(QWidget* parent = nullptr);

    // Field name (the part of an edit's name after its first "_") to text.
    QHash<QString, QString> values() const;
    void setValues(const QHash<QString, QString>& values);
    QStringList fields() const;

    QPushButton* RzButton2; // 保存
    QPushButton* RzButton1; // 放弃

private:
    QList<QLineEdit*> m_edits;
};
