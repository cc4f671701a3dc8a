/*
 * Answers requests for campaigns the service has stored, as XML replies for one account. The four
 * history modes run through one function, steered by a constant description of each kind; it
 * checks the day range, skips what the client already holds, adds campaigns until a limit is met,
 * and then appends the recipients of those it added. What did not fit is only counted, so a client
 * can ask again with the IDs it received. A mail's attachments are left out there and fetched for
 * one mail at a time.
 */
#include "CampaignHistory.h"
#include "Campaigns.h"
#include "SyncTables.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {
// Table and column names from here are pasted into SQL, so they have to stay constants. Each entry
// of listColumns is both a selected column and the name of a reply element, and the list includes
// keyColumn, which ties a recipient to its campaign.
struct HistoryKind {
    const char* kind;        // SRV_CAMPAIGN.KIND
    const char* element;     // campaign element of request and reply, the client's table
    const char* listElement; // recipient element, the client's table
    const char* listTable;   // the service's recipient table
    const char* keyColumn;
    std::vector<const char*> listColumns;
    // Compared with the difference of the two days, and both ends count: 7 lets through the 1st to
    // the 8th, eight calendar days.
    int maxDays;             // the longest range one request may ask for
};

const HistoryKind kMail {"MAIL", "SEND_MAIL", "SEND_MAIL_LIST", "SRV_SEND_MAIL_LIST", "SEND_MAIL_ID",
    {"SEND_MAIL_ID", "EMAIL", "COMPANY_DATA_ID", "AMOUNT", "DATA_FROM", "STATUS", "SEND_TIME", "RETURN1_RESULT",
        "RETURN2_RESULT", "RETURN3_RESULT", "RETURN4_RESULT", "RETURN5_RESULT", "FLD1", "FLD2", "FLD3", "SEND_ERROR",
        "LAST_UPDATE_TIME"},
    7};
const HistoryKind kSms {"MSG", "SEND_MSG", "SEND_MSG_LIST", "SRV_SEND_MSG_LIST", "SEND_MSG_ID",
    {"SEND_MSG_ID", "MOBILE", "COMPANY_DATA_ID", "AMOUNT", "DATA_FROM", "STATUS", "SEND_TIME", "FLD1", "FLD2", "FLD3",
        "SEND_ERROR", "LAST_UPDATE_TIME"},
    30};
const HistoryKind kFax {"FAX", "SEND_FAX", "SEND_FAX_LIST", "SRV_SEND_FAX_LIST", "SEND_FAX_ID",
    {"SEND_FAX_ID", "FAX_NO", "COMPANY_DATA_ID", "COMPANY_NAME", "LINKMAN", "AMOUNT", "DATA_FROM", "STATUS", "SEND_TIME",
        "FLD1", "FLD2", "FLD3", "SEND_ERROR", "LAST_UPDATE_TIME"},
    30};
const HistoryKind kOpportunity {"OPPORTUNITY", "SEND_OPPORTUNITY", "SEND_OPPORTUNITY_LIST", "SRV_SEND_OPPORTUNITY_LIST",
    "SEND_OPPORTUNITY_ID",
    {"SEND_OPPORTUNITY_ID", "URL", "COMPANY_DATA_ID", "AMOUNT", "DATA_FROM", "STATUS", "SEND_TIME", "FLD1", "FLD2", "FLD3",
        "LAST_UPDATE_TIME"},
    30};

// Campaigns per reply (QUILLMARCH_SERVICE_HISTORY_ROWS, default 20), and the recipient rows
// after which a reply takes no further campaign: bodies and lists keep a reply bounded.
int campaignsPerReply()
{
    // Read once, at the first call, so a changed variable needs a restart. Unset, zero, negative
    // or non-numeric text gives 20.
    static const int rows = [] {
        const char* text = std::getenv("QUILLMARCH_SERVICE_HISTORY_ROWS");
        const int value = text ? std::atoi(text) : 0;
        return value > 0 ? value : 20;
    }();
    return rows;
}
// Tested before a campaign is added, so a reply can go beyond it: at 4,999 recipients a campaign
// with 10,000 more is still taken.
constexpr int64_t kRecipientsPerReply = 5000;
// Bytes one reply may carry (bodies in Base64, rows as markup): a day of large mails comes in
// several parts instead of one the gateway refuses. One campaign always goes, however large.
constexpr int64_t kReplyBytes = 16 * 1024 * 1024;
constexpr int64_t kRowBytes = 600; // a campaign's or a recipient's elements, generously

wire::Reply refuse(const char* flag, const wire::Request& request)
{
    wire::Reply reply(flag);
    reply.header("USER_ID", request.userId);
    return reply;
}

// The day at the start of "yyyy-mm-dd[ ...]", checked as a calendar day.
bool parseDay(const std::string& text, std::chrono::sys_days& day, std::string& dayText)
{
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    char tail = 0;
    // Only the first ten characters are read, so a time after the day is ignored. The extra %c
    // catches leftovers: "2024-1-15 " fills a fourth field with the space and is refused, while
    // "2024-01-15 08:30:00" gives exactly three.
    if (text.size() < 10 || std::sscanf(text.substr(0, 10).c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3)
        return false;
    const std::chrono::year_month_day ymd {std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!ymd.ok() || y < 1900)
        return false;
    day = std::chrono::sys_days(ymd);
    char buffer[40];
    // The day is written out again with zeros because the query compares it as text; " 2024-1-15"
    // parses and becomes "2024-01-15".
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", y, m, d);
    dayText = buffer;
    return true;
}

std::string base64(const std::string& bytes)
{
    // The length from libsodium includes the terminating NUL: three bytes ask for 5 characters and
    // leave 4 after the resize, and empty input leaves an empty string.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

// An empty value still creates its element, so the client sees the same set of elements for each
// row of a kind.
void add(pugi::xml_node row, const char* name, const std::string& value)
{
    row.append_child(name).text().set(value.c_str());
}

// The campaign's files: the body (or fax document) as Base64 in the mail's FILE_PATH, the
// others by name only; a mail's attachments come with mode 16 when the person opens it.
void addFiles(Service& service, const HistoryKind& kind, int64_t campaign, pugi::xml_node row)
{
    Statement files(service.db,
        "SELECT FIELD, FILENAME, DATA FROM SRV_CAMPAIGN_FILE WHERE CAMPAIGN_ID = ? ORDER BY FIELD");
    files.bind(campaign);
    const bool mail = std::string(kind.kind) == "MAIL";
    while (files.step()) {
        const std::string field = files.text(0);
        if (field != "FILE_PATH" && !mail)
            continue;
        // The stored FIELD value itself becomes the element name.
        pugi::xml_node file = row.append_child(field.c_str());
        if (mail && field == "FILE_PATH") {
            file.append_attribute("FILENAME").set_value(files.text(1).c_str());
            file.text().set(base64(files.blob(2)).c_str());
        } else {
            file.text().set(files.text(1).c_str());
        }
    }
}

wire::Reply history(Service& service, const wire::Request& request, const HistoryKind& kind)
{
    const pugi::xml_node asked = request.root.child("BODY").child(kind.element);
    std::chrono::sys_days begin;
    std::chrono::sys_days end;
    std::string beginText;
    std::string endText;
    // A missing BODY or campaign element gives a null node, which pugixml lets us query, and ends
    // here as a refusal. The range is compared only after both days have parsed. Equal days are
    // allowed and mean that one day.
    if (!asked || !parseDay(asked.child("LAST_UPDATE_TIME").text().get(), begin, beginText)
        || !parseDay(asked.child("END_TIME").text().get(), end, endText) || end < begin
        || (end - begin).count() > kind.maxDays)
        return refuse(code::IncompleteRequest, request);
    // The campaigns the client holds already: the next part brings the ones after them.
    std::set<int64_t> held;
    for (pugi::xml_node id : asked.children("ID")) {
        long long key = 0;
        // An ID that does not parse is passed over rather than refused; the campaign it meant is
        // then simply sent again.
        if (synctables::parseServerKey(id.text().get(), key))
            held.insert(key);
    }

    const bool mail = std::string(kind.kind) == "MAIL";
    const bool withContent = std::string(kind.kind) == "MSG" || std::string(kind.kind) == "OPPORTUNITY";
    // Delivered campaigns and, for mail, the auto-reply mails of their receipt options (kept
    // as position "9"), by the time of their last change.
    Statement rows(service.db,
        "SELECT ID, COALESCE(SUBJECT, ''), COALESCE(CONTENT, ''), COALESCE(TO_GROUP_ID, ''), COALESCE(CONDITION, ''), "
        "COALESCE(TIMING, ''), COALESCE(STATUS, ''), CASE WHEN LIST_DONE = 1 THEN '1' ELSE COALESCE(SAVE_POSITION, '') END, "
        "COALESCE(RETURN_COUNT, ''), COALESCE(RETURN1_CONTENT, ''), COALESCE(RETURN2_CONTENT, ''), COALESCE(RETURN3_CONTENT, ''), "
        "COALESCE(RETURN1_MAIL_ID, ''), COALESCE(RETURN2_MAIL_ID, ''), COALESCE(RETURN3_MAIL_ID, ''), COALESCE(FLD1, ''), "
        "COALESCE(FLD2, ''), COALESCE(FLD3, ''), CREATE_TIME, LAST_UPDATE_TIME, LIST_DONE FROM SRV_CAMPAIGN "
        "WHERE USER_ID = ? AND KIND = ? AND (LIST_DONE = 1 OR SAVE_POSITION = '9') "
        "AND LAST_UPDATE_TIME >= ? AND LAST_UPDATE_TIME < ? ORDER BY LAST_UPDATE_TIME, ID");
    // The time is compared as text, so "24:00:00" as an exclusive end takes in the whole last day:
    // "2024-03-08 23:59:59" sorts before "2024-03-08 24:00:00".
    rows.bind(request.userId).bind(std::string(kind.kind)).bind(beginText + " 00:00:00").bind(endText + " 24:00:00");

    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    std::vector<int64_t> sent;
    int64_t recipients = 0;
    int64_t replyBytes = 0;
    int64_t leave = 0;
    const std::string countSql =
        std::string("SELECT COUNT(*) FROM ") + kind.listTable + " WHERE USER_ID = ? AND " + kind.keyColumn + " = ?";
    while (rows.step()) {
        const int64_t id = rows.integer(0);
        if (held.count(id))
            continue;
        // An estimate made before anything is added, because the limits must be known first.
        // CONTENT is counted for each kind, even where only FILE_PATH is sent.
        int64_t size = kRowBytes + int64_t(rows.text(1).size() + rows.text(2).size()) * 2;
        if (mail) {
            Statement file(service.db,
                "SELECT COALESCE(SUM(LENGTH(DATA)), 0) FROM SRV_CAMPAIGN_FILE WHERE CAMPAIGN_ID = ? AND FIELD = 'FILE_PATH'");
            // Base64 turns each started group of three bytes into four characters: 10 bytes give
            // (10 + 2) / 3 * 4 = 16. Attachments are not counted, as only their names go into this
            // reply.
            file.bind(id);
            if (file.step())
                size += (file.integer(0) + 2) / 3 * 4;
        }
        int64_t listed = 0;
        {
            Statement count(service.db, countSql.c_str());
            count.bind(request.userId).bind(std::to_string(id));
            if (count.step())
                listed = count.integer(0);
        }
        size += listed * kRowBytes;
        // The byte limit is waived for the first campaign; otherwise one larger than the limit
        // would be left over in each reply and never arrive.
        if (int(sent.size()) >= campaignsPerReply() || recipients >= kRecipientsPerReply
            || (!sent.empty() && replyBytes + size > kReplyBytes)) {
            // The loop goes on instead of stopping, to count the rest and to let smaller campaigns
            // fill the space: after 10 MiB an 8 MiB campaign is left, but a following 2 MiB one
            // still goes. So what was sent need not be an unbroken run in time, and the client has
            // to name the IDs it holds, not just a last date.
            ++leave;
            continue;
        }
        replyBytes += size;
        sent.push_back(id);
        // The column numbers from here on are positions in the select list above; inserting a
        // column there shifts them all.
        pugi::xml_node row = reply.body().append_child(kind.element);
        add(row, "ID", std::to_string(id));
        add(row, "SUBJECT", rows.text(1));
        if (withContent)
            add(row, "CONTENT", rows.text(2));
        add(row, "TO_GROUP_ID", rows.text(3));
        add(row, "CONDITION", rows.text(4));
        addFiles(service, kind, id, row);
        if (mail) {
            // Columns 8 to 14 match the names in order: 8 is RETURN_COUNT, 14 is RETURN3_MAIL_ID.
            // The select list, the bounds and the array must change together.
            for (int column = 8; column <= 14; ++column) {
                static const char* const names[] = {"RETURN_COUNT", "RETURN1_CONTENT", "RETURN2_CONTENT",
                    "RETURN3_CONTENT", "RETURN1_MAIL_ID", "RETURN2_MAIL_ID", "RETURN3_MAIL_ID"};
                add(row, names[column - 8], rows.text(column));
            }
        }
        add(row, "TIMING", rows.text(5));
        add(row, "STATUS", rows.text(6));
        add(row, "SAVE_POSITION", rows.text(7));
        add(row, "CREATE_TIME", rows.text(18));
        // The list's delivery is the campaign's last change: its sending time.
        add(row, "POST_TIME", rows.integer(20) == 1 ? rows.text(19) : rows.text(18));
        add(row, "IS_UPLOAD", "1");
        add(row, "LAST_UPDATE_TIME", rows.text(19));
        add(row, "FLD1", rows.text(15));
        add(row, "FLD2", rows.text(16));
        add(row, "FLD3", rows.text(17));
        recipients += listed;
    }

    // The recipients and their results after all campaigns, one run.
    std::string select = "SELECT ";
    // The cast and COALESCE turn numbers and NULL alike into plain text, so a missing result
    // arrives as an empty element.
    for (size_t i = 0; i < kind.listColumns.size(); ++i)
        select += std::string(i ? ", " : "") + "COALESCE(CAST(" + kind.listColumns[i] + " AS TEXT), '')";
    select += std::string(" FROM ") + kind.listTable + " WHERE USER_ID = ? AND " + kind.keyColumn + " = ? ORDER BY rowid";
    // Only campaigns in this reply get their recipients, in the same order; those counted in leave
    // bring theirs along with a later part.
    for (const int64_t id : sent) {
        Statement list(service.db, select.c_str());
        list.bind(request.userId).bind(std::to_string(id));
        while (list.step()) {
            pugi::xml_node row = reply.body().append_child(kind.listElement);
            for (size_t i = 0; i < kind.listColumns.size(); ++i)
                add(row, kind.listColumns[i], list.text(int(i)));
            add(row, "IS_UPLOAD", "1");
        }
    }
    // Campaigns the client named as held are not counted, so zero means that nothing in the range
    // is outstanding.
    reply.detail("LEAVE_COUNT", std::to_string(leave));
    return reply;
}
} // namespace

wire::Reply handleMailAttachments(Service& service, const wire::Request& request)
{
    long long key = 0;
    if (!synctables::parseServerKey(request.root.child("BODY").child("SEND_MAIL").child("ID").text().get(), key))
        return refuse(code::IncompleteRequest, request);
    const int64_t id = key;
    {
        // The file query below filters by campaign ID alone, so the account has to be checked here
        // first. An unknown ID, another account's mail and a campaign of another kind all get the
        // same refusal.
        Statement owned(service.db, "SELECT 1 FROM SRV_CAMPAIGN WHERE ID = ? AND USER_ID = ? AND KIND = 'MAIL'");
        owned.bind(id).bind(request.userId);
        if (!owned.step())
            return refuse(code::IncompleteRequest, request);
    }
    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    pugi::xml_node mail = reply.body().append_child("SEND_MAIL");
    // The first underscore matches any single character, the escaped one only itself:
    // ATTACHMENT1_PATH is found, while ATTACHMENT10_PATH and FILE_PATH are not.
    Statement files(service.db,
        "SELECT FIELD, FILENAME, DATA FROM SRV_CAMPAIGN_FILE WHERE CAMPAIGN_ID = ? AND FIELD LIKE 'ATTACHMENT_\\_PATH' "
        "ESCAPE '\\' ORDER BY FIELD");
    files.bind(id);
    // A mail without attachments is still a success, with an empty SEND_MAIL element.
    while (files.step()) {
        pugi::xml_node content = mail.append_child(files.text(0).c_str()).append_child("CONTENT");
        content.append_attribute("FILENAME").set_value(files.text(1).c_str());
        content.text().set(base64(files.blob(2)).c_str());
    }
    return reply;
}

// The only kind whose replies carry file contents and the RETURN settings, and the one with the
// shortest range.
wire::Reply handleMailHistory(Service& service, const wire::Request& request)
{
    return history(service, request, kMail);
}

wire::Reply handleSmsHistory(Service& service, const wire::Request& request)
{
    return history(service, request, kSms);
}

wire::Reply handleFaxHistory(Service& service, const wire::Request& request)
{
    return history(service, request, kFax);
}

// Like the SMS history, sends its text in CONTENT.
wire::Reply handleOpportunityHistory(Service& service, const wire::Request& request)
{
    return history(service, request, kOpportunity);
}
