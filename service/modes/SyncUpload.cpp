// Uploads (modes 14 new, 11 changed, 12 deleted): one record or a batch of records of the
// account's client book. Every accepted record is answered with an element of its own name
// holding SERVER_ID, CLIENT_ID and LAST_UPDATE_TIME (memberships: GROUP_ID, COMPANY_DATA_ID
// and LAST_UPDATE_TIME); a record that cannot be accepted is left out of the reply, so the
// client keeps it pending, and its key is listed in RESULT_DETAIL as REFUSED_ID.
// An add sent again by the same copy under the same temporary key (its reply was lost) is
// answered with the key the first add got, and what it carries now is stored as a change; when
// that record was deleted since, the answer carries IS_DELETE "-2" and no key. Deletions leave
// tombstones that carry them to other computers; a deletion of a temporary key is resolved
// through the copy's add receipts (one it never received was never held); a deletion of a key
// the account does not hold is refused, and the client then drops its row. A request
// handles at most kMaxRecords records; the rest stay unacknowledged for the client's next batch.
#include "AddReceipts.h"
#include "ChangeClock.h"
#include "Sync.h"
#include "SyncTables.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
using synctables::parseServerKey;

// The client's largest batch is 1000 deletions.
constexpr int kMaxRecords = 1000;

// A key the client made itself ("T" and digits): never sent before, so nothing to delete here.
bool isTemporaryKey(const std::string& text)
{
    return text.size() > 1 && text.size() <= 19 && text.front() == 'T'
        && text.find_first_not_of("0123456789", 1) == std::string::npos;
}

enum class Kind { New, Changed, Deleted };

struct Fields {
    std::map<std::string, std::string> values;
    std::string get(const std::string& name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return values.count(name) != 0; }
};

// The record's children by name; the first of a repeated name counts.
Fields readFields(pugi::xml_node record)
{
    Fields fields;
    for (pugi::xml_node child : record.children()) {
        if (child.type() == pugi::node_element)
            fields.values.emplace(child.name(), child.text().get());
    }
    return fields;
}

DbValue valueOrNull(const Fields& fields, const std::string& name)
{
    if (!fields.has(name) || fields.get(name).empty())
        return std::monostate();
    return fields.get(name);
}

bool exists(Service& service, const char* sql, const std::vector<DbValue>& values)
{
    Statement statement(service.db, sql);
    for (const DbValue& value : values)
        statement.bind(value);
    return statement.step();
}

bool clientExists(Service& service, const std::string& user, long long key)
{
    return exists(service, "SELECT 1 FROM SRV_COMPANY_DATA WHERE USER_ID = ? AND HEAD_SEQ_NO = ?", {user, int64_t(key)});
}

bool groupLive(Service& service, const std::string& user, long long key)
{
    return exists(service, "SELECT 1 FROM SRV_CLIENT_BUSINESS_GROUP WHERE USER_ID = ? AND ID = ? AND IS_DELETE = '0'",
        {user, int64_t(key)});
}

struct Context {
    Service& service;
    const std::string& user;
    std::string now;
    pugi::xml_node body;
    int records = 0;
    int accepted = 0;
    std::vector<std::string> refused;

    bool full() const { return records >= kMaxRecords; }
    void refuse(const std::string& key) { refused.push_back(key); }
    std::string copyId; // HEADER.COPY_ID of the request
    // Digests of the records, taken before the write transaction (it holds the database's one
    // write lock): only with a copy ID, the only case they are compared in.
    std::unordered_map<const void*, std::string> digests;

    void answer(const char* element, const std::string& serverId, const std::string& clientId)
    {
        pugi::xml_node node = body.append_child(element);
        node.append_child("SERVER_ID").text().set(serverId.c_str());
        node.append_child("CLIENT_ID").text().set(clientId.c_str());
        node.append_child("LAST_UPDATE_TIME").text().set(now.c_str());
        ++accepted;
    }

    // A repeated add of a record deleted since: the copy drops its row.
    void answerGone(const char* element, const std::string& clientId)
    {
        pugi::xml_node node = body.append_child(element);
        node.append_child("CLIENT_ID").text().set(clientId.c_str());
        node.append_child("IS_DELETE").text().set("-2");
        node.append_child("LAST_UPDATE_TIME").text().set(now.c_str());
        ++accepted;
    }

    void answerQuote(const std::string& group, const std::string& client)
    {
        pugi::xml_node node = body.append_child("COMPANY_DATA_QUOTE_UPLOAD");
        node.append_child("GROUP_ID").text().set(group.c_str());
        node.append_child("COMPANY_DATA_ID").text().set(client.c_str());
        node.append_child("LAST_UPDATE_TIME").text().set(now.c_str());
        ++accepted;
    }
};

// INSERT of the given columns plus USER_ID and the two times; returns the new key.
long long insertRow(Context& context, const char* table, const char* keyColumn, const std::vector<std::string>& columns,
    const Fields& fields,
    const std::vector<std::pair<std::string, DbValue>>& extra)
{
    std::string names = "USER_ID, CREATE_TIME, LAST_UPDATE_TIME";
    std::string marks = "?, ?, ?";
    std::vector<DbValue> values {context.user, context.now, context.now};
    for (const std::string& column : columns) {
        names += ", " + column;
        marks += ", ?";
        values.push_back(valueOrNull(fields, column));
    }
    for (const auto& [column, value] : extra) {
        names += ", " + column;
        marks += ", ?";
        values.push_back(value);
    }
    return context.service.db.insertKey("INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")", values,
        keyColumn);
}

struct AddOutcome {
    long long key = 0;
    bool gone = false; // the record this add made earlier was deleted since
};

// An add answered with the key an earlier add of the same local row got (its reply was lost),
// with what the row carries now stored as a change when it differs; or a new row.
AddOutcome addOnce(Context& context, pugi::xml_node record, const char* element, const std::string& clientId,
    const std::function<bool(long long)>& live, const std::function<void(long long)>& change,
    const std::function<long long()>& insert)
{
    const AddReceiptKey key {context.user, context.copyId, element, clientId};
    const auto known = context.digests.find(record.internal_object());
    const std::string digest = known != context.digests.end() ? known->second
        : context.copyId.empty()                              ? std::string()
                                                              : recordDigest(record);
    if (const std::optional<AddReceipt> earlier = findAddReceipt(context.service.db, key)) {
        if (!live(earlier->serverKey))
            return {earlier->serverKey, true};
        if (earlier->digest != digest) {
            change(earlier->serverKey);
            recordAdd(context.service.db, key, digest, earlier->serverKey);
        }
        return {earlier->serverKey, false};
    }
    const long long created = insert();
    recordAdd(context.service.db, key, digest, created);
    return {created, false};
}

// The service's key of a record named by the client: its own key, or the key an add of the
// copy's temporary key got. Nullopt for a temporary key the service never received.
std::optional<long long> resolveKey(Context& context, const char* element, const std::string& clientId, bool* malformed)
{
    *malformed = false;
    long long key = 0;
    if (isTemporaryKey(clientId)) {
        const std::optional<AddReceipt> receipt
            = findAddReceipt(context.service.db, {context.user, context.copyId, element, clientId});
        if (!receipt)
            return std::nullopt;
        return receipt->serverKey;
    }
    if (!parseServerKey(clientId, key)) {
        *malformed = true;
        return std::nullopt;
    }
    return key;
}

// UPDATE of every given column (a missing field clears it: the client sends whole rows and
// leaves empty values out).
int updateRow(Context& context, const char* table, const char* keyColumn, long long key,
    const std::vector<std::string>& columns, const Fields& fields, const std::vector<std::pair<std::string, DbValue>>& extra,
    const char* condition = "")
{
    std::string sets = "LAST_UPDATE_TIME = ?";
    std::vector<DbValue> values {context.now};
    for (const std::string& column : columns) {
        sets += ", " + column + " = ?";
        values.push_back(valueOrNull(fields, column));
    }
    for (const auto& [column, value] : extra) {
        sets += ", " + column + " = ?";
        values.push_back(value);
    }
    values.emplace_back(std::in_place_type<std::string>, context.user);
    values.emplace_back(std::in_place_type<int64_t>, int64_t(key));
    return context.service.db.exec(("UPDATE " + std::string(table) + " SET " + sets + " WHERE USER_ID = ? AND "
                                        + keyColumn + " = ?" + condition)
                                       .c_str(),
        values);
}

void client(Context& context, pugi::xml_node record, Kind kind)
{
    const Fields fields = readFields(record);
    const std::string clientId = fields.get("HEAD_SEQ_NO");
    if (clientId.empty())
        return;
    if (kind == Kind::New) {
        const AddOutcome added = addOnce(
            context, record, "COMPANY_DATA_UPLOAD", clientId,
            [&](long long key) { return clientExists(context.service, context.user, key); },
            [&](long long key) {
                updateRow(context, "SRV_COMPANY_DATA", "HEAD_SEQ_NO", key, synctables::clientColumns(), fields, {});
            },
            [&] { return insertRow(context, "SRV_COMPANY_DATA", "HEAD_SEQ_NO", synctables::clientColumns(), fields, {}); });
        if (added.gone)
            context.answerGone("COMPANY_DATA_UPLOAD", clientId);
        else
            context.answer("COMPANY_DATA_UPLOAD", std::to_string(added.key), clientId);
    } else if (kind == Kind::Changed) {
        long long key = 0;
        if (parseServerKey(clientId, key)
            && updateRow(context, "SRV_COMPANY_DATA", "HEAD_SEQ_NO", key, synctables::clientColumns(), fields, {}) == 1)
            context.answer("COMPANY_DATA_UPLOAD", clientId, clientId);
        else
            context.refuse(clientId);
    } else {
        context.refuse(clientId);
    }
    // Clients are never deleted: they leave groups through their memberships.
}

void contact(Context& context, pugi::xml_node record, Kind kind)
{
    const Fields fields = readFields(record);
    if (kind == Kind::Deleted) {
        // One element may name several contacts.
        for (pugi::xml_node id : record.children("ID")) {
            const std::string clientId = id.text().get();
            if (clientId.empty() || context.full())
                continue;
            ++context.records;
            bool malformed = false;
            const std::optional<long long> key = resolveKey(context, "LINKMAN_LIST_UPLOAD", clientId, &malformed);
            if (malformed) {
                context.refuse(clientId);
                continue;
            }
            // Only the account's own records are deleted (now, or gone already); a temporary key
            // the service never received was never held.
            if (key
                && !exists(context.service, "SELECT 1 FROM SRV_LINKMAN_LIST WHERE USER_ID = ? AND ID = ?",
                    {context.user, int64_t(*key)})) {
                context.refuse(clientId);
                continue;
            }
            if (key)
                context.service.db.exec("UPDATE SRV_LINKMAN_LIST SET IS_DELETE = '-2', LAST_UPDATE_TIME = ?"
                                        " WHERE USER_ID = ? AND ID = ? AND IS_DELETE <> '-2'",
                    {context.now, context.user, int64_t(*key)});
            context.answer("LINKMAN_LIST_UPLOAD", key ? std::to_string(*key) : clientId, clientId);
        }
        return;
    }
    const std::string clientId = fields.get("ID");
    long long owner = 0;
    if (clientId.empty())
        return;
    if (kind == Kind::New) {
        if (!parseServerKey(fields.get("HEAD_SEQ_NO"), owner) || !clientExists(context.service, context.user, owner)) {
            context.refuse(clientId);
            return;
        }
        const AddOutcome added = addOnce(
            context, record, "LINKMAN_LIST_UPLOAD", clientId,
            [&](long long key) {
                return exists(context.service,
                    "SELECT 1 FROM SRV_LINKMAN_LIST WHERE USER_ID = ? AND ID = ? AND IS_DELETE = '0'",
                    {context.user, int64_t(key)});
            },
            [&](long long key) {
                updateRow(context, "SRV_LINKMAN_LIST", "ID", key, synctables::contactColumns(), fields,
                    {{"HEAD_SEQ_NO", std::to_string(owner)}}, " AND IS_DELETE = '0'");
            },
            [&] {
                return insertRow(context, "SRV_LINKMAN_LIST", "ID", synctables::contactColumns(), fields,
                    {{"HEAD_SEQ_NO", std::to_string(owner)}});
            });
        if (added.gone)
            context.answerGone("LINKMAN_LIST_UPLOAD", clientId);
        else
            context.answer("LINKMAN_LIST_UPLOAD", std::to_string(added.key), clientId);
        return;
    }
    long long key = 0;
    std::vector<std::pair<std::string, DbValue>> extra;
    if (fields.has("HEAD_SEQ_NO")) {
        if (!parseServerKey(fields.get("HEAD_SEQ_NO"), owner) || !clientExists(context.service, context.user, owner)) {
            context.refuse(clientId);
            return;
        }
        extra.push_back({"HEAD_SEQ_NO", std::to_string(owner)});
    }
    if (parseServerKey(clientId, key)
        && updateRow(context, "SRV_LINKMAN_LIST", "ID", key, synctables::contactColumns(), fields, extra,
               " AND IS_DELETE = '0'")
            == 1)
        context.answer("LINKMAN_LIST_UPLOAD", clientId, clientId);
    else
        context.refuse(clientId);
}

void group(Context& context, pugi::xml_node record, Kind kind)
{
    if (kind == Kind::Deleted) {
        for (pugi::xml_node id : record.children("ID")) {
            const std::string clientId = id.text().get();
            if (clientId.empty() || context.full())
                continue;
            ++context.records;
            bool malformed = false;
            const std::optional<long long> key
                = resolveKey(context, "CLIENT_BUSINESS_GROUP_UPLOAD", clientId, &malformed);
            if (malformed) {
                context.refuse(clientId);
                continue;
            }
            if (key
                && !exists(context.service, "SELECT 1 FROM SRV_CLIENT_BUSINESS_GROUP WHERE USER_ID = ? AND ID = ?",
                    {context.user, int64_t(*key)})) {
                context.refuse(clientId);
                continue;
            }
            if (key) {
                const int changed = context.service.db.exec(
                    "UPDATE SRV_CLIENT_BUSINESS_GROUP SET IS_DELETE = '-2', LAST_UPDATE_TIME = ?"
                    " WHERE USER_ID = ? AND ID = ? AND IS_DELETE <> '-2'",
                    {context.now, context.user, int64_t(*key)});
                if (changed > 0)
                    context.service.db.exec("UPDATE SRV_COMPANY_DATA_QUOTE SET IS_DELETE = '-2', LAST_UPDATE_TIME = ?"
                                            " WHERE USER_ID = ? AND GROUP_ID = ? AND IS_DELETE <> '-2'",
                        {context.now, context.user, std::to_string(*key)});
            }
            context.answer("CLIENT_BUSINESS_GROUP_UPLOAD", key ? std::to_string(*key) : clientId, clientId);
        }
        return;
    }
    const Fields fields = readFields(record);
    const std::string clientId = fields.get("ID");
    if (clientId.empty())
        return;
    if (kind == Kind::New) {
        if (fields.get("NAME").empty()) {
            context.refuse(clientId);
            return;
        }
        const AddOutcome added = addOnce(
            context, record, "CLIENT_BUSINESS_GROUP_UPLOAD", clientId,
            [&](long long key) { return groupLive(context.service, context.user, key); },
            [&](long long key) {
                updateRow(context, "SRV_CLIENT_BUSINESS_GROUP", "ID", key, synctables::groupColumns(), fields, {},
                    " AND IS_DELETE = '0'");
            },
            [&] { return insertRow(context, "SRV_CLIENT_BUSINESS_GROUP", "ID", synctables::groupColumns(), fields, {}); });
        if (added.gone)
            context.answerGone("CLIENT_BUSINESS_GROUP_UPLOAD", clientId);
        else
            context.answer("CLIENT_BUSINESS_GROUP_UPLOAD", std::to_string(added.key), clientId);
        return;
    }
    long long key = 0;
    if (parseServerKey(clientId, key) && !fields.get("NAME").empty()
        && updateRow(context, "SRV_CLIENT_BUSINESS_GROUP", "ID", key, synctables::groupColumns(), fields, {},
               " AND IS_DELETE = '0'")
            == 1)
        context.answer("CLIENT_BUSINESS_GROUP_UPLOAD", clientId, clientId);
    else
        context.refuse(clientId);
}

void quote(Context& context, pugi::xml_node record, Kind kind)
{
    if (kind == Kind::Deleted) {
        // GROUP_ID elements holding "group/client".
        for (pugi::xml_node pair : record.children("GROUP_ID")) {
            const std::string text = pair.text().get();
            const size_t slash = text.find('/');
            if (context.full())
                continue;
            if (slash == std::string::npos) {
                context.refuse(text);
                continue;
            }
            ++context.records;
            const std::string groupId = text.substr(0, slash);
            const std::string clientId = text.substr(slash + 1);
            bool badGroup = false;
            bool badClient = false;
            const std::optional<long long> group = resolveKey(context, "CLIENT_BUSINESS_GROUP_UPLOAD", groupId, &badGroup);
            const std::optional<long long> client = resolveKey(context, "COMPANY_DATA_UPLOAD", clientId, &badClient);
            if (badGroup || badClient) {
                context.refuse(text);
                continue;
            }
            if (group && client
                && !exists(context.service,
                    "SELECT 1 FROM SRV_COMPANY_DATA_QUOTE WHERE USER_ID = ? AND GROUP_ID = ? AND COMPANY_DATA_ID = ?",
                    {context.user, std::to_string(*group), std::to_string(*client)})) {
                context.refuse(text);
                continue;
            }
            // Never held (a temporary key the service did not receive), or deleted now.
            if (group && client)
                context.service.db.exec("UPDATE SRV_COMPANY_DATA_QUOTE SET IS_DELETE = '-2', LAST_UPDATE_TIME = ?"
                                        " WHERE USER_ID = ? AND GROUP_ID = ? AND COMPANY_DATA_ID = ? AND IS_DELETE <> '-2'",
                    {context.now, context.user, std::to_string(*group), std::to_string(*client)});
            context.answerQuote(groupId, clientId);
        }
        return;
    }
    const Fields fields = readFields(record);
    const std::string groupId = fields.get("GROUP_ID");
    const std::string clientId = fields.get("COMPANY_DATA_ID");
    long long groupKey = 0;
    long long clientKey = 0;
    if (!parseServerKey(groupId, groupKey) || !parseServerKey(clientId, clientKey)
        || !groupLive(context.service, context.user, groupKey) || !clientExists(context.service, context.user, clientKey)) {
        context.refuse(groupId + "/" + clientId);
        return;
    }
    std::vector<DbValue> values {context.user, std::to_string(groupKey), std::to_string(clientKey)};
    for (const std::string& column : synctables::quoteColumns())
        values.push_back(valueOrNull(fields, column));
    values.push_back(context.now);
    values.push_back(context.now);
    if (kind == Kind::New) {
        context.service.db.exec(
            "INSERT INTO SRV_COMPANY_DATA_QUOTE (USER_ID, GROUP_ID, COMPANY_DATA_ID, IS_READ, FLD1, FLD2, FLD3,"
            " CREATE_TIME, LAST_UPDATE_TIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT (USER_ID, GROUP_ID, COMPANY_DATA_ID) DO UPDATE SET IS_DELETE = '0', IS_READ = excluded.IS_READ,"
            " FLD1 = excluded.FLD1, FLD2 = excluded.FLD2, FLD3 = excluded.FLD3,"
            " LAST_UPDATE_TIME = excluded.LAST_UPDATE_TIME",
            values);
        context.answerQuote(std::to_string(groupKey), std::to_string(clientKey));
        return;
    }
    if (context.service.db.exec("UPDATE SRV_COMPANY_DATA_QUOTE SET IS_READ = ?, FLD1 = ?, FLD2 = ?, FLD3 = ?,"
                                " LAST_UPDATE_TIME = ? WHERE USER_ID = ? AND GROUP_ID = ? AND COMPANY_DATA_ID = ?"
                                " AND IS_DELETE = '0'",
            {values[3], values[4], values[5], values[6], context.now, context.user, values[1], values[2]})
        == 1)
        context.answerQuote(std::to_string(groupKey), std::to_string(clientKey));
    else
        context.refuse(groupId + "/" + clientId);
}

wire::Reply upload(Service& service, const wire::Request& request, Kind kind)
{
    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    const std::string copyId = request.value("HEADER.COPY_ID");
    std::unordered_map<const void*, std::string> digests;
    if (kind == Kind::New && !copyId.empty()) {
        for (pugi::xml_node record : request.root.child("BODY").children()) {
            if (record.type() == pugi::node_element)
                digests.emplace(record.internal_object(), recordDigest(record));
        }
    }
    Transaction transaction(service.db);
    Context context {service, request.userId, nextChangeTime(service.db, request.userId), reply.body()};
    context.copyId = copyId;
    context.digests = std::move(digests);
    if (kind == Kind::New)
        pruneAddReceipts(service.db);
    for (pugi::xml_node record : request.root.child("BODY").children()) {
        if (record.type() != pugi::node_element)
            continue;
        const std::string name = record.name();
        if (context.full())
            break;
        // Deletions count their records one by one (one element may carry many).
        if (kind != Kind::Deleted)
            ++context.records;
        if (name == "COMPANY_DATA_UPLOAD")
            client(context, record, kind);
        else if (name == "LINKMAN_LIST_UPLOAD")
            contact(context, record, kind);
        else if (name == "CLIENT_BUSINESS_GROUP_UPLOAD")
            group(context, record, kind);
        else if (name == "COMPANY_DATA_QUOTE_UPLOAD")
            quote(context, record, kind);
    }
    auto listRefused = [&context](wire::Reply& answer) {
        if (context.refused.empty())
            return;
        answer.detail("REFUSED_COUNT", std::to_string(context.refused.size()));
        for (const std::string& key : context.refused)
            answer.detail("REFUSED_ID", key);
    };
    if (context.accepted == 0) {
        // Nothing the service could take: say so instead of a success that acknowledges nothing.
        wire::Reply refused(code::IncompleteRequest);
        refused.header("USER_ID", request.userId);
        listRefused(refused);
        return refused;
    }
    transaction.commit();
    listRefused(reply);
    return reply;
}
} // namespace

wire::Reply handleUploadNew(Service& service, const wire::Request& request)
{
    return upload(service, request, Kind::New);
}

wire::Reply handleUploadChanged(Service& service, const wire::Request& request)
{
    return upload(service, request, Kind::Changed);
}

wire::Reply handleUploadDeleted(Service& service, const wire::Request& request)
{
    return upload(service, request, Kind::Deleted);
}
