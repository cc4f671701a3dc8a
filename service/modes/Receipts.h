#pragma once
// The answer links of a mail's receipt options: each delivered copy carries one link per option,
// signed for that recipient and option with the service's own key; following one records the
// answer on the recipient's row, and the client gets it with the next recipient download.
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
// Serves GET /receipt over the database file: records the answer, answers with a short page.
void serveReceipts(httplib::Server& server, const std::string& databaseFile);
