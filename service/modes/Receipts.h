#pragma once
// The answer links of a mail's receipt options: each delivered copy carries one link per option,
// signed for that recipient and option with the service's own key; following one records the
// answer on the recipient's row, and the client gets it with the next recipient download.
// Every copy also carries an unsubscribe link: the address goes on its sender's suppression list,
// and later campaigns of that sender skip it before charging.
#include "../Database.h"

#include <cstdint>
#include <string>

namespace httplib {
class Server;
}

// The key that signs answer links, made once per service database.
std::string receiptKey(Database& db);
// "http://ADDRESS/receipt?c=CAMPAIGN&r=ROW&o=OPTION&t=TOKEN" for one recipient row and option.
std::string receiptLink(const std::string& key, const std::string& address, int64_t campaign, int64_t row, int option);
// "http://ADDRESS/unsubscribe?c=CAMPAIGN&r=ROW&t=TOKEN" for one recipient row.
std::string unsubscribeLink(const std::string& key, const std::string& address, int64_t campaign, int64_t row);
// Serves /receipt and /unsubscribe over the database file: a GET shows what the link does, a
// POST (the page's form, or a mail program's one-click unsubscribe) does it.
void serveReceipts(httplib::Server& server, const std::string& databaseFile);
