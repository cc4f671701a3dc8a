#pragma once
// The client book: the clients of one group a page at a time, with their details and contacts
// below, and the management of the client groups.
#include "ClientList.h"
#include "ui/ModulePage.h"

#include <QPointer>
#include <QThread>
#include <memory>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class DataGrid;
class ClientContactsPanel;
class PagingBar;
class RowSetModel;

class ClientBookPage : public ModulePage {
    Q_OBJECT
public:
    explicit ClientBookPage(QWidget* parent = nullptr);
    ~ClientBookPage() override;

    QString currentGroupName() const { return m_groupName; }
    // Groups up to this many clients are counted at once; larger ones beside the UI, while
    // their first page shows.
    void setCountAtOnceLimit(qint64 rows) { m_countAtOnce = rows; }
    ClientContactsPanel* contactsPanel() const { return m_contacts; }

    // Side bar
    QWidget* sideBar;
    QListWidget* groupList;   // 我的客户
    QListWidget* groupActions;   // 管理客户群
    QStackedWidget* pageStack;
    // Page 0: clients
    QLineEdit* searchEdit;
    QPushButton* searchButton;
    QPushButton* addClientButton;
    QPushButton* editClientButton;
    QPushButton* importClientsButton;
    RowSetModel* clientRows;
    DataGrid* clientGrid;
    QCheckBox* selectAllClientsBox;
    QPushButton* addToGroupButton;
    QPushButton* deleteClientButton;
    PagingBar* pagingBar;
    QWidget* contactsArea;
    // Page 1: groups
    RowSetModel* groupRows;
    DataGrid* groupGrid;
    QCheckBox* selectAllGroupsBox;
    QPushButton* renameGroupButton;
    QPushButton* deleteGroupButton;

public slots:
    void openGroup(QListWidgetItem* item);
    void loadPage();
    void addNewGroup();
    void openGroupList();
    void findClient();
    void addClient();
    void importClients();
    void editClient();
    void removeSelectedFromGroup();
    void addSelectedToGroup();
    void selectAllClients();
    void showCurrentClient();
    void selectAllGroups();
    void renameGroup();
    void deleteGroups();
    void refreshGroupList();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildClientPage();
    QWidget* buildGroupPage();
    QString currentGroupId();
    QListWidgetItem* groupItem(const QString& name) const;
    void addGroupItem(const QString& name);
    void moveToClient(const QString& headSeqNo);
    void startUploadWhenSending();
    bool runGuarded(const std::function<void()>& step);
    qint64 countClients();
    void startCounting(const QString& groupId);
    void takePositions(quint64 generation, const GroupPositions& positions, const QString& error);
    void stopCounting();

    ClientContactsPanel* m_contacts = nullptr;
    QString m_groupName;
    // The page shown, for paging on from it by key.
    ShownPage m_shown;
    // The count and page keys of a large group, read beside the UI.
    GroupPositions m_positions;
    qint64 m_countAtOnce = 5000;
    bool m_countWhole = false;
    quint64 m_countGeneration = 0;
    struct Counting {
        QPointer<QThread> thread;
        std::shared_ptr<std::atomic_bool> stop;
    };
    QList<Counting> m_countings;
};
