#pragma once
// Download of the rows of a date range (account records now; campaigns later): the request
// names the range and a filter, the reply comes in parts announced by LEAVE_COUNT, and rows
// already held locally (by ID) are not inserted again.
#include "db/LocalDatabase.h"
#include "protocol/XmlMessage.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QSet>
#include <atomic>
#include <functional>

struct DateRangeKind {
    QString table;         // local table and the element of request and reply rows
    int mode = 0;          // gateway mode
    QString filterElement; // element of the filter value ("" for none)
    bool paged = false;    // PAGE_COUNT 1, 2, ... from the second request on
    // Campaign kinds: the request lists the campaigns held, the reply brings campaigns and then
    // their recipient rows (keyed by campaign key and address).
    QString listTable;
    QString listKey;
    QString listAddress;
    int maxDays = 0;       // the longest range one request may ask for (0: no limit)
    bool campaigns() const { return !listTable.isEmpty(); }
};
const DateRangeKind& expenseRecordKind();  // EXPEND_RECORD, mode 22, EXPEND_TYPE, paged
const DateRangeKind& rechargeRecordKind(); // RECHARGE_RECORD, mode 21, RECHARGE_MODE, paged
const DateRangeKind& mailCampaignKind();   // SEND_MAIL, mode 17, 7 days
const DateRangeKind& smsCampaignKind();    // SEND_MSG, mode 18, 30 days
const DateRangeKind& faxCampaignKind();    // SEND_FAX, mode 19, 30 days

// Whether the range stays within `days` days: an end `days` days after the begin is allowed,
// one day more is not. An end before the begin is not refused.
bool rangeWithinDays(const QDate& begin, const QDate& end, int days);

// The request of one part. `page` 0 sends no PAGE_COUNT; an empty filter sends no element;
// `heldIds` go as ID elements.
void buildDateRangeRequest(XmlMessage& xml, const DateRangeKind& kind, const QString& filter, const QDate& begin,
    const QDate& end, int page, const QStringList& heldIds = {});

struct DateRangeResult {
    bool ok = false;     // every part was stored
    int inserted = 0;
    int skipped = 0;     // rows already held (or twice in the replies)
    int parts = 0;
    bool stopped = false; // the person stopped it between two parts
    QString message;     // why it stopped, when !ok
};

// Requests part after part while the service announces rows left, and inserts the new rows in
// one transaction per part. `progressText` (optional) is followed by "(done/total)". Messages
// go through the notifier unless `silent`. `stop` (optional, set from any thread) ends the
// download after the part on its way; the parts stored stay.
DateRangeResult downloadBetween(const QSqlDatabase& db, const DateRangeKind& kind, const QString& filter,
    const QDate& begin, const QDate& end, const QString& progressText = {}, bool silent = false,
    const std::atomic<bool>* stop = nullptr);

// Inserts the reply's rows of the kind's table that are not held yet; used by downloadBetween.
// Throws DbError.
void storeDateRangeRows(const QSqlDatabase& db, const DateRangeKind& kind, pugi::xml_node body, int* inserted,
    int* skipped);

// How a reply row is stored, for every kind. The columns of a local table, upper case; throws
// DbError when there is no such table.
QSet<QString> tableColumns(const QSqlDatabase& db, const QString& table);
// The row's elements that name one of `columns`, in their order: COUNT goes to COUNT_1, BBIT and a
// repeated name are left out. Each takes the element's text unless `value` gives another.
struct RowValues {
    QStringList names;
    QVariantList values;
    SqlStatement insertInto(const QString& table) const;
};
RowValues rowValues(pugi::xml_node row, const QSet<QString>& columns,
    const std::function<QString(const QString& column, pugi::xml_node field)>& value = {});

// Campaign kinds (CampaignHistoryDownload.cpp). The service keys of the campaigns held whose
// LAST_UPDATE_TIME lies in the range (a day wider on each side, so a time near midnight kept
// differently here and there still counts as held).
QStringList heldCampaignIds(const QSqlDatabase& db, const DateRangeKind& kind, const QDate& begin, const QDate& end);
// Inserts the reply's campaigns not held (a mail's body stored as a file) and their recipient
// rows not held; each run ends at the first element of another name. Throws DbError.
void storeCampaignRows(const QSqlDatabase& db, const DateRangeKind& kind, pugi::xml_node body, int* inserted,
    int* skipped);
// Mode 16: fetches the attachments of a downloaded mail into the mail store and points its
// ATTACHMENTn_PATH at them. Returns whether the reply was "SUCCESS"; the failure in `message`.
bool downloadAttachments(const QSqlDatabase& db, const QString& mailId, QString* message = nullptr, bool silent = false);
// Whether a downloaded mail's attachments still wait for mode 16 (a path that names no file).
bool attachmentsPending(const QSqlDatabase& db, const QString& mailId);
