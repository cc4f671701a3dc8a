// Password change (mode 0) and profile save (mode 7).
#include "SettingsModes.h"
#include "ProfileModes.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {
const std::vector<std::string> kUserColumns = {"USER_NAME", "SEX", "MOBILE", "QQ", "FAX", "PHONE", "DEPARTMENT",
    "TITLE", "MSN", "WANGWANG", "EMAIL"};
// What the settings page edits; the company name is the account's and stays.
const std::vector<std::string> kCompanyColumns = {"STATE", "CITY", "DISTRICT", "OWN_INDUSTRY1", "OWN_INDUSTRY2",
    "DEAL_ADDRESS", "INTRO", "LEGAL_REPRESENTATIVE", "DEAL_BRAND", "REGISTER_ADDRESS", "CAPITAL", "TURNOVER",
    "OWN_COMPANY_TYPE", "OWN_TRADE_TYPE1", "FOUND_DATE", "EMPLOYEES", "BANK", "COMPANY_URL"};

wire::Reply withUser(const char* flag, const wire::Request& request)
{
    wire::Reply reply(flag);
    reply.header("USER_ID", request.userId);
    return reply;
}

bool isDigest(const std::string& text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Drop-down lists: the page sends one only when an entry is chosen, so a missing one keeps its value.
const std::vector<std::string> kListColumns = {"STATE", "CITY", "DISTRICT", "OWN_INDUSTRY1", "OWN_INDUSTRY2",
    "OWN_COMPANY_TYPE", "OWN_TRADE_TYPE1", "SEX"};

// A missing element clears the column (the page sends every field it shows, empty ones as
// none), except a list's.
int updateRow(Database& db, const char* table, const char* keyColumn, const std::string& key,
    const std::vector<std::string>& columns, pugi::xml_node row)
{
    std::string sql = std::string("UPDATE ") + table + " SET LAST_UPDATE_TIME = ?";
    std::vector<DbValue> values = {wire::nowText()};
    for (const std::string& column : columns) {
        if (!row.child(column.c_str())
            && std::find(kListColumns.begin(), kListColumns.end(), column) != kListColumns.end())
            continue;
        sql += ", " + column + " = ?";
        const std::string value = row.child(column.c_str()).text().get();
        values.push_back(value.empty() ? DbValue() : DbValue(value));
    }
    sql += std::string(" WHERE ") + keyColumn + " = ?";
    values.push_back(key);
    return db.exec(sql.c_str(), values);
}
} // namespace

wire::Reply handleChangePassword(Service& service, const wire::Request& request)
{
    // Both passwords come as the MD5 digests the login sends, never in clear.
    const std::string newDigest = request.value("BODY.USER_INFO.USER_PASSWORD");
    const std::string oldDigest = request.value("BODY.USER_INFO.OLD_PASSWORD");
    if (!isDigest(newDigest) || !isDigest(oldDigest))
        return withUser(code::IncompleteRequest, request);
    {
        Statement account(service.db, "SELECT PASSWORD_HASH FROM ACCOUNT WHERE USER_ID = ?");
        account.bind(request.userId);
        if (!account.step())
            return withUser(code::UserNotValid, request);
        if (!passwordMatches(account.text(0), oldDigest))
            return withUser(code::Password, request);
    }
    std::string lower = newDigest;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string hash = hashPasswordDigest(lower);
    Transaction transaction(service.db);
    service.db.exec("UPDATE ACCOUNT SET PASSWORD_HASH = ? WHERE USER_ID = ?", {hash, request.userId});
    // Whoever else holds a session of the account must log in with the new password.
    service.db.exec("UPDATE SESSION SET STATE = 'CLOSED' WHERE USER_ID = ? AND SESSION_ID <> ? AND STATE = 'LIVE'",
        {request.userId, request.sessionId});
    transaction.commit();
    return withUser(code::Success, request);
}

wire::Reply handleSaveProfile(Service& service, const wire::Request& request)
{
    const pugi::xml_node body = request.root.child("BODY");
    Statement own(service.db, "SELECT CI_SEQ_NO FROM USER_PROFILE WHERE USER_ID = ?");
    own.bind(request.userId);
    if (!own.step())
        return withUser(code::UserNotValid, request);
    const std::string ownCiSeqNo = own.text(0);

    if (const pugi::xml_node user = body.child("USER_INFO")) {
        // A session changes its own profile only.
        if (std::string(user.child("USER_ID").text().get()) != request.userId)
            return withUser(code::UserNotValid, request);
        updateRow(service.db, "USER_PROFILE", "USER_ID", request.userId, kUserColumns, user);
        return withUser(code::Success, request);
    }
    if (const pugi::xml_node company = body.child("CLIENT_INFO")) {
        if (std::string(company.child("CI_SEQ_NO").text().get()) != ownCiSeqNo)
            return withUser(code::UserNotValid, request);
        if (updateRow(service.db, "COMPANY_PROFILE", "CI_SEQ_NO", ownCiSeqNo, kCompanyColumns, company) != 1)
            return withUser(code::UserNotValid, request);
        return withUser(code::Success, request);
    }
    return withUser(code::IncompleteRequest, request);
}
