/*
 * Answers three questions from the local database: which mails were answered, how often each
 * receipt was chosen, and by whom. A ReceiptMail from mails() is the input of receipts(), and the
 * view name put into each resulting row is what answeringClients() accepts. Only the connection is
 * kept between calls, so each call reads the current data.
 */
#include "MailReceipts.h"

#include "db/LocalDatabase.h"

#include <QSqlQuery>

MailReceipts::MailReceipts(const QSqlDatabase& db)
    : m_db(db)
{
}

QList<ReceiptMail> MailReceipts::mails() const
{
    QList<ReceiptMail> list;
    QSqlQuery query;
    openSql(query, m_db,
        QStringLiteral("SELECT ID, SUBJECT, POST_TIME, RETURN1_CONTENT, RETURN2_CONTENT, RETURN3_CONTENT FROM SEND_MAIL"
                       " WHERE SAVE_POSITION = '1' AND CAST(RETURN_COUNT AS INTEGER) > 0 ORDER BY POST_TIME DESC, ID"));
    while (query.next()) {
        ReceiptMail mail;
        mail.id = query.value(0).toString();
        mail.subject = query.value(1).toString();
        // Sixteen characters reach from the year to the minutes; seconds are cut off.
        mail.postTime = query.value(2).toString().left(16);
        // Empty texts are appended too, so list index 0 to 2 always matches RETURN1 to RETURN3.
        for (int i = 3; i <= 5; ++i)
            mail.receiptTexts.append(query.value(i).toString());
        list.append(mail);
    }
    return list;
}

QList<ReceiptRow> MailReceipts::receipts(const ReceiptMail& mail) const
{
    QList<ReceiptRow> rows;
    if (mail.id.isEmpty())
        return rows;
    QSqlQuery query;
    openSql(query, m_db,
        QStringLiteral("SELECT SUM(RETURN1_RESULT), SUM(RETURN2_RESULT), SUM(RETURN3_RESULT) FROM SEND_MAIL_LIST"
                       " WHERE SEND_MAIL_ID = ?"),
        {mail.id});
    // A SUM query without GROUP BY yields one row even when no record matches; its null sums then
    // become 0 through toInt().
    query.next();
    int number = 0;
    for (int i = 0; i < 3; ++i) {
        const QString text = mail.receiptTexts.value(i);
        if (text.trimmed().isEmpty())
            continue;
        // The clients are looked up by the receipt's own position, so a gap in the texts does
        // not send a receipt to the wrong answers.
        rows.append({++number, text, query.value(i).toInt(), QStringLiteral("VIEW_RETURN%1_RESULT").arg(i + 1)});
    }
    return rows;
}

QList<QStringList> MailReceipts::answeringClients(const QString& mailId, const QString& view) const
{
    static const QStringList views = {QStringLiteral("VIEW_RETURN1_RESULT"), QStringLiteral("VIEW_RETURN2_RESULT"),
        QStringLiteral("VIEW_RETURN3_RESULT")};
    QList<QStringList> rows;
    // A view name cannot be bound as a parameter and goes into the SQL as text, so anything but
    // the three known names gives an empty result.
    if (!views.contains(view))
        return rows;
    QSqlQuery query;
    openSql(query, m_db,
        QStringLiteral("SELECT COMPANY_NAME, EMAIL, PHONE, LINKMAN FROM %1 WHERE SEND_MAIL_ID = ? ORDER BY AUTO_ID").arg(view),
        {mailId});
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toString()});
    return rows;
}

// Two full passes: a subject match far down the list wins over a time match at the top. Blank text
// finds nothing and gives -1.
int MailReceipts::findMail(const QList<ReceiptMail>& mails, const QString& text)
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return -1;
    for (int i = 0; i < mails.size(); ++i) {
        if (mails[i].subject.startsWith(wanted, Qt::CaseInsensitive))
            return i;
    }
    for (int i = 0; i < mails.size(); ++i) {
        if (mails[i].postTime.startsWith(wanted, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}
