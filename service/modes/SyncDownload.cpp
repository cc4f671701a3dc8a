// Downloads (modes 6, 8): the rows of one of the account's tables changed after the time the
// client names, oldest first, one page at a time. PAGE_COUNT n asks for the n-th page after the
// first of the same start time; LEAVE_COUNT says how many rows follow the page.
#include "AddReceipts.h"
#include "Sync.h"
#include "SyncTables.h"
#include "../Wire.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {
struct Column {
    std::string name; // element name, the client's column
    std::string expr; // select expression
};

struct Entity {
    const char* element;
    const char* table;
    std::vector<Column> columns;
    std::string order;
    const char* addedKey = nullptr; // the key an add of a copy's row is answered with
};

std::vector<Column> plain(const std::vector<std::string>& names)
{
    std::vector<Column> columns;
    for (const std::string& name : names)
        columns.push_back({name, name});
    return columns;
}

std::vector<Column> join(std::vector<Column> first, const std::vector<Column>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Every row goes down as uploaded: the client must not send it back.
const std::vector<Column> kSyncedStamp = {{"CREATE_TIME", "CREATE_TIME"}, {"LAST_UPDATE_TIME", "LAST_UPDATE_TIME"},
    {"IS_UPLOAD", "'1'"}};

const std::vector<Entity>& entities()
{
    using namespace synctables;
    static const std::vector<Entity> all = {
        {"COMPANY_DATA_UPLOAD", "SRV_COMPANY_DATA",
            join(join({{"HEAD_SEQ_NO", "CAST(HEAD_SEQ_NO AS TEXT)"}}, plain(clientColumns())), kSyncedStamp),
            "LAST_UPDATE_TIME, HEAD_SEQ_NO", "SRV_COMPANY_DATA.HEAD_SEQ_NO"},
        {"LINKMAN_LIST_UPLOAD", "SRV_LINKMAN_LIST",
            join(join(join({{"ID", "CAST(ID AS TEXT)"}, {"HEAD_SEQ_NO", "HEAD_SEQ_NO"}}, plain(contactColumns())),
                     {{"IS_DELETE", "IS_DELETE"}}),
                kSyncedStamp),
            "LAST_UPDATE_TIME, ID", "SRV_LINKMAN_LIST.ID"},
        {"CLIENT_BUSINESS_GROUP_UPLOAD", "SRV_CLIENT_BUSINESS_GROUP",
            join(join(join({{"ID", "CAST(ID AS TEXT)"}}, plain(groupColumns())), {{"IS_DELETE", "IS_DELETE"}}),
                kSyncedStamp),
            "LAST_UPDATE_TIME, ID", "SRV_CLIENT_BUSINESS_GROUP.ID"},
        {"COMPANY_DATA_QUOTE_UPLOAD", "SRV_COMPANY_DATA_QUOTE",
            join(join(join({{"GROUP_ID", "GROUP_ID"}, {"COMPANY_DATA_ID", "COMPANY_DATA_ID"}}, plain(quoteColumns())),
                     {{"IS_DELETE", "IS_DELETE"}}),
                kSyncedStamp),
            "LAST_UPDATE_TIME, GROUP_ID, COMPANY_DATA_ID"},
        {"SEND_MAIL_LIST", "SRV_SEND_MAIL_LIST",
            join(plain({"SEND_MAIL_ID", "EMAIL", "COMPANY_DATA_ID", "AMOUNT", "DATA_FROM", "STATUS", "SEND_TIME",
                     "RETURN1_RESULT", "RETURN2_RESULT", "RETURN3_RESULT", "RETURN4_RESULT", "RETURN5_RESULT", "FLD1",
                     "FLD2", "FLD3", "SEND_ERROR", "LAST_UPDATE_TIME"}),
                {{"IS_UPLOAD", "'1'"}}),
            "LAST_UPDATE_TIME, SEND_MAIL_ID, EMAIL"},
        {"SEND_MSG_LIST", "SRV_SEND_MSG_LIST",
            join(plain({"SEND_MSG_ID", "MOBILE", "COMPANY_DATA_ID", "AMOUNT", "DATA_FROM", "STATUS", "SEND_TIME", "FLD1",
                     "FLD2", "FLD3", "SEND_ERROR", "LAST_UPDATE_TIME"}),
                {{"IS_UPLOAD", "'1'"}}),
            "LAST_UPDATE_TIME, SEND_MSG_ID, MOBILE"},
        {"SEND_FAX_LIST", "SRV_SEND_FAX_LIST",
            join(plain({"SEND_FAX_ID", "FAX_NO", "COMPANY_DATA_ID", "COMPANY_NAME", "LINKMAN", "AMOUNT", "DATA_FROM",
                     "STATUS", "SEND_TIME", "FLD1", "FLD2", "FLD3", "SEND_ERROR", "LAST_UPDATE_TIME"}),
                {{"IS_UPLOAD", "'1'"}}),
            "LAST_UPDATE_TIME, SEND_FAX_ID, FAX_NO"},
    };
    return all;
}

wire::Reply refuse(const char* flag, const wire::Request& request)
{
    wire::Reply reply(flag);
    reply.header("USER_ID", request.userId);
    return reply;
}

bool parsePage(const std::string& text, long long& page)
{
    if (text.empty()) {
        page = 0;
        return true;
    }
    if (text.size() > 9)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    page = std::stoll(text);
    return true;
}

// Statements of a download give their values with their types: the key of the last row
// served is bound back as it was read.
using Rows = Statement;

// Where the last page served of one download (account, table, start time) ended, so that the
// next page starts from its key instead of counting and skipping every row before it. Where that
// page started is kept too: a page asked again (its reply was lost) is served again from there,
// as counting would skip a row that moved to the end meanwhile.
struct Cursor {
    long long nextPage = 0;
    std::vector<DbValue> last;      // order columns of the last row served
    std::vector<DbValue> pageStart; // ... of the row before the last page; empty when counted
    long long leave = 0;            // rows after `last`
    // Every change is stamped with the service's time, never earlier than the newest stamp at
    // the count: while the rows stamped that late stay as many, no row moved or came since.
    std::string newest;
    long long atNewest = 0;
    uint64_t used = 0;
};

constexpr size_t kMaxCursors = 256;
constexpr int64_t kCursorKeepMs = 3600 * 1000;
std::mutex cursorLock;
std::map<std::string, Cursor> cursors;
uint64_t cursorTick = 0;

// The order values of a row as one text, each with its type: "i<digits>;" or "t<length>:<bytes>".
std::string encodeKey(const std::vector<DbValue>& values)
{
    std::string text;
    for (const DbValue& value : values) {
        if (const int64_t* number = std::get_if<int64_t>(&value)) {
            text += "i" + std::to_string(*number) + ";";
        } else if (const std::string* string = std::get_if<std::string>(&value)) {
            text += "t" + std::to_string(string->size()) + ":" + *string;
        } else {
            return {}; // no other type is kept (a NULL key never leads to a next page)
        }
    }
    return text;
}

std::optional<std::vector<DbValue>> decodeKey(const std::string& text)
{
    std::vector<DbValue> values;
    size_t at = 0;
    while (at < text.size()) {
        const char type = text[at++];
        const size_t end = text.find(type == 'i' ? ';' : ':', at);
        if ((type != 'i' && type != 't') || end == std::string::npos)
            return std::nullopt;
        const bool negative = type == 'i' && text[at] == '-';
        const std::string digits = text.substr(at + (negative ? 1 : 0), end - at - (negative ? 1 : 0));
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const long long number = (negative ? -1 : 1) * std::stoll(digits);
        at = end + 1;
        if (type == 'i') {
            values.emplace_back(int64_t(number));
            continue;
        }
        if (number < 0 || size_t(number) > text.size() - at)
            return std::nullopt;
        values.emplace_back(text.substr(at, size_t(number)));
        at += size_t(number);
    }
    return values;
}

// The cursor that leads to `page`: the kept one when it is the next page, the start of the last
// page served when that page is asked again (whose rows left are counted again), else none.
std::optional<Cursor> cursorFor(Cursor kept, long long page)
{
    if (kept.nextPage == page)
        return kept;
    if (kept.nextPage != page + 1 || kept.pageStart.empty())
        return std::nullopt;
    kept.nextPage = page;
    kept.last = std::move(kept.pageStart);
    kept.pageStart.clear();
    kept.newest.clear(); // no count holds for it: counted after the page
    return kept;
}

// Several processes serve one database (PostgreSQL): the next page may be asked of any of them,
// so there the cursors are kept in the database. One process (SQLite) keeps them in memory.
std::optional<Cursor> takeCursor(Database& db, const std::string& key, long long page)
{
    if (db.isPostgres()) {
        Rows stored(db,
            "SELECT NEXT_PAGE, LAST_KEY, PAGE_START, LEAVE, NEWEST, AT_NEWEST FROM SRV_DOWNLOAD_CURSOR WHERE CURSOR_KEY = ?");
        stored.bind(key);
        if (!stored.step())
            return std::nullopt;
        std::optional<std::vector<DbValue>> last = decodeKey(stored.text(1));
        std::optional<std::vector<DbValue>> pageStart = decodeKey(stored.text(2));
        if (!last || !pageStart)
            return std::nullopt;
        Cursor cursor;
        cursor.nextPage = stored.integer(0);
        cursor.last = std::move(*last);
        cursor.pageStart = std::move(*pageStart);
        cursor.leave = stored.integer(3);
        cursor.newest = stored.text(4);
        cursor.atNewest = stored.integer(5);
        return cursorFor(std::move(cursor), page);
    }
    std::lock_guard<std::mutex> guard(cursorLock);
    const auto it = cursors.find(key);
    if (it == cursors.end())
        return std::nullopt;
    return cursorFor(it->second, page);
}

void keepCursor(Database& db, const std::string& key, Cursor cursor)
{
    if (db.isPostgres()) {
        const std::string last = encodeKey(cursor.last);
        const std::string pageStart = encodeKey(cursor.pageStart);
        if (last.empty())
            return;
        const int64_t nowMs = wire::nowMs();
        // Only a shortcut: when it cannot be kept, the next page is found by counting.
        try {
            Transaction transaction(db);
            // A download that stopped half-way leaves its cursor: gone after an hour.
            if (cursor.nextPage == 1)
                db.exec("DELETE FROM SRV_DOWNLOAD_CURSOR WHERE USED_MS < ?", {nowMs - kCursorKeepMs});
            db.exec("INSERT INTO SRV_DOWNLOAD_CURSOR (CURSOR_KEY, NEXT_PAGE, LAST_KEY, PAGE_START, LEAVE, NEWEST, AT_NEWEST,"
                    " USED_MS) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (CURSOR_KEY) DO UPDATE SET"
                    " NEXT_PAGE = excluded.NEXT_PAGE, LAST_KEY = excluded.LAST_KEY, PAGE_START = excluded.PAGE_START,"
                    " LEAVE = excluded.LEAVE, NEWEST = excluded.NEWEST, AT_NEWEST = excluded.AT_NEWEST,"
                    " USED_MS = excluded.USED_MS",
                {key, int64_t(cursor.nextPage), last, pageStart, int64_t(cursor.leave), cursor.newest,
                    int64_t(cursor.atNewest), nowMs});
            transaction.commit();
        } catch (const DbFailure& e) {
            std::fprintf(stderr, "quillmarch-service: download cursor not kept: %s\n", e.what());
        }
        return;
    }
    std::lock_guard<std::mutex> guard(cursorLock);
    cursor.used = ++cursorTick;
    cursors[key] = std::move(cursor);
    if (cursors.size() > kMaxCursors) {
        auto oldest = cursors.begin();
        for (auto it = cursors.begin(); it != cursors.end(); ++it) {
            if (it->second.used < oldest->second.used)
                oldest = it;
        }
        cursors.erase(oldest);
    }
}

std::vector<std::string> orderColumns(const Entity& entity)
{
    std::vector<std::string> columns;
    std::string order = entity.order;
    size_t from = 0;
    while (from < order.size()) {
        size_t comma = order.find(',', from);
        if (comma == std::string::npos)
            comma = order.size();
        std::string name = order.substr(from, comma - from);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        columns.push_back(name);
        from = comma + 1;
    }
    return columns;
}

// Rows after `last` in the order, as one branch per key column so that each is an index range
// (SQLite ranges an index on the first column of a row value only).
std::string afterKey(const std::vector<std::string>& order, size_t equal)
{
    std::string condition;
    for (size_t i = 0; i < equal; ++i)
        condition += " AND " + order[i] + " = ?";
    return condition + " AND " + order[equal] + " > ?";
}

void bindAfterKey(Rows& rows, const std::vector<DbValue>& last, size_t equal)
{
    for (size_t i = 0; i <= equal; ++i)
        rows.bind(last[i]);
}

void changeMark(Database& db, const Entity& entity, const std::string& userId, Cursor& cursor)
{
    Rows newest(db, std::string("SELECT MAX(LAST_UPDATE_TIME) FROM ") + entity.table + " WHERE USER_ID = ?");
    newest.bind(userId);
    cursor.newest = newest.step() ? newest.text(0) : "";
    Rows count(db, std::string("SELECT COUNT(*) FROM ") + entity.table + " WHERE USER_ID = ? AND LAST_UPDATE_TIME >= ?");
    count.bind(userId).bind(cursor.newest);
    cursor.atNewest = count.step() ? count.integer(0) : 0;
}

wire::Reply download(Service& service, const wire::Request& request, const std::vector<std::string>& served)
{
    // The element under BODY names the table.
    pugi::xml_node condition;
    for (pugi::xml_node child : request.root.child("BODY").children()) {
        if (child.type() == pugi::node_element) {
            condition = child;
            break;
        }
    }
    const Entity* entity = nullptr;
    if (condition) {
        for (const Entity& candidate : entities()) {
            if (condition.name() == std::string(candidate.element))
                entity = &candidate;
        }
    }
    bool servedHere = false;
    for (const std::string& name : served)
        servedHere = servedHere || (entity && name == entity->element);
    const std::string since = condition.child("LAST_UPDATE_TIME").text().get();
    long long page = 0;
    if (!servedHere || !synctables::isTimeText(since) || !parsePage(condition.child("PAGE_COUNT").text().get(), page))
        return refuse(code::IncompleteRequest, request);

    Database& db = service.db;
    const std::vector<std::string> order = orderColumns(*entity);
    const long long size = downloadPageRows();
    const std::string key = request.userId + '\x1f' + entity->element + '\x1f' + since;
    std::string select = "SELECT ";
    for (size_t i = 0; i < entity->columns.size(); ++i)
        select += (i ? ", " : "") + entity->columns[i].expr;
    // Ordered by the keys' own aliases: PostgreSQL would read a bare name as the output column of
    // that name, which is the key cast to text (so 100 would sort before 15).
    std::string orderBy = " ORDER BY ";
    for (size_t i = 0; i < order.size(); ++i) {
        select += ", " + order[i] + " AS K" + std::to_string(i);
        orderBy += (i ? ", K" : "K") + std::to_string(i);
    }
    // Rows a copy added itself name the temporary key they had there (COPY_KEY), so that the
    // copy never takes them for rows of its own it does not have yet.
    const std::string copyId = request.value("HEADER.COPY_ID");
    const bool copyKeys = entity->addedKey && !copyId.empty();
    if (copyKeys) {
        select += ", " + copyKeySubquery(entity->element, entity->addedKey);
    }
    const auto bindSelect = [&](Rows& rows) {
        if (copyKeys)
            rows.bind(request.userId).bind(copyId);
    };
    const std::string from = std::string(" FROM ") + entity->table + " WHERE USER_ID = ? AND LAST_UPDATE_TIME > ?";

    // Past the key of a row already served, "changed after the start time" always holds: left out,
    // so that SQLite ranges the index on the key itself instead of scanning from the start time.
    const std::string keyed = std::string(" FROM ") + entity->table + " WHERE USER_ID = ?";

    std::optional<ReadSnapshot> snapshot(std::in_place, db);
    std::optional<Cursor> cursor = page > 0 ? takeCursor(db, key, page) : std::nullopt;
    Cursor next;
    // Run one after another: each a range of the index in key order, and the ranges in key
    // order too, so the page needs no sort.
    std::vector<std::unique_ptr<Rows>> parts;
    if (cursor && !cursor->last.empty()) {
        for (size_t equal = order.size(); equal-- > 0;) {
            auto rows = std::make_unique<Rows>(
                db, select + keyed + afterKey(order, equal) + orderBy + " LIMIT ?");
            bindSelect(*rows);
            rows->bind(request.userId);
            bindAfterKey(*rows, cursor->last, equal);
            rows->bind(int64_t(size));
            parts.push_back(std::move(rows));
        }
        next = *cursor;
        next.pageStart = cursor->last;
    } else {
        // A first page, or one this service did not lead up to: counted, and skipped to.
        Rows count(db, "SELECT COUNT(*)" + from);
        count.bind(request.userId).bind(since);
        next.leave = count.step() ? count.integer(0) - page * size : 0;
        changeMark(db, *entity, request.userId, next);
        auto rows = std::make_unique<Rows>(db, select + from + orderBy + " LIMIT ? OFFSET ?");
        bindSelect(*rows);
        rows->bind(request.userId).bind(since).bind(int64_t(size)).bind(int64_t(page * size));
        parts.push_back(std::move(rows));
    }

    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    long long count = 0;
    std::vector<DbValue> last;
    std::string xml;
    xml.reserve(size_t(size) * 64 * entity->columns.size());
    const std::string open = std::string("    <") + entity->element + ">\n";
    const std::string close = std::string("    </") + entity->element + ">\n";
    for (const std::unique_ptr<Rows>& rows : parts) {
        while (count < size && rows->step()) {
            // Written as the reply's tree would print it. Empty values go down too, so a field
            // cleared elsewhere is cleared here.
            xml += open;
            for (size_t i = 0; i < entity->columns.size(); ++i) {
                const std::string& name = entity->columns[i].name;
                xml.append("      <", 7).append(name).append(1, '>');
                wire::appendEscaped(xml, rows->textView(int(i)).data());
                xml.append("</", 2).append(name).append(">\n", 2);
            }
            if (copyKeys) {
                const std::string_view copyKey = rows->textView(int(entity->columns.size() + order.size()));
                if (!copyKey.empty()) {
                    xml.append("      <COPY_KEY>", 16);
                    wire::appendEscaped(xml, copyKey.data());
                    xml.append("</COPY_KEY>\n", 12);
                }
            }
            xml += close;
            ++count;
            last.clear();
            for (size_t i = 0; i < order.size(); ++i)
                last.push_back(rows->value(int(entity->columns.size() + i)));
        }
    }
    next.leave -= count;
    if (cursor) {
        // Unless a row changed or came since the count, the rows left are the count less those
        // served; otherwise they are counted again from here.
        Cursor mark;
        changeMark(db, *entity, request.userId, mark);
        if (mark.newest != cursor->newest || mark.atNewest != cursor->atNewest) {
            std::string sql = "SELECT COUNT(*) FROM (";
            for (size_t equal = order.size(); equal-- > 0;) {
                if (equal + 1 < order.size())
                    sql += " UNION ALL ";
                sql += "SELECT 1" + keyed + afterKey(order, equal);
            }
            sql += ") AS later";
            Rows recount(db, sql);
            for (size_t equal = order.size(); equal-- > 0;) {
                recount.bind(request.userId);
                bindAfterKey(recount, last.empty() ? cursor->last : last, equal);
            }
            next.leave = recount.step() ? recount.integer(0) : 0;
            next.newest = mark.newest;
            next.atNewest = mark.atNewest;
        }
    }
    reply.appendBodyXml(std::move(xml));
    if (next.leave < 0)
        next.leave = 0;
    reply.detail("LEAVE_COUNT", std::to_string(next.leave));
    // A full page whose key can be compared leads to the next one; a NULL key never compares.
    bool comparable = count == size;
    for (const DbValue& value : last)
        comparable = comparable && !std::holds_alternative<std::monostate>(value);
    if (comparable && next.leave > 0) {
        next.nextPage = page + 1;
        next.last = std::move(last);
        snapshot.reset(); // the cursor is written after the reads
        keepCursor(db, key, std::move(next));
    }
    return reply;
}
} // namespace

wire::Reply handleDownloadClients(Service& service, const wire::Request& request)
{
    return download(service, request,
        {"COMPANY_DATA_UPLOAD", "LINKMAN_LIST_UPLOAD", "CLIENT_BUSINESS_GROUP_UPLOAD", "COMPANY_DATA_QUOTE_UPLOAD"});
}

wire::Reply handleDownloadRecipients(Service& service, const wire::Request& request)
{
    wire::Reply reply = download(service, request, {"SEND_MAIL_LIST", "SEND_MSG_LIST", "SEND_FAX_LIST"});
    // The balance as the outcomes on this page left it: failed recipients are refunded in the
    // commit that records them.
    if (reply.flag() == code::Success) {
        Statement account(service.db, "SELECT AMOUNT FROM ACCOUNT WHERE USER_ID = ?");
        account.bind(request.userId);
        if (account.step())
            reply.detail("AMOUNT", account.text(0));
    }
    return reply;
}
