// Feedback on the service's own receipts: a mail sent to a group with receipt options comes
// back through the recipient download with the answers the service recorded, and the feedback
// page lists it with those counts and the answering clients, in the sending folder and in a
// second folder that took the mail with the history download.
#include "CampaignStore.h"
#include "CampaignSubmission.h"
#include "ClientFixture.h"
#include "FeedbackPage.h"
#include "MailReceipts.h"
#include "DemoLogin.h"
#include "ServiceProcess.h"
#include "ServiceRows.h"

#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"
#include "sync/DateRangeDownload.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The answers per receipt option as the service holds them.
QList<int> serviceAnswers(const ServiceProcess& service, const QString& mailId)
{
    QList<int> sums;
    {
        QSqlDatabase db = addServiceDatabase(service.dataDir(), QStringLiteral("service-answers"));
        if (!ServiceProcess::usesPostgres())
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT SUM(RETURN1_RESULT), SUM(RETURN2_RESULT), SUM(RETURN3_RESULT) "
                                         "FROM SRV_SEND_MAIL_LIST WHERE SEND_MAIL_ID = ?"));
            query.addBindValue(mailId);
            if (query.exec() && query.next())
                sums = {query.value(0).toInt(), query.value(1).toInt(), query.value(2).toInt()};
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-answers"));
    return sums;
}

void prepareBook(ClientFixture& f)
{
    f.addGroup(QStringLiteral("7"), QStringLiteral("华南客户"));
    f.addClients(QStringLiteral("7"), 60);
    f.exec(QStringLiteral("UPDATE COMPANY_DATA SET EMAIL = 'buyer' || HEAD_SEQ_NO || '@example.cn'"));
    f.exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '0' WHERE VAR_NAME = 'return'"));
}

// The receipt grid as the person reads it: text and count per row.
QStringList receiptRows(const FeedbackPage& page)
{
    QStringList rows;
    for (int r = 0; r < page.receiptGrid->rowCount(); ++r)
        rows.append(page.receiptGrid->item(r, 1)->text() + u'|' + page.receiptGrid->item(r, 2)->text());
    return rows;
}
} // namespace

class TestFeedbackEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void receiptsOfASentMail()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        QTemporaryDir dir;
        QFile body(dir.filePath(QStringLiteral("body.html")));
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write("<html><body><p>秋季展会邀请</p></body></html>");
        body.close();

        QString mailId;
        QStringList expected;
        {
            ClientFixture f(0);
            QVERIFY(logInDemo(service));
            prepareBook(f);
            Composition mail;
            mail.channel = Channel::Mail;
            mail.subject = QStringLiteral("秋季展会");
            mail.groupName = QStringLiteral("华南客户");
            mail.condition = 1;
            mail.filePath = body.fileName();
            mail.receipts = true;
            mail.receiptCount = 3;
            mail.receiptTexts[0] = QStringLiteral("参加");
            mail.receiptTexts[1] = QStringLiteral("再联系");
            mail.receiptTexts[2] = QStringLiteral("不参加");
            QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
            mailId = mail.id;
            QVERIFY2(submitCampaign(f.db(), Channel::Mail, mailId) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));

            // The recipients answer as they would: each follows one link of the copy it received
            // and sends its form; the fourth's mail scanner only opens one, which answers nothing.
            QVERIFY(waitForDeliveries(service));
            const QList<QByteArray> copies = outboxCopies(service, mailId);
            QVERIFY(copies.size() >= 3);
            QStringList followed;
            QStringList scanned;
            for (int i = 0; i < copies.size(); ++i) {
                const QStringList links = answerLinks(copies[i]);
                QCOMPARE(links.size(), 3);
                (i % 4 != 3 ? followed : scanned).append(links[i % 4 != 3 ? i % 4 : 0]);
            }
            QVERIFY(!scanned.isEmpty());
            const QString browsed = openAnswerLinks(followed, scanned);
            QVERIFY2(browsed.isEmpty(), qPrintable(browsed));

            const QList<int> answers = serviceAnswers(service, mailId);
            QCOMPARE(answers.size(), 3);
            QCOMPARE(answers[0] + answers[1] + answers[2], int(followed.size()));
            expected = {QStringLiteral("参加|%1").arg(answers[0]), QStringLiteral("再联系|%1").arg(answers[1]),
                QStringLiteral("不参加|%1").arg(answers[2])};

            FeedbackPage page;
            QCOMPARE(page.mailGrid->rowCount(), 1);
            QCOMPARE(page.mailGrid->item(0, 0)->text(), QStringLiteral("秋季展会"));
            QCOMPARE(receiptRows(page), expected);
            // The answering clients are clients of the book, one per answer.
            const MailReceipts receipts(f.db());
            for (int option = 0; option < 3; ++option) {
                const QList<QStringList> clients =
                    receipts.answeringClients(mailId, QStringLiteral("VIEW_RETURN%1_RESULT").arg(option + 1));
                QCOMPARE(int(clients.size()), answers[option]);
                for (const QStringList& client : clients)
                    QVERIFY2(client.value(1).endsWith(QStringLiteral("@example.cn")), qPrintable(client.join(u'|')));
            }
        }

        // A second folder of the account, with the same book, sees the same feedback.
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        prepareBook(f);
        const DateRangeResult history =
            downloadBetween(f.db(), mailCampaignKind(), {}, QDate::currentDate().addDays(-7), QDate::currentDate());
        QVERIFY2(history.ok, qPrintable(history.message));
        FeedbackPage page;
        QCOMPARE(page.mailGrid->rowCount(), 1);
        QCOMPARE(receiptRows(page), expected);
    }
};

QTEST_MAIN(TestFeedbackEndToEnd)
#include "TestFeedbackEndToEnd.moc"
