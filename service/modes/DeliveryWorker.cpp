#include "DeliveryWorker.h"
#include "AccountModes.h"
#include "Campaigns.h"
#include "ChangeClock.h"
#include "MailDelivery.h"
#include "Receipts.h"
#include "SmtpRelay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {
// Recipients per commit: each commit records their outcomes, refunds and outbox length.
constexpr int kBatch = 500;
// Copies of a mail with greetings each carry their own body: a batch holds about this much.
constexpr size_t kPersonalBatchBytes = 64 * 1024 * 1024;

struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool woken = false;
    bool stopping = false;
    std::thread thread;
};

State& state()
{
    static State s;
    return s;
}

bool stopping()
{
    std::lock_guard guard(state().lock);
    return state().stopping;
}

// Keeps the worker to --delivery-rate messages a second.
class Pace {
public:
    explicit Pace(int rate)
        : m_rate(rate)
    {
    }
    int batch() const { return m_rate > 0 ? std::clamp(m_rate / 4, 1, kBatch) : kBatch; }
    // Waits for the next message's turn; false when the service is stopping meanwhile.
    bool next()
    {
        if (m_rate <= 0)
            return !stopping();
        const auto now = std::chrono::steady_clock::now();
        if (m_count == 0 || now - m_due > std::chrono::seconds(1))
            m_due = now;
        m_due += std::chrono::microseconds(1000000 / m_rate);
        ++m_count;
        std::unique_lock guard(state().lock);
        state().changed.wait_until(guard, m_due, [] { return state().stopping; });
        return !state().stopping;
    }

private:
    int m_rate;
    int64_t m_count = 0;
    std::chrono::steady_clock::time_point m_due;
};

struct QueuedCampaign {
    int64_t id = 0;
    std::string user;
    std::string kind;
    std::string subject;
    int64_t outboxBytes = 0;
    std::vector<std::string> receiptOptions; // texts of the offered receipt options, mail only
};

// PostgreSQL advisory locks (first key) of a campaign one process delivers a batch of.
constexpr int64_t kCampaignLock = 2;

// On PostgreSQL other service processes deliver from the same queue: a campaign is claimed for
// one batch by a lock of this connection, and one another process holds is passed over. True
// on SQLite, where this process's one worker is the only one.
bool claimCampaign(Database& db, int64_t id)
{
    if (!db.isPostgres())
        return true;
    Statement claim(db, "SELECT pg_try_advisory_lock(?::int4, ?::int4)");
    claim.bind(kCampaignLock).bind(id);
    return claim.step() && claim.integer(0) == 1;
}

void releaseCampaign(Database& db, int64_t id) noexcept
{
    if (!db.isPostgres())
        return;
    try {
        db.exec("SELECT pg_advisory_unlock(?::int4, ?::int4)", {kCampaignLock, id});
    } catch (...) {
        // The connection is dropped after a failure, and its locks with it.
    }
}

// The oldest due campaign of the queue, claimed (claimCampaign) and read once claimed: what
// another process delivered of it until then counts.
std::optional<QueuedCampaign> nextQueued(Database& db)
{
    std::vector<int64_t> due;
    {
        Statement next(db, "SELECT ID, COALESCE(TIMING, '') FROM SRV_CAMPAIGN WHERE DELIVERY = 'queued' ORDER BY ID");
        // A timed campaign waits for its day; those after it go on meanwhile.
        while (next.step()) {
            if (campaigns::timingDue(next.text(1)))
                due.push_back(next.integer(0));
        }
    }
    for (const int64_t id : due) {
        if (!claimCampaign(db, id))
            continue;
        Statement row(db,
            "SELECT ID, USER_ID, KIND, COALESCE(SUBJECT, ''), OUTBOX_BYTES, COALESCE(RETURN_COUNT, ''), COALESCE(RETURN1_CONTENT, ''), "
            "COALESCE(RETURN2_CONTENT, ''), COALESCE(RETURN3_CONTENT, '') FROM SRV_CAMPAIGN WHERE ID = ? AND DELIVERY = 'queued'");
        row.bind(id);
        if (!row.step()) {
            releaseCampaign(db, id);
            continue;
        }
        QueuedCampaign campaign {row.integer(0), row.text(1), row.text(2), row.text(3), row.integer(4), {}};
        const int offered = std::clamp(std::atoi(row.text(5).c_str()), 0, 3);
        for (int n = 0; n < offered && campaign.kind == "MAIL"; ++n)
            campaign.receiptOptions.push_back(row.text(6 + n).empty() ? "选项" + std::to_string(n + 1) : row.text(6 + n));
        return campaign;
    }
    return std::nullopt;
}

struct Pending {
    int64_t rowid = 0;
    std::string address;
    int64_t charge = 0;
    rules::GreetingValues values; // the recipient's own fields, for the greetings
};

struct Outcome {
    int64_t rowid = 0;
    bool sent = false;
    std::string error;
    int64_t charge = 0;
    std::string address;
    bool relayed = false; // handed to the relay (mail with a relay only)
    bool relayTried = false;
    int segments = 1;     // the messages its charge paid for
    std::optional<std::string> text; // an SMS filled with the recipient's greetings
};

std::vector<Pending> pendingRecipients(Database& db, const campaigns::Channel& channel, const QueuedCampaign& campaign, int batch)
{
    const std::string sql = std::string("SELECT rowid, ") + channel.address
        + ", COALESCE(AMOUNT, ''), COALESCE(COMPANY_NAME, ''), COALESCE(LINKMAN, '') FROM " + channel.table
        + " WHERE USER_ID = ? AND " + channel.keyColumn + " = ? AND STATUS = ? ORDER BY rowid LIMIT ?";
    Statement rows(db, sql.c_str());
    rows.bind(campaign.user).bind(std::to_string(campaign.id)).bind(std::string(campaigns::kQueued)).bind(int64_t(batch));
    std::vector<Pending> pending;
    while (rows.step())
        pending.push_back({rows.integer(0), rows.text(1), campaigns::unitsOf(rows.text(2)), {rows.text(3), rows.text(4)}});
    return pending;
}

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Written beside, flushed, renamed over: a reader never sees half a file.
std::string writeWhole(const std::filesystem::path& path, const std::string& bytes)
{
    const std::string temporary = path.string() + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError("outbox " + path.filename().string());
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string why = systemError("outbox " + path.filename().string());
            ::close(fd);
            ::unlink(temporary.c_str());
            return why;
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = systemError("outbox " + path.filename().string());
        ::unlink(temporary.c_str());
        return why;
    }
    return {};
}

// Appends to the heads file after what the database says was committed: a tail left by a
// service killed between writing and committing is cut off and written again.
std::string appendHeads(const std::filesystem::path& path, int64_t committed, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError("outbox recipients");
    std::string why;
    if (::ftruncate(fd, off_t(committed)) != 0 || ::lseek(fd, off_t(committed), SEEK_SET) < 0)
        why = systemError("outbox recipients");
    size_t done = 0;
    while (why.empty() && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            why = systemError("outbox recipients");
        else
            done += size_t(n);
    }
    if (why.empty() && ::fsync(fd) != 0)
        why = systemError("outbox recipients");
    ::close(fd);
    return why;
}

// The mailbox campaigns are sent from: the account's ID when it is a plain local part.
std::string senderAddress(const std::string& user)
{
    const bool plain = !user.empty() && user.size() <= 64 && user.front() != '.' && user.back() != '.'
        && user.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") == std::string::npos;
    return (plain ? user : std::string("campaigns")) + "@campaigns.quillmarch.invalid";
}

// The sender's part of a mail: the account's mailbox and company name.
MailDraft draftFrom(Database& db, const std::string& user, const std::string& subject)
{
    MailDraft draft;
    draft.fromAddress = senderAddress(user);
    draft.subject = subject;
    Statement account(db, "SELECT COALESCE(COMPANY_NAME, '') FROM ACCOUNT WHERE USER_ID = ?");
    account.bind(user);
    if (account.step())
        draft.fromName = account.text(0);
    return draft;
}

// A mail campaign being delivered: its message built once, its outbox, its relay connection.
struct MailJob {
    int64_t campaign = 0;
    std::optional<MailMessage> message;
    std::string buildError;
    std::string writeError;
    std::filesystem::path folder;
    std::string from;
    std::string receiptKey;  // signs the answer and unsubscribe links
    std::string address;     // where the answer links lead
    std::optional<SmtpRelay> relay;
    // A mail whose subject or body greets each recipient: every copy is built from it.
    std::optional<MailDraft> personal;

    void reset()
    {
        campaign = 0;
        message.reset();
        buildError.clear();
        writeError.clear();
        folder.clear();
        from.clear();
        receiptKey.clear();
        address.clear();
        relay.reset();
        personal.reset();
    }
};

void prepareMailJob(Database& db, const ServiceSettings& settings,
    const QueuedCampaign& campaign, MailJob& job)
{
    job.reset();
    job.campaign = campaign.id;
    job.from = senderAddress(campaign.user);
    MailDraft draft = draftFrom(db, campaign.user, campaign.subject);
    Statement files(db, "SELECT FIELD, FILENAME, DATA FROM SRV_CAMPAIGN_FILE WHERE CAMPAIGN_ID = ? ORDER BY FIELD");
    files.bind(campaign.id);
    while (files.step()) {
        if (files.text(0) == "FILE_PATH")
            draft.html = files.blob(2); // the client's body files are UTF-8 HTML
        else
            draft.attachments.push_back({files.text(1), files.blob(2)});
    }
    if (rules::hasGreetingFields(draft.subject) || rules::hasGreetingFields(draft.html))
        job.personal = draft;
    job.message = MailMessage::build(draft, job.buildError);
    job.folder = campaignOutbox(settings.dataDir, campaign.user, campaign.id);
    if (job.message) {
        std::error_code ec;
        std::filesystem::create_directories(job.folder, ec);
        const std::string why = ec ? "outbox folder: " + ec.message() : writeWhole(job.folder / "message.mime", job.message->body());
        if (!why.empty()) {
            job.writeError = why;
            job.message.reset();
        }
    }
    if (!settings.smtpRelay.empty())
        job.relay.emplace(settings.smtpRelay);
    // Every copy carries its unsubscribe link; receipts add their answer links.
    job.receiptKey = receiptKey(db);
    job.address = settings.publicAddress.empty() ? settings.address : settings.publicAddress;
}

// Delivers one batch of a mail campaign; returns the outcomes and the outbox's new length.
std::vector<Outcome> deliverMail(MailJob& job, const QueuedCampaign& campaign, const std::vector<Pending>& pending,
    int64_t& outboxBytes, Pace& pace)
{
    std::vector<Outcome> outcomes;
    outcomes.reserve(pending.size());
    std::string heads;
    std::vector<std::string> headers(pending.size());
    std::vector<std::string> tails(pending.size());
    std::vector<std::string> bodies(job.personal ? pending.size() : 0);
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!pace.next())
            break; // the rest stays queued for the next start
        const Pending& p = pending[i];
        Outcome outcome {p.rowid, false, {}, p.charge, p.address};
        if (!job.message) {
            outcome.error = job.writeError.empty() ? "邮件无法生成：" + job.buildError : "邮件无法写出：" + job.writeError;
        } else {
            // The same ID when a copy is written again after a restart: the receiver sees one mail.
            const std::string id = "q" + std::to_string(campaign.id) + "." + std::to_string(p.rowid) + "@campaigns.quillmarch.invalid";
            std::string why;
            std::vector<MailMessage::ReceiptOption> options;
            for (size_t n = 0; n < campaign.receiptOptions.size(); ++n)
                options.push_back({campaign.receiptOptions[n],
                    receiptLink(job.receiptKey, job.address, campaign.id, p.rowid, int(n + 1))});
            const std::string unsubscribe = unsubscribeLink(job.receiptKey, job.address, campaign.id, p.rowid);
            if (job.personal) {
                // Filled with this recipient's fields: a message of its own.
                MailDraft draft = *job.personal;
                draft.subject = rules::fillGreetings(draft.subject, p.values);
                draft.html = rules::fillGreetings(draft.html, p.values, rules::GreetingEscape::Html);
                const std::optional<MailMessage> own = MailMessage::build(draft, why);
                if (!own || !own->personalCopy(p.address, id, options, unsubscribe, headers[i], tails[i], why))
                    headers[i].clear();
                else
                    bodies[i] = own->body();
            } else if (!job.message->personalCopy(p.address, id, options, unsubscribe, headers[i], tails[i], why)) {
                headers[i].clear();
            }
            if (headers[i].empty())
                outcome.error = "邮件无法生成：" + why;
            else
                outcome.sent = true;
        }
        outcomes.push_back(std::move(outcome));
    }
    if (job.relay) {
        for (size_t i = 0; i < outcomes.size(); ++i) {
            Outcome& outcome = outcomes[i];
            if (!outcome.sent)
                continue;
            if (stopping()) {
                // The rest stays queued for the next start.
                outcomes.resize(i);
                break;
            }
            outcome.relayTried = true;
            const std::string why = job.relay->send(job.from, outcome.address, headers[i],
                bodies.empty() ? job.message->body() : bodies[i], tails[i]);
            outcome.relayed = why.empty();
            if (!why.empty()) {
                outcome.sent = false;
                outcome.error = "邮件服务器拒收：" + why;
            }
        }
    }
    // One record per copy: "HEAD-LENGTH TAIL-LENGTH" on a line, then the head and the tail; a
    // copy with a body of its own adds its length on the line and the body after the tail.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (headers[i].empty() || !(outcomes[i].sent || outcomes[i].relayTried))
            continue;
        heads += std::to_string(headers[i].size()) + " " + std::to_string(tails[i].size());
        if (!bodies.empty())
            heads += " " + std::to_string(bodies[i].size());
        heads += "\r\n" + headers[i] + tails[i];
        if (!bodies.empty())
            heads += bodies[i];
    }
    if (!heads.empty()) {
        const std::string why = appendHeads(job.folder / "recipients.heads", outboxBytes, heads);
        if (why.empty()) {
            outboxBytes += int64_t(heads.size());
        } else if (!job.relay) {
            // Without a relay the outbox is the delivery: what could not be written was not sent.
            for (Outcome& outcome : outcomes) {
                if (outcome.sent) {
                    outcome.sent = false;
                    outcome.error = "邮件无法写出：" + why;
                }
            }
        } else {
            std::fprintf(stderr, "quillmarch-service: campaign %lld: %s\n", (long long)campaign.id, why.c_str());
        }
    }
    return outcomes;
}

// Outcomes, refunds and the outbox length of one batch, in one transaction.
void commitBatch(Database& db, const campaigns::Channel& channel, const QueuedCampaign& campaign,
    const std::vector<Outcome>& outcomes, int64_t outboxBytes)
{
    Transaction transaction(db);
    const std::string now = nextChangeTime(db, campaign.user);
    const std::string kind = campaign.kind;
    const bool mail = kind == "MAIL";
    const std::string update = std::string("UPDATE ") + channel.table
        + " SET STATUS = ?, SEND_ERROR = ?, SEND_TIME = ?, LAST_UPDATE_TIME = ?"
        + (mail ? ", RETURN1_RESULT = RETURN1_RESULT * ?, RETURN2_RESULT = RETURN2_RESULT * ?, RETURN3_RESULT = RETURN3_RESULT * ?" : "")
        + " WHERE rowid = ? AND STATUS = ?";
    std::vector<campaigns::ChargedRecipient> refunds;
    for (const Outcome& outcome : outcomes) {
        std::vector<DbValue> values {std::string(outcome.sent ? campaigns::kSent : campaigns::kFailed),
            outcome.sent ? DbValue(std::monostate()) : DbValue(outcome.error), now, now};
        if (mail) {
            // A mail that never arrived was never answered.
            for (int n = 0; n < 3; ++n)
                values.emplace_back(int64_t(outcome.sent ? 1 : 0));
        }
        values.emplace_back(outcome.rowid);
        values.emplace_back(std::string(campaigns::kQueued));
        if (db.exec(update.c_str(), values) == 0)
            continue;
        if (!outcome.sent && outcome.charge > 0)
            refunds.push_back({outcome.charge, outcome.segments});
        if (!mail && outcome.sent) {
            db.exec("INSERT INTO SRV_OUTBOX (USER_ID, CAMPAIGN_ID, KIND, ADDRESS, CONTENT, FILE_NAME, CREATE_TIME) "
                    "SELECT USER_ID, ID, KIND, ?, COALESCE(?, CONTENT), (SELECT FILENAME FROM SRV_CAMPAIGN_FILE WHERE CAMPAIGN_ID = ? "
                    "AND FIELD = 'FILE_PATH'), ? FROM SRV_CAMPAIGN WHERE ID = ?",
                {outcome.address, outcome.text ? DbValue(*outcome.text) : DbValue(std::monostate()), campaign.id, now,
                    campaign.id});
        }
        if (mail && outcome.relayTried) {
            db.exec("INSERT INTO SRV_MAIL_RELAY (USER_ID, CAMPAIGN_ID, EMAIL, RELAYED, ERROR, CREATE_TIME) VALUES (?, ?, ?, ?, ?, ?)",
                {campaign.user, campaign.id, outcome.address, int64_t(outcome.relayed ? 1 : 0),
                    outcome.relayed ? DbValue(std::monostate()) : DbValue(outcome.error), now});
        }
    }
    if (!refunds.empty())
        campaigns::refundRecipients(db, campaign.user, kind, campaign.subject, campaign.id, refunds, now);
    const std::string left = std::string("SELECT COUNT(*) FROM ") + channel.table + " WHERE USER_ID = ? AND "
        + channel.keyColumn + " = ? AND STATUS = ?";
    Statement remaining(db, left.c_str());
    remaining.bind(campaign.user).bind(std::to_string(campaign.id)).bind(std::string(campaigns::kQueued));
    const bool done = remaining.step() && remaining.integer(0) == 0;
    db.exec("UPDATE SRV_CAMPAIGN SET OUTBOX_BYTES = ?, DELIVERY = ? WHERE ID = ?",
        {outboxBytes, std::string(done ? "done" : "queued"), campaign.id});
    transaction.commit();
}

// One batch of the oldest queued campaign; false when the queue is empty.
bool deliverOneBatch(Database& db, const ServiceSettings& settings, MailJob& mailJob,
    Pace& pace)
{
    const std::optional<QueuedCampaign> campaign = nextQueued(db);
    if (!campaign)
        return false;
    struct Release {
        Database& db;
        int64_t id;
        ~Release() { releaseCampaign(db, id); }
    } release {db, campaign->id};
    db.setAccount(campaign->user);
    const campaigns::Channel* channel = campaigns::channelOfKind(campaign->kind);
    if (!channel) {
        db.exec("UPDATE SRV_CAMPAIGN SET DELIVERY = 'done' WHERE ID = ?", {campaign->id});
        return true;
    }
    const bool mail = campaign->kind == "MAIL";
    int batch = pace.batch();
    if (mail) {
        if (mailJob.campaign != campaign->id)
            prepareMailJob(db, settings, *campaign, mailJob);
        if (mailJob.personal && mailJob.message)
            batch = int(std::clamp<size_t>(kPersonalBatchBytes / std::max<size_t>(mailJob.message->body().size(), 1), 1, size_t(batch)));
    }
    const std::vector<Pending> pending = pendingRecipients(db, *channel, *campaign, batch);
    std::vector<Outcome> outcomes;
    int64_t outboxBytes = campaign->outboxBytes;
    if (mail) {
        if (!pending.empty())
            outcomes = deliverMail(mailJob, *campaign, pending, outboxBytes, pace);
    } else {
        // SMS and faxes go to the outbox table, each in the commit that records its outcome.
        const campaigns::MessageCounter counter(db, campaign->id, campaign->kind);
        for (const Pending& p : pending) {
            if (!pace.next())
                break;
            Outcome outcome {p.rowid, true, {}, p.charge, p.address};
            outcome.segments = counter.segmentsFor(p.values);
            if (counter.personal())
                outcome.text = counter.textFor(p.values);
            outcomes.push_back(std::move(outcome));
        }
    }
    commitBatch(db, *channel, *campaign, outcomes, outboxBytes);
    return true;
}

void run(std::string databaseFile, ServiceSettings settings)
{
    std::optional<Database> db;
    MailJob mailJob;
    Pace pace(settings.deliveryRate);
    while (!stopping()) {
        bool worked = false;
        try {
            if (!db)
                db.emplace(databaseFile);
            worked = deliverOneBatch(*db, settings, mailJob, pace);
        } catch (const std::exception& e) {
            // The batch's transaction rolled back: its recipients stay queued for the next try.
            std::fprintf(stderr, "quillmarch-service: delivery: %s\n", e.what());
            mailJob.reset();
            db.reset();
        }
        if (worked)
            continue;
        std::unique_lock guard(state().lock);
        state().changed.wait_for(guard, std::chrono::seconds(5), [] { return state().woken || state().stopping; });
        state().woken = false;
    }
}
} // namespace

std::string campaignOutbox(const std::string& dataDir, const std::string& userId, int64_t campaign)
{
    return (std::filesystem::path(dataDir) / "outbox" / userId / std::to_string(campaign)).string();
}

std::string testOutbox(const std::string& dataDir, const std::string& userId, int64_t test)
{
    return (std::filesystem::path(dataDir) / "outbox" / userId / ("test-" + std::to_string(test))).string();
}

std::string deliverTestMail(Database& db, const ServiceSettings& settings,
    const std::string& user, int64_t test, const std::string& subject, const std::vector<campaigns::DecodedFile>& files,
    const std::string& to)
{
    MailDraft draft = draftFrom(db, user, subject);
    for (const campaigns::DecodedFile& file : files) {
        if (file.field == "FILE_PATH")
            draft.html = file.file.bytes;
        else
            draft.attachments.push_back(file.file);
    }
    std::string why;
    const std::optional<MailMessage> message = MailMessage::build(draft, why);
    if (!message)
        return "邮件无法生成：" + why;
    // No answer or unsubscribe links: they would name a recipient row, and a test has none.
    const std::string id = "t" + std::to_string(test) + "@campaigns.quillmarch.invalid";
    const std::string head = message->headersFor(to, id, why);
    if (head.empty())
        return "邮件无法生成：" + why;
    const std::filesystem::path folder = testOutbox(settings.dataDir, user, test);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    why = ec ? "outbox folder: " + ec.message() : writeWhole(folder / "message.mime", message->body());
    if (why.empty())
        why = appendHeads(folder / "recipients.heads", 0, std::to_string(head.size()) + " 0\r\n" + head);
    if (settings.smtpRelay.empty())
        return why.empty() ? std::string() : "邮件无法写出：" + why; // the outbox is the delivery
    if (!why.empty())
        std::fprintf(stderr, "quillmarch-service: test %lld: %s\n", (long long)test, why.c_str());
    SmtpRelay relay(settings.smtpRelay);
    const std::string refused = relay.send(draft.fromAddress, to, head, message->body(), std::string());
    return refused.empty() ? std::string() : "邮件服务器拒收：" + refused;
}

void startDeliveries(const std::string& databaseFile, const ServiceSettings& settings)
{
    std::lock_guard guard(state().lock);
    if (state().thread.joinable())
        return;
    state().stopping = false;
    state().thread = std::thread(run, databaseFile, settings);
}

void wakeDeliveries()
{
    {
        std::lock_guard guard(state().lock);
        state().woken = true;
    }
    state().changed.notify_all();
}

void stopDeliveries()
{
    {
        std::lock_guard guard(state().lock);
        state().stopping = true;
    }
    state().changed.notify_all();
    if (state().thread.joinable())
        state().thread.join();
}
