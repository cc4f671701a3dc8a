/*
 * Takes search conditions from the user, starts a background search and shows the stored results a
 * page at a time. The widget holds the inputs and the state of the current search, submitSearch
 * sends a condition and brings back its condition ID and log ID, and a SearchWorker thread polls
 * the service and stores what it finds. Page and thread share one atomic flag, m_idle, which the
 * worker raises as its run ends. The widget pointers have no initial value here, so they can be
 * read only after the constructor has built them.
 */
#pragma once
// The search page: company and business-opportunity conditions, their history, the results a
// page at a time with the found company's details, and the search's progress.
#include "ui/ModulePage.h"

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QGroupBox;
class ClientCompareDialog;
class ClientContactsPanel;
class DataGrid;
class PagingBar;
class RowSetModel;
class SearchWorker;
struct CompanyConditionInput;
struct OpportunityConditionInput;

class SearchPage : public ModulePage {
    Q_OBJECT
public:
    // A QStackedWidget numbers its pages from 0 in the order they are added, so these values and
    // the order in which pageStack is filled have to change together.
    enum PageIndex { ConditionPage = 0, ResultPage = 1, HistoryPage = 2, OpportunityPage = 3,
                     OpportunityHistoryPage = 4, GuidePage = 5 };

    explicit SearchPage(QWidget* parent = nullptr);
    ~SearchPage() override;

    // True can come slightly before the worker thread has returned: run() raises the flag and then
    // still counts rows and emits its last signals.
    bool isIdle() const { return *m_idle; }
    QString conditionId() const { return m_conditionId; }
    int searchKind() const { return m_searchKind; }
    // Null at first, so callers have to check it.
    SearchWorker* worker() const { return m_worker; }
    // Poll interval of the next workers (tests shorten it).
    void setPollInterval(int ms) { m_pollIntervalMs = ms; }

    // Both input structs are only forward-declared here; since they are returned by value, a
    // caller must include their full definitions.
    CompanyConditionInput companyInput() const;
    OpportunityConditionInput opportunityInput() const;

    // Side bar
    QPushButton* searchClientsItem;
    QPushButton* clientHistoryItem;
    QPushButton* searchOpportunitiesItem;
    QPushButton* opportunityHistoryItem;
    QGroupBox* progressGroup;
    // The worker reports percentages, pages done times 100 over all pages: 3 pages of 6 give 50.
    QProgressBar* progressBar;
    QLabel* searchingLabel;
    QPushButton* stopSearchButton;
    QStackedWidget* pageStack;
    // Company condition page
    QComboBox* stateCombo;
    QComboBox* cityCombo;
    QComboBox* districtCombo;
    QComboBox* industryCombo;
    QPushButton* moreIndustriesButton;
    QComboBox* tradeTypeCombo;
    QLineEdit* companyNameEdit;
    QLineEdit* dealBrandEdit;
    QCheckBox* phoneFilledBox;
    QCheckBox* mobileFilledBox;
    QCheckBox* faxFilledBox;
    QCheckBox* addressFilledBox;
    QCheckBox* emailFilledBox;
    QCheckBox* smartSearchBox;
    QPushButton* smartHelpButton;
    QComboBox* cycleCombo;
    QComboBox* saveToCombo;
    QPushButton* newClientGroupButton;
    QPushButton* searchButton;
    // Result page
    RowSetModel* resultRows;
    DataGrid* resultGrid;
    RowSetModel* opportunityRows;
    DataGrid* opportunityGrid;
    QCheckBox* selectAllBox;
    QPushButton* addToGroupButton;
    PagingBar* pagingBar;
    ClientContactsPanel* detailPanel;
    // History pages
    RowSetModel* historyRows;
    DataGrid* historyGrid;
    RowSetModel* opportunityHistoryRows;
    DataGrid* opportunityHistoryGrid;
    // Opportunity condition page
    QLineEdit* keywordsEdit;
    QComboBox* opportunityStateCombo;
    QComboBox* opportunityCityCombo;
    QComboBox* directionCombo;
    QCheckBox* opportunitySmartBox;
    QPushButton* opportunityHelpButton;
    QComboBox* opportunityCycleCombo;
    QComboBox* opportunitySaveToCombo;
    QPushButton* newBusinessGroupButton;
    QCheckBox* sendMailBox;
    QCheckBox* sendSmsBox;
    QCheckBox* sendFaxBox;
    QPushButton* editMailButton;
    QPushButton* editSmsButton;
    QPushButton* editFaxButton;
    // IDs of the prepared messages the condition names (not shown)
    QLineEdit* mailIdEdit;
    QLineEdit* smsIdEdit;
    QLineEdit* faxIdEdit;
    QPushButton* opportunitySearchButton;
    // Guide page
    QCheckBox* hideGuideBox;

public slots:
    void showConditionPage();
    void showHistoryPage();
    void showOpportunityPage();
    void showOpportunityHistoryPage();
    void startCompanySearch();
    void startOpportunitySearch();
    // The worker tests for a stop between pages, so a page already being fetched is still stored,
    // and rows stored earlier remain.
    void stopSearch();
    void loadResultPage();
    void updateResultCount();
    void selectAllResults();
    void addResultsToGroup();
    void chooseMoreIndustries();
    void refillFromHistory(int row);
    void openHistoryResults(int row);
    void refillOpportunityFromHistory(int row);
    void editPreparedMail();
    void editPreparedSms();
    void editPreparedFax();
    void addBusinessGroup();
    // The stored results of a condition in the client-information dialog (its mode 0 or 1).
    void showStoredResults(int mode, const QString& conditionId);

private:
    QWidget* buildSideBar();
    void markSideBarItem(int page);
    QWidget* buildConditionPage();
    QWidget* buildResultPage();
    QWidget* buildHistoryPage();
    QWidget* buildOpportunityPage();
    QWidget* buildOpportunityHistoryPage();
    QWidget* buildGuidePage();
    bool refuseWhileSearching();
    void fillAreaBoxes();
    // The IDs and existed come from a SubmittedSearch. The mode must be the one the condition was
    // submitted with, 26 for companies. With existed false the worker begins at page 1; with true
    // it may skip pages that are already stored.
    void startWorker(int mode, const QString& conditionId, const QString& logId, bool existed);
    void searchFinished(bool nothingFound);
    void showCurrentResult();
    void markCurrentRead(int row);
    void setSearching(bool searching);
    void enableOpportunitySmartControls();
    void uploadPreparedMessages();
    void fillOpportunityGroups();

    // The worker keeps its own reference, so the flag stays valid whichever of page and thread
    // ends first.
    std::shared_ptr<std::atomic<bool>> m_idle = std::make_shared<std::atomic<bool>>(true);
    SearchWorker* m_worker = nullptr;
    QString m_conditionId;
    int m_searchKind = 0;
    // Milliseconds. This is the ceiling of the worker's growing waits, not the length of the first
    // one.
    int m_pollIntervalMs = 5000;
    QStringList m_forbiddenWords;
    ClientCompareDialog* m_compare = nullptr;
};
