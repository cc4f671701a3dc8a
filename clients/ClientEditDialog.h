#pragma once
// "客户管理": the fields of one client, entered or changed by hand.
#include <QDialog>
#include <QHash>
#include <QList>

#include <utility>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class ClientEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit ClientEditDialog(QWidget* parent = nullptr);

    // Column name to text.
    QHash<QString, QString> values() const;
    void setValues(const QHash<QString, QString>& values);
    // Every field the form edits.
    static QStringList fields();

    QPlainTextEdit* businessScopeEdit; // DEAL_IN
    QPlainTextEdit* introEdit; // INTRO
    QPushButton* saveButton;
    QPushButton* cancelButton;

public slots:
    void checkAndAccept();

private:
    QList<std::pair<QLineEdit*, QString>> m_fieldEdits; // edit, column; in tab order
};
