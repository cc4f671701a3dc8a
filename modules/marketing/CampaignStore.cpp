/*
 * Stores a composed campaign as one campaign row plus one list row per recipient, and reads such
 * rows back for editing, listing and charging. collectRecipients(), firstRecipientGreeting() and
 * matchingMembers() select group members through recipientFilter(), so they follow one condition.
 * chargeRule() prices each recipient while saving; the amount is kept in the list row, and
 * campaignCharge() later adds up those amounts instead of pricing again. saveCampaign() checks the
 * content before it writes, and saveCampaignWaiting() runs it on a worker thread with a connection
 * of its own while the caller's event loop goes on.
 */
#include "CampaignStore.h"

#include "CampaignSubmission.h"
#include "Groups.h"
#include "db/LocalDatabase.h"
#include "db/TempKeys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QEventLoop>
#include <QSqlQuery>

#include <atomic>
#include <thread>

namespace {
// Rows follow the channel, columns the condition. Indexes 2 to 4 pick members who lack another
// contact detail: for SMS, 2 means no EMAIL1. A value outside 0 to 4 adds no filter.
QString conditionFilter(Channel channel, int condition)
{
    // Index 0, the prompt, filters like index 1.
    static const char* const filters[3][5] = {
        {"", "", "IFNULL(MOBILE, '') = ''", "IFNULL(FAX, '') = ''", "IFNULL(REGISTER_ADDRESS, '') = ''"},
        {"", "", "IFNULL(EMAIL1, '') = ''", "IFNULL(FAX, '') = ''", "IFNULL(REGISTER_ADDRESS, '') = ''"},
        {"", "", "IFNULL(EMAIL1, '') = ''", "IFNULL(MOBILE, '') = ''", "IFNULL(REGISTER_ADDRESS, '') = ''"},
    };
    if (condition < 0 || condition > 4)
        return {};
    return QString::fromLatin1(filters[int(channel)][condition]);
}

struct Pair {
    QString name;
    QString value;
};

// Blank values are left out, so an INSERT does not name their columns and the mail UPDATE, finding
// no pair, writes NULL. What is kept is trimmed.
void collect(QList<Pair>& pairs, const QString& name, const QString& value)
{
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty())
        pairs.append({name, trimmed});
}

// Names, marks and values grow in one loop and stay aligned: two pairs give "(A,B) VALUES (?,?)".
// Table and column names become part of the SQL text, so only fixed names may be passed.
SqlStatement insertOf(const QString& table, const QList<Pair>& pairs)
{
    QStringList names;
    QStringList marks;
    QVariantList values;
    for (const Pair& pair : pairs) {
        names.append(pair.name);
        marks.append(QStringLiteral("?"));
        values.append(pair.value);
    }
    return {QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(u','), marks.join(u',')), values};
}

QString groupIdOf(const QSqlDatabase& db, const QString& groupName)
{
    if (groupName.isEmpty())
        return {};
    return groupIdOfName(db, groupName, GroupType::Client);
}
} // namespace

// Builds the WHERE text and its one bound value, the group id. An empty `where` means that no
// group was found; callers must test for it, or their query would end in a bare WHERE.
RecipientFilter recipientFilter(const QSqlDatabase& db, Channel channel, const QString& groupName, int condition)
{
    const QString groupId = groupIdOf(db, groupName);
    if (groupId.isEmpty())
        return {};
    const ChannelTables& t = channelTables(channel);
    QString where = QStringLiteral("IFNULL(%1, '') <> ''").arg(t.viewAddress);
    // A fax goes to the company's own row only, not to each contact person.
    if (channel == Channel::Fax)
        where += QStringLiteral(" AND LINKMAN = '公司'");
    const QString filter = conditionFilter(channel, condition);
    if (!filter.isEmpty())
        where += QStringLiteral(" AND ") + filter;
    where += QStringLiteral(" AND HEAD_SEQ_NO IN (SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE "
                            "WHERE GROUP_ID = ? AND IS_DELETE = '0')");
    return {where, {groupId}};
}

namespace {
// The group's candidate recipients: key, address, company name and contact name. A company's
// own row stands in the stored query with "公司" for its contact: its greeting names the
// company's contact person instead.
void readMembers(QSqlQuery& members, const QSqlDatabase& db, Channel channel, const RecipientFilter& filter)
{
    const ChannelTables& t = channelTables(channel);
    // The subquery refers to the view by its alias v, which the SELECT below has to keep. Fax
    // needs no lookup and takes the contact as it stands.
    const QString linkman = channel == Channel::Fax
        ? QStringLiteral("LINKMAN")
        : QStringLiteral("CASE WHEN LINKMAN = '公司' THEN (SELECT d.LINKMAN FROM COMPANY_DATA d WHERE d.HEAD_SEQ_NO = v.HEAD_SEQ_NO) "
                         "ELSE LINKMAN END");
    readSql(members, db,
        QStringLiteral("SELECT HEAD_SEQ_NO, %1, COMPANY_NAME, %2 FROM %3 v WHERE %4").arg(t.viewAddress, linkman, t.view, filter.where),
        filter.values);
}
} // namespace

// Returns the INSERT statements without running them, so the caller can place them in its own
// batch. Typed addresses come before the group and the first use of an address wins, so one that
// is both typed and in the group is stored without company data.
QList<SqlStatement> collectRecipients(const QSqlDatabase& db, const Composition& composition, const QString& campaignId,
    const ChargeRule& charge)
{
    const Channel channel = composition.channel;
    const ChannelTables& t = channelTables(channel);
    QList<SqlStatement> statements;
    // Holds accepted addresses in lower case: two spellings that differ only in case give one row
    // and one charge, stored in the first spelling.
    QSet<QString> taken;
    // DATA_FROM '2' marks a typed address and '1' a group member; loadComposition() uses the mark
    // to give back only the typed ones.
    const QString typedInsert = QStringLiteral("INSERT INTO %1 (%2, %3, AMOUNT, DATA_FROM) VALUES (?, ?, ?, '2')")
                                    .arg(t.listTable, t.keyColumn, t.addressColumn);
    QString typed = composition.typedAddresses.trimmed();
    if (!typed.isEmpty()) {
        for (const QString& piece : typed.split(u';')) {
            const QString address = applyAddressRule(channel, piece.trimmed());
            if (address.isEmpty() || taken.contains(address.toLower()))
                continue;
            taken.insert(address.toLower());
            statements.append({typedInsert, {campaignId, address, amountText(charge(address, Greeting()))}});
        }
    }

    const RecipientFilter filter = recipientFilter(db, channel, composition.groupName, composition.condition);
    if (filter.where.isEmpty())
        return statements;
    QSqlQuery members(db);
    readMembers(members, db, channel, filter);
    const QString groupInsert = QStringLiteral("INSERT INTO %1 (%2, %3, COMPANY_DATA_ID, COMPANY_NAME, LINKMAN, AMOUNT, DATA_FROM) "
                                               "VALUES (?, ?, ?, ?, ?, ?, '1')")
                                    .arg(t.listTable, t.keyColumn, t.addressColumn);
    while (members.next()) {
        const QString address = applyAddressRule(channel, members.value(1).toString().trimmed());
        if (address.isEmpty() || taken.contains(address.toLower()))
            continue;
        taken.insert(address.toLower());
        // The same greeting is priced and stored, which lets smsFigures() work out the messages
        // again from the list row.
        const Greeting greeting {members.value(2).toString(), members.value(3).toString()};
        statements.append({groupInsert, {campaignId, address, members.value(0).toString(), greeting.companyName,
                                            greeting.linkman, amountText(charge(address, greeting))}});
    }
    return statements;
}

// Counts members whose company key still starts with "T", the prefix that nextCampaignId() also
// gives its keys. No group found counts as 0.
int pendingGroupMembers(const QSqlDatabase& db, const QString& groupName)
{
    const QString groupId = groupIdOf(db, groupName);
    if (groupId.isEmpty())
        return 0;
    QSqlQuery query(db);
    openSql(query, db,
        QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID = ? AND COMPANY_DATA_ID LIKE 'T%'"),
        {groupId});
    return query.next() ? query.value(0).toInt() : 0;
}

// One above the highest temporary number: 12 leads to T13.
QString nextCampaignId(const QSqlDatabase& db, Channel channel)
{
    return QStringLiteral("T") + QString::number(maxTempNumber(db, channelTables(channel).campaignTable, QStringLiteral("ID")) + 1);
}

// Follows the order of collectRecipients(): if a typed address is accepted, the first recipient
// has no company data and the greeting is empty. Otherwise the first group member with an
// acceptable address gives it.
Greeting firstRecipientGreeting(const QSqlDatabase& db, const Composition& composition)
{
    for (const QString& piece : composition.typedAddresses.trimmed().split(u';', Qt::SkipEmptyParts)) {
        if (!applyAddressRule(composition.channel, piece.trimmed()).isEmpty())
            return {};
    }
    const RecipientFilter filter = recipientFilter(db, composition.channel, composition.groupName, composition.condition);
    if (filter.where.isEmpty())
        return {};
    QSqlQuery members(db);
    readMembers(members, db, composition.channel, filter);
    while (members.next()) {
        if (!applyAddressRule(composition.channel, members.value(1).toString().trimmed()).isEmpty())
            return {members.value(2).toString(), members.value(3).toString()};
    }
    return {};
}

// The returned function holds copies of the prices and the text, so it does not depend on
// `composition` or `prices` afterwards.
ChargeRule chargeRule(const Composition& composition, const Prices& prices)
{
    switch (composition.channel) {
    case Channel::Mail:
        return [price = prices.mail](const QString&, const Greeting&) { return price; };
    case Channel::Sms: {
        // The text as stored and sent, filled with the recipient's fields, counted as the
        // service counts it when it charges.
        const QString text = composition.content.trimmed();
        // Without greetings every recipient gets the same text, so the price is worked out once:
        // 80 characters are 2 messages, which at 0.1 each cost 0.2.
        if (!hasGreetings(text)) {
            const Money each = prices.sms * smsSegmentsOf(text);
            return [each](const QString&, const Greeting&) { return each; };
        }
        return [text, price = prices.sms](const QString&, const Greeting& greeting) {
            return price * smsSegmentsFor(text, greeting);
        };
    }
    case Channel::Fax:
        return [prices](const QString& number, const Greeting&) { return faxCharge(number, prices); };
    }
    return {};
}

// Replaces the stored recipients and campaign data in one batch, then counts what was stored. `c`
// receives its new id before the checks, so it keeps that id after a refusal and the next attempt
// uses it again.
SaveResult saveCampaign(const QSqlDatabase& db, Composition& c, const Prices& prices, bool update)
{
    const ChannelTables& t = channelTables(c.channel);
    if (c.id.isEmpty())
        c.id = nextCampaignId(db, c.channel);
    const QString groupId = groupIdOf(db, c.groupName);

    QList<Pair> pairs;
    collect(pairs, QStringLiteral("SUBJECT"), c.subject);
    collect(pairs, QStringLiteral("TO_GROUP_ID"), groupId);
    if (c.channel == Channel::Sms)
        collect(pairs, QStringLiteral("CONTENT"), c.content);
    if (c.channel != Channel::Sms)
        collect(pairs, QStringLiteral("FILE_PATH"), c.filePath);
    // 0 is the prompt and is not stored; loadComposition() reads the missing value back as 0.
    if (c.condition > 0)
        collect(pairs, QStringLiteral("CONDITION"), QString::number(c.condition));
    // Held between 1 and 3, the number of receipt slots: 5 becomes 3 and 0 becomes 1. With
    // receipts off, nothing of them is collected.
    const int offered = c.receipts ? qBound(1, c.receiptCount, 3) : 0;
    if (c.channel == Channel::Mail && offered > 0) {
        for (int n = 0; n < offered; ++n) {
            collect(pairs, QStringLiteral("RETURN%1_CONTENT").arg(n + 1), c.receiptTexts[n]);
            collect(pairs, QStringLiteral("RETURN%1_MAIL_ID").arg(n + 1), c.replyMailIds[n]);
        }
        collect(pairs, QStringLiteral("RETURN_COUNT"), QString::number(offered));
    }
    if (c.timing)
        collect(pairs, QStringLiteral("TIMING"), c.timing->toString(QStringLiteral("yyyy-MM-dd")));

    if (c.channel == Channel::Sms && (pairs.isEmpty() || c.content.trimmed().isEmpty()))
        return {false, QStringLiteral("请输入短信内容")};
    if (c.channel == Channel::Fax && (pairs.isEmpty() || c.filePath.isEmpty() || !QFileInfo(c.filePath).isFile()))
        return {false, QStringLiteral("请选择有效的传真文件")};

    // Every text travels in GBK: one without a GBK form would fail the send after the charge.
    for (const Pair& pair : pairs) {
        const QString bad = unsendableCharacter(pair.value);
        if (!bad.isEmpty())
            return {false, QStringLiteral("内容中含有无法发送的字符“%1”，请删除或替换后再保存").arg(bad)};
    }

    // When the draft was saved last: the drafts list shows it (a sent campaign shows its POST_TIME).
    const QString savedAt = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QList<SqlStatement> batch;
    // Old recipients go before new ones are inserted, so saving again does not double the list.
    batch.append({QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(t.listTable, t.keyColumn), {c.id}});
    // SMS and fax rows are deleted and written anew even on an update; a mail row is kept, so
    // columns that the UPDATE does not name keep their values.
    if (c.channel != Channel::Mail)
        batch.append({QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(t.campaignTable), {c.id}});
    batch.append(collectRecipients(db, c, c.id, chargeRule(c, prices)));
    if (c.channel == Channel::Mail && update) {
        // Every column that `pairs` can hold for a mail must stand here: the UPDATE takes only
        // these, and one without a pair is set to NULL, so a field emptied in the editor is
        // emptied in the row too.
        static const QStringList nullable = {QStringLiteral("SUBJECT"), QStringLiteral("TO_GROUP_ID"),
            QStringLiteral("CONDITION"), QStringLiteral("FILE_PATH"), QStringLiteral("RETURN_COUNT"),
            QStringLiteral("RETURN1_CONTENT"), QStringLiteral("RETURN2_CONTENT"), QStringLiteral("RETURN3_CONTENT"),
            QStringLiteral("RETURN4_CONTENT"), QStringLiteral("RETURN5_CONTENT"), QStringLiteral("RETURN1_MAIL_ID"),
            QStringLiteral("RETURN2_MAIL_ID"), QStringLiteral("RETURN3_MAIL_ID"), QStringLiteral("RETURN4_MAIL_ID"),
            QStringLiteral("RETURN5_MAIL_ID"), QStringLiteral("TIMING")};
        QStringList sets;
        QVariantList values;
        for (const QString& column : nullable) {
            auto it = std::find_if(pairs.cbegin(), pairs.cend(), [&](const Pair& p) { return p.name == column; });
            sets.append(column + QStringLiteral(" = ?"));
            values.append(it == pairs.cend() ? QVariant() : QVariant(it->value));
        }
        // All slots are written, the unused ones as NULL, so a removed attachment does not remain.
        for (int n = 0; n < kMaxAttachments; ++n) {
            sets.append(QStringLiteral("ATTACHMENT%1_PATH = ?").arg(n + 1));
            values.append(n < c.attachments.size() ? QVariant(c.attachments[n]) : QVariant());
        }
        sets.append(QStringLiteral("CREATE_TIME = ?"));
        values.append(savedAt);
        values.append(c.id);
        batch.append({QStringLiteral("UPDATE SEND_MAIL SET %1 WHERE ID = ?").arg(sets.join(QStringLiteral(", "))), values});
    } else {
        QList<Pair> row = pairs;
        row.prepend({QStringLiteral("ID"), c.id});
        row.append({QStringLiteral("CREATE_TIME"), savedAt});
        if (c.channel == Channel::Mail) {
            for (int n = 0; n < c.attachments.size() && n < kMaxAttachments; ++n)
                row.append({QStringLiteral("ATTACHMENT%1_PATH").arg(n + 1), c.attachments[n]});
        }
        batch.append(insertOf(t.campaignTable, row));
    }

    const QString error = execSqlBatch(db, batch);
    if (!error.isEmpty()) {
        static const QString prefixes[] = {QStringLiteral("保存邮件地址错误："), QStringLiteral("保存手机号码错误："),
            QStringLiteral("保存传真号码错误：")};
        return {false, prefixes[int(c.channel)] + error};
    }
    // Asked after the batch, so the draft itself is already stored when an SMS or fax is reported
    // as having no recipients. A mail without recipients is accepted with 0 rows.
    const int rows = recipientCount(db, c.channel, c.id);
    if (rows == 0 && c.channel == Channel::Sms)
        return {false, QStringLiteral("请选择有手机号码的客户群或输入手机号码")};
    if (rows == 0 && c.channel == Channel::Fax)
        return {false, QStringLiteral("请选择客户群或输入传真号码")};
    return {true, QString(), rows, campaignCharge(db, c.channel, c.id)};
}

int recipientCount(const QSqlDatabase& db, Channel channel, const QString& campaignId)
{
    const ChannelTables& t = channelTables(channel);
    QSqlQuery query(db);
    openSql(query, db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(t.listTable, t.keyColumn), {campaignId});
    return query.next() ? query.value(0).toInt() : 0;
}

Money campaignCharge(const QSqlDatabase& db, Channel channel, const QString& campaignId)
{
    const ChannelTables& t = channelTables(channel);
    QSqlQuery query(db);
    readSql(query, db, QStringLiteral("SELECT AMOUNT FROM %1 WHERE %2 = ?").arg(t.listTable, t.keyColumn), {campaignId});
    Money sum;
    while (query.next())
        sum += Money::parseOr(query.value(0).toString());
    return sum;
}

// Fills the stored text once more for each list row and counts it by the same function as
// chargeRule(). A missing campaign row leaves the text empty.
SmsFigures smsFigures(const QSqlDatabase& db, const QString& campaignId)
{
    SmsFigures figures;
    QSqlQuery campaign(db);
    openSql(campaign, db, QStringLiteral("SELECT IFNULL(CONTENT, '') FROM SEND_MSG WHERE ID = ?"), {campaignId});
    const QString text = campaign.next() ? campaign.value(0).toString() : QString();
    campaign.finish();
    QSqlQuery rows(db);
    readSql(rows, db, QStringLiteral("SELECT IFNULL(COMPANY_NAME, ''), IFNULL(LINKMAN, '') FROM SEND_MSG_LIST WHERE SEND_MSG_ID = ?"),
        {campaignId});
    // Starts below zero so that the first row is taken even when its text counts 0 characters.
    int largestChars = -1;
    while (rows.next()) {
        const Greeting greeting {rows.value(0).toString(), rows.value(1).toString()};
        const int segments = smsSegmentsFor(text, greeting);
        ++figures.recipients;
        figures.messages += segments;
        const QString filled = filledText(text, greeting).trimmed();
        const int chars = smsCharCount(filled);
        // More messages win, then more characters: with 2 messages each, 90 characters beat 75. A
        // full tie keeps the earlier row.
        if (segments > figures.largestSegments || (segments == figures.largestSegments && chars > largestChars)) {
            figures.largestSegments = segments;
            figures.largestText = filled;
            largestChars = chars;
        }
    }
    return figures;
}

// The SMS query adds an empty second column so that both queries have the same shape. A mail's
// body file is read only if the subject has no greeting, and a file that does not open counts as
// having none.
bool campaignHasGreetings(const QSqlDatabase& db, Channel channel, const QString& campaignId)
{
    if (channel == Channel::Fax)
        return false;
    QSqlQuery row(db);
    openSql(row, db,
        channel == Channel::Sms ? QStringLiteral("SELECT IFNULL(CONTENT, ''), '' FROM SEND_MSG WHERE ID = ?")
                                : QStringLiteral("SELECT IFNULL(SUBJECT, ''), IFNULL(FILE_PATH, '') FROM SEND_MAIL WHERE ID = ?"),
        {campaignId});
    if (!row.next())
        return false;
    if (hasGreetings(row.value(0).toString()))
        return true;
    if (channel != Channel::Mail || row.value(1).toString().isEmpty())
        return false;
    QFile body(row.value(1).toString());
    return body.open(QIODevice::ReadOnly) && hasGreetings(QString::fromUtf8(body.readAll()));
}

void faxCounts(const QSqlDatabase& db, const QString& campaignId, int& local, int& distant)
{
    local = 0;
    distant = 0;
    QSqlQuery query(db);
    readSql(query, db, QStringLiteral("SELECT FAX_NO FROM SEND_FAX_LIST WHERE SEND_FAX_ID = ?"), {campaignId});
    while (query.next())
        ++(isLocalFax(query.value(0).toString()) ? local : distant);
}

// -1 means that a path is not a file, which keeps it apart from the 0 of an empty list.
qint64 filesSize(const QStringList& paths)
{
    qint64 total = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isFile())
            return -1;
        total += info.size();
    }
    return total;
}

// The size limit applies to all files together and may be reached exactly. An empty list is
// accepted; a missing file is refused through the -1.
bool attachmentsAcceptable(const QStringList& paths)
{
    if (paths.size() > kMaxAttachments)
        return false;
    const qint64 size = filesSize(paths);
    return size >= 0 && size <= kMaxAttachmentBytes;
}

// Makes the folder but not the file. For T5 the path ends in "T5/T5_" plus the stamp and ".html";
// the stamp goes down to milliseconds to keep successive bodies of one mail apart.
QString newMailBodyPath(const QString& mailId)
{
    const QString folder = appPath() + QStringLiteral("Mail/Market/") + mailId + u'/';
    QDir().mkpath(folder);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddhhmmsszzz"));
    return folder + mailId + u'_' + stamp + QStringLiteral(".html");
}

QStringList groupChoices(const QSqlDatabase& db)
{
    QStringList names {QString::fromUtf16(kChooseGroup), QString::fromUtf16(kUnprocessedClients)};
    QSqlQuery query(db);
    readSql(query, db,
        QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE = '0' AND TYPE = '1' AND IS_UPLOAD = '1' "
                       "ORDER BY NAME"));
    while (query.next()) {
        const QString name = query.value(0).toString();
        if (!name.isEmpty() && name != QStringLiteral("未处理客户") && name != QStringLiteral("未处理商机"))
            names.append(name);
    }
    return names;
}

// Lists the rows as the filter finds them, before the address rule and the removal of duplicates,
// so there can be more of them than collectRecipients() would store.
QList<QStringList> matchingMembers(const QSqlDatabase& db, Channel channel, const QString& groupName, int condition)
{
    QList<QStringList> rows;
    const RecipientFilter filter = recipientFilter(db, channel, groupName, condition);
    if (filter.where.isEmpty())
        return rows;
    const ChannelTables& t = channelTables(channel);
    QSqlQuery query(db);
    readSql(query, db,
        QStringLiteral("SELECT LINKMAN, COMPANY_NAME, %1 FROM %2 WHERE %3").arg(t.viewAddress, t.view, filter.where),
        filter.values);
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    return rows;
}

// Only mail lines are checked here; numbers are taken as they stand and meet their rule when the
// campaign is saved. For SMS, "a" with the lines "b" and "c" gives "a;b;c".
QString importedAddresses(Channel channel, const QString& current, const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines) {
        if (channel != Channel::Mail || isValidEmail(line.trimmed()))
            kept.append(line.trimmed());
    }
    const QString joined = kept.join(u';');
    const QString before = current.trimmed();
    return before.isEmpty() ? joined : before + u';' + joined;
}

// An unknown id gives a composition in which only channel and id are set. NULL columns read as
// empty text or 0.
Composition loadComposition(const QSqlDatabase& db, Channel channel, const QString& id)
{
    const ChannelTables& t = channelTables(channel);
    Composition c;
    c.channel = channel;
    c.id = id;
    QSqlQuery row(db);
    openSql(row, db, QStringLiteral("SELECT * FROM %1 WHERE ID = ?").arg(t.campaignTable), {id});
    if (!row.next())
        return c;
    auto text = [&](const char* column) { return row.value(QLatin1String(column)).toString(); };
    c.subject = text("SUBJECT");
    const QString groupId = text("TO_GROUP_ID");
    c.groupName = groupId.isEmpty() ? QString() : groupNameOfId(db, groupId);
    c.condition = text("CONDITION").toInt();
    const QDate timing = QDate::fromString(text("TIMING"), QStringLiteral("yyyy-MM-dd"));
    if (timing.isValid())
        c.timing = timing;
    if (channel == Channel::Sms)
        c.content = text("CONTENT");
    else
        c.filePath = text("FILE_PATH");
    if (channel == Channel::Mail) {
        // Gaps close up: with slots 1 and 3 filled, the list has two entries.
        for (int n = 1; n <= kMaxAttachments; ++n) {
            const QString path = row.value(QStringLiteral("ATTACHMENT%1_PATH").arg(n)).toString();
            if (!path.isEmpty())
                c.attachments.append(path);
        }
        const int count = text("RETURN_COUNT").toInt();
        c.receipts = count > 0;
        // Without stored receipts the count still reads 3, but `receipts` is false, so a save
        // stores none.
        c.receiptCount = count > 0 ? count : 3;
        for (int n = 0; n < 3; ++n) {
            c.receiptTexts[n] = row.value(QStringLiteral("RETURN%1_CONTENT").arg(n + 1)).toString();
            c.replyMailIds[n] = row.value(QStringLiteral("RETURN%1_MAIL_ID").arg(n + 1)).toString();
        }
    }
    // Group recipients are left out, because saving collects them from the group again.
    QSqlQuery typed(db);
    readSql(typed, db,
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? AND DATA_FROM = '2'").arg(t.addressColumn, t.listTable, t.keyColumn),
        {id});
    QStringList addresses;
    while (typed.next())
        addresses.append(typed.value(0).toString());
    c.typedAddresses = addresses.join(u';');
    return c;
}

// Shows the sending time, or the time of saving where there is none. SQLite sorts NULL lowest, so
// descending order puts rows without a sending time last, the newest row first among them.
QList<QStringList> campaignList(const QSqlDatabase& db, Channel channel, const QString& savePosition)
{
    const ChannelTables& t = channelTables(channel);
    QList<QStringList> rows;
    QSqlQuery query(db);
    readSql(query, db,
        QStringLiteral("SELECT c.ID, IFNULL(c.SUBJECT, ''), IFNULL(c.POST_TIME, IFNULL(c.CREATE_TIME, '')), "
                       "(SELECT COUNT(*) FROM %2 l WHERE l.%3 = c.ID) FROM %1 c WHERE c.SAVE_POSITION = ? "
                       "ORDER BY c.POST_TIME DESC, c.rowid DESC")
            .arg(t.campaignTable, t.listTable, t.keyColumn),
        {savePosition});
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toString()});
    return rows;
}

// True means that the batch gave no error, not that a draft was found.
bool deleteDraft(const QSqlDatabase& db, Channel channel, const QString& id)
{
    const ChannelTables& t = channelTables(channel);
    QList<SqlStatement> batch {{QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(t.listTable, t.keyColumn), {id}},
        {QStringLiteral("DELETE FROM %1 WHERE ID = ? AND SAVE_POSITION = '0'").arg(t.campaignTable), {id}}};
    batch.append(forgetSending(t.campaignTable, id));
    return execSqlBatch(db, batch).isEmpty();
}

// An empty or unknown id gives a mail without a file path, which prepareReplyMail() then treats as
// new.
ReplyMail loadReplyMail(const QSqlDatabase& db, const QString& id)
{
    ReplyMail mail;
    mail.id = id;
    if (id.isEmpty())
        return mail;
    QSqlQuery row(db);
    openSql(row, db, QStringLiteral("SELECT IFNULL(SUBJECT, ''), IFNULL(FILE_PATH, '') FROM SEND_MAIL WHERE ID = ?"), {id});
    if (row.next()) {
        mail.subject = row.value(0).toString();
        mail.filePath = row.value(1).toString();
    }
    return mail;
}

// Keeps a mail that has a file and a key starting with "T". Any other gets a new key and path, so
// the row under its former key is left alone; only the folder is created here.
void prepareReplyMail(const QSqlDatabase& db, ReplyMail& mail)
{
    if (!mail.filePath.isEmpty() && mail.id.startsWith(u'T'))
        return;
    mail.id = nextCampaignId(db, Channel::Mail);
    const QString folder = appPath() + QStringLiteral("Mail/Market/")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) + u'/';
    QDir().mkpath(folder);
    mail.filePath = folder + mail.id + QStringLiteral(".html");
}

// An edit changes the subject only, since the body lives in the file. New rows get save position
// '9', which keeps them out of the lists for '0' and '1'.
bool storeReplyMail(const QSqlDatabase& db, const ReplyMail& mail, bool editing)
{
    QList<int> affected;
    QList<SqlStatement> batch;
    if (editing)
        batch.append({QStringLiteral("UPDATE SEND_MAIL SET SUBJECT = ? WHERE ID = ?"), {mail.subject.trimmed(), mail.id}});
    else
        batch.append({QStringLiteral("INSERT INTO SEND_MAIL (ID, SUBJECT, FILE_PATH, IS_UPLOAD, SAVE_POSITION) "
                                     "VALUES (?, ?, ?, '0', '9')"),
            {mail.id, mail.subject.trimmed(), mail.filePath}});
    beginWrite(db);
    // An UPDATE that matches no row is not an SQL error, so the number of affected rows is tested
    // as well.
    return finishWriteBatch(db, batch, &affected).isEmpty() && !affected.isEmpty() && affected.first() > 0;
}

// Opens the same database again on a worker thread, because a Qt connection may be used only in
// the thread that made it, and returns once `work` is done. `work` must not touch widgets, and an
// exception that leaves it would end the program.
QString runWithOwnConnection(const QSqlDatabase& db, const QString& owner, const std::function<void(const QSqlDatabase&)>& work,
    bool input)
{
    const QString folder = QFileInfo(db.databaseName()).absolutePath();
    QString openError;
    QEventLoop loop;
    std::atomic<bool> finished {false};
    std::thread worker([&] {
        {
            DbConnection connection(owner);
            openError = DatabaseOpener(connection.db()).open(folder);
            if (openError.isEmpty())
                work(connection.db());
            connection.db().close();
        }
        finished = true;
        // Queued, so the loop gets it in its own thread. If the worker ends between the test of
        // `finished` and exec(), the quit waits in the queue and ends the loop once it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Only with `input` does the window take clicks and keys meanwhile; otherwise they are held
    // back while painting and other events go on.
    if (!finished)
        loop.exec(input ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    // Has to come before the return: the worker uses `loop`, `finished` and `openError` of this
    // frame.
    worker.join();
    return openError;
}

// Saves a copy, so the caller's composition is not changed from the worker thread while events are
// handled. It is copied back even after a failure, which hands over a newly given id.
SaveResult saveCampaignWaiting(const QSqlDatabase& db, Composition& composition, const Prices& prices, bool update)
{
    SaveResult result;
    Composition work = composition;
    const QString error = runWithOwnConnection(db, QStringLiteral("campaign-save"), [&](const QSqlDatabase& own) {
        try {
            result = saveCampaign(own, work, prices, update);
        } catch (const DbError& e) {
            result = {false, e.message()};
        }
    });
    if (!error.isEmpty())
        result = {false, error};
    composition = work;
    return result;
}
