#pragma once
// Mass-sending campaigns (mode 3): a campaign request stores mail, SMS or fax campaigns (and the
// auto-reply mails of receipt options); a list request checks the recipients of one stored
// campaign, charges the account for them and queues the campaign for the delivery worker, and
// answers at once. Both are recognised when they come again (a lost reply, a second click): the
// first answer is repeated, nothing is stored or charged twice. A campaign sent again under the
// same key with other content is stored as a new one, never answered with the old.
#include "../Service.h"
#include "MailDelivery.h"
#include "rules/Greetings.h"

#include <cstdint>
#include <string>
#include <vector>

wire::Reply handleCampaignSubmit(Service& service, const wire::Request& request); // 3
// Cancels a timed campaign whose day has not come (the service's local date): its waiting
// recipients fail as cancelled and their charges are refunded. Asked again, answered again.
wire::Reply handleCampaignCancel(Service& service, const wire::Request& request); // 28

namespace campaigns {
struct Channel {
    const char* kind;      // SRV_CAMPAIGN.KIND
    const char* campaign;  // element of the campaign request
    const char* list;      // element of the list request
    const char* keyColumn; // campaign key of a recipient row
    const char* address;   // address element and column
    const char* table;     // recipient table of the service
};
extern const Channel kChannels[3];
const Channel* channelOfKind(const std::string& kind);

// A recipient's STATUS: accepted and charged, waiting for the delivery worker; then delivered,
// or failed (SEND_ERROR says why, its charge refunded).
inline constexpr const char* kQueued = "10";
inline constexpr const char* kSent = "11";
inline constexpr const char* kFailed = "12";

// Whether a queued campaign's TIMING day ("yyyy-mm-dd", empty for none) has come by the
// service's local date.
bool timingDue(const std::string& timing);
// A recipient's charge and the messages it paid for (an SMS's segments, else 1).
struct ChargedRecipient {
    int64_t charge = 0;
    int segments = 1;
};
// Refunds recipients' charges: account records against the campaign, the balance, and the
// campaign's expense entry; within the caller's transaction.
void refundRecipients(Database& db, const std::string& user, const std::string& kind, const std::string& subject,
    int64_t campaign, const std::vector<ChargedRecipient>& refunds, const std::string& now);
// Recipient SEND_ERROR of a timed campaign cancelled before its day.
inline constexpr const char* kCancelledText = "已取消定时发送";

// A recipient answered receipt option `option` (1..3) of mail campaign `campaign`: when the
// option has an auto-reply mail, queues it to `address` once, charged as one mail (left out
// uncharged when the address unsubscribed or the balance is short). Within the caller's
// transaction; true when something was queued (wake the delivery worker after the commit).
bool queueAutoReply(Database& db, const std::string& user, int64_t campaign, int option, const std::string& address,
    const std::string& now);

// A file element of a campaign record, decoded; false when one is not Base64, is badly named or
// too large.
struct DecodedFile {
    std::string field; // FILE_PATH, ATTACHMENTn_PATH
    MailFile file;
};
bool decodeFiles(const Channel& channel, pugi::xml_node record, std::vector<DecodedFile>& files);

// The account's balance and prices, in money units.
struct Account {
    int64_t balance = 0;
    int64_t mailPrice = 0;
    int64_t msgPrice = 0;
    int64_t faxLocalPrice = 0;
    int64_t faxLongPrice = 0;
};
Account readAccount(Database& db, const std::string& user);
// One recipient's charge: an SMS's messages at the unit price, a fax by its local rule.
int64_t chargeOf(const Account& account, const std::string& kind, const std::string& address, int segments);
// An address of the channel as the client's rule leaves it; anything else is not delivered.
bool acceptableAddress(const std::string& kind, const std::string& address);
// The address as the channel's rule writes it (a mail address trimmed), "" when it is none.
std::string normalizedAddress(const std::string& kind, const std::string& address);
// ASCII letters in lower case: addresses compare so on every list.
std::string lowerAscii(std::string text);

// EXPEND_TYPE of a campaign kind's expense records.
std::string expendType(const std::string& kind);
// The messages a recipient of a campaign is charged for: an SMS's segments, counted on its text
// filled with the recipient's own fields; 1 for mail and fax.
class MessageCounter {
public:
    MessageCounter(const std::string& kind, std::string content);
    // The stored campaign's text.
    MessageCounter(Database& db, int64_t campaign, const std::string& kind);
    int segmentsFor(const rules::GreetingValues& values) const;
    // The SMS a recipient receives.
    std::string textFor(const rules::GreetingValues& values) const;
    bool personal() const { return m_personal; }

private:
    bool m_sms = false;
    bool m_personal = false;
    std::string m_content;
    int m_plainSegments = 1;
};
// An exact amount's units; text that is not an amount counts as nothing.
int64_t unitsOf(const std::string& amount);
} // namespace campaigns
