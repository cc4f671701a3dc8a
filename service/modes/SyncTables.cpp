#include "SyncTables.h"

#include <atomic>
#include "Sync.h"

#include <cstdlib>
#include <sstream>

namespace {
// Per-account copies of the client book and the campaign recipients: server keys, change
// stamps, and tombstones (IS_DELETE '-2') that carry deletions to the account's other computers.
const char* const kSchema = R"(CREATE TABLE IF NOT EXISTS SRV_COMPANY_DATA (
         HEAD_SEQ_NO      INTEGER PRIMARY KEY AUTOINCREMENT,
         USER_ID          TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         DATA_SOURCE TEXT,
         DATA_FROM TEXT,
         COMPANY_NAME TEXT,
         EMAIL TEXT,
         FAX TEXT,
         PHONE TEXT,
         COUNTRY TEXT,
         STATE TEXT,
         CITY TEXT,
         DISTRICT TEXT,
         ZIP TEXT,
         DEAL_ADDRESS TEXT,
         REGISTER_ADDRESS TEXT,
         URL1 TEXT,
         URL2 TEXT,
         URL3 TEXT,
         OWN_INDUSTRY1 TEXT,
         OWN_INDUSTRY2 TEXT,
         OWN_INDUSTRY3 TEXT,
         OWN_INDUSTRY4 TEXT,
         OWN_INDUSTRY5 TEXT,
         OWN_TRADE_TYPE1 TEXT,
         OWN_TRADE_TYPE2 TEXT,
         OWN_TRADE_TYPE3 TEXT,
         OWN_TRADE_TYPE4 TEXT,
         OWN_TRADE_TYPE5 TEXT,
         MEMBER_LEVEL TEXT,
         MEMBER_MARK TEXT,
         CAPITAL TEXT,
         LEGAL_REPRESENTATIVE TEXT,
         FOUND_DATE TEXT,
         OWN_COMPANY_TYPE TEXT,
         ENTERPRISE_TYPE TEXT,
         DEAL_BRAND TEXT,
         TURNOVER TEXT,
         TARGET_CUSTOMER TEXT,
         TARGET_MARKET TEXT,
         EXPORT_SCALE TEXT,
         IMPORT_SCALE TEXT,
         BANK TEXT,
         BANK_ACCOUNT TEXT,
         SUPPORT_OEM TEXT,
         EMPLOYEES TEXT,
         BRIEF_NAME TEXT,
         LICENCE TEXT,
         LINKMAN TEXT,
         TITLE TEXT,
         SEX TEXT,
         DEPARTMENT TEXT,
         PHONE1 TEXT,
         PHONE2 TEXT,
         MOBILE TEXT,
         EMAIL1 TEXT,
         EMAIL2 TEXT,
         MSN TEXT,
         QQ TEXT,
         SKYPE TEXT,
         WANGWANG TEXT,
         BIRTH TEXT,
         IS_VALID TEXT,
         FROM_URL TEXT,
         PRIORITY TEXT,
         ACCOUNT_ID TEXT,
         INTRO TEXT,
         DEAL_IN TEXT,
         FLD1 TEXT,
         FLD2 TEXT,
         FLD3 TEXT,
         CREATE_TIME      TEXT NOT NULL,
         LAST_UPDATE_TIME TEXT NOT NULL);
       CREATE INDEX IF NOT EXISTS SRV_COMPANY_DATA_CHANGES ON SRV_COMPANY_DATA(USER_ID, LAST_UPDATE_TIME, HEAD_SEQ_NO);
       CREATE TABLE IF NOT EXISTS SRV_LINKMAN_LIST (
         ID               INTEGER PRIMARY KEY AUTOINCREMENT,
         USER_ID          TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         HEAD_SEQ_NO      TEXT NOT NULL,
         LINKMAN TEXT,
         TITLE TEXT,
         PHONE1 TEXT,
         MOBILE TEXT,
         EMAIL1 TEXT,
         MSN TEXT,
         QQ TEXT,
         DATA_SOURCE TEXT,
         FLD1 TEXT,
         FLD2 TEXT,
         FLD3 TEXT,
         IS_DELETE        TEXT NOT NULL DEFAULT '0',
         CREATE_TIME      TEXT NOT NULL,
         LAST_UPDATE_TIME TEXT NOT NULL);
       CREATE INDEX IF NOT EXISTS SRV_LINKMAN_LIST_CHANGES ON SRV_LINKMAN_LIST(USER_ID, LAST_UPDATE_TIME, ID);
       CREATE TABLE IF NOT EXISTS SRV_CLIENT_BUSINESS_GROUP (
         ID               INTEGER PRIMARY KEY AUTOINCREMENT,
         USER_ID          TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         NAME TEXT,
         TYPE TEXT,
         REMARK TEXT,
         FLD1 TEXT,
         FLD2 TEXT,
         FLD3 TEXT,
         IS_DELETE        TEXT NOT NULL DEFAULT '0',
         CREATE_TIME      TEXT NOT NULL,
         LAST_UPDATE_TIME TEXT NOT NULL);
       CREATE INDEX IF NOT EXISTS SRV_CLIENT_BUSINESS_GROUP_CHANGES ON SRV_CLIENT_BUSINESS_GROUP(USER_ID, LAST_UPDATE_TIME, ID);
       CREATE TABLE IF NOT EXISTS SRV_COMPANY_DATA_QUOTE (
         USER_ID          TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         GROUP_ID         TEXT NOT NULL,
         COMPANY_DATA_ID  TEXT NOT NULL,
         IS_READ TEXT,
         FLD1 TEXT,
         FLD2 TEXT,
         FLD3 TEXT,
         IS_DELETE        TEXT NOT NULL DEFAULT '0',
         CREATE_TIME      TEXT NOT NULL,
         LAST_UPDATE_TIME TEXT NOT NULL,
         PRIMARY KEY (USER_ID, GROUP_ID, COMPANY_DATA_ID));
       CREATE INDEX IF NOT EXISTS SRV_COMPANY_DATA_QUOTE_CHANGES ON SRV_COMPANY_DATA_QUOTE(USER_ID, LAST_UPDATE_TIME, GROUP_ID, COMPANY_DATA_ID);
       CREATE TABLE IF NOT EXISTS SRV_SEND_MAIL_LIST (
         USER_ID          TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         SEND_MAIL_ID     TEXT NOT NULL,
         EMAIL            TEXT NOT NULL,
         COMPANY_DATA_ID TEXT,
         AMOUNT TEXT,
         DATA_FROM TEXT,
         STATUS TEXT,
         SEND_TIME TEXT,
         RETURN1_RESULT   INTEGER NOT NULL DEFAULT 0,
         RETURN2_RESULT   INTEGER NOT NULL DEFAULT 0,
         RETURN3_RESULT   INTEGER NOT NULL DEFAULT 0,
         RETURN4_RESULT   INTEGER NOT NULL DEFAULT 0,
         RETURN5_RESULT   INTEGER NOT NULL DEFAULT 0,
         FLD1 TEXT,
         FLD2 TEXT,
         FLD3 TEXT,
         LAST_UPDATE_TIME TEXT NOT NULL,
         PRIMARY KEY (USER_ID, SEND_MAIL_ID, EMAIL));
       DROP INDEX IF EXISTS SRV_SEND_MAIL_LIST_CHANGES;
       CREATE INDEX IF NOT EXISTS SRV_SEND_MAIL_LIST_PAGES ON SRV_SEND_MAIL_LIST(USER_ID, LAST_UPDATE_TIME, SEND_MAIL_ID, EMAIL);
       CREATE TABLE IF NOT EXISTS SRV_SEND_MSG_LIST (
         USER_ID          TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         SEND_MSG_ID      TEXT NOT NULL,
         MOBILE           TEXT NOT NULL,
         COMPANY_DATA_ID TEXT,
         AMOUNT TEXT,
         DATA_FROM TEXT,
         STATUS TEXT,
         SEND_TIME TEXT,
         FLD1 TEXT,
         FLD2 TEXT,
         FLD3 TEXT,
         LAST_UPDATE_TIME TEXT NOT NULL,
         PRIMARY KEY (USER_ID, SEND_MSG_ID, MOBILE));
       DROP INDEX IF EXISTS SRV_SEND_MSG_LIST_CHANGES;
       CREATE INDEX IF NOT EXISTS SRV_SEND_MSG_LIST_PAGES ON SRV_SEND_MSG_LIST(USER_ID, LAST_UPDATE_TIME, SEND_MSG_ID, MOBILE);
       CREATE TABLE IF NOT EXISTS SRV_SEND_FAX_LIST (
         USER_ID          TEXT NOT NULL REFERENCES ACCOUNT(USER_ID),
         SEND_FAX_ID      TEXT NOT NULL,
         FAX_NO           TEXT NOT NULL,
         COMPANY_DATA_ID TEXT,
         COMPANY_NAME TEXT,
         LINKMAN TEXT,
         AMOUNT TEXT,
         DATA_FROM TEXT,
         STATUS TEXT,
         SEND_TIME TEXT,
         FLD1 TEXT,
         FLD2 TEXT,
         FLD3 TEXT,
         LAST_UPDATE_TIME TEXT NOT NULL,
         PRIMARY KEY (USER_ID, SEND_FAX_ID, FAX_NO));
       DROP INDEX IF EXISTS SRV_SEND_FAX_LIST_CHANGES;
       CREATE INDEX IF NOT EXISTS SRV_SEND_FAX_LIST_PAGES ON SRV_SEND_FAX_LIST(USER_ID, LAST_UPDATE_TIME, SEND_FAX_ID, FAX_NO);)";

// SQLite gives every row of a recipient list a row key of its own (rowid: the order rows came
// in, and the row an answer link names); on PostgreSQL it is a column of its own.
const char* const kPostgresRowKeys = R"(
       ALTER TABLE SRV_SEND_MAIL_LIST ADD COLUMN IF NOT EXISTS ROWID BIGINT GENERATED BY DEFAULT AS IDENTITY;
       CREATE UNIQUE INDEX IF NOT EXISTS SRV_SEND_MAIL_LIST_ROWID ON SRV_SEND_MAIL_LIST (ROWID);
       ALTER TABLE SRV_SEND_MSG_LIST ADD COLUMN IF NOT EXISTS ROWID BIGINT GENERATED BY DEFAULT AS IDENTITY;
       CREATE UNIQUE INDEX IF NOT EXISTS SRV_SEND_MSG_LIST_ROWID ON SRV_SEND_MSG_LIST (ROWID);
       ALTER TABLE SRV_SEND_FAX_LIST ADD COLUMN IF NOT EXISTS ROWID BIGINT GENERATED BY DEFAULT AS IDENTITY;
       CREATE UNIQUE INDEX IF NOT EXISTS SRV_SEND_FAX_LIST_ROWID ON SRV_SEND_FAX_LIST (ROWID);)";

std::atomic<bool> s_ready {false};

std::vector<std::string> split(const char* text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}
} // namespace

namespace synctables {
const std::vector<std::string>& clientColumns()
{
    static const std::vector<std::string> columns = split(
        "DATA_SOURCE DATA_FROM COMPANY_NAME EMAIL FAX PHONE COUNTRY STATE CITY DISTRICT ZIP DEAL_ADDRESS "
        "REGISTER_ADDRESS URL1 URL2 URL3 OWN_INDUSTRY1 OWN_INDUSTRY2 OWN_INDUSTRY3 OWN_INDUSTRY4 OWN_INDUSTRY5 "
        "OWN_TRADE_TYPE1 OWN_TRADE_TYPE2 OWN_TRADE_TYPE3 OWN_TRADE_TYPE4 OWN_TRADE_TYPE5 MEMBER_LEVEL MEMBER_MARK "
        "CAPITAL LEGAL_REPRESENTATIVE FOUND_DATE OWN_COMPANY_TYPE ENTERPRISE_TYPE DEAL_BRAND TURNOVER TARGET_CUSTOMER "
        "TARGET_MARKET EXPORT_SCALE IMPORT_SCALE BANK BANK_ACCOUNT SUPPORT_OEM EMPLOYEES BRIEF_NAME LICENCE LINKMAN "
        "TITLE SEX DEPARTMENT PHONE1 PHONE2 MOBILE EMAIL1 EMAIL2 MSN QQ SKYPE WANGWANG BIRTH IS_VALID FROM_URL "
        "PRIORITY ACCOUNT_ID INTRO DEAL_IN FLD1 FLD2 FLD3");
    return columns;
}

const std::vector<std::string>& contactColumns()
{
    static const std::vector<std::string> columns
        = split("LINKMAN TITLE PHONE1 MOBILE EMAIL1 MSN QQ DATA_SOURCE FLD1 FLD2 FLD3");
    return columns;
}

const std::vector<std::string>& groupColumns()
{
    static const std::vector<std::string> columns = split("NAME TYPE REMARK FLD1 FLD2 FLD3");
    return columns;
}

const std::vector<std::string>& quoteColumns()
{
    static const std::vector<std::string> columns = split("IS_READ FLD1 FLD2 FLD3");
    return columns;
}

bool isTimeText(const std::string& text)
{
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

void ensureSyncTables(Database& db)
{
    if (s_ready)
        return;
    try {
        db.execScript(kSchema);
        if (db.isPostgres())
            db.execScript(kPostgresRowKeys);
    } catch (const DbFailure& e) {
        throw DbFailure("sync tables: " + std::string(e.what()));
    }
    s_ready = true;
}

int downloadPageRows()
{
    static const int rows = [] {
        const char* text = std::getenv("QUILLMARCH_SERVICE_PAGE_ROWS");
        const long value = text ? std::strtol(text, nullptr, 10) : 0;
        return value > 0 && value <= 100000 ? int(value) : 500;
    }();
    return rows;
}
