#pragma once
// The sent lists and drafts of the mass-sending page: their rows, a campaign's recipients with
// status and receipt answers, the deletion of a draft with its files, the history range check.
#include "CampaignRules.h"

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QStringList>

struct CampaignRow {
    QString id;
    QString groupName;  // "" when the group was deleted or is not yet known to the service
    QString subject;
    QString time;       // POST_TIME (or CREATE_TIME) as "yyyy-MM-dd hh:mm"
    int recipients = 0;
    int delivered = 0;  // recipient rows the service delivered
    int returnCount = 0;
    int waiting = 0;    // accepted, not yet delivered
    int failed = 0;     // could not be delivered (refunded)
    QString timing;     // the timed day, "yyyy-MM-dd", or ""
    int cancelled = 0;  // of the failed: cancelled before the timed day
};
// Accepted, waiting for a timed day still to come, nothing delivered yet: it may be cancelled.
bool waitsForTimedDay(const CampaignRow& row, const QDate& today = QDate::currentDate());
// "定时发送 (day)" while waiting for its day, "已取消定时发送" when cancelled before it,
// "已发送" when every recipient was delivered, "发送中 (x/y)" while some wait, "已发送 x，失败 y"
// when some failed, "未完成 (x/y)" when some were never accepted, "" for none.
QString campaignStatusText(const CampaignRow& row);
// Campaigns of a channel in a save position ("0" drafts, "1" sent), newest first; after a
// history download by LAST_UPDATE_TIME.
QList<CampaignRow> campaignRows(const QSqlDatabase& db, Channel channel, const QString& savePosition,
    bool byLastUpdate = false);

// A campaign's recipients by outcome, for the delivery report.
struct RecipientCounts {
    int total = 0;
    int waiting = 0;
    int sent = 0;
    int failed = 0;      // not delivered for another reason (refunded)
    int unsubscribed = 0; // left out, uncharged
    int cancelled = 0;   // timed sending cancelled, refunded
    int answered = 0;    // mail: answered a receipt option
};
RecipientCounts recipientCounts(const QSqlDatabase& db, Channel channel, const QString& id);
// "共 12 个：已发送 9，等待发送 1，失败 1，已退订 1，回执 3" (parts that are 0 left out).
QString recipientCountsText(const RecipientCounts& counts, Channel channel);

// Working databases made before recipients carried a failure reason lack its column.
bool recipientsKeepErrors(const QSqlDatabase& db, const QString& table);

// Rows of a campaign's recipients: address, company, outcome, sending time, receipt answered.
QList<QStringList> campaignRecipients(const QSqlDatabase& db, Channel channel, const QString& id);
// Recipients of a campaign accepted by the service and not yet delivered (STATUS "10").
int waitingRecipients(const QSqlDatabase& db, Channel channel, const QString& id);
// A recipient's outcome as the person reads it; a failure with its reason.
QString recipientStatusText(const QString& status, const QString& error = QString());

// Deletes a draft and its recipient rows; for mail also its body file and the auto-reply mails
// of its receipt options (rows and body files). False when nothing was deleted.
bool deleteDraftWithFiles(const QSqlDatabase& db, Channel channel, const QString& id);

// The check before a history download: "" when the range is fine, else the message and its kind.
QString historyRangeError(Channel channel, const QDate& begin, const QDate& end, int* kind);

// The body file (mail) or document (fax) of a stored campaign, "" when none.
QString campaignFile(const QSqlDatabase& db, Channel channel, const QString& id);
QString smsContent(const QSqlDatabase& db, const QString& id);
