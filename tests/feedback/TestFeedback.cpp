// The feedback page over the mail receipts held locally: which mails are listed, receipt rows
// numbered over the non-empty texts, the answering clients, find, the guide page.
#include "ClientFixture.h"
#include "ClientInfoDialog.h"
#include "ui/RowSetModel.h"
#include "db/LocalDatabase.h"
#include "FeedbackPage.h"
#include "MailReceipts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QUrlQuery>

namespace {
// Builds four mails so that each listing rule has a case: M3 carries SAVE_POSITION '0' and M4 a
// RETURN_COUNT of 0, which leaves M1 and M2 as the rows the grid should show.
void seedMails(ClientFixture& f)
{
    // M1 has an empty second receipt text between two filled ones. That gap makes a receipt's row
    // number differ from its option number, which the tests below depend on.
    f.exec(QStringLiteral("INSERT INTO SEND_MAIL (ID, SUBJECT, POST_TIME, SAVE_POSITION, RETURN_COUNT, RETURN1_CONTENT,"
                          " RETURN2_CONTENT, RETURN3_CONTENT) VALUES"
                          " ('M1', '新品推介', '2026-11-02 09:30:00', '1', 3, '有兴趣', '', '请来电'),"
                          " ('M2', 'Autumn fair', '2026-11-20 14:00:00', '1', 1, '参加', NULL, NULL),"
                          " ('M3', '草稿', '2026-11-21 10:00:00', '0', 5, '是', NULL, NULL),"
                          " ('M4', '没有回复', '2026-11-22 10:00:00', '1', 0, '是', NULL, NULL)"));
    f.addClient(QStringLiteral("C1"), QStringLiteral("甲公司"), QString());
    f.addClient(QStringLiteral("C2"), QStringLiteral("乙公司"), QString());
    f.addClient(QStringLiteral("C3"), QStringLiteral("丙公司"), QString());
    // Marks per option for M1 are two, none and one; the typed address added below raises the
    // third to two. M2's one recipient marked nothing, which gives the case of a listed mail with
    // a zero count.
    f.exec(QStringLiteral("INSERT INTO SEND_MAIL_LIST (SEND_MAIL_ID, EMAIL, COMPANY_DATA_ID, RETURN1_RESULT, RETURN2_RESULT,"
                          " RETURN3_RESULT) VALUES"
                          " ('M1', 'a@x.cn', 'C1', 1, 0, 1), ('M1', 'b@x.cn', 'C2', 1, 0, 0), ('M1', 'c@x.cn', 'C3', 0, 0, 0),"
                          " ('M2', 'a@x.cn', 'C1', 0, 0, 0)"));
    // An address typed by hand: no client of the book behind it.
    f.exec(QStringLiteral("INSERT INTO SEND_MAIL_LIST (SEND_MAIL_ID, EMAIL, COMPANY_DATA_ID, RETURN3_RESULT, AUTO_ID)"
                          " VALUES ('M1', 'typed@y.cn', NULL, 1, 9)"));
}
} // namespace

// Each slot builds its own ClientFixture, so changes to views, variables or marks do not carry
// over to the next test.
class TestFeedback : public QObject {
    Q_OBJECT
private slots:
    void receiptsPerMailAndTheirClients()
    {
        ClientFixture f;
        seedMails(f);
        // Must run before the page is built, since the start page is checked straight after
        // construction. Without this update the page starts on the guide, as
        // guidePageAndShopAddress() shows.
        f.exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '0' WHERE VAR_NAME = 'return'"));
        FeedbackPage page;
        QCOMPARE(page.pageStack->currentIndex(), int(FeedbackPage::MailPage));
        // Drafts and mails without answers are not listed; the newest comes first.
        QCOMPARE(page.mailGrid->rowCount(), 2);
        QCOMPARE(page.mailGrid->item(0, 0)->text(), QStringLiteral("Autumn fair"));
        QCOMPARE(page.mailGrid->item(1, 1)->text(), QStringLiteral("2026-11-02 09:30"));

        // Selecting a row is what fills the subject label and the receipt grid. Row 1 is M1,
        // because M2 was posted later and stands above it.
        page.mailGrid->setCurrentCell(1, 0);
        QCOMPARE(page.subjectLabel->text(), QStringLiteral("新品推介"));
        QCOMPARE(page.receiptGrid->rowCount(), 2);
        QStringList rows;
        for (int r = 0; r < 2; ++r)
            rows.append(QStringList{page.receiptGrid->item(r, 0)->text(), page.receiptGrid->item(r, 1)->text(),
                page.receiptGrid->item(r, 2)->text()}
                            .join(u'|'));
        // Each entry is number, text and count. M1's third text is numbered 2 because the empty
        // second one takes no row, while its count still comes from RETURN3_RESULT: C1 and the
        // typed address.
        QCOMPARE(rows, QStringList({QStringLiteral("1|有兴趣|2"), QStringLiteral("2|请来电|2")}));

        // The second row is the third receipt: its clients are the ones who answered that one.
        QStringList shown;
        // The handler has to be queued before openAnsweringClients(), because the form is shown
        // and accepted inside that call. It fills the captured list, which is read once the call
        // has returned.
        f.forms.then([&shown](QDialog* form) {
            auto* dialog = qobject_cast<ClientInfoDialog*>(form);
            QVERIFY(dialog);
            QCOMPARE(dialog->mode(), ClientInfoDialog::AnsweringClients);
            for (int r = 0; r < dialog->companyRows->rowCount(); ++r)
                shown.append(dialog->companyRows->text(r, QStringLiteral("COMPANY_NAME")));
            form->accept();
        });
        // The argument is the zero-based grid row, so 1 stands for the row numbered 2 and has to
        // be mapped back to the third option. Using the row as the option would pick the second
        // one, which nobody answered.
        page.openAnsweringClients(1);
        // As many listed as counted: the typed address answered too.
        shown.sort();
        // Sorting puts the Latin address before the Chinese name, so the comparison does not
        // depend on the order of the dialog's rows.
        QCOMPARE(shown, QStringList({QStringLiteral("typed@y.cn"), QStringLiteral("甲公司")}));

        page.mailGrid->setCurrentCell(0, 0);
        // With a count of zero the page answers with a message instead of a form. No handler is
        // queued for this call, so a form opened here would show up in unexpected().
        QCOMPARE(page.receiptGrid->item(0, 2)->text(), QStringLiteral("0"));
        page.openAnsweringClients(0);
        QCOMPARE(f.dialogs.messages(), QStringList{QStringLiteral("该回执没有客户反馈")});
        QCOMPARE(f.forms.unexpected(), 0);
    }

    // A database of the version before keeps its answering lists in step with the counts once
    // opened: the lists are taken over from the template.
    void olderDatabaseListsTypedRespondents()
    {
        ClientFixture f;
        seedMails(f);
        // The replacement view uses an inner join. The typed address has a NULL COMPANY_DATA_ID,
        // which matches no client, so it drops out and C1 alone remains: one row where the count
        // says two.
        f.exec(QStringLiteral("DROP VIEW VIEW_RETURN3_RESULT"));
        f.exec(QStringLiteral("CREATE VIEW VIEW_RETURN3_RESULT AS SELECT c.COMPANY_NAME, c.EMAIL, c.PHONE, c.LINKMAN, l.SEND_MAIL_ID,"
                              " l.AUTO_ID, l.BBIT"
                              " FROM SEND_MAIL_LIST l JOIN COMPANY_DATA c ON c.HEAD_SEQ_NO = l.COMPANY_DATA_ID"
                              " WHERE l.RETURN3_RESULT = 1"));
        // Marks the file as an older schema, so that opening it has an upgrade to do; the version
        // is expected to read 4 afterwards.
        f.exec(QStringLiteral("PRAGMA user_version = 2"));
        QCOMPARE(MailReceipts(f.db()).answeringClients(QStringLiteral("M1"), QStringLiteral("VIEW_RETURN3_RESULT")).size(), 1);
        {
            // Opens the same database file under a second connection name, since Qt connection
            // names are unique within a process. The inner scope ends this connection before the
            // fixture's own one reads the result.
            DbConnection again(QStringLiteral("reopened"));
            QCOMPARE(DatabaseOpener(again.db()).open(f.home.path() + QStringLiteral("demo")), QString());
        }
        QCOMPARE(f.scalar(QStringLiteral("PRAGMA user_version")), QStringLiteral("4"));
        const QList<QStringList> clients =
            MailReceipts(f.db()).answeringClients(QStringLiteral("M1"), QStringLiteral("VIEW_RETURN3_RESULT"));
        QCOMPARE(clients.size(), 2);
        // With no client behind it, the typed address stands in for the company name as well as
        // filling the mail column.
        QCOMPARE(clients.constLast().value(0), QStringLiteral("typed@y.cn"));
        QCOMPARE(clients.constLast().value(1), QStringLiteral("typed@y.cn"));
        // The view's trigger came along: marks are still kept.
        f.exec(QStringLiteral("UPDATE VIEW_RETURN3_RESULT SET BBIT = 1 WHERE AUTO_ID = 9"));
        // SQLite drops a view's triggers together with the view, and a view can be updated only
        // through an INSTEAD OF trigger. Reading the table itself proves that the mark reached the
        // stored row.
        QCOMPARE(f.scalar(QStringLiteral("SELECT BBIT FROM SEND_MAIL_LIST WHERE AUTO_ID = 9")), QStringLiteral("1"));
    }

    // The grid holds "Autumn fair" in row 0 and "新品推介" in row 1, so every successful search here
    // has to move the selection.
    void findBySubjectThenTime()
    {
        ClientFixture f;
        seedMails(f);
        f.exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '0' WHERE VAR_NAME = 'return'"));
        FeedbackPage page;
        // The leading blanks are deliberate: they must not take part in the match.
        page.findEdit->setText(QStringLiteral("  新品"));
        page.findButton->click();
        QCOMPARE(page.mailGrid->currentRow(), 1);
        // Lower case against "Autumn fair" checks that the search ignores case.
        page.findEdit->setText(QStringLiteral("autumn"));
        page.findButton->click();
        QCOMPARE(page.mailGrid->currentRow(), 0);
        // No subject contains this text, so row 1 can be found only through its time.
        page.findEdit->setText(QStringLiteral("2026-11-02"));
        page.findButton->click();
        QCOMPARE(page.mailGrid->currentRow(), 1);
        // A search without a hit leaves the selection where it was.
        page.findEdit->setText(QStringLiteral("nothing"));
        page.findButton->click();
        QCOMPARE(page.mailGrid->currentRow(), 1);
    }

    void guidePageAndShopAddress()
    {
        ClientFixture f;
        {
            FeedbackPage page;
            QCOMPARE(page.pageStack->currentIndex(), int(FeedbackPage::GuidePage));
            // The tick has to outlive this page: the second page, built after this scope ends,
            // must start on the mail list.
            page.hideGuideCheck->setChecked(true);
            QUrl opened;
            // Replacing the opener captures the address, so no browser is started by the test.
            page.openUrl = [&opened](const QUrl& url) { opened = url; };
            page.openShopFeedback();
            QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("username")), QStringLiteral("demo"));
            QVERIFY(!opened.toString().contains(QStringLiteral("password")));
        }
        FeedbackPage again;
        QCOMPARE(again.pageStack->currentIndex(), int(FeedbackPage::MailPage));
    }
};

QTEST_MAIN(TestFeedback)
#include "TestFeedback.moc"
