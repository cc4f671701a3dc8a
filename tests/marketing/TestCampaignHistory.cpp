// Campaign history against the reference service: what one program folder sent, a second
// folder of the same account downloads by date range (bodies, recipients and their results,
// attachments on demand), in parts, without taking a row twice, within the day limits.
#include "CampaignListPanel.h"
#include "CampaignRules.h"
#include "CampaignStore.h"
#include "CampaignSubmission.h"
#include "ClientFixture.h"
#include "MailBodyBrowser.h"
#include "MailEditorPanel.h"
#include "MailTextEdit.h"
#include "MarketingPage.h"
#include "RecipientBar.h"
#include "SentCampaigns.h"
#include "DemoLogin.h"
#include "ServiceProcess.h"
#include "ServiceRows.h"

#include "db/LoginInfo.h"
#include "notify/Notifier.h"
#include "protocol/Exchange.h"
#include "protocol/LoginExchange.h"
#include "protocol/XmlMessage.h"
#include "sync/DateRangeDownload.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Returns the full path of the written file, or an empty string when it cannot be opened. The
// QFile closes as the function returns, so the bytes are on disk before a caller hands the path
// on.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}

// A file that cannot be opened reads as empty, the same as an empty file. Comparing the result
// with non-empty expected bytes therefore also catches a missing file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves the composition in the fixture's database, then submits it. An empty result means that
// either step failed; callers then print the dialogs' messages. The composition is taken by value,
// so the id that saving fills in does not reach the caller's object.
QString send(ClientFixture& f, Composition c)
{
    if (!saveCampaign(f.db(), c, Prices::fromSession(loginInfo())).ok)
        return {};
    // submitCampaign gets this id as a modifiable variable, and the condition below is evaluated
    // before the id is read for the result. What comes back is the id as it stands after
    // submission, the one the tests later look up in the service's outbox and in the second
    // folder.
    QString id = c.id;
    return submitCampaign(f.db(), c.channel, id) == SendOutcome::Sent ? id : QString();
}

// Uses one text for both subject and content, so a test can recognise a campaign by either column.
// Several numbers are separated by semicolons.
Composition sms(const QString& text, const QString& numbers)
{
    Composition c;
    c.channel = Channel::Sms;
    c.subject = text;
    c.content = text;
    c.typedAddresses = numbers;
    return c;
}

// Records the progress texts; sets `stop` at the first one when asked to.
class ProgressRecorder : public Notifier {
public:
    // Answers yes at once, so a download that asks something never waits for a person. The text is
    // kept for the failure output of the test.
    int message(const QString& text, int) override
    {
        messages.append(text);
        return kDialogYes;
    }
    void busyStarted(const QString&) override { }
    void busyEnded() override { }
    // The flag is raised from inside the download, which calls this between its parts. Once set it
    // stays set, so a recorder used with stopAtFirst serves a single run.
    void progress(const QString& text) override
    {
        texts.append(text);
        if (stopAtFirst)
            stop = true;
    }
    QStringList texts;
    QStringList messages;
    bool stopAtFirst = false;
    // Its address is handed to downloadBetween as the stop flag, so the recorder must outlive that
    // call.
    std::atomic<bool> stop {false};
};

// A recorder installed for one scope, the previous notifier back afterwards.
class Recording {
public:
    // The address of the present notifier is taken before the recorder replaces it. The recorder
    // is declared ahead of m_previous and so is complete by then. The destructor's body runs
    // before the members go, so the installed notifier is never a destroyed recorder. Scopes must
    // nest, as each one restores what it found.
    Recording() : m_previous(&notifier()) { setNotifier(&recorder); }
    ~Recording() { setNotifier(m_previous); }
    ProgressRecorder recorder;

private:
    Notifier* m_previous;
};

// Read once at program start, so the date ranges built from it agree with each other throughout
// the run.
const QDate kToday = QDate::currentDate();
} // namespace

// Tests that need two program folders run the sender's ClientFixture in an inner scope and create
// the second fixture after it has ended, because the login data and the notifier belong to the
// whole process. A fixture comes before logInDemo, which is told only about the service. The last
// test uses no service and feeds replies in directly.
class TestCampaignHistory : public QObject {
    Q_OBJECT
private slots:
    void secondFolderSeesTheHistory()
    {
        QProcessEnvironment environment = ServiceProcess::defaultEnvironment();
        // Limits a reply to two campaigns. The three SMS campaigns sent below then need two parts,
        // one with two campaigns and one with the last.
        environment.insert(QStringLiteral("QUILLMARCH_SERVICE_HISTORY_ROWS"), QStringLiteral("2"));
        ServiceProcess service;
        QVERIFY2(service.start({}, {}, environment), qPrintable(service.output()));

        QTemporaryDir dir;
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
        const QByteArray body = QStringLiteral("<html><body><p>新品上市</p><img src=\"data:image/png;base64,%1\"></body></html>")
                                    .arg(QString::fromLatin1(png.toBase64()))
                                    .toUtf8();
        // The pattern i * 13 modulo 256 runs through all 256 byte values, zero included, before it
        // repeats. Treating the attachment as text on the way would change it and fail the
        // comparison at the end.
        QByteArray attachment(70000, '\0');
        for (int i = 0; i < attachment.size(); ++i)
            attachment[i] = char(i * 13);
        QString mailId;
        QStringList smsIds;
        {
            ClientFixture sender(0);
            QVERIFY(logInDemo(service));
            Composition mail;
            mail.channel = Channel::Mail;
            mail.subject = QStringLiteral("新品通知");
            mail.filePath = writeFile(dir, QStringLiteral("body.html"), body);
            mail.attachments = {writeFile(dir, QStringLiteral("价格表.xls"), attachment)};
            mail.receipts = true;
            // The receipt texts count from 0 and the columns from 1: receiptTexts[1] is what comes
            // back as RETURN2_CONTENT.
            mail.receiptCount = 2;
            mail.receiptTexts[0] = QStringLiteral("有需求");
            mail.receiptTexts[1] = QStringLiteral("没有需求");
            QStringList addresses;
            for (int n = 0; n < 24; ++n)
                addresses.append(QStringLiteral("buyer%1@example.cn").arg(n));
            mail.typedAddresses = addresses.join(u';');
            mailId = send(sender, mail);
            QVERIFY2(!mailId.isEmpty(), qPrintable(sender.dialogs.messages().join(u'\n')));
            // Each campaign goes to one number of its own and to 13900000000, which all three
            // share. That makes 3 x 2 = 6 recipient rows and shows that a number is a duplicate
            // only within the same campaign.
            for (int n = 1; n <= 3; ++n) {
                smsIds.append(send(sender, sms(QStringLiteral("到货通知%1").arg(n), QStringLiteral("1380000000%1;13900000000").arg(n))));
                QVERIFY2(!smsIds.last().isEmpty(), qPrintable(sender.dialogs.messages().join(u'\n')));
            }
        }
        // The checks below need finished deliveries: the mail copies must be in the outbox, and
        // the downloaded SMS recipients are expected with status 11.
        QVERIFY(waitForDeliveries(service));
        // Five of the mail's recipients answer through the links of their copies.
        {
            const QList<QByteArray> copies = outboxCopies(service, mailId);
            QCOMPARE(copies.size(), 24);
            QStringList followed;
            // Link 0 is taken for copies 0, 2 and 4, link 1 for copies 1 and 3, which gives the 3
            // and 2 answers summed up later. value() yields an empty string if a copy lacks the
            // link, so the failure shows up when the links are opened.
            for (int i = 0; i < 5; ++i)
                followed.append(answerLinks(copies[i]).value(i % 2));
            const QString browsed = openAnswerLinks(followed);
            QVERIFY2(browsed.isEmpty(), qPrintable(browsed));
        }

        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        // A recipient row that came before with the incremental download stays the only one.
        f.exec(QStringLiteral("INSERT INTO SEND_MSG_LIST (SEND_MSG_ID, MOBILE, STATUS) VALUES (?, '13900000000', '10')"),
            {smsIds[0]});
        {
            Recording recording;
            const DateRangeResult result =
                downloadBetween(f.db(), smsCampaignKind(), {}, kToday.addDays(-30), kToday, QStringLiteral("正在下载历史短信，请稍候..."));
            // While the recording is in force, messages go to the recorder and not to f.dialogs,
            // so the failure text is taken from there.
            QVERIFY2(result.ok, qPrintable(result.message + recording.recorder.messages.join(u'\n')));
            QCOMPARE(result.parts, 2);
            // The first part's count of campaigns left is the total.
            QCOMPARE(recording.recorder.texts,
                QStringList({QStringLiteral("正在下载历史短信，请稍候...(0/1)"), QStringLiteral("正在下载历史短信，请稍候...(1/1)")}));
        }
        // The two digits after the bar are SAVE_POSITION 1, the sent list, and IS_HISTORY_DOWNLOAD
        // 1, joined without a separator.
        QCOMPARE(f.column(QStringLiteral("SELECT CONTENT || '|' || SAVE_POSITION || IS_HISTORY_DOWNLOAD FROM SEND_MSG ORDER BY ID")),
            QStringList({QStringLiteral("到货通知1|11"), QStringLiteral("到货通知2|11"), QStringLiteral("到货通知3|11")}));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG_LIST")), QStringLiteral("6"));
        // Delivered by the service's queue before the download.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG_LIST WHERE STATUS = '11' AND SEND_TIME <> ''")),
            QStringLiteral("5"));

        // Again: the held campaigns go in the request, nothing comes twice.
        const DateRangeResult again = downloadBetween(f.db(), smsCampaignKind(), {}, kToday.addDays(-30), kToday);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(again.inserted, 0);
        QCOMPARE(again.skipped, 0); // the service left them out, the client had nothing to skip
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG")), QStringLiteral("3"));

        // Mail: the body as a file of the mail store, the recipients with their receipt answers.
        const DateRangeResult mails = downloadBetween(f.db(), mailCampaignKind(), {}, kToday.addDays(-7), kToday);
        QVERIFY2(mails.ok, qPrintable(mails.message + f.dialogs.messages().join(u'\n')));
        QCOMPARE(f.scalar(QStringLiteral("SELECT SUBJECT || '|' || RETURN_COUNT || '|' || RETURN2_CONTENT || '|' || SAVE_POSITION "
                                         "FROM SEND_MAIL WHERE ID = ?"), {mailId}),
            QStringLiteral("新品通知|2|没有需求|1"));
        const QString bodyPath = f.scalar(QStringLiteral("SELECT FILE_PATH FROM SEND_MAIL WHERE ID = ?"), {mailId});
        // The sender's body.html still exists in dir on this same computer. A path carried over
        // unchanged would pass the comparison below, so the file must first be shown to lie in the
        // second folder's own home.
        QVERIFY2(bodyPath.startsWith(f.home.path()), qPrintable(bodyPath));
        QCOMPARE(readFile(bodyPath), body);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = ?"), {mailId}), QStringLiteral("24"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT SUM(RETURN1_RESULT) || '|' || SUM(RETURN2_RESULT) FROM SEND_MAIL_LIST")),
            QStringLiteral("3|2"));

        // The attachment waits for the person to open the mail; then it comes once.
        QCOMPARE(f.scalar(QStringLiteral("SELECT ATTACHMENT1_PATH FROM SEND_MAIL WHERE ID = ?"), {mailId}), QStringLiteral("价格表.xls"));
        QVERIFY(attachmentsPending(f.db(), mailId));
        QString why;
        QVERIFY2(downloadAttachments(f.db(), mailId, &why), qPrintable(why));
        const QString attachmentPath = f.scalar(QStringLiteral("SELECT ATTACHMENT1_PATH FROM SEND_MAIL WHERE ID = ?"), {mailId});
        QCOMPARE(QFileInfo(attachmentPath).fileName(), QStringLiteral("价格表.xls"));
        QCOMPARE(readFile(attachmentPath), attachment);
        QVERIFY(!attachmentsPending(f.db(), mailId));
    }

    void dayLimitsOfTheService()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        struct Case {
            const DateRangeKind* kind;
            int days;
            bool accepted;
        };
        // The days are the difference between the two dates, so 0 is a range of a single day and
        // -1 ends before it starts. Both sides of each limit are tried: 7 and 8 for mail, 30 and
        // 31 for SMS and fax.
        const Case cases[] = {{&mailCampaignKind(), 0, true}, {&mailCampaignKind(), 7, true}, {&mailCampaignKind(), 8, false},
            {&smsCampaignKind(), 30, true}, {&smsCampaignKind(), 31, false}, {&faxCampaignKind(), 30, true},
            {&faxCampaignKind(), 31, false}, {&faxCampaignKind(), -1, false}};
        for (const Case& c : cases) {
            // The start stays 30 days back and the end moves with the case; for 31 days it lands
            // on tomorrow.
            const DateRangeResult result = downloadBetween(f.db(), *c.kind, {}, kToday.addDays(-30), kToday.addDays(-30 + c.days),
                {}, true);
            QVERIFY2(result.ok == c.accepted, qPrintable(QStringLiteral("%1 %2 days: %3").arg(c.kind->table).arg(c.days).arg(result.message)));
            // Too long a range and a reversed one are refused with the same result code, so one
            // expected message covers the refused cases.
            if (!c.accepted)
                QCOMPARE(result.message, resultCodeMessage(QStringLiteral("ERROR_ENOUGH_REQUEST_MESSAGE")));
        }
    }

    void stoppedBetweenParts()
    {
        QProcessEnvironment environment = ServiceProcess::defaultEnvironment();
        // With one campaign per reply, the three campaigns take three parts, which leaves two
        // points between parts at which the run can be stopped.
        environment.insert(QStringLiteral("QUILLMARCH_SERVICE_HISTORY_ROWS"), QStringLiteral("1"));
        ServiceProcess service;
        QVERIFY2(service.start({}, {}, environment), qPrintable(service.output()));
        {
            ClientFixture sender(0);
            QVERIFY(logInDemo(service));
            for (int n = 1; n <= 3; ++n)
                QVERIFY(!send(sender, sms(QStringLiteral("通知%1").arg(n), QStringLiteral("13800000001"))).isEmpty());
        }
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        {
            Recording recording;
            recording.recorder.stopAtFirst = true;
            const DateRangeResult result = downloadBetween(f.db(), smsCampaignKind(), {}, kToday, kToday, QStringLiteral("下载"),
                false, &recording.recorder.stop);
            // A stopped run is not ok either; a caller has to look at stopped to tell it from a
            // failure.
            QVERIFY(!result.ok);
            QVERIFY(result.stopped);
            QCOMPARE(result.parts, 1);
        }
        // The part stored stays whole; the next download brings the rest.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG")), QStringLiteral("1"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG_LIST")), QStringLiteral("1"));
        // No stop flag this time. The campaign already held is not fetched again, so the remaining
        // two bring both tables to three rows.
        const DateRangeResult rest = downloadBetween(f.db(), smsCampaignKind(), {}, kToday, kToday);
        QVERIFY2(rest.ok, qPrintable(rest.message));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG")), QStringLiteral("3"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG_LIST")), QStringLiteral("3"));
    }

    // A day of large mails: five bodies of 6 MB are 40 MB in Base64, more than the gateway takes
    // in one reply. The service answers them in parts bounded by size, so every one arrives.
    void largeMailsComeInPartsOfBoundedSize()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        QTemporaryDir dir;
        constexpr int kMails = 5;
        QByteArray text(6 * 1024 * 1024, 'a');
        // The letter moves on by 7 places per position and by one more after every 61 positions.
        // At i = 61 the sum is 427 + 1 = 428, and 428 modulo 26 is 12, an m, where the plain step
        // would give an l. The text thus does not simply repeat every 26 letters.
        for (int i = 0; i < text.size(); ++i)
            text[i] = char('a' + (i * 7 + i / 61) % 26);
        {
            ClientFixture sender(0);
            QVERIFY(logInDemo(service));
            for (int n = 0; n < kMails; ++n) {
                Composition mail;
                mail.channel = Channel::Mail;
                mail.subject = QStringLiteral("目录%1").arg(n);
                mail.filePath = writeFile(dir, QStringLiteral("body%1.html").arg(n), "<html><body><p>" + text + "</p></body></html>");
                mail.typedAddresses = QStringLiteral("buyer@example.cn");
                QVERIFY2(!send(sender, mail).isEmpty(), qPrintable(sender.dialogs.messages().join(u'\n')));
            }
        }
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        const DateRangeResult result = downloadBetween(f.db(), mailCampaignKind(), {}, kToday, kToday);
        QVERIFY2(result.ok, qPrintable(result.message + f.dialogs.messages().join(u'\n')));
        // A body of 6 MB takes about 8 MB in Base64. The parts come out one per mail, so no two of
        // these bodies share a reply.
        QCOMPARE(result.parts, kMails);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL WHERE SAVE_POSITION = '1'")), QString::number(kMails));
        for (const QString& path : f.column(QStringLiteral("SELECT FILE_PATH FROM SEND_MAIL")))
            QCOMPARE(readFile(path).size(), text.size() + 33);
    }

    // The marketing page of a second program folder: the sent mail downloaded, previewed with
    // its picture, viewed with recipients and receipts, its reply mail, forwarded as a new
    // draft that is then deleted with its body.
    void historyInTheMarketingPage()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        QTemporaryDir dir;
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
        const QString picture = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
        const QString attachment = writeFile(dir, QStringLiteral("目录.pdf"), QByteArray("%PDF-1.4 catalogue"));
        {
            ClientFixture sender(0);
            QVERIFY(logInDemo(service));
            sender.exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '0' WHERE VAR_NAME = 'marketsend'"));
            MarketingPage page;
            QStringList addresses;
            for (int n = 0; n < 12; ++n)
                addresses.append(QStringLiteral("buyer%1@example.cn").arg(n));
            page.mailRecipients->addressEdit->setText(addresses.join(u';'));
            page.subjectEdit->setText(QStringLiteral("样品"));
            page.mailEditor->setHtml(QStringLiteral("<p>欢迎来访</p><img src=\"%1\">").arg(picture));
            QVERIFY(page.addAttachment(attachment));
            page.receiptCheck->setChecked(true);
            // The entries count from one receipt, so index 1 selects two, matching the two texts
            // filled in below.
            page.receiptCountBox->setCurrentIndex(1);
            page.receiptEdits[0]->setText(QStringLiteral("有需求"));
            page.receiptEdits[1]->setText(QStringLiteral("以后再说"));
            // The handler has to be queued before editReplyMail, because that call opens the form
            // and returns only once it is closed. The reply mail is written for the second receipt
            // alone, which decides later which of the two reply buttons is enabled.
            sender.forms.then([](QDialog* form) {
                form->findChild<MailEditorPanel*>(QStringLiteral("mailEditor"))->editor->setPlainText(QStringLiteral("谢谢关注"));
                ScriptedForms::press(form, QStringLiteral("saveButton"));
            });
            page.editReplyMail(1);
            page.sendMail();
            // Landing on the sent list is the sign that sendMail went through.
            QCOMPARE(page.currentPage(), int(MarketingPage::SentMailPage));
        }
        QVERIFY(waitForDeliveries(service));

        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        f.exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '0' WHERE VAR_NAME = 'marketsend'"));
        MarketingPage page;
        page.openItem(0, 1);
        CampaignListPanel* sent = page.campaignList(MarketingPage::SentMailPage);
        QCOMPARE(sent->campaignGrid->rowCount(), 0);

        // Ranges refused before anything is asked.
        const QDate today = QDate::currentDate();
        // from and to are offsets in days from today. kind is the sort of dialog expected: the SMS
        // refusal comes as Infor, the other two as Error.
        struct Range {
            Channel channel;
            int from;
            int to;
            const char* message;
            int kind;
        };
        const Range refused[] = {{Channel::Mail, -8, 0, "选择的时间范围不能超过 7 天", Error},
            {Channel::Sms, -31, 0, "选择的时间范围不能超过 30 天", Infor}, {Channel::Fax, 0, -1, "开始时间不能大于结束时间", Error}};
        for (const Range& r : refused) {
            QVERIFY(!page.downloadHistory(r.channel, today.addDays(r.from), today.addDays(r.to)));
            QCOMPARE(f.dialogs.shown().constLast().message, QString::fromUtf8(r.message));
            QCOMPARE(f.dialogs.shown().constLast().kind, r.kind);
        }
        // The button must work with the page's own preset dates: a range outside the limits would
        // show one more dialog and change this count.
        const int shownBefore = int(f.dialogs.shown().size());
        sent->downloadButton->click();
        QCOMPARE(int(f.dialogs.shown().size()), shownBefore);
        QCOMPARE(sent->campaignGrid->rowCount(), 1);
        QCOMPARE(sent->campaignGrid->item(0, 1)->text(), QStringLiteral("样品"));
        QCOMPARE(sent->campaignGrid->item(0, 3)->text(), QStringLiteral("12"));
        QCOMPARE(sent->campaignGrid->item(0, 5)->text(), QStringLiteral("2"));
        QCOMPARE(sent->campaignGrid->item(0, 6)->text(), QStringLiteral("已发送"));
        // The body below the list, with the picture it carries.
        QVERIFY(sent->previewBrowser->toPlainText().contains(QStringLiteral("欢迎来访")));
        // The picture's data address is also the key of its resource in the document. A QImage
        // that is not null shows that the picture was really decoded, not just named in the HTML.
        QVERIFY(!sent->previewBrowser->document()->resource(QTextDocument::ImageResource, QUrl(picture)).value<QImage>().isNull());
        // A second download brings nothing twice.
        sent->downloadButton->click();
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL_LIST")), QStringLiteral("12"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL")), QStringLiteral("2")); // with the reply mail
        // Kept now, because the forwarding below creates a second mail with the same subject and
        // only the id tells them apart.
        const QString id = sent->currentId();

        // The view: attachment fetched on opening, recipients with status and receipts, the reply mail.
        int answered = 0;
        QString replyText;
        // Two handlers are queued before the click that opens the view. The first runs on the
        // view; its click on the reply button opens the second form, which the next handler reads
        // and closes while the first is still waiting. Both are done when the view button's click
        // returns, so the captured locals remain valid.
        f.forms.then([&](QDialog* form) {
            QCOMPARE(form->windowTitle(), QStringLiteral("查看邮件"));
            QCOMPARE(form->findChild<QLineEdit*>(QStringLiteral("subjectEdit"))->text(), QStringLiteral("样品"));
            QCOMPARE(form->findChild<QListWidget*>(QStringLiteral("fileList"))->count(), 1);
            QVERIFY(form->findChild<MailBodyBrowser*>(QStringLiteral("bodyBrowser"))->toPlainText().contains(QStringLiteral("欢迎来访")));
            auto* grid = form->findChild<QTableWidget*>(QStringLiteral("recipientGrid"));
            QCOMPARE(grid->rowCount(), 12);
            for (int r = 0; r < grid->rowCount(); ++r) {
                QCOMPARE(grid->item(r, 2)->text(), QStringLiteral("已发送"));
                const QString receipt = grid->item(r, 4)->text();
                QVERIFY2(receipt.isEmpty() || receipt == u"有需求" || receipt == u"以后再说", qPrintable(receipt));
                answered += receipt.isEmpty() ? 0 : 1;
            }
            QVERIFY(!form->findChild<QPushButton*>(QStringLiteral("replyMailButton0"))->isEnabled());
            form->findChild<QPushButton*>(QStringLiteral("replyMailButton1"))->click();
            ScriptedForms::press(form, QStringLiteral("closeButton"));
        });
        f.forms.then([&](QDialog* form) {
            replyText = form->findChild<MailBodyBrowser*>(QStringLiteral("bodyBrowser"))->toPlainText();
            ScriptedForms::press(form, QStringLiteral("closeButton"));
        });
        sent->viewButton->click();
        QCOMPARE(replyText, QStringLiteral("谢谢关注"));
        // The grid shows one receipt text per recipient, so the number of non-empty cells must
        // equal the sum of both result columns.
        QCOMPARE(answered, f.scalar(QStringLiteral("SELECT SUM(RETURN1_RESULT + RETURN2_RESULT) FROM SEND_MAIL_LIST")).toInt());
        const QString attachmentPath = f.scalar(QStringLiteral("SELECT ATTACHMENT1_PATH FROM SEND_MAIL WHERE ID = ?"), {id});
        QCOMPARE(readFile(attachmentPath), QByteArray("%PDF-1.4 catalogue"));

        // Forward: a new campaign with the typed addresses, the attachment and the body; the sent one unchanged.
        sent->forwardButton->click();
        QCOMPARE(page.currentPage(), int(MarketingPage::MailPage));
        // A forwarded mail has no id until it is saved. Saving gives it a temporary one beginning
        // with T, which the check for leftover recipients below relies on.
        QVERIFY(page.mailId().isEmpty());
        QCOMPARE(page.subjectEdit->text(), QStringLiteral("样品"));
        QCOMPARE(page.mailRecipients->addressEdit->text().split(u';').size(), 12);
        QCOMPARE(page.attachmentList->count(), 1);
        QVERIFY(page.saveMail());
        QVERIFY(page.mailId().startsWith(u'T'));
        const QString draftBody = f.scalar(QStringLiteral("SELECT FILE_PATH FROM SEND_MAIL WHERE ID = ?"), {page.mailId()});
        // The draft needs a body file of its own. Deleting the draft removes its file, and with a
        // shared one the sent mail would lose its body.
        QVERIFY(draftBody != f.scalar(QStringLiteral("SELECT FILE_PATH FROM SEND_MAIL WHERE ID = ?"), {id}));
        QVERIFY(readFile(draftBody).contains("欢迎来访"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT SAVE_POSITION || SUBJECT FROM SEND_MAIL WHERE ID = ?"), {id}), QStringLiteral("1样品"));

        // The draft goes with its body after the question.
        page.openItem(0, 2);
        CampaignListPanel* drafts = page.campaignList(MarketingPage::MailDraftPage);
        QCOMPARE(drafts->campaignGrid->rowCount(), 1);
        // The answer must be set before the click, since the question appears inside it. After No
        // the question is still the last dialog shown; after Yes the success message follows it.
        f.answerAsk(kDialogNo);
        drafts->deleteButton->click();
        QCOMPARE(f.dialogs.shown().constLast().message, QStringLiteral("数据一旦删除将不能再恢复，确定要删除主题为：样品 的草稿箱数据吗？"));
        QCOMPARE(drafts->campaignGrid->rowCount(), 1);
        f.answerAsk(kDialogYes);
        drafts->deleteButton->click();
        QCOMPARE(f.dialogs.shown().constLast().message, QStringLiteral("删除成功"));
        QCOMPARE(drafts->campaignGrid->rowCount(), 0);
        QVERIFY(!QFile::exists(draftBody));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID LIKE 'T%'")), QStringLiteral("0"));
        // The sent mail keeps its reply mail, which the forwarded draft shared.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL WHERE ID = ? OR SAVE_POSITION = '9'"), {id}),
            QStringLiteral("2"));
        // Fails if a form opened that no handler was queued for.
        QCOMPARE(f.forms.unexpected(), 0);
    }

    // What a campaign costs shows in the account's expense records, one row per price charged.
    void expenseRecordsFollowCampaigns()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        const QString smsId = send(f, sms(QStringLiteral("到货通知"), QStringLiteral("13800000001;13800000002;13800000003")));
        QVERIFY2(!smsId.isEmpty(), qPrintable(f.dialogs.messages().join(u'\n')));
        QTemporaryDir dir;
        Composition fax;
        fax.channel = Channel::Fax;
        fax.subject = QStringLiteral("报价");
        fax.filePath = writeFile(dir, QStringLiteral("报价.pdf"), QByteArray("%PDF-1.4 fax"));
        fax.typedAddresses = QStringLiteral("020-88880001;0755-88880002;0755-88880003");
        const QString faxId = send(f, fax);
        QVERIFY2(!faxId.isEmpty(), qPrintable(f.dialogs.messages().join(u'\n')));
        // The demo account starts with 500, and the amount in the login data has already gone down
        // with the two submissions, so the difference is what they cost.
        const Money spent = Money::parseOr(QStringLiteral("500")) - loginInfo().amount;

        const DateRangeResult records = downloadBetween(f.db(), expenseRecordKind(), {}, kToday, kToday);
        QVERIFY2(records.ok, qPrintable(records.message));
        // A record's trade number is QC followed by the campaign's id. The two fax rows share one
        // number because they belong to one campaign charged at two prices.
        const QVariantList tradeNumbers {QString(QStringLiteral("QC") + smsId), QString(QStringLiteral("QC") + faxId)};
        QCOMPARE(f.column(QStringLiteral("SELECT EXPEND_TYPE || '|' || EXPEND_DETAIL || '|' || CAST(PRICE AS TEXT) || '|' || COUNT_1 "
                                         "FROM EXPEND_RECORD WHERE OUT_TRADE_NO IN (?, ?) ORDER BY EXPEND_TYPE, PRICE"),
                     tradeNumbers),
            QStringList({QStringLiteral("0|到货通知|0.1|3"), QStringLiteral("1|报价|0.3|1"), QStringLiteral("1|报价|0.6|2")}));
        // The amounts are added as Money and not with SUM in SQL, so no binary rounding gets into
        // the comparison with the balance.
        Money recorded;
        for (const QString& amount : f.column(QStringLiteral("SELECT CAST(AMOUNT AS TEXT) FROM EXPEND_RECORD WHERE OUT_TRADE_NO LIKE 'QC%'")))
            recorded += Money::parseOr(amount);
        QCOMPARE(recorded.toText(), spent.toText());
    }

    // Replies as a service could send them, stored without the network.
    void storingWhatIsHeldAndInterruptedRuns()
    {
        ClientFixture f(0);
        // Held with the service's key (a different subject there), and a local unsent one whose
        // temporary key is no service key.
        f.exec(QStringLiteral("INSERT INTO SEND_MSG (ID, SUBJECT, SAVE_POSITION) VALUES ('41', '本机', '1'), ('T1', '草稿', '0')"));
        f.exec(QStringLiteral("INSERT INTO SEND_MSG_LIST (SEND_MSG_ID, MOBILE) VALUES ('41', '13800000001')"));
        XmlMessage xml;
        xml.parse(QStringLiteral(
            "<QUILLMARCH><HEADER/><BODY><RESULT_DETAIL/>"
            "<SEND_MSG><ID>41</ID><SUBJECT>服务端</SUBJECT></SEND_MSG>"
            "<SEND_MSG><ID>T1</ID><SUBJECT>另一个</SUBJECT><BBIT>1</BBIT><NO_SUCH_COLUMN>x</NO_SUCH_COLUMN></SEND_MSG>"
            "<SEND_MSG><ID>42</ID><SUBJECT>新</SUBJECT></SEND_MSG>"
            "<SEND_MSG_LIST><SEND_MSG_ID>41</SEND_MSG_ID><MOBILE>13800000001</MOBILE><STATUS>10</STATUS></SEND_MSG_LIST>"
            "<SEND_MSG_LIST><SEND_MSG_ID>41</SEND_MSG_ID><MOBILE>13800000002</MOBILE></SEND_MSG_LIST>"
            "<SEND_MSG_LIST><SEND_MSG_ID>42</SEND_MSG_ID><MOBILE>13800000003</MOBILE></SEND_MSG_LIST>"
            "<OTHER/>"
            "<SEND_MSG_LIST><SEND_MSG_ID>42</SEND_MSG_ID><MOBILE>13800000004</MOBILE></SEND_MSG_LIST>"
            "</BODY></QUILLMARCH>"));
        int inserted = 0;
        int skipped = 0;
        // Traced through the reply: campaigns 41 and T1 meet keys already present and are skipped,
        // and 42 is stored. Of the recipients, 13800000001 is skipped as held, while 13800000002
        // and 13800000003 are stored. The run of recipient rows ends at OTHER, so 13800000004 is
        // neither stored nor counted. That makes 3 inserted and 3 skipped.
        storeCampaignRows(f.db(), smsCampaignKind(), xml.root().child("BODY"), &inserted, &skipped);
        QCOMPARE(f.column(QStringLiteral("SELECT ID || '|' || SUBJECT || '|' || IS_HISTORY_DOWNLOAD FROM SEND_MSG ORDER BY ID")),
            QStringList({QStringLiteral("41|本机|0"), QStringLiteral("42|新|1"), QStringLiteral("T1|草稿|0")}));
        QCOMPARE(f.column(QStringLiteral("SELECT SEND_MSG_ID || '|' || MOBILE FROM SEND_MSG_LIST ORDER BY MOBILE")),
            QStringList({QStringLiteral("41|13800000001"), QStringLiteral("41|13800000002"), QStringLiteral("42|13800000003")}));
        QCOMPARE(inserted, 3);
        QCOMPARE(skipped, 3);
        // The sent list tells a campaign whose recipients were not all sent.
        const QList<CampaignRow> sentRows = campaignRows(f.db(), Channel::Sms, QStringLiteral("1"));
        QCOMPARE(sentRows.size(), 1);
        QCOMPARE(campaignStatusText(sentRows.first()), QStringLiteral("未完成 (0/2)"));

        // A path from the service names no file of this computer: only its name is kept.
        xml.parse(QStringLiteral("<QUILLMARCH><HEADER/><BODY><SEND_FAX><ID>7</ID><FILE_PATH>C:\\Windows\\win.ini</FILE_PATH>"
                                 "</SEND_FAX><SEND_FAX><ID>8</ID><FILE_PATH>/etc/passwd</FILE_PATH></SEND_FAX></BODY></QUILLMARCH>"));
        storeCampaignRows(f.db(), faxCampaignKind(), xml.root().child("BODY"), &inserted, &skipped);
        QCOMPARE(f.column(QStringLiteral("SELECT FILE_PATH FROM SEND_FAX ORDER BY ID")),
            QStringList({QStringLiteral("win.ini"), QStringLiteral("passwd")}));
    }
};

// With the widget headers included, this main function creates a QApplication, which the pages and
// dialogs need. The moc include after it is required because the Q_OBJECT class is declared in a
// source file.
QTEST_MAIN(TestCampaignHistory)
#include "TestCampaignHistory.moc"
