#pragma once
// Sent campaigns or drafts of one channel: recipients' group, subject, time and count. A sent
// campaign opens read-only or is forwarded as a new one, and older ones are downloaded by date
// range; a draft opens for editing or goes.
#include "CampaignRules.h"

#include <QDate>
#include <QSqlDatabase>
#include <QWidget>

class MailBodyBrowser;
class QDateEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class CampaignListPanel : public QWidget {
    Q_OBJECT
public:
    CampaignListPanel(Channel channel, bool drafts, QWidget* parent = nullptr);
    // `byLastUpdate`: newest change first, as after a history download.
    void reload(const QSqlDatabase& db, bool byLastUpdate = false);
    QString currentId() const;
    int rowOf(const QString& id) const;
    Channel channel() const { return m_channel; }
    bool drafts() const { return m_drafts; }

    QTableWidget* campaignGrid;
    QPushButton* openButton;     // drafts: "编辑"
    QPushButton* deleteButton;   // drafts: "删除"
    QPushButton* viewButton;     // sent: "查看"
    QPushButton* forwardButton;  // sent: "转发"
    QPushButton* cancelButton;   // sent: "取消定时发送", for a campaign waiting for its timed day
    QDateEdit* beginEdit;        // sent: the history range
    QDateEdit* endEdit;
    QPushButton* downloadButton; // sent: "历史邮件下载", "历史短信下载", "历史传真下载"
    MailBodyBrowser* previewBrowser; // sent mails: the current mail's body
    QPlainTextEdit* previewText;     // sent SMS: the current text

signals:
    void openRequested(Channel channel, const QString& id);
    void deleteRequested(Channel channel, const QString& id);
    void viewRequested(Channel channel, const QString& id);
    void forwardRequested(Channel channel, const QString& id);
    void cancelRequested(Channel channel, const QString& id);
    void historyRequested(Channel channel, const QDate& begin, const QDate& end);

private:
    void showPreview();
    void updateButtons();

    Channel m_channel;
    bool m_drafts;
    QSqlDatabase m_db;
    QList<bool> m_timedWaiting; // per grid row
};
