#pragma once
// Stores a composition as a campaign row with its recipient rows: the group's members that
// match the send condition and the typed addresses, checked, normalised and de-duplicated,
// each with its charge. Every save runs as one transaction.
#include "CampaignRules.h"

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QStringList>
#include <functional>
#include <optional>

struct SqlStatement;

struct Composition {
    Channel channel = Channel::Mail;
    QString id;             // campaign ID; "" until first saved (SMS, fax; mail: see mailBodyFile)
    QString subject;
    QString groupName;      // text of the group list
    int condition = 0;      // index of the condition list; 0 is the prompt
    QString typedAddresses; // ";"-separated, "" when the box shows its hint
    std::optional<QDate> timing;
    QString content;        // SMS text
    QString filePath;       // fax document; mail body file
    QStringList attachments;
    // Mail receipts: offered options (1..3) with their texts and reply mail IDs.
    bool receipts = false;
    int receiptCount = 3;
    QString receiptTexts[3];
    QString replyMailIds[3];
};

inline constexpr qint64 kMaxAttachmentBytes = 5 * 1024 * 1024;
inline constexpr qint64 kMaxFaxBytes = 3 * 1024 * 1024;
inline constexpr int kMaxAttachments = 3;

// The WHERE clause (with its bound group ID) selecting the candidate recipients of the group
// and condition from the channel's stored query; empty when there is no such group.
struct RecipientFilter {
    QString where;
    QVariantList values;
};
RecipientFilter recipientFilter(const QSqlDatabase& db, Channel channel, const QString& groupName, int condition);

// One recipient's charge: by its address (a fax's distance) and its fields (an SMS's greetings).
using ChargeRule = std::function<Money(const QString& address, const Greeting& greeting)>;

// Insert statements of the recipient rows of a campaign; the typed addresses first, so an
// address typed by hand and also in the group stays typed (compared without letter case).
// Each row keeps the company and contact names its greetings are filled with.
QList<SqlStatement> collectRecipients(const QSqlDatabase& db, const Composition& composition, const QString& campaignId,
    const ChargeRule& charge);
// The fields of the campaign's first recipient, as collectRecipients would order them (empty
// for a typed address).
Greeting firstRecipientGreeting(const QSqlDatabase& db, const Composition& composition);

// Number of clients of the group not yet known to the service (temporary keys).
int pendingGroupMembers(const QSqlDatabase& db, const QString& groupName);

// "T" + one above the largest temporary number of the campaign table.
QString nextCampaignId(const QSqlDatabase& db, Channel channel);

// The charge rule of a channel for one recipient.
ChargeRule chargeRule(const Composition& composition, const Prices& prices);

struct SaveResult {
    bool ok = false;
    QString message; // the text to show when not ok ("" when nothing needs showing)
    int recipients = 0;
    Money charge; // the stored recipient rows' amounts, summed on the saving thread
};

// SMS and fax: the campaign row is replaced as a whole. Mail: inserted when `update` is false,
// otherwise updated in place (every field not collected set to null).
SaveResult saveCampaign(const QSqlDatabase& db, Composition& composition, const Prices& prices, bool update = false);

int recipientCount(const QSqlDatabase& db, Channel channel, const QString& campaignId);
Money campaignCharge(const QSqlDatabase& db, Channel channel, const QString& campaignId);
// The messages of a stored SMS campaign's recipients, each counted on its filled text.
SmsFigures smsFigures(const QSqlDatabase& db, const QString& campaignId);
// Whether a stored campaign's texts greet their recipients (SMS text; mail subject and body).
bool campaignHasGreetings(const QSqlDatabase& db, Channel channel, const QString& campaignId);
// Local and long-distance numbers of a fax campaign.
void faxCounts(const QSqlDatabase& db, const QString& campaignId, int& local, int& distant);

// Total size of files, -1 when one is missing.
qint64 filesSize(const QStringList& paths);
// Attachments acceptable for sending: at most three, at most 5 MiB together.
bool attachmentsAcceptable(const QStringList& paths);

// Path of a new mail body file under the program folder (folders made).
QString newMailBodyPath(const QString& mailId);

// Group list entries: the prompt, "未处理客户", then the uploaded client groups by name.
QStringList groupChoices(const QSqlDatabase& db);
inline constexpr char16_t kChooseGroup[] = u"请选择收件客户群";

// Contact, company and address of the members the filter selects.
QList<QStringList> matchingMembers(const QSqlDatabase& db, Channel channel, const QString& groupName, int condition);

// The typed-address box after an import: mail keeps the valid addresses only.
QString importedAddresses(Channel channel, const QString& current, const QStringList& lines);

// A stored campaign as a composition (typed addresses from its hand-entered recipients).
Composition loadComposition(const QSqlDatabase& db, Channel channel, const QString& id);

// Campaigns of a channel in a save position ("0" drafts, "1" sent), newest first:
// ID, subject, time, recipient count.
QList<QStringList> campaignList(const QSqlDatabase& db, Channel channel, const QString& savePosition);
bool deleteDraft(const QSqlDatabase& db, Channel channel, const QString& id);

// The auto-reply mail of a receipt option: a SEND_MAIL row of its own (SAVE_POSITION "9").
struct ReplyMail {
    QString id;       // "" or a temporary key while not yet submitted
    QString filePath; // its body file
    QString subject;
};
ReplyMail loadReplyMail(const QSqlDatabase& db, const QString& id);
// Makes a new ID and body path unless the mail is an unsent one of its own.
void prepareReplyMail(const QSqlDatabase& db, ReplyMail& mail);
// Inserts the row, or updates the subject of an unsent one; false when no row changed.
bool storeReplyMail(const QSqlDatabase& db, const ReplyMail& mail, bool editing);

// Runs `work` on a worker thread with a connection of its own to the same database while the
// calling (UI) thread keeps handling events, user input held back unless `input` (a stop offered
// on the busy notice must reach it). Gives the opener's error or "".
QString runWithOwnConnection(const QSqlDatabase& db, const QString& owner, const std::function<void(const QSqlDatabase&)>& work,
    bool input = false);

// saveCampaign on a worker thread with a connection of its own to the same database, while the
// calling (UI) thread keeps handling events; for large groups.
SaveResult saveCampaignWaiting(const QSqlDatabase& db, Composition& composition, const Prices& prices, bool update = false);
