// Downloads (modes 6, 8): the rows of one of the account's tables changed after the time the
// client names, oldest first, one page at a time. PAGE_COUNT n asks for the n-th page after the
// first of the same start time; LEAVE_COUNT says how many rows follow the page.
#include "Sync.h"
#include "SyncTables.h"

#include <string>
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
            "LAST_UPDATE_TIME, HEAD_SEQ_NO"},
        {"LINKMAN_LIST_UPLOAD", "SRV_LINKMAN_LIST",
            join(join(join({{"ID", "CAST(ID AS TEXT)"}, {"HEAD_SEQ_NO", "HEAD_SEQ_NO"}}, plain(contactColumns())),
                     {{"IS_DELETE", "IS_DELETE"}}),
                kSyncedStamp),
            "LAST_UPDATE_TIME, ID"},
        {"CLIENT_BUSINESS_GROUP_UPLOAD", "SRV_CLIENT_BUSINESS_GROUP",
            join(join(join({{"ID", "CAST(ID AS TEXT)"}}, plain(groupColumns())), {{"IS_DELETE", "IS_DELETE"}}),
                kSyncedStamp),
            "LAST_UPDATE_TIME, ID"},
        {"COMPANY_DATA_QUOTE_UPLOAD", "SRV_COMPANY_DATA_QUOTE",
            join(join(join({{"GROUP_ID", "GROUP_ID"}, {"COMPANY_DATA_ID", "COMPANY_DATA_ID"}}, plain(quoteColumns())),
                     {{"IS_DELETE", "IS_DELETE"}}),
                kSyncedStamp),
            "LAST_UPDATE_TIME, GROUP_ID, COMPANY_DATA_ID"},
        {"SEND_MAIL_LIST", "SRV_SEND_MAIL_LIST",
            join(plain({"SEND_MAIL_ID", "EMAIL", "COMPANY_DATA_ID", "AMOUNT", "DATA_FROM", "STATUS", "SEND_TIME",
                     "RETURN1_RESULT", "RETURN2_RESULT", "RETURN3_RESULT", "RETURN4_RESULT", "RETURN5_RESULT", "FLD1",
                     "FLD2", "FLD3", "LAST_UPDATE_TIME"}),
                {{"IS_UPLOAD", "'1'"}}),
            "LAST_UPDATE_TIME, SEND_MAIL_ID, EMAIL"},
        {"SEND_MSG_LIST", "SRV_SEND_MSG_LIST",
            join(plain({"SEND_MSG_ID", "MOBILE", "COMPANY_DATA_ID", "AMOUNT", "DATA_FROM", "STATUS", "SEND_TIME", "FLD1",
                     "FLD2", "FLD3", "LAST_UPDATE_TIME"}),
                {{"IS_UPLOAD", "'1'"}}),
            "LAST_UPDATE_TIME, SEND_MSG_ID, MOBILE"},
        {"SEND_FAX_LIST", "SRV_SEND_FAX_LIST",
            join(plain({"SEND_FAX_ID", "FAX_NO", "COMPANY_DATA_ID", "COMPANY_NAME", "LINKMAN", "AMOUNT", "DATA_FROM",
                     "STATUS", "SEND_TIME", "FLD1", "FLD2", "FLD3", "LAST_UPDATE_TIME"}),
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

wire::Reply download(Service& service, const wire::Request& request, const std::vector<std::string>& served)
{
    ensureSyncTables(service.db);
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

    const std::string where = std::string(" FROM ") + entity->table + " WHERE USER_ID = ? AND LAST_UPDATE_TIME > ?";
    long long total = 0;
    {
        Statement count(service.db.handle(), ("SELECT COUNT(*)" + where).c_str());
        count.bind(request.userId).bind(since);
        if (count.step())
            total = count.integer(0);
    }
    const long long size = downloadPageRows();
    std::string select = "SELECT ";
    for (size_t i = 0; i < entity->columns.size(); ++i)
        select += (i ? ", " : "") + entity->columns[i].expr;
    select += where + " ORDER BY " + entity->order + " LIMIT ? OFFSET ?";
    Statement rows(service.db.handle(), select.c_str());
    rows.bind(request.userId).bind(since).bind(int64_t(size)).bind(int64_t(page * size));

    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    const long long leave = total - (page + 1) * size;
    reply.detail("LEAVE_COUNT", std::to_string(leave > 0 ? leave : 0));
    pugi::xml_node body = reply.body();
    while (rows.step()) {
        pugi::xml_node record = body.append_child(entity->element);
        // Empty values go down too, so a field cleared elsewhere is cleared here.
        for (size_t i = 0; i < entity->columns.size(); ++i)
            record.append_child(entity->columns[i].name.c_str()).text().set(rows.text(int(i)).c_str());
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
    return download(service, request, {"SEND_MAIL_LIST", "SEND_MSG_LIST", "SEND_FAX_LIST"});
}
