/*
 * Reads stored campaigns and their recipients, turns them into rows, counts and display texts, and
 * deletes drafts. channelTables() gives the table and column names that are put into the SQL text,
 * while ids and reasons are bound as parameters. A recipient's STATUS and, for "12", its
 * SEND_ERROR text decide the outcome. campaignRows() counts these outcomes per campaign and
 * campaignStatusText() words the counts; recipientStatusText() does the same for a single
 * recipient.
 */
#include "SentCampaigns.h"

#include "CampaignSubmission.h"

#include "db/LocalDatabase.h"
#include "notify/Notifier.h"
#include "sync/DateRangeDownload.h"

#include <QFile>
#include <QSqlQuery>

namespace {
// Keeps the first 16 characters; shorter text, such as an empty time, comes back whole.
QString minuteText(const QString& time)
{
    // "yyyy-MM-dd hh:mm:ss" shown to the minute, on one line.
    return time.left(16);
}

// The expression uses the alias l, so the calling query must give the recipient table that name.
// Without the column it is a constant '', which keeps the query's shape the same and matches no
// failure reason.
QString sendErrorColumn(const QSqlDatabase& db, const QString& table)
{
    return recipientsKeepErrors(db, table) ? QStringLiteral("IFNULL(l.SEND_ERROR, '')") : QStringLiteral("''");
}
} // namespace

bool recipientsKeepErrors(const QSqlDatabase& db, const QString& table)
{
    QSqlQuery query(db);
    openSql(query, db, QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE name = 'SEND_ERROR'"), {table});
    return query.next();
}

QList<CampaignRow> campaignRows(const QSqlDatabase& db, Channel channel, const QString& savePosition, bool byLastUpdate)
{
    const ChannelTables& t = channelTables(channel);
    const bool mail = channel == Channel::Mail;
    QSqlQuery query(db);
    // The two parameters are bound in the order they appear in the text: the cancellation reason
    // inside the last subquery, then the save position. The rowid in ORDER BY settles equal times,
    // so the newer row comes first.
    readSql(query, db,
        QStringLiteral("SELECT c.ID, IFNULL((SELECT g.NAME FROM CLIENT_BUSINESS_GROUP g WHERE g.ID = c.TO_GROUP_ID "
                       "AND g.IS_DELETE = '0' AND g.IS_UPLOAD = '1'), ''), IFNULL(c.SUBJECT, ''), "
                       "IFNULL(c.POST_TIME, IFNULL(c.CREATE_TIME, '')), (SELECT COUNT(*) FROM %2 l WHERE l.%3 = c.ID), %4, "
                       "(SELECT COUNT(*) FROM %2 l WHERE l.%3 = c.ID AND l.STATUS = '11'), "
                       "(SELECT COUNT(*) FROM %2 l WHERE l.%3 = c.ID AND l.STATUS = '10'), "
                       "(SELECT COUNT(*) FROM %2 l WHERE l.%3 = c.ID AND l.STATUS = '12'), IFNULL(c.TIMING, ''), "
                       "(SELECT COUNT(*) FROM %2 l WHERE l.%3 = c.ID AND l.STATUS = '12' AND %6 = ?) "
                       "FROM %1 c WHERE c.SAVE_POSITION = ? ORDER BY c.%5 DESC, c.rowid DESC")
            .arg(t.campaignTable, t.listTable, t.keyColumn, mail ? QStringLiteral("IFNULL(c.RETURN_COUNT, 0)") : QStringLiteral("0"),
                byLastUpdate ? QStringLiteral("LAST_UPDATE_TIME") : QStringLiteral("POST_TIME"), sendErrorColumn(db, t.listTable)),
        {QString::fromUtf8(kCancelledTimingText), savePosition});
    QList<CampaignRow> rows;
    // Columns 5 and 6 are swapped here because CampaignRow holds delivered before returnCount.
    // TIMING is cut to its 10 date characters, the form waitsForTimedDay() parses.
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            minuteText(query.value(3).toString()), query.value(4).toInt(), query.value(6).toInt(), query.value(5).toInt(),
            query.value(7).toInt(), query.value(8).toInt(), query.value(9).toString().left(10), query.value(10).toInt()});
    return rows;
}

// The day must lie strictly after today, so the answer turns false on the timed day itself. An
// empty timing gives an invalid date and also false, and so does a single delivered or failed
// recipient.
bool waitsForTimedDay(const CampaignRow& row, const QDate& today)
{
    const QDate day = QDate::fromString(row.timing, QStringLiteral("yyyy-MM-dd"));
    return day.isValid() && day > today && row.waiting > 0 && row.delivered + row.failed == 0;
}

// The order of the checks matters, because a row can meet several of them. With 10 recipients, 6
// delivered, 1 failed and 3 waiting it is "发送中 (7/10)"; once those 3 are delivered it becomes "已发送
// 9，失败 1".
QString campaignStatusText(const CampaignRow& row)
{
    // This must come first: with no recipients, cancelled would equal recipients (0 = 0) and the
    // campaign would read as cancelled.
    if (row.recipients == 0)
        return {};
    if (waitsForTimedDay(row))
        return QStringLiteral("定时发送 (%1)").arg(row.timing);
    // Cancelled recipients are also counted in failed, so this has to precede the failure text.
    // When only some were cancelled, they show up there as failures.
    if (row.cancelled == row.recipients)
        return QString::fromUtf8(kCancelledTimingText);
    if (row.waiting > 0)
        return QStringLiteral("发送中 (%1/%2)").arg(row.delivered + row.failed).arg(row.recipients);
    if (row.failed > 0)
        return QStringLiteral("已发送 %1，失败 %2").arg(row.delivered).arg(row.failed);
    if (row.delivered == row.recipients)
        return QStringLiteral("已发送");
    // Reached when nothing waits or failed but some rows have another status: 4 delivered out of
    // 10 gives "未完成 (4/10)".
    return QStringLiteral("未完成 (%1/%2)").arg(row.delivered).arg(row.recipients);
}

// An unknown id gives 0, just like a campaign in which nobody waits.
int waitingRecipients(const QSqlDatabase& db, Channel channel, const QString& id)
{
    const ChannelTables& t = channelTables(channel);
    QSqlQuery query(db);
    openSql(query, db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND STATUS = '10'").arg(t.listTable, t.keyColumn), {id});
    return query.next() ? query.value(0).toInt() : 0;
}

// The two known reasons are tested before the general failure text, which would otherwise swallow
// them. They are recognised by exact text, so the stored SEND_ERROR must equal the constants.
QString recipientStatusText(const QString& status, const QString& error)
{
    // "10": accepted and charged, waiting for delivery; "11" delivered; "12" failed and refunded.
    if (status == u"10")
        return QStringLiteral("等待发送");
    if (status == u"11")
        return QStringLiteral("已发送");
    if (status == u"12" && error == QString::fromUtf8(kUnsubscribedText))
        return QStringLiteral("已退订，未发送");
    if (status == u"12" && error == QString::fromUtf8(kCancelledTimingText))
        return error;
    if (status == u"12")
        return error.isEmpty() ? QStringLiteral("发送失败") : QStringLiteral("发送失败：") + error;
    if (status.isEmpty())
        return QStringLiteral("未发送");
    // A code not known here is shown as it is stored.
    return status;
}

// Splits the rows with STATUS "12" into unsubscribed, cancelled and other failures. In a database
// without SEND_ERROR the first two are 0 and every such row counts as failed.
RecipientCounts recipientCounts(const QSqlDatabase& db, Channel channel, const QString& id)
{
    const ChannelTables& t = channelTables(channel);
    const QString error = sendErrorColumn(db, t.listTable);
    QSqlQuery query(db);
    // Each comparison yields 1 or 0, so SUM counts the rows where it holds. Over no rows SUM gives
    // NULL, which toInt() turns into 0. For mail, a recipient with several receipt results still
    // counts once.
    readSql(query, db,
        QStringLiteral("SELECT COUNT(*), SUM(l.STATUS = '10'), SUM(l.STATUS = '11'), SUM(l.STATUS = '12' AND %1 = ?), "
                       "SUM(l.STATUS = '12' AND %1 = ?), %2 FROM %3 l WHERE l.%4 = ?")
            .arg(error,
                channel == Channel::Mail ? QStringLiteral("SUM(l.RETURN1_RESULT + l.RETURN2_RESULT + l.RETURN3_RESULT > 0)")
                                         : QStringLiteral("0"),
                t.listTable, t.keyColumn),
        {QString::fromUtf8(kUnsubscribedText), QString::fromUtf8(kCancelledTimingText), id});
    RecipientCounts counts;
    if (!query.next())
        return counts;
    counts.total = query.value(0).toInt();
    counts.waiting = query.value(1).toInt();
    counts.sent = query.value(2).toInt();
    counts.unsubscribed = query.value(3).toInt();
    counts.cancelled = query.value(4).toInt();
    counts.answered = query.value(5).toInt();
    QSqlQuery failed(db);
    readSql(failed, db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND STATUS = '12'").arg(t.listTable, t.keyColumn), {id});
    // The remainder is what failed for another reason: 5 rows with "12", of which 2 unsubscribed
    // and 1 cancelled, leave 2.
    counts.failed = (failed.next() ? failed.value(0).toInt() : 0) - counts.unsubscribed - counts.cancelled;
    return counts;
}

// With no part above 0, only the total is returned, without the colon: "共 0 个".
QString recipientCountsText(const RecipientCounts& counts, Channel channel)
{
    QStringList parts;
    auto add = [&](int n, const QString& what) {
        if (n > 0)
            parts.append(what + QString::number(n));
    };
    add(counts.sent, QStringLiteral("已发送 "));
    add(counts.waiting, QStringLiteral("等待发送 "));
    add(counts.failed, QStringLiteral("失败 "));
    add(counts.unsubscribed, QStringLiteral("已退订 "));
    add(counts.cancelled, QStringLiteral("已取消 "));
    // Receipts are counted whatever the STATUS, so they overlap the other parts, and the parts can
    // add up to more than the total.
    if (channel == Channel::Mail)
        add(counts.answered, QStringLiteral("回执 "));
    const QString total = QStringLiteral("共 %1 个").arg(counts.total);
    return parts.isEmpty() ? total : total + QStringLiteral("：") + parts.join(QStringLiteral("，"));
}

// Each row has five texts in a fixed order. The raw STATUS and the error are merged into the
// third, so callers get wording and not codes.
QList<QStringList> campaignRecipients(const QSqlDatabase& db, Channel channel, const QString& id)
{
    const ChannelTables& t = channelTables(channel);
    const bool mail = channel == Channel::Mail;
    // A fax recipient may carry a company name of its own, which goes before the one in
    // COMPANY_DATA.
    const QString company = channel == Channel::Fax
        ? QStringLiteral("IFNULL(l.COMPANY_NAME, IFNULL(d.COMPANY_NAME, ''))")
        : QStringLiteral("IFNULL(d.COMPANY_NAME, '')");
    QString receipt = QStringLiteral("''");
    if (mail) {
        // The receipt is shown as the text of the chosen option, taken from the campaign. If more
        // than one result is 1, the lowest option number wins.
        receipt = QStringLiteral("CASE WHEN l.RETURN1_RESULT = 1 THEN IFNULL(c.RETURN1_CONTENT, '') "
                                 "WHEN l.RETURN2_RESULT = 1 THEN IFNULL(c.RETURN2_CONTENT, '') "
                                 "WHEN l.RETURN3_RESULT = 1 THEN IFNULL(c.RETURN3_CONTENT, '') ELSE '' END");
    }
    QSqlQuery query(db);
    // Left joins keep recipients that have no company record; their company is then empty unless a
    // fax row names it.
    readSql(query, db,
        QStringLiteral("SELECT l.%1, %2, IFNULL(l.STATUS, ''), IFNULL(l.SEND_TIME, ''), %3, %7 FROM %4 l "
                       "LEFT JOIN COMPANY_DATA d ON d.HEAD_SEQ_NO = l.COMPANY_DATA_ID "
                       "LEFT JOIN %5 c ON c.ID = l.%6 WHERE l.%6 = ? ORDER BY l.rowid")
            .arg(t.addressColumn, company, receipt, t.listTable, t.campaignTable, t.keyColumn, sendErrorColumn(db, t.listTable)),
        {id});
    QList<QStringList> rows;
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString(),
            recipientStatusText(query.value(2).toString(), query.value(5).toString()),
            minuteText(query.value(3).toString()), query.value(4).toString()});
    return rows;
}

// Collects the files and statements first, then changes the database, and removes files last. A
// failed batch throws DbError before any file is touched.
bool deleteDraftWithFiles(const QSqlDatabase& db, Channel channel, const QString& id)
{
    const ChannelTables& t = channelTables(channel);
    QStringList files;
    QList<SqlStatement> batch;
    {
        QSqlQuery row(db);
        // The SAVE_POSITION condition limits this to drafts: the id of a sent campaign finds no
        // row, and the function returns false with nothing deleted.
        openSql(row, db,
            QStringLiteral("SELECT %1 FROM %2 WHERE ID = ? AND SAVE_POSITION = '0'")
                .arg(channel == Channel::Mail ? QStringLiteral("FILE_PATH, RETURN1_MAIL_ID, RETURN2_MAIL_ID, RETURN3_MAIL_ID")
                                              : QStringLiteral("ID"),
                    t.campaignTable),
            {id});
        if (!row.next())
            return false;
        if (channel == Channel::Mail) {
            files.append(row.value(0).toString());
            // Columns 1 to 3 are the reply mail ids, following the body path in column 0.
            for (int n = 1; n <= 3; ++n) {
                const QString reply = row.value(n).toString();
                if (reply.isEmpty())
                    continue;
                // A forwarded mail shares its reply mails with the campaign it came from.
                QSqlQuery shared(db);
                openSql(shared, db,
                    QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL WHERE ID <> ? AND (RETURN1_MAIL_ID = ? OR RETURN2_MAIL_ID = ? "
                                   "OR RETURN3_MAIL_ID = ?)"),
                    {id, reply, reply, reply});
                // A reply mail that any other mail still refers to keeps both its row and its
                // file.
                if (shared.next() && shared.value(0).toInt() > 0)
                    continue;
                QSqlQuery replyRow(db);
                openSql(replyRow, db, QStringLiteral("SELECT FILE_PATH FROM SEND_MAIL WHERE ID = ? AND SAVE_POSITION = '9'"), {reply});
                // Only a row with SAVE_POSITION '9' is taken as a reply mail, so an id leading to
                // any other mail deletes nothing.
                if (!replyRow.next())
                    continue;
                files.append(replyRow.value(0).toString());
                batch.append({QStringLiteral("DELETE FROM SEND_MAIL WHERE ID = ? AND SAVE_POSITION = '9'"), {reply}});
                batch.append(forgetSending(QStringLiteral("SEND_MAIL"), reply));
            }
        }
    }
    // The recipient rows go too: a later campaign reusing the temporary key would inherit them.
    batch.append({QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(t.listTable, t.keyColumn), {id}});
    batch.append({QStringLiteral("DELETE FROM %1 WHERE ID = ? AND SAVE_POSITION = '0'").arg(t.campaignTable), {id}});
    batch.append(forgetSending(t.campaignTable, id));
    const QString error = execSqlBatch(db, batch);
    if (!error.isEmpty())
        throw DbError(error);
    // The rows are gone by now, so a file that is missing or cannot be removed does not change the
    // result.
    for (const QString& file : files) {
        if (!file.isEmpty())
            QFile::remove(file);
    }
    return true;
}

// Writes kind only together with a message; on an empty result the caller's value is left as it
// was.
QString historyRangeError(Channel channel, const QDate& begin, const QDate& end, int* kind)
{
    if (end < begin) {
        *kind = Error;
        return QStringLiteral("开始时间不能大于结束时间");
    }
    // Mail may span 7 days, SMS and fax 30. Exceeding the limit is reported as an error for mail
    // but as information for the others.
    const int days = channel == Channel::Mail ? 7 : 30;
    if (!rangeWithinDays(begin, end, days)) {
        *kind = channel == Channel::Mail ? Error : Infor;
        return QStringLiteral("选择的时间范围不能超过 %1 天").arg(days);
    }
    return {};
}

// SMS returns before any query, as its text is in the database and is read by smsContent().
QString campaignFile(const QSqlDatabase& db, Channel channel, const QString& id)
{
    if (channel == Channel::Sms)
        return {};
    QSqlQuery row(db);
    openSql(row, db, QStringLiteral("SELECT IFNULL(FILE_PATH, '') FROM %1 WHERE ID = ?").arg(channelTables(channel).campaignTable), {id});
    return row.next() ? row.value(0).toString() : QString();
}

// An empty result can mean a missing row as well as a message without content.
QString smsContent(const QSqlDatabase& db, const QString& id)
{
    QSqlQuery row(db);
    openSql(row, db, QStringLiteral("SELECT IFNULL(CONTENT, '') FROM SEND_MSG WHERE ID = ?"), {id});
    return row.next() ? row.value(0).toString() : QString();
}
