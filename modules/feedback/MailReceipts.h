#pragma once
// The feedback page's data: sent mails that received answers, their receipt counts, and the
// clients who answered a receipt.
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

struct ReceiptMail {
    QString id;
    QString subject;
    QString postTime;        // "yyyy-MM-dd hh:mm"
    QStringList receiptTexts; // RETURN1_CONTENT .. RETURN3_CONTENT
};

struct ReceiptRow {
    int number = 0;   // counted over the non-empty receipt texts
    QString text;
    int count = 0;    // recipients who answered it
    QString view;     // VIEW_RETURNn_RESULT of the receipt's position
};

class MailReceipts {
public:
    explicit MailReceipts(const QSqlDatabase& db);
    // Sent mails (SAVE_POSITION '1') with at least one answer, newest first. Throws DbError.
    QList<ReceiptMail> mails() const;
    // One row per non-empty receipt text of the mail. Throws DbError.
    QList<ReceiptRow> receipts(const ReceiptMail& mail) const;
    // Name, e-mail and phone of the clients who answered through `view` for the mail.
    QList<QStringList> answeringClients(const QString& mailId, const QString& view) const;
    // The first mail whose subject, else whose sending time, begins with `text` (case ignored).
    static int findMail(const QList<ReceiptMail>& mails, const QString& text);

private:
    QSqlDatabase m_db;
};
