#pragma once
// Sent campaigns or drafts of one channel: subject, time and recipients; drafts open for
// editing or go.
#include "CampaignRules.h"

#include <QSqlDatabase>
#include <QWidget>

class QPushButton;
class QTableWidget;

class CampaignListPanel : public QWidget {
    Q_OBJECT
public:
    CampaignListPanel(Channel channel, bool drafts, QWidget* parent = nullptr);
    void reload(const QSqlDatabase& db);
    QString currentId() const;
    int rowOf(const QString& id) const;

    QTableWidget* campaignGrid;
    QPushButton* openButton;   // drafts only
    QPushButton* deleteButton; // drafts only

signals:
    void openRequested(Channel channel, const QString& id);
    void deleteRequested(Channel channel, const QString& id);

private:
    Channel m_channel;
    bool m_drafts;
};
