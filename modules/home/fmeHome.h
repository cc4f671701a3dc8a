#pragma once
// The start page: greeting, counters, news and the customer-service links.
#include "ui/TModuleFrame.h"

#include <QStringList>

class QLabel;
class QSqlQueryModel;
class QTableView;

class TFrameHome : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameHome(QWidget* parent = nullptr);
    ~TFrameHome() override;

    // Re-reads the unread-client count and the balance into their labels.
    void RefreshCounters();

    QLabel* RzLabel1;  // company name
    QLabel* RzLabel2;  // login count
    QLabel* RzLabel3;  // last login time
    QLabel* Image11;
    QLabel* Image12;
    QLabel* Image13;
    QLabel* Image14;
    QLabel* Image15;
    QLabel* Image16;
    QLabel* RzLabel6;  // "详情请入>> "
    QTableView* DBGridEh1;
    QSqlQueryModel* ADOQuery2;
    QLabel* RzLabel20; // balance
    QLabel* RzLabel31; // unread clients

public slots:
    void DBGridEh1CellClick(const QModelIndex& index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openChat(int account);

    QString m_chatSite;
    QStringList m_chatAccounts;
    QString m_productSite;
};
