#pragma once
// The company directory the service searches, and the search modes over it: a condition is
// searched in the background, then its results are read page by page.
#include "../Service.h"

#include <cstdint>
#include <string>

wire::Reply handleCompanySearch(Service& service, const wire::Request& request);     // 26
wire::Reply handleOpportunitySearch(Service& service, const wire::Request& request); // 27

// A name as the keyword index keeps it: SQLite's full-text table splits it itself (one token
// per character); PostgreSQL keeps its tokens run together under a trigram index.
std::string keywordIndexText(Database& db, const std::string& text);

// Fills an empty directory with `companies` generated companies (fixed seed: the same
// directory every time), with contacts and business opportunities, over the divisions of China
// and the industries of the program's reference data. Returns the companies added (0 when the
// directory had some already).
int64_t seedDirectory(Database& db, int64_t companies);

// Adds one company (and its keyword index entry); returns its HEAD_SEQ_NO. For tests and for
// companies that join the directory later.
struct DirectoryCompany {
    std::string name, dealBrand, state, city, district, industry, subIndustry, tradeType;
    std::string phone, mobile, fax, address, email, linkman;
};
int64_t addDirectoryCompany(Database& db, const DirectoryCompany& company);

// The HEAD_SEQ_NOs of the companies whose field (COMPANY_NAME or DEAL_BRAND) holds one of the
// comma-separated keywords, found through the keyword index. For the search and the benchmark.
int64_t countKeywordMatches(Database& db, const std::string& field, const std::string& keywords);

// What one account, and all of them, may ask of the background searches.
struct SearchLimits {
    unsigned workers = 2;                  // searches running at once, in all
    int64_t pendingPerAccount = 3;         // waiting or running searches of one account
    int64_t pendingInAll = 64;             // waiting or running searches in all
    int64_t resultsPerSearch = 20000;      // rows one search keeps (its first ones)
    int64_t resultsPerAccount = 100000;    // rows an account keeps over its searches; the oldest go first
    int64_t keepMs = 24LL * 3600 * 1000;   // how long a result is kept
};

// Starts the pool of background searches over the database's file (searches a stop broke off
// run again).
void startBackgroundSearches(Database& db, const SearchLimits& limits);
// Stops and waits for the background searches (at exit).
void stopBackgroundSearches();
