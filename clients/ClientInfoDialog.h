#pragma once
// "客户信息查看": pages through companies or opportunities that are not (yet) the user's own
// clients (the results of one search condition, or the clients who answered one mail), shows the
// current row's details and contacts, and puts the marked rows into a group.
#include "FoundCompanies.h"

#include <QDialog>
#include <QSqlDatabase>

class ClientCompareDialog;
class ClientContactsPanel;
class DataGrid;
class PagingBar;
class QCheckBox;
class QPushButton;
class RowSetModel;

class ClientInfoDialog : public QDialog {
    Q_OBJECT
public:
    enum Mode {
        FoundCompanies = 0,     // SEARCH_COMPANY_DATA of a condition
        FoundOpportunities = 1, // VIEW_BUSINESS_SEARCH of a condition
        AnsweringClients = 2,   // a VIEW_RETURNn_RESULT view of a mail
    };

    ClientInfoDialog(const QSqlDatabase& db, const LoginInfo& session, QWidget* parent = nullptr);

    // Set before each showing: the mode and the key (condition ID, or mail ID). In mode 2 the
    // view (a code constant) and the mail ID the rows are counted by.
    void setMode(Mode mode) { m_mode = mode; }
    Mode mode() const { return m_mode; }
    void setKeyValue(const QString& key) { m_keyValue = key; }
    void setSource(const QString& view);
    void setCountKeyValue(const QString& key) { m_countKeyValue = key; }
    // Contacts of a company row from the client book (LINKMAN_LIST) instead of the found ones.
    void setLocalContacts(bool local);
    // How duplicates are handled when rows are added to a group.
    void setAddStyle(FoundAddStyle style) { m_style = style; }

    // Starts at page 1 with 10 rows, loads it and shows the dialog modally (execForm).
    int showRows();

    RowSetModel* companyRows;
    DataGrid* companyGrid;
    RowSetModel* opportunityRows;
    DataGrid* opportunityGrid;
    QCheckBox* selectAllBox;
    QPushButton* addToGroupButton;
    PagingBar* pagingBar;
    ClientContactsPanel* detailPanel;

public slots:
    void loadInfoPage();
    void selectAll();
    void addToGroup();

private:
    RowSetModel* shownRows() const;
    DataGrid* shownGrid() const;
    void showCurrent();
    void markRead(int row);

    QSqlDatabase m_db;
    LoginInfo m_session;
    Mode m_mode = FoundCompanies;
    QString m_keyValue;
    QString m_countKeyValue;
    QString m_source;
    FoundAddStyle m_style = FoundAddStyle::Search;
    ClientCompareDialog* m_compare;
};
