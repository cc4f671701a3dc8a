#include "Campaigns.h"
#include "AccountModes.h"
#include "MailDelivery.h"
#include "SmtpRelay.h"
#include "Sync.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {
// Campaigns keep the copy that sent them and its temporary key, so a repeated request finds
// the first one. LIST_DONE marks a campaign whose recipients were charged and delivered.
const char* const kSchema = R"(CREATE TABLE IF NOT EXISTS SRV_CAMPAIGN (
         ID               INTEGER PRIMARY KEY AUTOINCREMENT,
         USER_ID          TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         KIND             TEXT NOT NULL,
         COPY_ID          TEXT NOT NULL,
         CLIENT_ID        TEXT NOT NULL,
         SUBJECT TEXT, CONTENT TEXT, TO_GROUP_ID TEXT, CONDITION TEXT, TIMING TEXT,
         STATUS TEXT, SAVE_POSITION TEXT, RETURN_COUNT TEXT,
         RETURN1_CONTENT TEXT, RETURN2_CONTENT TEXT, RETURN3_CONTENT TEXT,
         RETURN1_MAIL_ID TEXT, RETURN2_MAIL_ID TEXT, RETURN3_MAIL_ID TEXT,
         FLD1 TEXT, FLD2 TEXT, FLD3 TEXT,
         LIST_DONE        INTEGER NOT NULL DEFAULT 0,
         CHARGED_UNITS    INTEGER NOT NULL DEFAULT 0,
         CREATE_TIME      TEXT NOT NULL,
         LAST_UPDATE_TIME TEXT NOT NULL,
         UNIQUE (USER_ID, KIND, COPY_ID, CLIENT_ID));
       CREATE TABLE IF NOT EXISTS SRV_CAMPAIGN_FILE (
         CAMPAIGN_ID INTEGER NOT NULL REFERENCES SRV_CAMPAIGN(ID),
         FIELD       TEXT NOT NULL,
         FILENAME    TEXT NOT NULL,
         DATA        BLOB NOT NULL,
         PRIMARY KEY (CAMPAIGN_ID, FIELD));
       CREATE TABLE IF NOT EXISTS SRV_EXPENSE (
         ID            INTEGER PRIMARY KEY AUTOINCREMENT,
         USER_ID       TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         CAMPAIGN_ID   INTEGER NOT NULL,
         KIND          TEXT NOT NULL,
         RECIPIENTS    INTEGER NOT NULL,
         CHARGE        TEXT NOT NULL,
         BALANCE_AFTER TEXT NOT NULL,
         CREATE_TIME   TEXT NOT NULL);
       CREATE TABLE IF NOT EXISTS SRV_OUTBOX (
         ID          INTEGER PRIMARY KEY AUTOINCREMENT,
         USER_ID     TEXT NOT NULL,
         CAMPAIGN_ID INTEGER NOT NULL,
         KIND        TEXT NOT NULL,
         ADDRESS     TEXT NOT NULL,
         CONTENT     TEXT,
         FILE_NAME   TEXT,
         CREATE_TIME TEXT NOT NULL);
       CREATE TABLE IF NOT EXISTS SRV_MAIL_RELAY (
         ID          INTEGER PRIMARY KEY AUTOINCREMENT,
         USER_ID     TEXT NOT NULL,
         CAMPAIGN_ID INTEGER NOT NULL,
         EMAIL       TEXT NOT NULL,
         RELAYED     INTEGER NOT NULL,
         ERROR       TEXT,
         CREATE_TIME TEXT NOT NULL);)";

constexpr int64_t kUnit = 10000; // amounts in ten-thousandths, as the client's Money
constexpr size_t kMaxAttachmentBytes = 5 * 1024 * 1024;
constexpr size_t kMaxFaxBytes = 3 * 1024 * 1024;

struct Channel {
    const char* kind;      // SRV_CAMPAIGN.KIND
    const char* campaign;  // element of the campaign request
    const char* list;      // element of the list request
    const char* keyColumn; // campaign key of a recipient row
    const char* address;   // address element and column
    const char* table;     // recipient table of the service
};
const Channel kChannels[] = {
    {"MAIL", "SEND_MAIL", "SEND_MAIL_LIST", "SEND_MAIL_ID", "EMAIL", "SRV_SEND_MAIL_LIST"},
    {"MSG", "SEND_MSG", "SEND_MSG_LIST", "SEND_MSG_ID", "MOBILE", "SRV_SEND_MSG_LIST"},
    {"FAX", "SEND_FAX", "SEND_FAX_LIST", "SEND_FAX_ID", "FAX_NO", "SRV_SEND_FAX_LIST"},
};

const char* const kCampaignColumns[] = {"SUBJECT", "CONTENT", "TO_GROUP_ID", "CONDITION", "TIMING", "STATUS",
    "SAVE_POSITION", "RETURN_COUNT", "RETURN1_CONTENT", "RETURN2_CONTENT", "RETURN3_CONTENT", "RETURN1_MAIL_ID",
    "RETURN2_MAIL_ID", "RETURN3_MAIL_ID", "FLD1", "FLD2", "FLD3"};
const char* const kFileFields[] = {"FILE_PATH", "ATTACHMENT1_PATH", "ATTACHMENT2_PATH", "ATTACHMENT3_PATH"};

void ensureSchema(Database& db)
{
    static std::atomic<bool> ready {false};
    if (ready)
        return;
    ensureSyncTables(db);
    char* error = nullptr;
    if (sqlite3_exec(db.handle(), kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "schema";
        sqlite3_free(error);
        throw DbFailure("campaign tables: " + text);
    }
    ready = true;
}

// The account's amounts are exact decimal text; a value that is not one counts as nothing.
int64_t unitsOf(const std::string& amount)
{
    return wire::Money::parse(amount).value_or(wire::Money()).units();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool decodeBase64(const std::string& text, std::string& bytes)
{
    bytes.resize(text.size() * 3 / 4 + 3);
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
            " \r\n\t", &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return false;
    bytes.resize(length);
    return true;
}

std::string copyIdOf(Service& service, const wire::Request& request, pugi::xml_node record)
{
    const std::string own = record.child("COPY_ID").text().get();
    if (!own.empty())
        return own;
    Statement statement(service.db.handle(), "SELECT SERVICES_ID FROM SESSION WHERE SESSION_ID = ?");
    statement.bind(request.sessionId);
    return statement.step() ? statement.text(0) : std::string();
}

const Channel* channelOf(const std::string& name, bool list)
{
    for (const Channel& channel : kChannels) {
        if (name == (list ? channel.list : channel.campaign))
            return &channel;
    }
    return nullptr;
}

struct Stored {
    int64_t id = 0;
    std::string time;
};

// One campaign record: the stored one it repeats, or a new one. False when the record is not
// acceptable (unknown server key, a file that is not Base64 or too large).
bool storeCampaign(Service& service, const wire::Request& request, const Channel& channel, pugi::xml_node record,
    Stored& stored)
{
    const std::string clientId = record.child("ID").text().get();
    if (clientId.empty())
        return false;
    if (clientId[0] != 'T') {
        // Sent again under the service's key, after its list failed: the same campaign.
        long long key = 0;
        Statement known(service.db.handle(),
            "SELECT ID, LAST_UPDATE_TIME FROM SRV_CAMPAIGN WHERE USER_ID = ? AND KIND = ? AND ID = ?");
        known.bind(request.userId).bind(std::string(channel.kind));
        char* end = nullptr;
        key = std::strtoll(clientId.c_str(), &end, 10);
        if (!end || *end || key <= 0)
            return false;
        known.bind(int64_t(key));
        if (!known.step())
            return false;
        stored = {known.integer(0), known.text(1)};
        return true;
    }
    const std::string copyId = copyIdOf(service, request, record);
    {
        Statement repeated(service.db.handle(),
            "SELECT ID, LAST_UPDATE_TIME FROM SRV_CAMPAIGN WHERE USER_ID = ? AND KIND = ? AND COPY_ID = ? AND CLIENT_ID = ?");
        repeated.bind(request.userId).bind(std::string(channel.kind)).bind(copyId).bind(clientId);
        if (repeated.step()) {
            stored = {repeated.integer(0), repeated.text(1)};
            return true;
        }
    }

    std::vector<std::pair<std::string, MailFile>> files;
    size_t attachmentBytes = 0;
    for (const char* field : kFileFields) {
        pugi::xml_node file = record.child(field);
        if (!file)
            continue;
        MailFile decoded;
        decoded.name = file.attribute("FILENAME").value();
        if (!decodeBase64(file.text().get(), decoded.bytes))
            return false;
        if (std::string(field) != "FILE_PATH")
            attachmentBytes += decoded.bytes.size();
        else if (std::string(channel.kind) == "FAX" && decoded.bytes.size() > kMaxFaxBytes)
            return false;
        files.emplace_back(field, std::move(decoded));
    }
    if (attachmentBytes > kMaxAttachmentBytes)
        return false;

    const std::string now = wire::nowText();
    std::string sql = "INSERT INTO SRV_CAMPAIGN (USER_ID, KIND, COPY_ID, CLIENT_ID, CREATE_TIME, LAST_UPDATE_TIME";
    std::string marks = "?, ?, ?, ?, ?, ?";
    std::vector<DbValue> values {request.userId, std::string(channel.kind), copyId, clientId, now, now};
    for (const char* column : kCampaignColumns) {
        sql += std::string(", ") + column;
        marks += ", ?";
        const std::string value = record.child(column).text().get();
        values.push_back(value.empty() ? DbValue(std::monostate()) : DbValue(value));
    }
    sql += ") VALUES (" + marks + ")";
    service.db.exec(sql.c_str(), values);
    stored = {sqlite3_last_insert_rowid(service.db.handle()), now};
    for (const auto& [field, file] : files) {
        Statement insert(service.db.handle(),
            "INSERT INTO SRV_CAMPAIGN_FILE (CAMPAIGN_ID, FIELD, FILENAME, DATA) VALUES (?, ?, ?, ?)");
        insert.bind(stored.id).bind(field).bind(file.name).bind(file.bytes);
        insert.step();
    }
    return true;
}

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
        answer.append_child("CLIENT_ID").text().set(record.child("ID").text().get());
        answer.append_child("LAST_UPDATE_TIME").text().set(stored.time.c_str());
        ++answered;
    }
    if (answered == 0)
        return wire::Reply(code::IncompleteRequest);
    transaction.commit();
    return reply;
}

struct Account {
    int64_t balance = 0;
    int64_t mailPrice = 0;
    int64_t msgPrice = 0;
    int64_t faxLocalPrice = 0;
    int64_t faxLongPrice = 0;
    std::string companyName;
};

Account readAccount(Service& service, const std::string& user)
{
    Statement statement(service.db.handle(),
        "SELECT AMOUNT, CONFIG_MAIL_PRICE, CONFIG_MSG_PRICE, CONFIG_FAX_LOCAL_PRICE, CONFIG_FAX_LONG_PRICE, "
        "COMPANY_NAME FROM ACCOUNT WHERE USER_ID = ?");
    statement.bind(user);
    if (!statement.step())
        throw DbFailure("no account " + user);
    return {unitsOf(statement.text(0)), unitsOf(statement.text(1)), unitsOf(statement.text(2)),
        unitsOf(statement.text(3)), unitsOf(statement.text(4)), statement.text(5)};
}

struct Recipient {
    std::string address;
    std::string companyDataId;
    std::string dataFrom;
    std::string companyName;
    std::string linkman;
    std::string fld[3];
    int64_t charge = 0;
};

// A reproducible share of mail recipients answers a receipt option: about one in four.
int receiptAnswer(const std::string& email, int returnCount)
{
    if (returnCount <= 0)
        return 0;
    uint32_t hash = 2166136261u;
    for (unsigned char c : lower(email))
        hash = (hash ^ c) * 16777619u;
    if (hash % 4 != 0)
        return 0;
    return int((hash / 4) % uint32_t(returnCount)) + 1;
}

void answerList(wire::Reply& reply, const Channel& channel, Service& service, const std::string& user, int64_t campaign)
{
    // The time of sending: later changes (receipt answers) reach the client by download.
    const std::string sql = std::string("SELECT ") + channel.address + ", SEND_TIME FROM " + channel.table
        + " WHERE USER_ID = ? AND " + channel.keyColumn + " = ? ORDER BY rowid";
    Statement rows(service.db.handle(), sql.c_str());
    rows.bind(user).bind(std::to_string(campaign));
    while (rows.step()) {
        pugi::xml_node row = reply.body().append_child(channel.list);
        row.append_child(channel.keyColumn).text().set(std::to_string(campaign).c_str());
        row.append_child(channel.address).text().set(rows.text(0).c_str());
        row.append_child("LAST_UPDATE_TIME").text().set(rows.text(1).c_str());
    }
}

std::string timeText(std::time_t time)
{
    std::tm local {};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string outboxFolder(Service& service)
{
    const char* file = sqlite3_db_filename(service.db.handle(), "main");
    return (std::filesystem::path(file ? file : ".").parent_path() / "outbox").string();
}

void deliverMail(Service& service, const std::string& user, int64_t campaign, const Account& account,
    const std::vector<Recipient>& recipients)
{
    MailDraft draft;
    draft.fromName = account.companyName;
    draft.fromAddress = user + "@campaigns.quillmarch.invalid";
    {
        Statement row(service.db.handle(), "SELECT IFNULL(SUBJECT, '') FROM SRV_CAMPAIGN WHERE ID = ?");
        row.bind(campaign);
        if (row.step())
            draft.subject = row.text(0);
    }
    Statement files(service.db.handle(), "SELECT FIELD, FILENAME, DATA FROM SRV_CAMPAIGN_FILE WHERE CAMPAIGN_ID = ? ORDER BY FIELD");
    files.bind(campaign);
    while (files.step()) {
        if (files.text(0) == "FILE_PATH") {
            draft.html = files.text(2); // the client's body files are UTF-8 HTML
        } else {
            draft.attachments.push_back({files.text(1), files.text(2)});
        }
    }
    std::optional<SmtpRelay> relay;
    if (!service.settings.smtpRelay.empty())
        relay.emplace(service.settings.smtpRelay);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(outboxFolder(service)) / user / std::to_string(campaign);
    std::filesystem::create_directories(folder, ec);
    int number = 0;
    for (const Recipient& recipient : recipients) {
        const std::string message = buildMimeMessage(draft, recipient.address);
        ++number;
        if (message.empty()) {
            std::fprintf(stderr, "quillmarch-service: mail %lld to %s could not be built\n", (long long)campaign,
                recipient.address.c_str());
            continue;
        }
        std::ofstream out(folder / (std::to_string(number) + ".eml"), std::ios::binary | std::ios::trunc);
        out.write(message.data(), std::streamsize(message.size()));
        out.close();
        if (!relay)
            continue;
        // The outbox file stays as the copy of what was handed on; a refusal is kept per recipient.
        const std::string why = relay->send(draft.fromAddress, recipient.address, message);
        if (!why.empty())
            std::fprintf(stderr, "quillmarch-service: mail %lld to %s not relayed: %s\n", (long long)campaign,
                recipient.address.c_str(), why.c_str());
        service.db.exec("INSERT INTO SRV_MAIL_RELAY (USER_ID, CAMPAIGN_ID, EMAIL, RELAYED, ERROR, CREATE_TIME) "
                        "VALUES (?, ?, ?, ?, ?, ?)",
            {user, campaign, recipient.address, int64_t(why.empty() ? 1 : 0),
                why.empty() ? DbValue(std::monostate()) : DbValue(why), timeText(std::time(nullptr))});
    }
}

wire::Reply submitList(Service& service, const wire::Request& request, const Channel& channel)
{
    std::vector<pugi::xml_node> records;
    std::string campaignKey;
    for (pugi::xml_node record : request.root.child("BODY").children(channel.list)) {
        const std::string key = record.child(channel.keyColumn).text().get();
        if (key.empty() || (!campaignKey.empty() && key != campaignKey))
            return wire::Reply(code::IncompleteRequest);
        campaignKey = key;
        records.push_back(record);
    }
    if (records.empty())
        return wire::Reply(code::IncompleteRequest);

    char* end = nullptr;
    const long long campaign = std::strtoll(campaignKey.c_str(), &end, 10);
    if (!end || *end || campaign <= 0)
        return wire::Reply(code::IncompleteRequest);
    std::string content;
    int returnCount = 0;
    // Charge check and charge in one write transaction: two lists at once neither charge the
    // same campaign twice nor lose one another's charge.
    Transaction transaction(service.db);
    {
        Statement known(service.db.handle(),
            "SELECT LIST_DONE, IFNULL(CONTENT, ''), IFNULL(RETURN_COUNT, '0') FROM SRV_CAMPAIGN "
            "WHERE USER_ID = ? AND KIND = ? AND ID = ?");
        known.bind(request.userId).bind(std::string(channel.kind)).bind(int64_t(campaign));
        if (!known.step())
            return wire::Reply(code::IncompleteRequest);
        content = known.text(1);
        returnCount = std::clamp(std::atoi(known.text(2).c_str()), 0, 3);
        if (known.integer(0) != 0) {
            // Already charged and delivered: the same answer again, nothing charged.
            wire::Reply reply(code::Success);
            reply.header("USER_ID", request.userId);
            answerList(reply, channel, service, request.userId, campaign);
            reply.detail("AMOUNT", wire::Money::fromUnits(readAccount(service, request.userId).balance).toText());
            return reply;
        }
    }

    const Account account = readAccount(service, request.userId);
    const std::string kind = channel.kind;
    int segments = 1;
    if (kind == "MSG") {
        const std::optional<std::string> gbk = wire::utf8ToGbk(content);
        segments = campaigns::smsSegments(campaigns::smsCharCount(gbk.value_or(content)));
    }
    std::vector<Recipient> recipients;
    std::set<std::string> taken;
    int64_t charge = 0;
    for (pugi::xml_node record : records) {
        Recipient recipient;
        recipient.address = record.child(channel.address).text().get();
        if (recipient.address.empty() || !taken.insert(lower(recipient.address)).second)
            continue;
        recipient.companyDataId = record.child("COMPANY_DATA_ID").text().get();
        recipient.dataFrom = record.child("DATA_FROM").text().get();
        recipient.companyName = record.child("COMPANY_NAME").text().get();
        recipient.linkman = record.child("LINKMAN").text().get();
        for (int i = 0; i < 3; ++i)
            recipient.fld[i] = record.child(("FLD" + std::to_string(i + 1)).c_str()).text().get();
        if (kind == "MAIL")
            recipient.charge = account.mailPrice;
        else if (kind == "MSG")
            recipient.charge = account.msgPrice * segments;
        else
            recipient.charge = campaigns::isLocalFax(recipient.address) ? account.faxLocalPrice : account.faxLongPrice;
        charge += recipient.charge;
        recipients.push_back(std::move(recipient));
    }
    if (account.balance < charge) {
        wire::Reply refused(code::NotEnoughAmount);
        refused.header("USER_ID", request.userId);
        return refused;
    }

    const std::time_t sentAt = std::time(nullptr);
    const std::string now = timeText(sentAt);
    // Receipt answers come after the mail: a change of its own, a second later.
    const std::string answeredAt = timeText(sentAt + 1);
    const int64_t balance = account.balance - charge;
    {
        service.db.exec("UPDATE ACCOUNT SET AMOUNT = ? WHERE USER_ID = ?", {wire::Money::fromUnits(balance).toText(), request.userId});
        const bool fax = kind == "FAX";
        const std::string sql = std::string("INSERT OR IGNORE INTO ") + channel.table + " (USER_ID, " + channel.keyColumn
            + ", " + channel.address + ", COMPANY_DATA_ID, AMOUNT, DATA_FROM, STATUS, SEND_TIME, FLD1, FLD2, FLD3, "
            + "LAST_UPDATE_TIME" + (fax ? ", COMPANY_NAME, LINKMAN" : "") + (kind == "MAIL" ? ", RETURN1_RESULT, RETURN2_RESULT, RETURN3_RESULT" : "")
            + ") VALUES (?, ?, ?, ?, ?, ?, '10', ?, ?, ?, ?, ?" + (fax ? ", ?, ?" : "") + (kind == "MAIL" ? ", ?, ?, ?" : "") + ")";
        auto orNull = [](const std::string& text) { return text.empty() ? DbValue(std::monostate()) : DbValue(text); };
        for (const Recipient& r : recipients) {
            std::vector<DbValue> values {request.userId, std::to_string(campaign), r.address, orNull(r.companyDataId),
                campaigns::unitsText(r.charge), orNull(r.dataFrom), now, orNull(r.fld[0]), orNull(r.fld[1]),
                orNull(r.fld[2]), now};
            if (fax) {
                values.push_back(orNull(r.companyName));
                values.push_back(orNull(r.linkman));
            }
            const int answer = kind == "MAIL" ? receiptAnswer(r.address, returnCount) : 0;
            if (kind == "MAIL") {
                for (int option = 1; option <= 3; ++option) {
                    const int64_t answered = answer == option ? 1 : 0;
                    values.emplace_back(answered);
                }
            }
            service.db.exec(sql.c_str(), values);
            if (answer > 0) {
                service.db.exec("UPDATE SRV_SEND_MAIL_LIST SET LAST_UPDATE_TIME = ? WHERE USER_ID = ? AND SEND_MAIL_ID = ? "
                                "AND EMAIL = ?",
                    {answeredAt, request.userId, std::to_string(campaign), r.address});
            }
            if (!(kind == "MAIL")) {
                service.db.exec("INSERT INTO SRV_OUTBOX (USER_ID, CAMPAIGN_ID, KIND, ADDRESS, CONTENT, FILE_NAME, "
                                "CREATE_TIME) VALUES (?, ?, ?, ?, ?, (SELECT FILENAME FROM SRV_CAMPAIGN_FILE WHERE "
                                "CAMPAIGN_ID = ? AND FIELD = 'FILE_PATH'), ?)",
                    {request.userId, int64_t(campaign), kind, r.address, orNull(content), int64_t(campaign), now});
            }
        }
        service.db.exec("INSERT INTO SRV_EXPENSE (USER_ID, CAMPAIGN_ID, KIND, RECIPIENTS, CHARGE, BALANCE_AFTER, "
                        "CREATE_TIME) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {request.userId, int64_t(campaign), kind, int64_t(recipients.size()), campaigns::unitsText(charge),
                campaigns::unitsText(balance), now});
        {
            // The account's expense records show the campaign as the balance paid for it.
            std::vector<int64_t> charges;
            for (const Recipient& r : recipients)
                charges.push_back(r.charge);
            Statement subject(service.db.handle(), "SELECT IFNULL(SUBJECT, '') FROM SRV_CAMPAIGN WHERE ID = ?");
            subject.bind(int64_t(campaign));
            recordCampaignExpense(service.db, request.userId, kind == "MSG" ? "0" : kind == "FAX" ? "1" : "2",
                subject.step() ? subject.text(0) : std::string(), campaign, charges, now);
        }
        service.db.exec("UPDATE SRV_CAMPAIGN SET LIST_DONE = 1, CHARGED_UNITS = ?, STATUS = '1', LAST_UPDATE_TIME = ? "
                        "WHERE ID = ?",
            {charge, now, int64_t(campaign)});
        transaction.commit();
    }
    if (kind == "MAIL")
        deliverMail(service, request.userId, campaign, account, recipients);

    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    answerList(reply, channel, service, request.userId, campaign);
    reply.detail("AMOUNT", wire::Money::fromUnits(balance).toText());
    return reply;
}
} // namespace

void ensureCampaignTables(Database& db)
{
    ensureSchema(db);
}

namespace campaigns {
int smsCharCount(const std::string& gbk)
{
    int wide = 0;
    int narrow = 0;
    for (unsigned char c : gbk) {
        if (c > 126)
            ++wide;
        else if ((c >= 33 && c <= 126) || c == ' ' || c == '\r' || c == '\n')
            ++narrow;
    }
    return wide / 2 + narrow;
}

int smsSegments(int charCount)
{
    if (charCount <= 70)
        return 1;
    return charCount / 70 + (charCount % 70 ? 1 : 0);
}

bool isLocalFax(const std::string& number)
{
    return number.compare(0, 3, "020") == 0;
}

std::string unitsText(int64_t units)
{
    const bool negative = units < 0;
    const uint64_t value = negative ? uint64_t(-units) : uint64_t(units);
    std::string text = std::to_string(value / kUnit);
    uint64_t fraction = value % kUnit;
    if (fraction) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04llu", (unsigned long long)fraction);
        std::string part(digits);
        while (!part.empty() && part.back() == '0')
            part.pop_back();
        text += "." + part;
    }
    return negative ? "-" + text : text;
}
} // namespace campaigns

wire::Reply handleCampaignSubmit(Service& service, const wire::Request& request)
{
    ensureSchema(service.db);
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
