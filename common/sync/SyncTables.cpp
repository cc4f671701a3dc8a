/*
 * Holds the fixed table descriptions and column lists that download and upload work from, and
 * builds the SQL that replaces a temporary key with the service's. The lists are function-local
 * statics, built on first use and then shared read-only. The key functions only return statements:
 * the caller must run them in list order, within one transaction if they are to take effect
 * together.
 */
#include "SyncTables.h"
#include "protocol/ServiceCall.h"

namespace {
// Splits on blanks and drops empty parts. Where a list spans several literals, each but the last
// must end in a blank, or two names fuse: REGISTER_ADDRESS and URL1 would become
// REGISTER_ADDRESSURL1.
QStringList words(const char16_t* text)
{
    return QString::fromUtf16(text).split(u' ', Qt::SkipEmptyParts);
}
} // namespace

const QList<DownloadTableDef>& downloadTables()
{
    // Values follow the field order of DownloadTableDef; entries that stop early get journaled
    // false and an empty pendingCondition. Conditions with OR keep their parentheses so that they
    // can be combined with other terms by AND.
    static const QList<DownloadTableDef> tables = {
        {QStringLiteral("COMPANY_DATA"), QStringLiteral("COMPANY_DATA_UPLOAD"), {QStringLiteral("HEAD_SEQ_NO")}, true,
            ModeDownloadClients, false, true, QStringLiteral("IS_UPLOAD = '0'")},
        {QStringLiteral("LINKMAN_LIST"), QStringLiteral("LINKMAN_LIST_UPLOAD"), {QStringLiteral("ID")}, true,
            ModeDownloadClients, false, true, QStringLiteral("(IS_UPLOAD = '0' OR IS_DELETE = '-1')")},
        {QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("CLIENT_BUSINESS_GROUP_UPLOAD"), {QStringLiteral("ID")},
            true, ModeDownloadClients, false, true, QStringLiteral("(IS_UPLOAD = '0' OR IS_DELETE = '-1')")},
        {QStringLiteral("COMPANY_DATA_QUOTE"), QStringLiteral("COMPANY_DATA_QUOTE_UPLOAD"),
            {QStringLiteral("GROUP_ID"), QStringLiteral("COMPANY_DATA_ID")}, false, ModeDownloadClients, false, true,
            QStringLiteral("(IS_UPLOAD = '0' OR IS_DELETE = '-1')")},
        {QStringLiteral("NEWS"), QStringLiteral("NEWS"), {}, false, ModeDownloadNews, false},
        {QStringLiteral("SEND_MAIL_LIST"), QStringLiteral("SEND_MAIL_LIST"), {QStringLiteral("SEND_MAIL_ID"), QStringLiteral("EMAIL")}, false, ModeDownloadRecipients, true},
        {QStringLiteral("SEND_MSG_LIST"), QStringLiteral("SEND_MSG_LIST"), {QStringLiteral("SEND_MSG_ID"), QStringLiteral("MOBILE")}, false, ModeDownloadRecipients, true},
        {QStringLiteral("SEND_FAX_LIST"), QStringLiteral("SEND_FAX_LIST"), {QStringLiteral("SEND_FAX_ID"), QStringLiteral("FAX_NO")}, false, ModeDownloadRecipients, true},
    };
    return tables;
}

// The result points into the static list, so the caller must not delete it.
const DownloadTableDef* findDownloadTable(const QString& table)
{
    for (const DownloadTableDef& def : downloadTables()) {
        // Matches the local name only: "news" finds NEWS, but "COMPANY_DATA_UPLOAD" finds nothing.
        if (def.table.compare(table, Qt::CaseInsensitive) == 0)
            return &def;
    }
    return nullptr;
}

// uploadColumns puts HEAD_SEQ_NO and DATA_SOURCE in front, so adding them here would send them
// twice. uploadDigest walks the same names: a new column also counts when looking for edits made
// during a send, unless it is skipped there.
const QStringList& companyDataUploadColumns()
{
    static const QStringList columns = words(
        u"DATA_FROM COMPANY_NAME EMAIL FAX PHONE COUNTRY STATE CITY DISTRICT ZIP DEAL_ADDRESS REGISTER_ADDRESS "
        u"URL1 URL2 URL3 OWN_INDUSTRY1 OWN_INDUSTRY2 OWN_INDUSTRY3 OWN_INDUSTRY4 OWN_INDUSTRY5 OWN_TRADE_TYPE1 "
        u"OWN_TRADE_TYPE2 OWN_TRADE_TYPE3 OWN_TRADE_TYPE4 OWN_TRADE_TYPE5 MEMBER_LEVEL MEMBER_MARK CAPITAL "
        u"LEGAL_REPRESENTATIVE FOUND_DATE OWN_COMPANY_TYPE ENTERPRISE_TYPE DEAL_BRAND TURNOVER TARGET_CUSTOMER "
        u"TARGET_MARKET EXPORT_SCALE IMPORT_SCALE BANK BANK_ACCOUNT SUPPORT_OEM EMPLOYEES BRIEF_NAME LICENCE "
        u"LINKMAN TITLE SEX DEPARTMENT PHONE1 PHONE2 MOBILE EMAIL1 EMAIL2 MSN QQ SKYPE WANGWANG BIRTH IS_VALID "
        u"CREATE_TIME LAST_UPDATE_TIME FROM_URL PRIORITY ACCOUNT_ID INTRO DEAL_IN IS_UPLOAD FLD1 FLD2 FLD3");
    return columns;
}

// Starts with its own key, unlike the client list, because uploadColumns returns it as it stands.
const QStringList& linkmanListUploadColumns()
{
    static const QStringList columns = words(u"ID HEAD_SEQ_NO LINKMAN TITLE PHONE1 MOBILE EMAIL1 MSN QQ DATA_SOURCE "
                                             u"IS_UPLOAD LAST_UPDATE_TIME BBIT FLD1 FLD2 FLD3");
    return columns;
}

// Only NAME, TYPE, REMARK and FLD1 to FLD3 enter uploadDigest, so a new time alone is no edit.
const QStringList& clientGroupUploadColumns()
{
    static const QStringList columns
        = words(u"ID NAME TYPE CREATE_TIME REMARK IS_UPLOAD LAST_UPDATE_TIME BBIT FLD1 FLD2 FLD3");
    return columns;
}

const QStringList& companyDataQuoteUploadColumns()
{
    static const QStringList columns
        = words(u"GROUP_ID COMPANY_DATA_ID IS_READ IS_UPLOAD LAST_UPDATE_TIME BBIT FLD1 FLD2 FLD3");
    return columns;
}

// The update must come before the delete, which would otherwise remove every membership of the
// client. Example: T5 becomes 900. A group holding both keeps its 900 row and loses the T5 row; a
// group holding only T5 now holds 900.
QList<SqlStatement> clientKeyReferenceUpdates(const QString& serverId, const QString& temporaryId)
{
    // A membership the book already holds under the service's key (a download brought it) is
    // kept; the temporary one is then dropped.
    QList<SqlStatement> statements {
        {QStringLiteral("UPDATE OR IGNORE COMPANY_DATA_QUOTE SET COMPANY_DATA_ID = ? WHERE COMPANY_DATA_ID = ?"),
            {serverId, temporaryId}},
        {QStringLiteral("DELETE FROM COMPANY_DATA_QUOTE WHERE COMPANY_DATA_ID = ?"), {temporaryId}},
        {QStringLiteral("UPDATE LINKMAN_LIST SET HEAD_SEQ_NO = ? WHERE HEAD_SEQ_NO = ?"), {serverId, temporaryId}},
    };
    // downloadTables keys these rows by campaign and address, so a new COMPANY_DATA_ID leaves
    // their key alone and a plain UPDATE will do.
    for (const char* table : {"SEND_MAIL_LIST", "SEND_MSG_LIST", "SEND_FAX_LIST"})
        statements.append({QStringLiteral("UPDATE %1 SET COMPANY_DATA_ID = ? WHERE COMPANY_DATA_ID = ?")
                               .arg(QLatin1String(table)),
            {serverId, temporaryId}});
    return statements;
}

// Same order as for clients, on the other half of the membership key: when T7 becomes 40, a client
// in both groups ends with one row, under 40.
QList<SqlStatement> groupKeyReferenceUpdates(const QString& serverId, const QString& temporaryId)
{
    QList<SqlStatement> statements {
        {QStringLiteral("UPDATE OR IGNORE COMPANY_DATA_QUOTE SET GROUP_ID = ? WHERE GROUP_ID = ?"), {serverId, temporaryId}},
        {QStringLiteral("DELETE FROM COMPANY_DATA_QUOTE WHERE GROUP_ID = ?"), {temporaryId}},
    };
    // Without these updates a campaign or search would still aim at a key that no group has any
    // more.
    for (const char* table : {"SEND_MAIL", "SEND_MSG", "SEND_FAX", "SEND_OPPORTUNITY", "SEARCH_CONDITION"})
        statements.append(
            {QStringLiteral("UPDATE %1 SET TO_GROUP_ID = ? WHERE TO_GROUP_ID = ?").arg(QLatin1String(table)),
                {serverId, temporaryId}});
    return statements;
}
