#pragma once
// Download of the rows of a date range (account records now; campaigns later): the request
// names the range and a filter, the reply comes in parts announced by LEAVE_COUNT, and rows
// already held locally (by ID) are not inserted again.
#include "protocol/XmlMessage.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>

struct DateRangeKind {
    QString table;         // local table and the element of request and reply rows
    int mode = 0;          // gateway mode
    QString filterElement; // element of the filter value ("" for none)
    bool paged = false;    // PAGE_COUNT 1, 2, ... from the second request on
};
const DateRangeKind& expenseRecordKind();  // EXPEND_RECORD, mode 22, EXPEND_TYPE, paged
const DateRangeKind& rechargeRecordKind(); // RECHARGE_RECORD, mode 21, RECHARGE_MODE

// Whether the range stays within `days` days: an end `days` days after the begin is allowed,
// one day more is not. An end before the begin is not refused.
bool rangeWithinDays(const QDate& begin, const QDate& end, int days);

// The request of one part. `page` 0 sends no PAGE_COUNT; an empty filter sends no element.
void buildDateRangeRequest(XmlMessage& xml, const DateRangeKind& kind, const QString& filter, const QDate& begin,
    const QDate& end, int page);

struct DateRangeResult {
    bool ok = false;     // every part was stored
    int inserted = 0;
    int skipped = 0;     // rows already held (or twice in the replies)
    int parts = 0;
    QString message;     // why it stopped, when !ok
};

// Requests part after part while the service announces rows left, and inserts the new rows in
// one transaction per part. `progressText` (optional) is followed by "(done/total)". Messages
// go through the notifier unless `silent`.
DateRangeResult downloadBetween(const QSqlDatabase& db, const DateRangeKind& kind, const QString& filter,
    const QDate& begin, const QDate& end, const QString& progressText = {}, bool silent = false);

// Inserts the reply's rows of the kind's table that are not held yet; used by downloadBetween.
// Throws DbError.
void storeDateRangeRows(const QSqlDatabase& db, const DateRangeKind& kind, pugi::xml_node body, int* inserted,
    int* skipped);
