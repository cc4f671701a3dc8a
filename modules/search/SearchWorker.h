#pragma once
// Fetches the result of a search the service runs in the background: asks every 5 seconds
// whether it has finished, then stores the result page by page, one transaction per page, on a
// connection of its own. It never touches a widget: the page hears from it through signals.
#include "db/LoginInfo.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

struct SearchJob {
    QString conditionId;
    QString searchLogId;
    int mode = 26;                 // 26 companies, 27 business opportunities
    bool conditionExisted = false; // a stored condition was repeated
    QString databaseFolder;        // the user's folder
    LoginInfo session;
    int pollIntervalMs = 5000;
};

class SearchWorker : public QThread {
    Q_OBJECT
public:
    // `idle` is the page's state: set by the page to stop the worker, set by the worker at its end.
    SearchWorker(const SearchJob& job, std::shared_ptr<std::atomic<bool>> idle, QObject* parent = nullptr);
    ~SearchWorker() override;

    bool opportunities() const { return m_job.mode == 27; }
    int pagesRequested() const { return m_lastPage; }
    int firstPageRequested() const { return m_firstPage; }

signals:
    void progressChanged(int percent);
    // Rows were stored; `firstPage` when the first page of the run has just arrived.
    void resultsStored(bool firstPage);
    // A message to show (DialogKind).
    void message(const QString& text, int kind);
    // The run ended; `nothingFound` when the page should go back to its condition page.
    void searchEnded(bool nothingFound);

protected:
    void run() override;

private:
    bool stopRequested() const { return *m_idle || isInterruptionRequested(); }
    void waitForResult();
    void pause();

    SearchJob m_job;
    std::shared_ptr<std::atomic<bool>> m_idle;
    qint64 m_totalCount = 0;
    bool m_noAddData = false;
    int m_pageTotal = 1;
    int m_pagesDone = 0;
    int m_firstPage = 0;
    int m_lastPage = 0;
    int m_nextPollMs = 0; // the wait before the next "still searching?" request
};
