#pragma once
// The small forms of the mass-sending page: the members that match the chosen group and
// condition ("查看"), the import of pasted addresses ("批量导入"), and the suppression list
// ("退订名单").
#include "CampaignSubmission.h"

#include <QDialog>
#include <QSqlDatabase>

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

class MailEditorPanel;
class QLineEdit;

// "编辑邮件": the auto-reply mail of one receipt option.
class ReplyMailDialog : public QDialog {
    Q_OBJECT
public:
    ReplyMailDialog(const QSqlDatabase& db, const QString& mailId, const QString& campaignSubject, QWidget* parent = nullptr);
    QString mailId() const { return m_mailId; }
    void save();

    QLineEdit* subjectEdit;
    MailEditorPanel* mailEditor;
    QPushButton* saveButton;
    QPushButton* cancelButton;

private:
    QSqlDatabase m_db;
    QString m_mailId;
    QString m_filePath;
    bool m_editing = false;
};

// "退订名单": the addresses a channel's campaigns leave out, as the service keeps them. Changes go
// to the service at once.
class SuppressionDialog : public QDialog {
    Q_OBJECT
public:
    SuppressionDialog(Channel channel, QWidget* parent = nullptr);
    // Asks the service for the list; false when it could not be read (shown).
    bool load();

    QTableWidget* addressGrid;
    QLineEdit* addressEdit;
    QPushButton* addButton;
    QPushButton* removeButton;
    QPushButton* closeButton;

private:
    void run(int action, const QStringList& addresses);
    void showEntries(const QList<SuppressionEntry>& entries);
    Channel m_channel;
};
