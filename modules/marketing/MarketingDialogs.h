#pragma once
// The small forms of the mass-sending page: the members that match the chosen group and
// condition ("查看"), and the import of pasted addresses ("批量导入").
#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class MembersDialog : public QDialog {
    Q_OBJECT
public:
    // rows: contact, company, address.
    MembersDialog(const QString& addressTitle, const QList<QStringList>& rows, QWidget* parent = nullptr);
    QTableWidget* memberGrid;
    QPushButton* closeButton;
};

class ImportAddressesDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportAddressesDialog(QWidget* parent = nullptr);
    QStringList lines() const;
    QPlainTextEdit* addressText;
    QPushButton* okButton;
    QPushButton* cancelButton;
};
