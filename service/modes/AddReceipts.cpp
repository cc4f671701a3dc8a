/*
 * Keeps one row in SRV_ADD_RECEIPT per add, identified by account, copy, element and temporary
 * key. An add is looked up under that key, and once stored it leaves its digest and server key
 * there, so a repeat finds both. Other queries go the opposite way, from server key to temporary
 * key, through a subquery text built here. Rows disappear by age alone.
 */
#include "AddReceipts.h"
#include "../Wire.h"

#include <sodium.h>

#include <map>

namespace {
// A copy may stay away for long; its unanswered adds must still be recognised when it comes back.
constexpr int64_t kKeepMs = 400LL * 24 * 3600 * 1000;
} // namespace

std::string recordDigest(pugi::xml_node record)
{
    std::map<std::string, std::string> fields; // first of a repeated name, in name order
    for (pugi::xml_node child : record.children()) {
        const std::string name = child.name();
        // Stamps and flags the client may have touched between the two sends are no content.
        if (child.type() != pugi::node_element || name == "CREATE_TIME" || name == "LAST_UPDATE_TIME"
            || name == "IS_UPLOAD" || name == "IS_DELETE" || name == "BBIT")
            continue;
        fields.emplace(name, child.text().get());
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    // The map's name order makes the digest independent of the order in which the client sent the
    // elements.
    for (const auto& [name, value] : fields) {
        // Each length goes in before its bytes, or name "AB" with value "C" would hash like name
        // "A" with value "BC". The length is hashed in the machine's own byte order.
        for (const std::string* part : {&name, &value}) {
            const uint64_t size = part->size();
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part->data()), part->size());
        }
    }
    unsigned char hash[32];
    crypto_generichash_final(&state, hash, sizeof hash);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

std::optional<AddReceipt> findAddReceipt(Database& db, const AddReceiptKey& key)
{
    // Without this guard, clients that send no copy ID would share receipts; recordAdd has the
    // same one.
    if (key.copyId.empty() || key.clientId.empty())
        return std::nullopt;
    Statement receipt(db,
        "SELECT SERVER_KEY, DIGEST FROM SRV_ADD_RECEIPT WHERE USER_ID = ? AND COPY_ID = ? AND ELEMENT = ?"
        " AND CLIENT_ID = ?");
    receipt.bind(key.user).bind(key.copyId).bind(key.element).bind(key.clientId);
    if (!receipt.step())
        return std::nullopt;
    return AddReceipt {receipt.integer(0), receipt.text(1)};
}

void recordAdd(Database& db, const AddReceiptKey& key, const std::string& digest, long long serverKey)
{
    if (key.copyId.empty() || key.clientId.empty())
        return;
    // Recording again restarts the keeping time, since CREATE_MS is overwritten too.
    db.exec("INSERT INTO SRV_ADD_RECEIPT (USER_ID, COPY_ID, ELEMENT, CLIENT_ID, DIGEST, SERVER_KEY, CREATE_MS)"
            " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (USER_ID, COPY_ID, ELEMENT, CLIENT_ID) DO UPDATE SET"
            " DIGEST = excluded.DIGEST, SERVER_KEY = excluded.SERVER_KEY, CREATE_MS = excluded.CREATE_MS",
        {key.user, key.copyId, key.element, key.clientId, digest, int64_t(serverKey), wire::nowMs()});
}

void pruneAddReceipts(Database& db)
{
    db.exec("DELETE FROM SRV_ADD_RECEIPT WHERE CREATE_MS < ?", {wire::nowMs() - kKeepMs});
}

std::string copyKeySubquery(const char* element, const char* keyExpression)
{
    // Both arguments become SQL text, so pass fixed names only. A row without a receipt yields
    // NULL.
    return std::string("(SELECT CLIENT_ID FROM SRV_ADD_RECEIPT WHERE SRV_ADD_RECEIPT.USER_ID = ?"
                       " AND SRV_ADD_RECEIPT.COPY_ID = ? AND SRV_ADD_RECEIPT.ELEMENT = '")
        + element + "' AND SRV_ADD_RECEIPT.SERVER_KEY = " + keyExpression + ")";
}
