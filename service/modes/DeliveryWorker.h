#pragma once
// The delivery queue's worker: one thread with its own database connection that takes the
// campaigns a list request queued (SRV_CAMPAIGN.DELIVERY = 'queued'), oldest first, and gives
// every recipient an outcome. A mail campaign's message is built once; each recipient's copy is
// that body under headers of its own, written to the outbox and handed to the SMTP relay when
// one is set. A recipient that fails is refunded with an account record in the same commit as
// its outcome. Everything lives in the database, so a killed service goes on where it stopped.
#include "../Service.h"
#include "Campaigns.h"

#include <string>

// Starts the worker over the database file; it looks at the queue at once (work left by a
// stopped service) and whenever woken.
void startDeliveries(const std::string& databaseFile, const ServiceSettings& settings);
// A campaign was queued.
void wakeDeliveries();
// Ends the worker after the batch in hand (its outcomes are committed first).
void stopDeliveries();

// The outbox of a campaign: "message.mime" (the body every copy shares) and "recipients.heads",
// one record per copy: a line "HEAD-LENGTH TAIL-LENGTH", then the recipient's head and tail.
// A copy is its head, the body, its tail (the tail holds the answer links of receipt options).
std::string campaignOutbox(const std::string& dataDir, const std::string& userId, int64_t campaign);

// The outbox of a test send: the same two files as a campaign's, holding its one copy.
std::string testOutbox(const std::string& dataDir, const std::string& userId, int64_t test);
// A test send's mail, built like a campaign's and given its one copy at once: written to its
// outbox, and handed to the SMTP relay when one is set. "" when delivered, otherwise why not.
std::string deliverTestMail(Database& db, const ServiceSettings& settings,
    const std::string& user, int64_t test, const std::string& subject, const std::vector<campaigns::DecodedFile>& files,
    const std::string& to);
