/*
 * Keeps the addresses a user's campaigns must skip as SRV_SUPPRESSION rows, separated by user and
 * kind. A request is checked, its edits are applied in one transaction, and the list is then read
 * back for the reply. Addresses are lower-cased before they are stored, so callers must lower-case
 * an address before looking it up in the returned set.
 */
#include "Suppression.h"

#include "Campaigns.h"

namespace {
} // namespace

std::set<std::string> suppressedAddresses(Database& db, const std::string& user, const std::string& kind)
{
    std::set<std::string> addresses;
    Statement rows(db, "SELECT ADDRESS FROM SRV_SUPPRESSION WHERE USER_ID = ? AND KIND = ?");
    rows.bind(user).bind(kind);
    while (rows.step())
        addresses.insert(rows.text(0));
    return addresses;
}

// Adding an address already listed changes nothing, so its first CREATE_TIME stays. Only case is
// folded here; the handler normalizes the address for its kind beforehand.
void suppressAddress(Database& db, const std::string& user, const std::string& kind, const std::string& address)
{
    db.exec("INSERT INTO SRV_SUPPRESSION (USER_ID, KIND, ADDRESS, CREATE_TIME) VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
        {user, kind, campaigns::lowerAscii(address), wire::nowText()});
}

wire::Reply handleSuppression(Service& service, const wire::Request& request)
{
    // BODY.SUPPRESSION: KIND, ACTION ("LIST", "ADD", "REMOVE") and, to add or remove, ADDRESS
    // elements. The answer lists the kind's addresses as they are afterwards.
    const pugi::xml_node query = request.root.child("BODY").child("SUPPRESSION");
    const std::string kind = query.child("KIND").text().get();
    const std::string action = query.child("ACTION").text().get();
    if (kind != "MAIL" && kind != "MSG" && kind != "FAX")
        return wire::Reply(code::IncompleteRequest);
    if (action != "LIST" && action != "ADD" && action != "REMOVE")
        return wire::Reply(code::IncompleteRequest);
    if (action != "LIST") {
        Transaction transaction(service.db);
        for (pugi::xml_node item : query.children("ADDRESS")) {
            const std::string address = campaigns::lowerAscii(campaigns::normalizedAddress(kind, item.text().get()));
            if (address.empty())
                continue; // nothing of that kind could be on the list
            if (action == "ADD")
                suppressAddress(service.db, request.userId, kind, address);
            else
                service.db.exec("DELETE FROM SRV_SUPPRESSION WHERE USER_ID = ? AND KIND = ? AND ADDRESS = ?",
                    {request.userId, kind, address});
        }
        // One commit covers every ADDRESS element and comes before the list is read for the reply.
        transaction.commit();
    }
    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    // Newest entries come first; the address settles the order of those with equal times.
    Statement rows(service.db,
        "SELECT ADDRESS, CREATE_TIME FROM SRV_SUPPRESSION WHERE USER_ID = ? AND KIND = ? ORDER BY CREATE_TIME DESC, ADDRESS");
    rows.bind(request.userId).bind(kind);
    while (rows.step()) {
        pugi::xml_node row = reply.body().append_child("SUPPRESSION");
        row.append_child("ADDRESS").text().set(rows.text(0).c_str());
        row.append_child("CREATE_TIME").text().set(rows.text(1).c_str());
    }
    return reply;
}
