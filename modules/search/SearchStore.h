#pragma once
// Storing one page of search results: the found companies (and their contacts) of a condition
// and the found business opportunities, as statements run in one transaction.
#include "FoundCompanies.h" // opportunityPageSql
#include "db/LocalDatabase.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <pugixml.hpp>

// The fields of a COMPANY_DATA element, in their order; HEAD_SEQ_NO first.
const QStringList& foundCompanyFields();
// The contact fields, stored a second time in SEARCH_LINKMAN_LIST.
const QStringList& foundContactFields();
// The fields of an OPPORTUNITY_DATA element; LIST_SEQ_NO first.
const QStringList& foundOpportunityFields();

struct StoredPage {
    QList<SqlStatement> statements;
    int companies = 0;     // COMPANY_DATA elements read
    int opportunities = 0; // OPPORTUNITY_DATA elements stored
};

// The statements that store a page reply's BODY for the condition: the first run of
// COMPANY_DATA elements (a company already stored for the condition is updated with the
// non-empty fields, others inserted), and with `opportunities` the OPPORTUNITY_DATA elements
// not stored yet. Existing rows are read once per page. Throws DbError.
StoredPage foundPageStatements(const QSqlDatabase& db, pugi::xml_node body, const QString& conditionId,
                               bool opportunities);

// Where a repeated search goes on.
struct ResumePoint {
    bool allStored = false; // nothing to fetch
    int pagesDone = 0;      // pages already stored; the next request asks for pagesDone + 1
    int progress = 0;       // starting value of the progress bar
};
ResumePoint resumePoint(bool conditionExisted, bool noAddData, qint64 stored, qint64 total, int pageMaxCount);

// Rows stored for the condition (companies, or opportunities of its companies). Throws DbError.
qint64 storedResultCount(const QSqlDatabase& db, const QString& conditionId, bool opportunities);
// Rows shown for the condition (SEARCH_COMPANY_DATA or VIEW_BUSINESS_SEARCH). Throws DbError.
qint64 shownResultCount(const QSqlDatabase& db, const QString& conditionId, bool opportunities);
