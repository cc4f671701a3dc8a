#include "OlderData.h"
#include "Campaigns.h"
#include "ChangeClock.h"
#include "../Schema.h"
#include "../Wire.h"

#include <string>
#include <vector>

namespace {
// Lists charged before the delivery queue existed were delivered within their request: their
// recipients' "10" meant sent. Stamped anew, so clients download the outcome.
void settleListsOfTheOldQueue(Database& db)
{
    std::vector<std::string> users;
    {
        Statement charged(db, "SELECT DISTINCT USER_ID FROM SRV_CAMPAIGN WHERE LIST_DONE = 1");
        while (charged.step())
            users.push_back(charged.text(0));
    }
    for (const std::string& user : users) {
        const std::string stamp = nextChangeTime(db, user);
        for (const campaigns::Channel& channel : campaigns::kChannels)
            db.exec((std::string("UPDATE ") + channel.table + " SET STATUS = ?, LAST_UPDATE_TIME = ? WHERE USER_ID = ? AND STATUS = ?")
                        .c_str(),
                {std::string(campaigns::kSent), stamp, user, std::string(campaigns::kQueued)});
    }
    db.exec("UPDATE SRV_CAMPAIGN SET DELIVERY = 'done' WHERE LIST_DONE = 1");
}
} // namespace

void registerOlderDataUpgrades()
{
    // Step 4 gathered the tables the modes used to make themselves.
    schema::setUpgrade(4, [](Database& db) -> std::function<void(Database&)> {
        const bool queueIsNew = db.hasColumn("SRV_CAMPAIGN", "ID") && !db.hasColumn("SRV_CAMPAIGN", "DELIVERY");
        const bool logIsOld = db.hasColumn("SRV_SEARCH_LOG", "ID") && !db.hasColumn("SRV_SEARCH_LOG", "FIELDS");
        return [queueIsNew, logIsOld](Database& db) {
            if (logIsOld)
                db.exec("UPDATE SRV_SEARCH_LOG SET FINISH_MS = ?", {wire::nowMs()}); // kept from now on
            if (queueIsNew)
                settleListsOfTheOldQueue(db);
        };
    });
}
