#pragma once
// "查看邮件", "查看短信", "查看传真": a sent campaign as it went out, read-only, with its
// recipients, their status and (mail) the receipt each answered.
#include "CampaignStore.h"

#include <QDialog>
#include <functional>
#include <QSqlDatabase>

class MailBodyBrowser;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class RecipientBar;

class CampaignViewDialog : public QDialog {
    Q_OBJECT
public:
    CampaignViewDialog(const QSqlDatabase& db, Channel channel, const QString& id, QWidget* parent = nullptr);

    // "查看": the members of the campaign's group that match its condition.
    void viewMembers();
    // The auto-reply mail of receipt option n (0..2), read-only.
    void showReplyMail(int option);
    // "导出": the recipients with their outcomes and the counts, to a file the person chooses.
    void exportReport();
    // The save dialog (replaced in tests): the chosen path, "" when cancelled.
    std::function<QString(const QString& suggested, const QStringList& filters, QString* filter)> chooseSaveFile;

    RecipientBar* recipientBar;
    QLineEdit* subjectEdit;
    QListWidget* fileList;           // attachments (mail), the document (fax)
    MailBodyBrowser* bodyBrowser;    // mail only
    QPlainTextEdit* smsText;         // SMS only
    QLabel* receiptLabel;            // mail only
    QPushButton* replyMailButtons[3]; // mail only
    QLabel* timingLabel;
    QLabel* countsLabel;             // recipients by outcome
    QTableWidget* recipientGrid;
    QPushButton* exportButton;
    QPushButton* closeButton;

private:
    QSqlDatabase m_db;
    Channel m_channel;
    Composition m_campaign;
};
