#pragma once
// The synchronised tables: which rows the download asks for and how it finds them, and which
// columns an upload record carries, in the order the service reads them.
#include "db/LocalDatabase.h"

#include <QString>
#include <QStringList>

struct DownloadTableDef {
    QString table;          // local table
    QString element;        // element of one row in request and reply
    QStringList keys;       // key columns; empty: every row is new (NEWS)
    bool serverKeysOnly;    // newest-row time and key match leave out keys beginning with "T"
    int mode;               // gateway mode
    bool skipWhenEmpty;     // an empty table asks for nothing
    bool journaled = false; // the upload thread sends its local changes
    QString pendingCondition; // a local row whose change is not uploaded yet
};

// The definition for a table name (case-insensitive); nullptr for a table that is not downloaded.
const DownloadTableDef* findDownloadTable(const QString& table);
const QList<DownloadTableDef>& downloadTables();

// Upload record columns after HEAD_SEQ_NO and DATA_SOURCE (70).
const QStringList& companyDataUploadColumns();
// LINKMAN_LIST_UPLOAD (16), CLIENT_BUSINESS_GROUP_UPLOAD (11), COMPANY_DATA_QUOTE_UPLOAD (9).
const QStringList& linkmanListUploadColumns();
const QStringList& clientGroupUploadColumns();
const QStringList& companyDataQuoteUploadColumns();

// Statements that move every reference to a temporary client or group key (memberships,
// contacts, campaign recipients, campaigns and searches aimed at a group) to the service's key.
QList<SqlStatement> clientKeyReferenceUpdates(const QString& serverId, const QString& temporaryId);
QList<SqlStatement> groupKeyReferenceUpdates(const QString& serverId, const QString& temporaryId);

// Start time of a download of an empty table.
inline constexpr char16_t kEarliestTime[] = u"1899-12-31 00:00:00";
