#pragma once
// The start page: greeting, counters, news and the customer-service links.
#include "ui/ModulePage.h"

#include <QStringList>

class QLabel;
class QSqlQueryModel;
class QTableView;

class HomePage : public ModulePage {
    Q_OBJECT
public:
    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    // Re-reads the unread-client count and the balance into their labels.
    void refreshCounters();

    QLabel* companyNameLabel;  // company name
    QLabel* loginCountLabel;  // login count
    QLabel* lastLoginLabel;  // last login time
    QLabel* serviceChatLink1;
    QLabel* serviceChatLink2;
    QLabel* serviceChatLink3;
    QLabel* serviceChatLink4;
    QLabel* channelChatLink1;
    QLabel* channelChatLink2;
    QLabel* channelDetailsLink;  // "详情请入>> "
    QTableView* newsGrid;
    QSqlQueryModel* newsRows;
    QLabel* balanceLabel; // balance
    QLabel* unreadClientsLabel; // unread clients

public slots:
    void showNewsItem(const QModelIndex& index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void sessionChanged() override { refreshCounters(); }

private:
    void openChat(int account);

    QString m_chatSite;
    QStringList m_chatAccounts;
    QString m_productSite;
};
