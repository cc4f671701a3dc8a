#pragma once
// Charging and submission of a stored campaign: the local balance check and refund, the
// campaign request with its files in Base64, the recipient request, and the local rows taking
// the service's keys. Called on the UI thread; the recipient list is built, sent and applied on a
// worker with its own connection while the busy notice shows and the window keeps painting.
#include "CampaignRules.h"
#include "CampaignStore.h"
#include "db/SendingIdentity.h"
#include "protocol/Base64File.h"

#include <QList>
#include <QSqlDatabase>
#include <pugixml.hpp>
#include <optional>

class XmlMessage;

struct SqlStatement;

// Statements that forget what was sent of an unsent campaign under a temporary key (its sending
// identity): run when the campaign row goes, so a later one reusing the key is a new campaign.
QList<SqlStatement> forgetSending(const QString& table, const QString& tempId);

// The module's balance: the session record's AMOUNT, held exactly.
Money currentBalance(const QSqlDatabase& db);
// Writes the balance to SYS_VAR Amount and the module's session record.
void storeBalance(const QSqlDatabase& db, Money balance);

// Deducts the campaign's charge when the balance covers it; otherwise tells the person and
// leaves the balance alone.
bool checkBalance(const QSqlDatabase& db, Channel channel, const QString& campaignId, Money& charge);
// The same with a charge already summed (by saveCampaign on its worker).
bool coverCharge(const QSqlDatabase& db, Money charge);
void refundCharge(const QSqlDatabase& db, Money charge);

enum class SendOutcome {
    Sent,     // campaign and recipients accepted; campaignId is the service's key
    Stopped,  // test mode: the request was written, nothing sent
    Failed,   // the failure was shown
};

// Steps after the confirmation: campaign request, local keys, recipient request, local rows.
SendOutcome submitCampaign(const QSqlDatabase& db, Channel channel, QString& campaignId);

// A test send: the composition, as its campaign request would carry it, once to the user's own
// address of the channel (USER_INFO of the session's user, by the channel's rule; "" when none).
// Nothing is stored as a campaign. An unanswered test keeps its sending identity while the
// composition stays the same, so asking again after a lost reply is not charged twice.
QString profileAddress(const QSqlDatabase& db, Channel channel);
struct TestSendResult {
    bool answered = false; // the service answered for it; otherwise `message` says why (shown by the caller)
    bool refused = false;  // the service refused it: nothing was charged there
    bool delivered = false;
    bool pending = false;  // still being delivered (asked again meanwhile)
    QString address;       // where it went, as the service has it
    Money charge;
    QString error;         // why it was not delivered (its charge refunded)
    QString message;
};
// Why the composition cannot go as a test (as its save would refuse it); "" when it can.
QString testSendProblem(const Composition& composition);
// `composition`: subject, content (SMS), filePath (mail body, fax document), attachments.
// The copy is filled with `greeting`, the campaign's first recipient's fields.
TestSendResult submitTestSend(const QSqlDatabase& db, const Composition& composition, const QString& address,
    const Greeting& greeting = {});

// The auto-reply mails of a mail campaign's receipt options: submits those with temporary keys
// and gives them (and the campaign's RETURNn_MAIL_ID) the service's keys.
bool submitReplyMails(const QSqlDatabase& db, const QString& mailId);

// Reason a recipient who unsubscribed from the sender's mails is left out (uncharged), as the
// service stores it.
inline constexpr char kUnsubscribedText[] = "已退订";
// Reason a recipient of a timed campaign cancelled before its day shows, as the service stores it.
inline constexpr char kCancelledTimingText[] = "已取消定时发送";
// Cancels a sent campaign waiting for its timed day: the service refunds every waiting recipient
// and the local rows follow. False when it could not be cancelled (shown).
bool cancelTimedCampaign(const QSqlDatabase& db, Channel channel, const QString& id);

// The account's suppression list of a channel on the service: addresses its campaigns leave out
// before charging (recipients who unsubscribed, and those the user put there).
enum class SuppressionAction { List, Add, Remove };
struct SuppressionEntry {
    QString address;
    QString time; // when it went on the list
};
// Runs one change (or none, for List) and returns the list as it is afterwards; nullopt when the
// service could not be asked (`message` says why, "" when a renewed session asks for a retry).
std::optional<QList<SuppressionEntry>> exchangeSuppression(Channel channel, SuppressionAction action,
    const QStringList& addresses, QString* message);
