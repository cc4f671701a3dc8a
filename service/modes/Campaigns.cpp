/*
 * Stores campaigns, charges their recipient lists, cancels timed ones and queues reply mails, with
 * kChannels mapping request elements to channels, columns and tables. handleCampaignSubmit routes
 * by the first BODY element: submitCampaigns answers with a SERVER_ID, and submitList later takes
 * that id as its campaign key. The SRV_CAMPAIGN row carries the state between requests: LIST_DONE
 * stops a second charge, and DELIVERY together with TIMING decides whether a cancel is still
 * possible. Each of these requests commits once, after its last write, and the worker is woken
 * only after that commit.
 */
#include "Campaigns.h"
#include "AccountModes.h"
#include "ChangeClock.h"
#include "DeliveryWorker.h"
#include "MailDelivery.h"
#include "Suppression.h"
#include "Sync.h"

#include "rules/AddressRules.h"
#include "rules/SmsRules.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {
// Limit on the decoded sizes of a record's ATTACHMENT fields added together, not on each one;
// FILE_PATH is not counted. Exactly 5,242,880 bytes still pass.
constexpr size_t kMaxAttachmentBytes = 5 * 1024 * 1024;
// Limit on the decoded FILE_PATH of a FAX campaign; other channels have no limit of their own on
// that field.
constexpr size_t kMaxFaxBytes = 3 * 1024 * 1024;

// These names serve both as child elements of the record and as columns of the INSERT, and
// contentHash feeds them in this order. Adding or reordering entries changes the digest, so a
// resend of a campaign stored earlier would look changed and be stored as a new one.
const char* const kCampaignColumns[] = {"SUBJECT", "CONTENT", "TO_GROUP_ID", "CONDITION", "TIMING", "STATUS",
    "SAVE_POSITION", "RETURN_COUNT", "RETURN1_CONTENT", "RETURN2_CONTENT", "RETURN3_CONTENT", "RETURN1_MAIL_ID",
    "RETURN2_MAIL_ID", "RETURN3_MAIL_ID", "FLD1", "FLD2", "FLD3"};
// decodeFiles collects files in this order whatever their order in the request, which keeps the
// digest the same when a client only reorders the elements.
const char* const kFileFields[] = {"FILE_PATH", "ATTACHMENT1_PATH", "ATTACHMENT2_PATH", "ATTACHMENT3_PATH"};

// Decodes padded standard Base64 and ignores line breaks, blanks and tabs. Empty text succeeds
// with no bytes; on failure the content of bytes is of no use.
bool decodeBase64(const std::string& text, std::string& bytes)
{
    // Four characters give three bytes. The division rounds down, so the extra three bytes cover
    // the remainder: 5 characters reserve 15 / 4 + 3 = 6 bytes.
    bytes.resize(text.size() * 3 / 4 + 3);
    size_t length = 0;
    // With a null end pointer libsodium fails when it cannot consume the whole text, so trailing
    // characters that are not Base64 are refused instead of being cut off.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
            " \r\n\t", &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return false;
    bytes.resize(length);
    return true;
}

// The sending copy that scopes temporary keys: the record's own COPY_ID if it has one, else the
// SERVICES_ID of the session, else empty. Two copies may both use the same temporary key without
// being taken for repeats of each other.
std::string copyIdOf(Service& service, const wire::Request& request, pugi::xml_node record)
{
    const std::string own = record.child("COPY_ID").text().get();
    if (!own.empty())
        return own;
    Statement statement(service.db, "SELECT SERVICES_ID FROM SESSION WHERE SESSION_ID = ?");
    statement.bind(request.sessionId);
    return statement.step() ? statement.text(0) : std::string();
}

using campaigns::Channel;
using campaigns::unitsOf;

// Finds the channel by element name, comparing with the list element when list is true and with
// the campaign element otherwise. The pointer refers to an entry of the constant table, so it
// needs no release; an unknown name gives null.
const Channel* channelOf(const std::string& name, bool list)
{
    for (const Channel& channel : campaigns::kChannels) {
        if (name == (list ? channel.list : channel.campaign))
            return &channel;
    }
    return nullptr;
}

// What a campaign answer needs about its row: the key and its LAST_UPDATE_TIME, filled alike for a
// new campaign and a repeated one.
struct Stored {
    int64_t id = 0;
    std::string time;
};

using campaigns::DecodedFile;

// What a campaign says, as one digest: its columns and its files, each with its length, so
// that a repeated key can be told from a changed campaign under the same key.
std::string contentHash(const Channel& channel, pugi::xml_node record, const std::vector<DecodedFile>& files)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    auto feed = [&](const std::string& text) {
        const uint64_t size = text.size();
        // The length goes in before the text so that field borders count: without it "ab" followed
        // by "c" would give the same digest as "a" followed by "bc".
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    feed(channel.kind);
    // A missing element and an empty one both feed empty text, so they count as the same content;
    // storeCampaign likewise stores both as NULL.
    for (const char* column : kCampaignColumns)
        feed(record.child(column).text().get());
    for (const DecodedFile& file : files) {
        feed(file.field);
        feed(file.file.name);
        feed(file.file.bytes);
    }
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash_final(&state, digest, sizeof digest);
    // Two hex digits for each digest byte and one place for the terminating zero that
    // sodium_bin2hex writes.
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// The stored campaign a record repeats: by the service's key, or by the sending copy and the
// temporary key. 0 when there is none.
int64_t repeatedCampaign(Service& service, const wire::Request& request, const Channel& channel,
    const std::string& clientId, const std::string& copyId, std::string& hash, std::string& time)
{
    // A key starting with T is a temporary one and may be unknown. Any other key must be the ID of
    // a stored campaign, and -1 tells storeCampaign to refuse the record.
    if (clientId[0] != 'T') {
        char* end = nullptr;
        const long long key = std::strtoll(clientId.c_str(), &end, 10);
        // The whole text must be a positive number: "12x" stops at the x and is refused, as are
        // "0" and "-5".
        if (!end || *end || key <= 0)
            return -1;
        // The user and the channel are part of the condition, so a key that belongs to another
        // user or another kind of campaign counts as unknown.
        Statement known(service.db,
            "SELECT ID, LAST_UPDATE_TIME, COALESCE(CONTENT_HASH, '') FROM SRV_CAMPAIGN WHERE USER_ID = ? AND KIND = ? AND ID = ?");
        known.bind(request.userId).bind(std::string(channel.kind)).bind(int64_t(key));
        if (!known.step())
            return -1;
        time = known.text(1);
        hash = known.text(2);
        return known.integer(0);
    }
    Statement repeated(service.db,
        "SELECT ID, LAST_UPDATE_TIME, COALESCE(CONTENT_HASH, '') FROM SRV_CAMPAIGN "
        "WHERE USER_ID = ? AND KIND = ? AND COPY_ID = ? AND CLIENT_ID = ?");
    repeated.bind(request.userId).bind(std::string(channel.kind)).bind(copyId).bind(clientId);
    // Not finding a temporary key is the normal case of a first sending, hence 0 here and not -1.
    if (!repeated.step())
        return 0;
    time = repeated.text(1);
    hash = repeated.text(2);
    return repeated.integer(0);
}

// One campaign record: the stored one it repeats, or a new one. False when the record is not
// acceptable (unknown server key, a file that is not Base64, too large or badly named, a subject
// of more than one line).
bool storeCampaign(Service& service, const wire::Request& request, const Channel& channel, pugi::xml_node record,
    Stored& stored)
{
    const std::string clientId = record.child("ID").text().get();
    if (clientId.empty() || !rules::isSingleLine(record.child("SUBJECT").text().get()))
        return false;

    std::vector<DecodedFile> files;
    // Files are decoded before the lookup because the digest covers their bytes. A record with a
    // bad file is therefore refused even when its key is already stored.
    if (!campaigns::decodeFiles(channel, record, files))
        return false;
    const std::string hash = contentHash(channel, record, files);

    const std::string copyId = copyIdOf(service, request, record);
    std::string storedHash;
    std::string storedTime;
    const int64_t repeated = repeatedCampaign(service, request, channel, clientId, copyId, storedHash, storedTime);
    if (repeated < 0)
        return false;
    // A differing digest falls through to the INSERT after the UPDATE has freed the key: row 42
    // stored under T5 becomes T5~42, and the next request with T5 finds the newer row.
    if (repeated > 0) {
        // The same campaign again (a lost reply, a second click): the first answer. Campaigns
        // stored before their content was kept have no digest and count as the same.
        if (storedHash.empty() || storedHash == hash) {
            stored = {repeated, storedTime};
            return true;
        }
        // Changed under the same key: a new campaign. The old one keeps its charge and its
        // recipients; its key no longer answers for this copy.
        service.db.exec("UPDATE SRV_CAMPAIGN SET CLIENT_ID = CLIENT_ID || '~' || ID WHERE ID = ? AND COPY_ID = ? AND CLIENT_ID = ?",
            {repeated, copyId, clientId});
    }

    const std::string now = wire::nowText();
    std::string sql = "INSERT INTO SRV_CAMPAIGN (USER_ID, KIND, COPY_ID, CLIENT_ID, CONTENT_HASH, CREATE_TIME, LAST_UPDATE_TIME";
    std::string marks = "?, ?, ?, ?, ?, ?, ?";
    // The first seven values match the seven fixed columns and marks. The loop then extends the
    // column list, the marks and the values by one each, and the three must stay in step.
    std::vector<DbValue> values {request.userId, std::string(channel.kind), copyId, clientId, hash, now, now};
    for (const char* column : kCampaignColumns) {
        sql += std::string(", ") + column;
        marks += ", ?";
        const std::string value = record.child(column).text().get();
        // Empty text is stored as NULL, which is why the queries on this table read such columns
        // through COALESCE.
        values.push_back(value.empty() ? DbValue(std::monostate()) : DbValue(value));
    }
    sql += ") VALUES (" + marks + ")";
    stored = {service.db.insertKey(sql, values, "ID"), now};
    // The file rows refer to the campaign by its new ID, so they can be written only after
    // insertKey has returned it.
    for (const DecodedFile& file : files) {
        Statement insert(service.db,
            "INSERT INTO SRV_CAMPAIGN_FILE (CAMPAIGN_ID, FIELD, FILENAME, DATA) VALUES (?, ?, ?, ?)");
        insert.bind(stored.id).bind(file.field).bind(file.file.name).bind(DbBlob {file.file.bytes});
        insert.step();
    }
    return true;
}

// Stores the campaign records of one request as a unit. The first record that storeCampaign
// refuses ends the request before the commit, and the answer then carries no SERVER_ID for the
// records before it.
wire::Reply submitCampaigns(Service& service, const wire::Request& request, const Channel& channel)
{
    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    Transaction transaction(service.db);
    int answered = 0;
    for (pugi::xml_node record : request.root.child("BODY").children(channel.campaign)) {
        Stored stored;
        if (!storeCampaign(service, request, channel, record, stored))
            return wire::Reply(code::IncompleteRequest);
        pugi::xml_node answer = reply.body().append_child(channel.campaign);
        answer.append_child("SERVER_ID").text().set(std::to_string(stored.id).c_str());
        // The key goes back exactly as it came, so the client can match each SERVER_ID to its own
        // record, whether the campaign is new or repeated.
        answer.append_child("CLIENT_ID").text().set(record.child("ID").text().get());
        answer.append_child("LAST_UPDATE_TIME").text().set(stored.time.c_str());
        ++answered;
    }
    if (answered == 0)
        return wire::Reply(code::IncompleteRequest);
    transaction.commit();
    return reply;
}

using campaigns::Account;

Account readAccount(Service& service, const std::string& user)
{
    return campaigns::readAccount(service.db, user);
}

// One accepted line of a list request, filled while the records are read and then used three
// times: for the total charge, for the recipient row and for the expense records. Charge stays 0
// and segments 1 for a recipient that is not to be sent.
struct Recipient {
    std::string address;
    bool valid = false;
    std::string companyDataId;
    std::string dataFrom;
    std::string companyName;
    std::string linkman;
    std::string fld[3];
    int64_t charge = 0;
    int segments = 1;
    bool suppressed = false; // asked to be left out of the sender's campaigns: not sent, not charged
};

// The list's answer, one row per recipient: written as text, for lists of many thousands.
class ListAnswer {
public:
    // The markup that is the same for every row is built once here, so adding a row only appends
    // three fixed pieces and two escaped values.
    ListAnswer(const Channel& channel, int64_t campaign)
        : m_open(std::string("    <") + channel.list + ">\n      <" + channel.keyColumn + ">" + std::to_string(campaign) + "</"
            + channel.keyColumn + ">\n      <" + channel.address + ">")
        , m_middle(std::string("</") + channel.address + ">\n      <LAST_UPDATE_TIME>")
        , m_close(std::string("</LAST_UPDATE_TIME>\n    </") + channel.list + ">\n")
    {
    }
    void add(const std::string& address, const std::string& time)
    {
        m_xml += m_open;
        wire::appendEscaped(m_xml, address.c_str());
        m_xml += m_middle;
        wire::appendEscaped(m_xml, time.c_str());
        m_xml += m_close;
    }
    // Hands over the collected text by move, so it belongs after the last add.
    void moveTo(wire::Reply& reply) { reply.appendBodyXml(std::move(m_xml)); }

private:
    // The fixed pieces surround the values: m_open ends where the address begins, m_middle leads
    // from the address to the time, and m_close ends the row.
    std::string m_open;
    std::string m_middle;
    std::string m_close;
    std::string m_xml;
};

// Rebuilds the answer of an accepted list from the stored rows, in rowid order. It uses ListAnswer
// as the first answer did, and SEND_TIME holds the time that answer reported.
void answerList(wire::Reply& reply, const Channel& channel, Service& service, const std::string& user, int64_t campaign)
{
    // The time the list was accepted: outcomes and receipt answers reach the client by download.
    const std::string sql = std::string("SELECT ") + channel.address + ", SEND_TIME FROM " + channel.table
        + " WHERE USER_ID = ? AND " + channel.keyColumn + " = ? ORDER BY rowid";
    Statement rows(service.db, sql.c_str());
    // Recipient rows keep the campaign key as text, as submitList and queueAutoReply write it, so
    // the number is bound as text too.
    rows.bind(user).bind(std::to_string(campaign));
    ListAnswer answer(channel, campaign);
    while (rows.step())
        answer.add(rows.text(0), rows.text(1));
    answer.moveTo(reply);
}

using campaigns::acceptableAddress;

// Works in two passes: the first prices all recipients without writing, the second writes once the
// balance is known to cover the total. A list is thus accepted as a whole or refused as a whole
// for lack of money, never charged for a part.
wire::Reply submitList(Service& service, const wire::Request& request, const Channel& channel)
{
    std::vector<pugi::xml_node> records;
    std::string campaignKey;
    for (pugi::xml_node record : request.root.child("BODY").children(channel.list)) {
        const std::string key = record.child(channel.keyColumn).text().get();
        // One request is charged against one campaign row, so a record with no key, or with a key
        // other than the first record's, refuses the whole list.
        if (key.empty() || (!campaignKey.empty() && key != campaignKey))
            return wire::Reply(code::IncompleteRequest);
        campaignKey = key;
        records.push_back(record);
    }
    if (records.empty())
        return wire::Reply(code::IncompleteRequest);

    char* end = nullptr;
    const long long campaign = std::strtoll(campaignKey.c_str(), &end, 10);
    // Only a plain positive number passes; with trailing characters *end is not zero.
    if (!end || *end || campaign <= 0)
        return wire::Reply(code::IncompleteRequest);
    std::string content;
    // Check, charge and queue in one write transaction: two lists at once neither charge the
    // same campaign twice nor lose one another's charge. Delivery runs later, on its own.
    Transaction transaction(service.db);
    {
        Statement known(service.db,
            "SELECT LIST_DONE, COALESCE(CONTENT, '') FROM SRV_CAMPAIGN "
            "WHERE USER_ID = ? AND KIND = ? AND ID = ?");
        known.bind(request.userId).bind(std::string(channel.kind)).bind(int64_t(campaign));
        if (!known.step())
            return wire::Reply(code::IncompleteRequest);
        content = known.text(1);
        // LIST_DONE is read inside the same transaction that later sets it. Testing it before the
        // transaction would let two copies of one list both find it unset.
        if (known.integer(0) != 0) {
            // Already charged and queued: the same answer again, nothing charged.
            wire::Reply reply(code::Success);
            reply.header("USER_ID", request.userId);
            answerList(reply, channel, service, request.userId, campaign);
            reply.detail("AMOUNT", wire::Money::fromUnits(readAccount(service, request.userId).balance).toText());
            return reply;
        }
    }

    // The balance must be read within the transaction, because the new amount is computed from it
    // below and written back as a fixed value.
    const Account account = readAccount(service, request.userId);
    const std::string kind = channel.kind;
    // The client confirmed these figures from the same rule on the same texts, filled with the
    // same fields.
    const campaigns::MessageCounter counter(kind, content);
    std::vector<Recipient> recipients;
    recipients.reserve(records.size());
    // Addresses already seen in this list, in lower case.
    std::set<std::string> taken;
    // Loaded once for the whole list, so the loop needs no query for each recipient.
    const std::set<std::string> suppressed = suppressedAddresses(service.db, request.userId, kind);
    int64_t charge = 0;
    std::vector<int> segments;
    segments.reserve(records.size());
    for (pugi::xml_node record : records) {
        // One pass over the record's fields: a list holds many thousands of records.
        Recipient recipient;
        for (pugi::xml_node field : record.children()) {
            const char* name = field.name();
            const char* text = field.text().get();
            // The fourth character picks the slot: FLD2 gives '2' - '1' = 1, so fld[1]. The test
            // for the terminating zero keeps FLD12 out, and a field that occurs twice keeps its
            // last text.
            if (std::strcmp(name, channel.address) == 0)
                recipient.address = text;
            else if (std::strcmp(name, "COMPANY_DATA_ID") == 0)
                recipient.companyDataId = text;
            else if (std::strcmp(name, "DATA_FROM") == 0)
                recipient.dataFrom = text;
            else if (std::strcmp(name, "COMPANY_NAME") == 0)
                recipient.companyName = text;
            else if (std::strcmp(name, "LINKMAN") == 0)
                recipient.linkman = text;
            else if (std::strncmp(name, "FLD", 3) == 0 && name[3] >= '1' && name[3] <= '3' && name[4] == '\0')
                recipient.fld[name[3] - '1'] = text;
        }
        if (recipient.address.empty() || !taken.insert(campaigns::lowerAscii(recipient.address)).second)
            continue;
        recipient.valid = acceptableAddress(kind, recipient.address);
        recipient.suppressed = suppressed.count(campaigns::lowerAscii(recipient.address)) > 0;
        // Recipients that will not be sent stay in the list with charge 0, so that they still get
        // a row and an answer.
        if (!recipient.valid || recipient.suppressed) {
            recipient.charge = 0;
        } else {
            recipient.segments = counter.segmentsFor({recipient.companyName, recipient.linkman});
            recipient.charge = campaigns::chargeOf(account, kind, recipient.address, recipient.segments);
        }
        charge += recipient.charge;
        recipients.push_back(std::move(recipient));
    }
    // Nothing has been written so far, so a refusal leaves the campaign unlisted and the same list
    // can be sent again later. A balance equal to the charge is enough.
    if (account.balance < charge) {
        wire::Reply refused(code::NotEnoughAmount);
        refused.header("USER_ID", request.userId);
        return refused;
    }

    // This one time goes into the recipient rows, the expense records and the campaign row, so the
    // whole list appears as a single change.
    const std::string now = nextChangeTime(service.db, request.userId);
    const int64_t balance = account.balance - charge;
    service.db.exec("UPDATE ACCOUNT SET AMOUNT = ? WHERE USER_ID = ?", {wire::Money::fromUnits(balance).toText(), request.userId});
    // The mail table has three more columns for the receipt results. Columns, marks and values all
    // depend on this flag: 15 of each for SMS and fax, 18 for mail.
    const bool mail = kind == "MAIL";
    const std::string sql = std::string("INSERT INTO ") + channel.table + " (USER_ID, " + channel.keyColumn
        + ", " + channel.address + ", COMPANY_DATA_ID, AMOUNT, DATA_FROM, STATUS, SEND_ERROR, SEND_TIME, FLD1, FLD2, FLD3, "
        + "LAST_UPDATE_TIME, COMPANY_NAME, LINKMAN" + (mail ? ", RETURN1_RESULT, RETURN2_RESULT, RETURN3_RESULT" : "")
        + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?" + (mail ? ", ?, ?, ?" : "") + ") ON CONFLICT DO NOTHING";
    // Optional texts that are empty are stored as NULL.
    auto orNull = [](const std::string& text) { return text.empty() ? DbValue(std::monostate()) : DbValue(text); };
    const std::string campaignText = std::to_string(campaign);
    ListAnswer answer(channel, campaign);
    for (const Recipient& r : recipients) {
        // A refused address is answered like the others and downloaded as failed, uncharged.
        std::vector<DbValue> values {request.userId, campaignText, r.address, orNull(r.companyDataId),
            wire::Money::fromUnits(r.charge).toShortText(), orNull(r.dataFrom),
            std::string(r.valid && !r.suppressed ? campaigns::kQueued : campaigns::kFailed),
            !r.valid ? DbValue(std::string("地址无效，未发送"))
                     : r.suppressed ? DbValue(std::string(kSuppressedText)) : DbValue(std::monostate()),
            now, orNull(r.fld[0]),
            orNull(r.fld[1]), orNull(r.fld[2]), now};
        values.push_back(orNull(r.companyName));
        values.push_back(orNull(r.linkman));
        if (mail) {
            // Answers come later, from the links in the delivered copy.
            for (int option = 1; option <= 3; ++option)
                values.emplace_back(int64_t(0));
        }
        // The INSERT skips a row that conflicts with a stored one; the answer lists an address
        // only when its row was really inserted.
        if (service.db.exec(sql.c_str(), values) > 0)
            answer.add(r.address, now);
    }
    // RECIPIENTS counts the failed and suppressed recipients as well, while CHARGE is the sum over
    // those who pay. Ten recipients of whom two are suppressed are recorded as 10 with the charge
    // of eight.
    service.db.exec("INSERT INTO SRV_EXPENSE (USER_ID, CAMPAIGN_ID, KIND, RECIPIENTS, CHARGE, BALANCE_AFTER, "
                    "CREATE_TIME) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {request.userId, int64_t(campaign), kind, int64_t(recipients.size()), wire::Money::fromUnits(charge).toShortText(),
            wire::Money::fromUnits(balance).toShortText(), now});
    {
        // The account's expense records show the campaign as the balance paid for it.
        std::vector<int64_t> charges;
        // Both lists are filled together, so charges[i] and segments[i] describe the same
        // recipient. Recipients that will not be sent are left out of both.
        for (const Recipient& r : recipients) {
            if (r.valid && !r.suppressed) {
                charges.push_back(r.charge);
                segments.push_back(r.segments);
            }
        }
        Statement subject(service.db, "SELECT COALESCE(SUBJECT, '') FROM SRV_CAMPAIGN WHERE ID = ?");
        subject.bind(int64_t(campaign));
        recordCampaignExpense(service.db, request.userId, campaigns::expendType(kind),
            subject.step() ? subject.text(0) : std::string(), campaign, charges, now, segments);
    }
    // LIST_DONE turns any later list for this campaign into a repeat, and DELIVERY is the state
    // handleCampaignCancel requires. Both belong to the transaction of the charge: set apart from
    // it, a failure between them could leave a paid list open to a second charge.
    service.db.exec("UPDATE SRV_CAMPAIGN SET LIST_DONE = 1, CHARGED_UNITS = ?, STATUS = '1', LAST_UPDATE_TIME = ?, "
                    "DELIVERY = 'queued' WHERE ID = ?",
        {charge, now, int64_t(campaign)});
    transaction.commit();
    // Must follow the commit: a worker woken earlier could look before the queued rows are visible
    // to it.
    wakeDeliveries();

    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    answer.moveTo(reply);
    reply.detail("AMOUNT", wire::Money::fromUnits(balance).toText());
    return reply;
}
} // namespace

namespace campaigns {
// Collects the files that are present; a missing element is no error. On false, files may already
// hold some of the record's files, so the caller must discard it.
bool decodeFiles(const Channel& channel, pugi::xml_node record, std::vector<DecodedFile>& files)
{
    size_t attachmentBytes = 0;
    for (const char* field : kFileFields) {
        pugi::xml_node file = record.child(field);
        // An element that is present, even without content, goes on to the checks and needs an
        // acceptable FILENAME.
        if (!file)
            continue;
        DecodedFile decoded;
        decoded.field = field;
        decoded.file.name = file.attribute("FILENAME").value();
        // The name goes into a mail header and the outbox: one plain line, no folder.
        if (!rules::isSafeFileName(decoded.file.name) || !decodeBase64(file.text().get(), decoded.file.bytes))
            return false;
        // Attachments only add to the sum here and are judged after the loop: three of 2 MiB each
        // make 6 MiB and are refused, though each alone would fit.
        if (std::string(field) != "FILE_PATH")
            attachmentBytes += decoded.file.bytes.size();
        else if (std::string(channel.kind) == "FAX" && decoded.file.bytes.size() > kMaxFaxBytes)
            return false;
        files.push_back(std::move(decoded));
    }
    if (attachmentBytes > kMaxAttachmentBytes)
        return false;
    return true;
}

// Throws DbFailure when the user has no account row, so callers need no check for a missing
// account. An amount or price that does not parse counts as 0.
Account readAccount(Database& db, const std::string& user)
{
    Statement statement(db,
        "SELECT AMOUNT, CONFIG_MAIL_PRICE, CONFIG_MSG_PRICE, CONFIG_FAX_LOCAL_PRICE, CONFIG_FAX_LONG_PRICE "
        "FROM ACCOUNT WHERE USER_ID = ?");
    statement.bind(user);
    if (!statement.step())
        throw DbFailure("no account " + user);
    // The values are assigned by position, so the SELECT list must keep the order of the members
    // of Account.
    return {unitsOf(statement.text(0)), unitsOf(statement.text(1)), unitsOf(statement.text(2)),
        unitsOf(statement.text(3)), unitsOf(statement.text(4))};
}

// Only SMS multiplies by segments: a text of 3 segments costs three times msgPrice, while mail and
// fax cost one unit price whatever is passed. A kind that is neither MAIL nor MSG is priced as a
// fax.
int64_t chargeOf(const Account& account, const std::string& kind, const std::string& address, int segments)
{
    if (kind == "MAIL")
        return account.mailPrice;
    if (kind == "MSG")
        return account.msgPrice * segments;
    return rules::isLocalFax(address) ? account.faxLocalPrice : account.faxLongPrice;
}

// An address of the channel as the client's rule leaves it; anything else is not delivered.
std::string lowerAscii(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string normalizedAddress(const std::string& kind, const std::string& address)
{
    std::string text;
    if (kind == "MSG")
        text = rules::normalizeMobile(address);
    else if (kind == "FAX")
        text = rules::normalizeFax(address);
    else {
        const auto first = address.find_first_not_of(" \t");
        const auto last = address.find_last_not_of(" \t");
        text = first == std::string::npos ? std::string() : address.substr(first, last - first + 1);
    }
    // The rewritten text is tested again, so the caller gets either an address that
    // acceptableAddress agrees to or an empty string.
    return acceptableAddress(kind, text) ? text : std::string();
}

// For SMS and fax a number passes only if normalizing leaves it unchanged. One that the rule would
// rewrite is refused here, so callers with free input go through normalizedAddress first.
bool acceptableAddress(const std::string& kind, const std::string& address)
{
    if (kind == "MAIL")
        return rules::isValidEmail(address);
    if (kind == "MSG")
        return rules::normalizeMobile(address) == address;
    return rules::normalizeFax(address) == address;
}

// Entries follow the member order of Channel. The column and table names are joined into SQL text,
// where no parameter can stand, so they must remain fixed names and never come from a request.
const Channel kChannels[3] = {
    {"MAIL", "SEND_MAIL", "SEND_MAIL_LIST", "SEND_MAIL_ID", "EMAIL", "SRV_SEND_MAIL_LIST"},
    {"MSG", "SEND_MSG", "SEND_MSG_LIST", "SEND_MSG_ID", "MOBILE", "SRV_SEND_MSG_LIST"},
    {"FAX", "SEND_FAX", "SEND_FAX_LIST", "SEND_FAX_ID", "FAX_NO", "SRV_SEND_FAX_LIST"},
};

const Channel* channelOfKind(const std::string& kind)
{
    for (const Channel& channel : kChannels) {
        if (kind == channel.kind)
            return &channel;
    }
    return nullptr;
}

bool timingDue(const std::string& timing)
{
    // Dates as "yyyy-mm-dd" compare as text; a longer value's day is its first ten characters.
    return timing.empty() || timing.substr(0, 10) <= wire::nowText().substr(0, 10);
}

// Reverses charges with the same pair of records that charging made: the account's own expense
// records and a SRV_EXPENSE entry. The rows of the recipients are left to the caller.
void refundRecipients(Database& db, const std::string& user, const std::string& kind, const std::string& subject,
    int64_t campaign, const std::vector<ChargedRecipient>& refunds, const std::string& now)
{
    int64_t total = 0;
    std::vector<int64_t> charges;
    std::vector<int> segments;
    for (const ChargedRecipient& refund : refunds) {
        total += refund.charge;
        charges.push_back(refund.charge);
        segments.push_back(refund.segments);
    }
    refundCampaignCharges(db, user, expendType(kind), subject, campaign, charges, now, segments);
    // Count and charge are negative so that they offset the original entry: two refunds of 30
    // units each give RECIPIENTS -2 and a CHARGE of -60 units. BALANCE_AFTER is copied from
    // ACCOUNT, so this has to come after the balance was refunded.
    db.exec("INSERT INTO SRV_EXPENSE (USER_ID, CAMPAIGN_ID, KIND, RECIPIENTS, CHARGE, BALANCE_AFTER, CREATE_TIME) "
            "SELECT ?, ?, ?, ?, ?, AMOUNT, ? FROM ACCOUNT WHERE USER_ID = ?",
        {user, campaign, kind, -int64_t(charges.size()), wire::Money::fromUnits(-total).toShortText(), now, user});
}

// Inserts the recipient row first and charges afterwards, since only the INSERT shows whether this
// address was already handled. Charging first could bill a repeated answer.
bool queueAutoReply(Database& db, const std::string& user, int64_t campaign, int option, const std::string& address,
    const std::string& now)
{
    // Besides refusing other options, this keeps the column name built below within
    // RETURN1_MAIL_ID to RETURN3_MAIL_ID.
    if (option < 1 || option > 3)
        return false;
    int64_t reply = 0;
    std::string subject;
    {
        const std::string column = "RETURN" + std::to_string(option) + "_MAIL_ID";
        // The join accepts a reply mail only if it belongs to the same user and is of kind MAIL.
        // An option without a reply mail has NULL there, matches nothing and ends the call with
        // false.
        Statement named(db, ("SELECT r.ID, COALESCE(r.SUBJECT, '') FROM SRV_CAMPAIGN c JOIN SRV_CAMPAIGN r "
                                      "ON r.ID = CAST(c." + column + " AS BIGINT) AND r.USER_ID = c.USER_ID AND r.KIND = 'MAIL' "
                                      "WHERE c.ID = ? AND c.USER_ID = ?").c_str());
        named.bind(campaign).bind(user);
        if (!named.step())
            return false;
        reply = named.integer(0);
        subject = named.text(1);
    }
    const MoneyUnits price = readAccount(db, user).mailPrice;
    const bool unsubscribed = suppressedAddresses(db, user, "MAIL").count(lowerAscii(address)) > 0;
    // One auto-reply per address and reply mail, however often the recipient answers.
    if (db.exec("INSERT INTO SRV_SEND_MAIL_LIST (USER_ID, SEND_MAIL_ID, EMAIL, AMOUNT, DATA_FROM, STATUS, SEND_ERROR, "
                "SEND_TIME, LAST_UPDATE_TIME) VALUES (?, ?, ?, '0', '3', ?, ?, ?, ?) ON CONFLICT DO NOTHING",
            {user, std::to_string(reply), address, std::string(unsubscribed ? kFailed : kQueued),
                unsubscribed ? DbValue(std::string(kSuppressedText)) : DbValue(std::monostate()), now, now})
        == 0)
        return false;
    // The row stays behind as failed, so a further answer from this address meets the conflict and
    // is not looked at again.
    if (unsubscribed)
        return false;
    Charge charge;
    charge.userId = user;
    charge.expendType = expendType("MAIL");
    charge.detail = "回执自动回复：" + subject;
    charge.outTradeNo = "QC" + std::to_string(reply);
    charge.price = price;
    charge.count = 1;
    charge.createTime = now;
    // When the charge is refused, the row just inserted as queued is turned into a failed one,
    // still with amount 0. It also blocks another attempt for this address and reply mail.
    if (!chargeAccount(db, charge)) {
        db.exec("UPDATE SRV_SEND_MAIL_LIST SET STATUS = ?, SEND_ERROR = '余额不足，未发送' WHERE USER_ID = ? AND SEND_MAIL_ID = ? "
                "AND EMAIL = ?",
            {std::string(kFailed), user, std::to_string(reply), address});
        return false;
    }
    // The amount changes from 0 to the price only after the charge succeeded, so a row never shows
    // money that was not taken.
    db.exec("UPDATE SRV_SEND_MAIL_LIST SET AMOUNT = ? WHERE USER_ID = ? AND SEND_MAIL_ID = ? AND EMAIL = ?",
        {wire::Money::fromUnits(price).toShortText(), user, std::to_string(reply), address});
    // Takes BALANCE_AFTER from the account row, and so must run after chargeAccount.
    db.exec("INSERT INTO SRV_EXPENSE (USER_ID, CAMPAIGN_ID, KIND, RECIPIENTS, CHARGE, BALANCE_AFTER, CREATE_TIME) "
            "SELECT ?, ?, 'MAIL', 1, ?, AMOUNT, ? FROM ACCOUNT WHERE USER_ID = ?",
        {user, reply, wire::Money::fromUnits(price).toShortText(), now, user});
    // Queued without LIST_DONE: the history download keeps it a reply mail, not a sent campaign.
    db.exec("UPDATE SRV_CAMPAIGN SET DELIVERY = 'queued' WHERE ID = ?", {reply});
    return true;
}

std::string expendType(const std::string& kind)
{
    return kind == "MSG" ? "0" : kind == "FAX" ? "1" : "2";
}

// Members are initialized in the order of their declaration: the greeting test reads content
// before it is moved away, and the plain count reads m_content after it was filled. Reordering the
// members in the class would break this.
MessageCounter::MessageCounter(const std::string& kind, std::string content)
    : m_sms(kind == "MSG")
    , m_personal(rules::hasGreetingFields(content))
    , m_content(std::move(content))
    , m_plainSegments(m_sms ? rules::smsSegmentsOf(m_content) : 1)
{
}

namespace {
std::string campaignContent(Database& db, int64_t campaign)
{
    Statement content(db, "SELECT COALESCE(CONTENT, '') FROM SRV_CAMPAIGN WHERE ID = ?");
    content.bind(campaign);
    return content.step() ? content.text(0) : std::string();
}
} // namespace

// Loads the text for SMS alone, as segmentsFor never reads it for other kinds. A counter built
// this way for mail or fax therefore holds no text for textFor.
MessageCounter::MessageCounter(Database& db, int64_t campaign, const std::string& kind)
    : MessageCounter(kind, kind == "MSG" ? campaignContent(db, campaign) : std::string())
{
}

int MessageCounter::segmentsFor(const rules::GreetingValues& values) const
{
    if (!m_sms)
        return 1;
    // The filled text can be longer than the template and need more segments, so a personal text
    // is counted for each recipient; others use the count from the constructor.
    return m_personal ? rules::smsSegmentsOf(rules::fillGreetings(m_content, values)) : m_plainSegments;
}

std::string MessageCounter::textFor(const rules::GreetingValues& values) const
{
    return rules::smsText(m_personal ? rules::fillGreetings(m_content, values) : m_content);
}

int64_t unitsOf(const std::string& amount)
{
    return wire::Money::parse(amount).value_or(wire::Money()).units();
}
} // namespace campaigns

wire::Reply handleCampaignSubmit(Service& service, const wire::Request& request)
{
    // Skips comments and text between the tags, so the first real element decides how the whole
    // request is handled.
    pugi::xml_node first = request.root.child("BODY").find_child([](pugi::xml_node node) {
        return node.type() == pugi::node_element;
    });
    if (!first)
        return wire::Reply(code::IncompleteRequest);
    const std::string name = first.name();
    if (const Channel* channel = channelOf(name, false))
        return submitCampaigns(service, request, *channel);
    if (const Channel* channel = channelOf(name, true))
        return submitList(service, request, *channel);
    return wire::Reply(code::IncompleteRequest);
}

wire::Reply handleCampaignCancel(Service& service, const wire::Request& request)
{
    pugi::xml_node record = request.root.child("BODY").find_child([](pugi::xml_node node) {
        return node.type() == pugi::node_element;
    });
    // Only the campaign element is accepted here, as in a submission; a list element leaves the
    // pointer null.
    const Channel* channel = record ? channelOf(record.name(), false) : nullptr;
    if (!channel)
        return wire::Reply(code::IncompleteRequest);
    const std::string key = record.child("ID").text().get();
    char* end = nullptr;
    const long long campaign = std::strtoll(key.c_str(), &end, 10);
    if (key.empty() || !end || *end || campaign <= 0)
        return wire::Reply(code::IncompleteRequest);

    // Opened before the state is read, so that the check, the refund and the change to cancelled
    // belong together and two cancels do not both refund.
    Transaction transaction(service.db);
    std::string timing;
    std::string delivery;
    std::string subject;
    {
        Statement known(service.db,
            "SELECT COALESCE(TIMING, ''), COALESCE(DELIVERY, ''), COALESCE(SUBJECT, '') FROM SRV_CAMPAIGN "
            "WHERE USER_ID = ? AND KIND = ? AND ID = ?");
        known.bind(request.userId).bind(std::string(channel->kind)).bind(int64_t(campaign));
        if (!known.step())
            return wire::Reply(code::IncompleteRequest);
        timing = known.text(0);
        delivery = known.text(1);
        subject = known.text(2);
    }
    // Reads the account each time it is called, so the answer after a refund shows the new balance
    // and the other answers the unchanged one.
    auto answer = [&](const char* flag) {
        wire::Reply reply(flag);
        reply.header("USER_ID", request.userId);
        reply.detail("AMOUNT", wire::Money::fromUnits(readAccount(service, request.userId).balance).toText());
        return reply;
    };
    if (delivery == "cancelled")
        return answer(code::Success); // a repeated request after a lost reply
    // Once its day has come the worker may be delivering it: no longer cancelled.
    if (delivery != "queued" || campaigns::timingDue(timing))
        return answer(code::CampaignNotWaiting);

    // The same time marks the recipient rows, the refund and the campaign.
    const std::string now = nextChangeTime(service.db, request.userId);
    std::vector<campaigns::ChargedRecipient> refunds;
    {
        // Counts segments again from the stored text and the stored names, the same two fields
        // submitList used, so a refund is recorded with the segments that were charged.
        const campaigns::MessageCounter counter(service.db, campaign, channel->kind);
        const std::string sql = std::string("SELECT COALESCE(AMOUNT, ''), COALESCE(COMPANY_NAME, ''), COALESCE(LINKMAN, '') FROM ")
            + channel->table + " WHERE USER_ID = ? AND " + channel->keyColumn + " = ? AND STATUS = ?";
        // Selects by the queued status, so recipients that already failed without a charge are not
        // refunded.
        Statement rows(service.db, sql.c_str());
        rows.bind(request.userId).bind(key).bind(std::string(campaigns::kQueued));
        while (rows.step()) {
            // The amount stored in the row is refunded, not one computed from today's prices.
            // Recipients that cost nothing are left out of the refund but are still marked as
            // cancelled below.
            if (const int64_t charge = campaigns::unitsOf(rows.text(0)); charge > 0)
                refunds.push_back({charge, counter.segmentsFor({rows.text(1), rows.text(2)})});
        }
    }
    // Must come after the SELECT above: it takes away the queued status by which the charges were
    // found.
    service.db.exec((std::string("UPDATE ") + channel->table + " SET STATUS = ?, SEND_ERROR = ?, LAST_UPDATE_TIME = ? "
                        "WHERE USER_ID = ? AND " + channel->keyColumn + " = ? AND STATUS = ?")
                        .c_str(),
        {std::string(campaigns::kFailed), std::string(campaigns::kCancelledText), now, request.userId, key,
            std::string(campaigns::kQueued)});
    // A campaign whose recipients all cost nothing gets no refund records, but is cancelled all
    // the same.
    if (!refunds.empty())
        campaigns::refundRecipients(service.db, request.userId, channel->kind, subject, campaign, refunds, now);
    // This state is what a repeated cancel finds at the top, so it is answered with success and
    // refunds nothing again.
    service.db.exec("UPDATE SRV_CAMPAIGN SET DELIVERY = 'cancelled', LAST_UPDATE_TIME = ? WHERE ID = ?", {now, int64_t(campaign)});
    transaction.commit();
    return answer(code::Success);
}
