#include "ChangeClock.h"
#include "../Wire.h"

#include <cstdio>
#include <ctime>

namespace {
// One second after a "yyyy-mm-dd hh:mm:ss" text, calendar arithmetic only (no time zone).
std::string secondAfter(const std::string& text)
{
    std::tm parts {};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
            &parts.tm_min, &parts.tm_sec)
        != 6)
        return {};
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t next = timegm(&parts) + 1;
    std::tm out {};
    gmtime_r(&next, &out);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &out);
    return buffer;
}
} // namespace

std::string nextChangeTime(Database& db, const std::string& userId)
{
    // Other processes stamp the account's changes too (PostgreSQL): the account's lock, held to
    // the end of the caller's transaction, as its transactions take it (Database::begin), also
    // where the caller did not name the account (an answer link).
    if (db.isPostgres() && db.account() != userId)
        db.exec("SELECT pg_advisory_xact_lock(1, hashtext(?))", {userId});
    std::string stamp = wire::nowText();
    {
        Statement last(db, "SELECT LAST_TIME FROM SRV_CHANGE_CLOCK WHERE USER_ID = ?");
        last.bind(userId);
        if (last.step() && last.text(0) >= stamp) {
            const std::string after = secondAfter(last.text(0));
            if (!after.empty())
                stamp = after;
        }
    }
    db.exec("INSERT INTO SRV_CHANGE_CLOCK (USER_ID, LAST_TIME) VALUES (?, ?)"
            " ON CONFLICT (USER_ID) DO UPDATE SET LAST_TIME = excluded.LAST_TIME",
        {userId, stamp});
    return stamp;
}
