/*
 * Supplies the sync handlers with the data columns of the client book tables, read from the
 * schema, and with the checks on times and keys a client sends. The download page size is settled
 * here too.
 */
#include "SyncTables.h"

#include "Sync.h"
#include "../Schema.h"

#include <cstdlib>


namespace synctables {
const std::vector<std::string>& clientColumns()
{
    return schema::clientBookColumns("COMPANY_DATA");
}

const std::vector<std::string>& contactColumns()
{
    return schema::clientBookColumns("LINKMAN_LIST");
}

const std::vector<std::string>& groupColumns()
{
    return schema::clientBookColumns("CLIENT_BUSINESS_GROUP");
}

const std::vector<std::string>& quoteColumns()
{
    return schema::clientBookColumns("COMPANY_DATA_QUOTE");
}

bool isTimeText(const std::string& text)
{
    // Each d stands for one digit, the other characters for themselves; sizeof counts the closing
    // NUL, so 19 characters are required.
    static const char pattern[] = "dddd-dd-dd dd:dd:dd";
    if (text.size() != sizeof pattern - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

bool parseServerKey(const std::string& text, long long& key)
{
    // Eighteen digits stay below the long long limit, so the conversion cannot overflow.
    if (text.empty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    key = std::strtoll(text.c_str(), nullptr, 10);
    return key > 0;
}
} // namespace synctables

int downloadPageRows()
{
    static const int rows = [] {
        const char* text = std::getenv("QUILLMARCH_SERVICE_PAGE_ROWS");
        const long value = text ? std::strtol(text, nullptr, 10) : 0;
        // Values outside 1 to 100000 fall back: 0, 200000 or text without a leading number give
        // 500.
        return value > 0 && value <= 100000 ? int(value) : 500;
    }();
    return rows;
}
