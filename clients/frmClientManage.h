#pragma once
// "客户管理": the fields of one client, entered or changed by hand.
#include <QDialog>
#include <QHash>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFormClientManage : public QDialog {
    Q_OBJECT
public:
    explicit TFormClientManage(QWidget* parent = nullptr);

    // Field name (an edit's name from its tenth character on, or the memo's field) to text.
    QHash<QString, QString> values() const;
    void setValues(const QHash<QString, QString>& values);
    // Every field the form edits.
    static QStringList fields();

    QPlainTextEdit* RzMemo2; // DEAL_IN
    QPlainTextEdit* RzMemo1; // INTRO
    QPushButton* RzButtonSave;
    QPushButton* RzButtonCancel;

public slots:
    void RzButtonSaveClick();

private:
    QList<QLineEdit*> m_edits;
};
