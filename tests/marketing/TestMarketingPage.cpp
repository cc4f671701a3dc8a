// The mass-sending page as a person uses it, against the reference service: compose, save a
// draft, reopen it, send to a group plus typed addresses, confirm the exact charge, see the
// balance fall by it and the campaign in the sent list; decline and double clicks.
#include "CampaignListPanel.h"
#include "CampaignSubmission.h"
#include "ClientFixture.h"
#include "MailEditorPanel.h"
#include "MailTextEdit.h"
#include "MarketingDialogs.h"
#include "MarketingPage.h"
#include "RecipientBar.h"
#include "DemoLogin.h"
#include "ServiceProcess.h"
#include "ServiceRows.h"

#include "db/LoginInfo.h"
#include "notify/Notifier.h"
#include "protocol/LoginExchange.h"

#include <QDateEdit>
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The service's keys for the group and its clients, as after a download.
void seedBook(ClientFixture& f)
{
    f.addGroup(QStringLiteral("7"), QStringLiteral("华南客户"));
    f.addClient(QStringLiteral("71"), QStringLiteral("广州甲"), QStringLiteral("7"));
    f.addClient(QStringLiteral("72"), QStringLiteral("深圳乙"), QStringLiteral("7"));
    // Each client gets a mobile, a fax and a mail address, so the same group serves all three
    // channels. The tests type some of these again by hand, 13800000071 for instance, to see that
    // a recipient found in both places is counted once. The fax numbers have different area codes,
    // 020 and 0755, which the fax test needs for its two prices.
    f.exec(QStringLiteral("UPDATE COMPANY_DATA SET MOBILE = '13800000071', FAX = '020-88880071', EMAIL = 'jia@gz.cn' "
                          "WHERE HEAD_SEQ_NO = '71'"));
    f.exec(QStringLiteral("UPDATE COMPANY_DATA SET MOBILE = '13800000072', FAX = '0755-88880072', EMAIL = 'yi@sz.cn' "
                          "WHERE HEAD_SEQ_NO = '72'"));
    f.exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '0' WHERE VAR_NAME = 'marketsend'"));
}

// Picks a group by its visible name, as a user would. Changing the index makes the page react at
// once, so a refused group is already reported when this returns. A failing QVERIFY leaves only
// this helper; the calling test runs on with the old selection.
void chooseGroup(RecipientBar* bar, const QString& name)
{
    // findText gives -1 for an unknown name, and entry 0 is the prompt to choose a group, so a
    // real group has an index above 0.
    const int index = bar->groupBox->findText(name);
    QVERIFY(index > 0);
    bar->groupBox->setCurrentIndex(index);
}

// Reads the amount held in the login session, not the one in the local database. Tests that care
// about the stored amount query it separately.
QString balance()
{
    return loginInfo().amount.toText();
}

// Stands in for the main window: hears the balances a page hands on to the others.
class SessionListener : public QWidget {
    Q_OBJECT
public:
    QStringList balances;
    // Invokable, so it can be called by name through the meta-object system; this class is local
    // to the test and the page cannot know its type. Every amount is kept in order, which lets a
    // test look at the latest one.
    Q_INVOKABLE void shareSessionChange(const QString& amount, const QString&, QObject*) { balances.append(amount); }
};
} // namespace

// Each slot is a test of its own with a fresh fixture and page. Those that send also start their
// own service process and log in to the demo account, so each can count on an opening balance of
// 500.00 and none depends on what another has spent.
class TestMarketingPage : public QObject {
    Q_OBJECT
private slots:
    void pageLayoutAndGroups()
    {
        ClientFixture f(0);
        seedBook(f);
        // Two kinds of unfinished upload: T3 is itself marked as not uploaded and must not be
        // offered at all, while group 8 is offered but contains one client, T99, that is not
        // uploaded, so it is refused when chosen.
        f.addGroup(QStringLiteral("T3"), QStringLiteral("还没上传"));
        f.exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET IS_UPLOAD = '0' WHERE ID = 'T3'"));
        f.addGroup(QStringLiteral("8"), QStringLiteral("A组"));
        f.exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, IS_UPLOAD) VALUES ('8', 'T99', '0')"));
        MarketingPage page;
        QCOMPARE(page.currentPage(), int(MarketingPage::MailPage));
        for (RecipientBar* bar : {page.mailRecipients, page.smsRecipients, page.faxRecipients}) {
            QStringList items;
            for (int i = 0; i < bar->groupBox->count(); ++i)
                items.append(bar->groupBox->itemText(i));
            // The two fixed entries come first, then the groups. A组 stands before 华南客户 although it
            // was added later, and 还没上传 is missing because its IS_UPLOAD is 0.
            QCOMPARE(items, QStringList({QStringLiteral("请选择收件客户群"), QStringLiteral("未处理客户"), QStringLiteral("A组"),
                                QStringLiteral("华南客户")}));
        }
        // A group with clients the service does not know yet is refused.
        chooseGroup(page.smsRecipients, QStringLiteral("A组"));
        QCOMPARE(f.dialogs.messages().constLast(), QStringLiteral("所选的群还有 1 条数据未上传到服务器, 请稍候再发送"));
        // The refused choice falls back to the prompt, so the group cannot stay selected for a
        // send.
        QCOMPARE(page.smsRecipients->groupBox->currentIndex(), 0);

        // Members of a group; the import keeps valid mail addresses only.
        page.viewMembers(Channel::Fax);
        QCOMPARE(f.dialogs.messages().constLast(), QStringLiteral("请选择收件客户群"));
        chooseGroup(page.faxRecipients, QStringLiteral("华南客户"));
        QString title;
        // The script for a form has to be queued before the call that opens it, because
        // viewMembers returns only after the form is closed. The title is copied out by reference
        // and compared afterwards.
        f.forms.then([&](QDialog* form) {
            title = form->windowTitle();
            QCOMPARE(form->findChild<QTableWidget*>(QStringLiteral("memberGrid"))->rowCount(), 2);
            ScriptedForms::press(form, QStringLiteral("closeButton"));
        });
        page.viewMembers(Channel::Fax);
        QCOMPARE(title, QStringLiteral("符合选择条件的数据(共 2 条)"));
        page.mailRecipients->addressEdit->setText(QStringLiteral("a@b.cn"));
        f.forms.then([](QDialog* form) {
            form->findChild<QPlainTextEdit*>(QStringLiteral("addressText"))->setPlainText(QStringLiteral("c@d.cn\nbad\n e@f.cn \n"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        page.importAddresses(Channel::Mail);
        QCOMPARE(page.mailRecipients->addressEdit->text(), QStringLiteral("a@b.cn;c@d.cn;e@f.cn"));
        // Cancelling the import must leave the address line exactly as it was.
        f.forms.then([](QDialog* form) { ScriptedForms::press(form, QStringLiteral("cancelButton")); });
        page.importAddresses(Channel::Mail);
        QCOMPARE(page.mailRecipients->addressEdit->text(), QStringLiteral("a@b.cn;c@d.cn;e@f.cn"));

        // SMS counter; the subject takes 45 GBK bytes at most.
        page.openItem(1, 0);
        // Three Chinese characters and two letters make five; the line break counts as two more,
        // giving seven.
        page.smsTextEdit->setPlainText(QStringLiteral("你好，\r\nab"));
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("wordCountLabel"))->text(), QStringLiteral("您已输入 7 个字"));
        page.openItem(0, 0);
        // A Chinese character takes two bytes in GBK, so 22 of them use 44 of the 45 bytes. One
        // more would need 46, so the insert has to leave the text unchanged, not cut a character
        // in half.
        page.subjectEdit->setText(QString(22, u'汉'));
        page.subjectEdit->insert(QStringLiteral("汉"));
        QCOMPARE(page.subjectEdit->text(), QString(22, u'汉'));

        // An attachment whose name would add lines to the mail's headers is refused when added.
        QTemporaryDir dir;
        // The name holds a real line break followed by what would read as a Bcc header. Windows
        // does not permit such characters in file names, so the check on open would fail there.
        QFile odd(dir.filePath(QStringLiteral("价格\r\nBcc: all@example.cn.xls")));
        QVERIFY(odd.open(QIODevice::WriteOnly));
        odd.close();
        QVERIFY(!page.addAttachment(odd.fileName()));
        QCOMPARE(f.dialogs.messages().constLast(), QStringLiteral("附件的文件名不能含有换行等控制字符，请改名后再添加"));
        QCOMPARE(page.attachmentList->count(), 0);
    }

    void smsSentToGroupAndTyped()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        seedBook(f);
        SessionListener window;
        MarketingPage page;
        // The page must sit inside the listener for its balance changes to be heard. It is also
        // declared after the listener, so it is destroyed first and detaches itself; in the other
        // order the parent would try to delete an object on the stack.
        page.setParent(&window);
        page.openItem(1, 0);
        chooseGroup(page.smsRecipients, QStringLiteral("华南客户"));
        // The second number also belongs to a client of the chosen group. Two group members and
        // two typed numbers therefore make three recipients, not four.
        page.smsRecipients->addressEdit->setText(QStringLiteral("13900000001;13800000071"));
        // One character over the 70 that fit in a message, so the text is split in two: 2 parts *
        // 3 numbers = 6 messages, at 0.10 each 0.60.
        page.smsTextEdit->setPlainText(QString(71, u'a'));

        // Declined: the balance is as before, the campaign stays a draft.
        QStringList asked;
        // The inspector is called while a dialog is up and its return value is the answer given.
        // The last entry of shown() is that same dialog, so its text can be recorded before it
        // closes.
        f.dialogs.setInspector([&](QDialog*) {
            asked.append(f.dialogs.shown().constLast().message);
            return kDialogNo;
        });
        page.sendSms();
        QCOMPARE(asked, QStringList({QStringLiteral("本次群发短信数量：2*3=6(按70个字分拆条数*手机号码个数=短信总条数)，单价：0.10，金额：0.60，确定要发送吗？")}));
        QCOMPARE(balance(), QStringLiteral("500.00"));
        // The stored amount is compared as well as the one in the session; the database holds it
        // as plain "500", without the two decimals used for display.
        QCOMPARE(f.scalar(QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = 'Amount'")), QStringLiteral("500"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT SAVE_POSITION FROM SEND_MSG")), QStringLiteral("0"));

        // Accepted, with a second click while the first send is asking: one charge.
        asked.clear();
        f.dialogs.setInspector([&](QDialog*) {
            asked.append(f.dialogs.shown().constLast().message);
            // Runs inside the confirmation of the first send, so both the click and the direct
            // call re-enter sendSms. Either one getting through would ask again and make the list
            // of questions longer than one.
            QTest::mouseClick(page.sendSmsButton, Qt::LeftButton);
            page.sendSms();
            return kDialogYes;
        });
        page.sendSms();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(page.currentPage(), int(MarketingPage::SentSmsPage));
        // 500.00 less the confirmed 0.60.
        QCOMPARE(balance(), QStringLiteral("499.40"));
        // The other pages (the home page's balance) hear of it at once.
        QCOMPARE(window.balances.constLast(), QStringLiteral("499.40"));
        CampaignListPanel* sent = page.campaignList(MarketingPage::SentSmsPage);
        QCOMPARE(sent->campaignGrid->rowCount(), 1);
        QCOMPARE(sent->campaignGrid->item(0, 3)->text(), QStringLiteral("3"));
        // One row per recipient, which proves that the number present both in the group and in the
        // typed line was stored once.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG_LIST WHERE STATUS = '10'")), QStringLiteral("3"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT DATA_FROM FROM SEND_MSG_LIST WHERE MOBILE = '13800000071'")), QStringLiteral("2"));

        // The view shows each recipient's outcome once the service's queue delivered it.
        QVERIFY(waitForDeliveries(service));
        QStringList outcomes;
        f.forms.then([&](QDialog* form) {
            auto* grid = form->findChild<QTableWidget*>(QStringLiteral("recipientGrid"));
            for (int r = 0; r < grid->rowCount(); ++r)
                outcomes.append(grid->item(r, 2)->text());
            ScriptedForms::press(form, QStringLiteral("closeButton"));
        });
        // The service has already delivered, but the list still shows the old count of 0 out of 3.
        // Opening the view is what fetches the outcomes and brings the list up to date, so this
        // check has to come before the click.
        QCOMPARE(sent->campaignGrid->item(0, 5)->text(), QStringLiteral("发送中 (0/3)"));
        sent->viewButton->click();
        QCOMPARE(outcomes, QStringList({QStringLiteral("已发送"), QStringLiteral("已发送"), QStringLiteral("已发送")}));
        // The list behind the view says so too.
        QCOMPARE(sent->campaignGrid->item(0, 5)->text(), QStringLiteral("已发送"));
    }

    void timedSmsWaitsAndIsCancelledFromTheSentList()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        MarketingPage page;
        page.openItem(1, 0);
        page.smsRecipients->addressEdit->setText(QStringLiteral("13900000001;13800000071"));
        page.smsTextEdit->setPlainText(QStringLiteral("周末特价"));
        // Two days ahead stays in the future even if midnight passes while the test runs.
        const QDate day = QDate::currentDate().addDays(2);
        page.smsTimingCheck->setChecked(true);
        page.smsTimingEdit->setDate(day);
        f.dialogs.setInspector([](QDialog*) { return kDialogYes; });
        page.sendSms();
        QCOMPARE(page.currentPage(), int(MarketingPage::SentSmsPage));
        // Two numbers with a one-part text cost 2 * 0.10 = 0.20. The charge is taken when the
        // campaign is submitted, not on the day it goes out. The amount is read from the local
        // database here.
        QCOMPARE(currentBalance(f.db()).toText(), QStringLiteral("499.80"));
        CampaignListPanel* sent = page.campaignList(MarketingPage::SentSmsPage);
        QCOMPARE(sent->campaignGrid->item(0, 5)->text(), QStringLiteral("定时发送 (%1)").arg(day.toString(QStringLiteral("yyyy-MM-dd"))));
        QVERIFY(sent->cancelButton->isEnabled());

        // Declined first: nothing changes. Then cancelled: refunded, and the list says so.
        QStringList asked;
        f.dialogs.setInspector([&](QDialog*) {
            asked.append(f.dialogs.shown().constLast().message);
            return kDialogNo;
        });
        sent->cancelButton->click();
        // Exactly one dialog: declining closes the matter without a further message.
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().startsWith(QStringLiteral("确定要取消主题为：")), qPrintable(asked.first()));
        QCOMPARE(currentBalance(f.db()).toText(), QStringLiteral("499.80"));
        // This answers two dialogs in turn, the question and then the notice that the money is
        // back, which is why the last recorded text is the notice.
        f.dialogs.setInspector([&](QDialog*) {
            asked.append(f.dialogs.shown().constLast().message);
            return kDialogYes;
        });
        sent->cancelButton->click();
        QCOMPARE(asked.constLast(), QStringLiteral("已取消定时发送，费用已退回您的帐户"));
        QCOMPARE(currentBalance(f.db()).toText(), QStringLiteral("500.00"));
        QCOMPARE(sent->campaignGrid->item(0, 5)->text(), QStringLiteral("已取消定时发送"));
        // Once cancelled, the campaign cannot be cancelled again from the list, so the refund
        // cannot be asked for twice.
        QVERIFY(!sent->cancelButton->isEnabled());
    }

    void suppressionListEditedAndHonoured()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        MarketingPage page;
        page.openItem(1, 0);
        // Put two numbers on the list (one written loosely, one not a number at all), take one off.
        QStringList shown;
        QStringList refusal;
        // The script only gathers values, and they are compared after the form has closed. A
        // comparison failing in here would leave just the lambda, before closeButton is pressed.
        f.forms.then([&](QDialog* form) {
            auto* grid = form->findChild<QTableWidget*>(QStringLiteral("addressGrid"));
            auto* edit = form->findChild<QLineEdit*>(QStringLiteral("addressEdit"));
            // One bad entry turns the whole input down: the two good numbers beside it are not
            // added either, so the grid still has 0 rows.
            edit->setText(QStringLiteral(" 13800000071;13900000001 ;不是号码"));
            ScriptedForms::press(form, QStringLiteral("addButton"));
            // Refused by name, nothing added.
            refusal = {f.dialogs.messages().constLast(), QString::number(grid->rowCount())};
            edit->setText(QStringLiteral(" 13800000071;13900000001 "));
            ScriptedForms::press(form, QStringLiteral("addButton"));
            for (int r = 0; r < grid->rowCount(); ++r)
                shown.append(grid->item(r, 0)->text());
            // Sorted so that the expected list does not depend on the order in which the grid
            // shows its rows. The next step looks up its row by number for the same reason.
            std::sort(shown.begin(), shown.end());
            grid->selectRow(grid->item(0, 0)->text() == QStringLiteral("13900000001") ? 0 : 1);
            ScriptedForms::press(form, QStringLiteral("removeButton"));
            // The row count goes last into the same list: with 13900000001 removed, one number
            // remains, 13800000071.
            shown.append(QString::number(grid->rowCount()));
            ScriptedForms::press(form, QStringLiteral("closeButton"));
        });
        page.smsRecipients->suppressionButton->click();
        QCOMPARE(refusal, QStringList({QStringLiteral("以下地址无效，请改正后再加入：不是号码"), QStringLiteral("0")}));
        QCOMPARE(shown, QStringList({QStringLiteral("13800000071"), QStringLiteral("13900000001"), QStringLiteral("1")}));

        // A campaign to both leaves the listed one out and charges for the other only.
        page.smsRecipients->addressEdit->setText(QStringLiteral("13900000001;13800000071"));
        page.smsTextEdit->setPlainText(QStringLiteral("会员日"));
        f.dialogs.setInspector([](QDialog*) { return kDialogYes; });
        page.sendSms();
        QVERIFY(waitForDeliveries(service));
        // COALESCE is needed because joining a NULL error text with || would turn the whole row
        // into NULL. The listed number is kept in the campaign with status 12, the reason 已退订 and
        // an amount of 0; the other has status 11, no error and 0.1.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT MOBILE || '|' || STATUS || '|' || COALESCE(SEND_ERROR, '') || '|' || AMOUNT "
                                                     "FROM SRV_SEND_MSG_LIST ORDER BY MOBILE")),
            QStringList({QStringLiteral("13800000071|12|已退订|0"), QStringLiteral("13900000001|11||0.1")}));
        // The account is read on the service's side. Passing it through Money gives the
        // two-decimal form, so the comparison does not hang on how the database prints the number:
        // 500.00 - 0.10 = 499.90.
        QCOMPARE(Money::parseOr(serviceRows(service, QStringLiteral("SELECT AMOUNT FROM ACCOUNT WHERE USER_ID = 'demo'")).value(0)).toText(),
            QStringLiteral("499.90"));
    }

    void mailDraftReopenedAndSent()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        seedBook(f);
        QTemporaryDir dir;
        QFile attachment(dir.filePath(QStringLiteral("目录.pdf")));
        QVERIFY(attachment.open(QIODevice::WriteOnly));
        attachment.write("%PDF-1.4 catalogue");
        attachment.close();

        MarketingPage page;
        chooseGroup(page.mailRecipients, QStringLiteral("华南客户"));
        page.mailRecipients->addressEdit->setText(QStringLiteral("Jia@GZ.cn;boss@x.cn"));
        page.subjectEdit->setText(QStringLiteral("样品"));
        page.mailEditor->editor->setPlainText(QStringLiteral("欢迎来访"));
        // Bold applies to the selection, so the text has to be selected before the button is
        // clicked.
        page.mailEditor->editor->selectAll();
        page.mailEditor->boldButton->click();
        QVERIFY(page.addAttachment(attachment.fileName()));
        QVERIFY(page.saveMail());
        page.openItem(0, 2);
        CampaignListPanel* drafts = page.campaignList(MarketingPage::MailDraftPage);
        QCOMPARE(drafts->campaignGrid->rowCount(), 1);
        // The draft shows when it was saved.
        QCOMPARE(drafts->campaignGrid->horizontalHeaderItem(2)->text(), QStringLiteral("保存时间"));
        const QDateTime saved = QDateTime::fromString(drafts->campaignGrid->item(0, 2)->text(), QStringLiteral("yyyy-MM-dd hh:mm"));
        // The column shows no seconds, so the parsed time can lie almost a minute behind the real
        // one; 120 seconds leaves room for that and for a slow run.
        QVERIFY2(saved.isValid() && qAbs(saved.secsTo(QDateTime::currentDateTime())) < 120,
            qPrintable(drafts->campaignGrid->item(0, 2)->text()));
        const QString id = drafts->currentId();
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = ?"), {id}), QStringLiteral("3"));

        page.openItem(0, 0); // a new composition empties the page
        QVERIFY(page.subjectEdit->text().isEmpty());
        drafts->openButton->click();
        QCOMPARE(page.currentPage(), int(MarketingPage::MailPage));
        QCOMPARE(page.subjectEdit->text(), QStringLiteral("样品"));
        QCOMPARE(page.mailRecipients->groupName(), QStringLiteral("华南客户"));
        QCOMPARE(page.mailRecipients->addressEdit->text(), QStringLiteral("Jia@GZ.cn;boss@x.cn"));
        QCOMPARE(page.attachmentList->count(), 1);
        // Comparing plain text would not notice lost formatting, so the weight is looked for in
        // the HTML of the reopened draft.
        QVERIFY(page.mailEditor->html().contains(QStringLiteral("font-weight:700")));

        // Receipts: two options, an auto-reply mail for the second.
        page.receiptCheck->setChecked(true);
        // The box starts at one option, so index 1 stands for two; RETURN_COUNT is checked as 2
        // after sending.
        page.receiptCountBox->setCurrentIndex(1);
        page.receiptEdits[0]->setText(QStringLiteral("有需求"));
        page.receiptEdits[1]->setText(QStringLiteral("以后再说"));
        QString replySubject;
        f.forms.then([&](QDialog* form) {
            replySubject = form->findChild<QLineEdit*>(QStringLiteral("subjectEdit"))->text();
            form->findChild<MailEditorPanel*>(QStringLiteral("mailEditor"))->editor->setPlainText(QStringLiteral("谢谢"));
            ScriptedForms::press(form, QStringLiteral("saveButton"));
        });
        // The index counts from zero: 1 is the second option, whose reply is later found in
        // RETURN2_MAIL_ID. The suggested subject is built from that of the main mail, which must
        // be filled in by then.
        page.editReplyMail(1);
        QCOMPARE(replySubject, QStringLiteral("re:样品"));
        // The reply is a mail row of its own, kept apart by SAVE_POSITION 9. Until it is sent it
        // carries a local id beginning with T.
        QCOMPARE(f.scalar(QStringLiteral("SELECT ID || SAVE_POSITION FROM SEND_MAIL WHERE SAVE_POSITION = '9'")),
            QStringLiteral("T2") + u'9');

        QStringList asked;
        f.dialogs.setInspector([&](QDialog*) {
            asked.append(f.dialogs.shown().constLast().message);
            return kDialogYes;
        });
        page.sendMail();
        const QString replyId = f.scalar(QStringLiteral("SELECT ID FROM SEND_MAIL WHERE SAVE_POSITION = '9'"));
        // Sending replaces the local id with one from the service. The main mail has to point to
        // the new id, as the next check shows; a leftover T2 there would refer to no row.
        QVERIFY(!replyId.startsWith(u'T'));
        // IFNULL makes an unused third option visible as the word null. It tells NULL from an
        // empty text and keeps the joined string from becoming NULL as a whole.
        QCOMPARE(f.scalar(QStringLiteral("SELECT RETURN_COUNT || '|' || RETURN2_MAIL_ID || '|' || IFNULL(RETURN3_CONTENT, 'null') "
                                         "FROM SEND_MAIL WHERE SAVE_POSITION = '1'")),
            QStringLiteral("2|%1|null").arg(replyId));
        QCOMPARE(asked, QStringList({QStringLiteral("本次群发邮件数量：3，单价：0.05，金额：0.15，确定要发送吗？")}));
        QCOMPARE(page.currentPage(), int(MarketingPage::SentMailPage));
        QCOMPARE(balance(), QStringLiteral("499.85"));
        // Leaving out the reply, there is still one mail row: the reopened draft itself became the
        // sent campaign and no copy was made. That is also why the draft list is empty afterwards.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL WHERE SAVE_POSITION <> '9'")), QStringLiteral("1"));
        QCOMPARE(page.campaignList(MarketingPage::SentMailPage)->campaignGrid->rowCount(), 1);
        page.openItem(0, 2);
        QCOMPARE(drafts->campaignGrid->rowCount(), 0);
    }

    void faxLocalAndLongDistance()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        seedBook(f);
        QTemporaryDir dir;
        QFile big(dir.filePath(QStringLiteral("big.tif")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over 3 MB, to hit the limit exactly. Resizing gives the file its length without
        // writing any content.
        big.resize(3 * 1024 * 1024 + 1);
        big.close();
        QFile document(dir.filePath(QStringLiteral("报价单.pdf")));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write("%PDF-1.4 offer");
        document.close();

        MarketingPage page;
        page.openItem(2, 0);
        QVERIFY(!page.chooseFaxDocument(big.fileName()));
        QCOMPARE(f.dialogs.messages().constLast(), QStringLiteral("传真文件大小不能超过 3M"));
        QCOMPARE(page.faxDocumentList->count(), 0);
        QVERIFY(page.chooseFaxDocument(document.fileName()));
        chooseGroup(page.faxRecipients, QStringLiteral("华南客户"));
        // Together with the group's two numbers there are four faxes. The two with area code 020
        // are charged as local, 2 * 0.30 = 0.60, and the two with 0755 as long distance, 2 * 0.60
        // = 1.20. The leading 86 must not hide the area code. The total of 1.80 leaves 498.20.
        page.faxRecipients->addressEdit->setText(QStringLiteral("020-12345678;86-0755-7654321"));
        QStringList asked;
        f.dialogs.setInspector([&](QDialog*) {
            asked.append(f.dialogs.shown().constLast().message);
            return kDialogYes;
        });
        page.sendFax();
        QCOMPARE(asked, QStringList({QStringLiteral("本次群发本地传真数量：2，单价：0.30，金额：0.60; 长途传真数量：2，单价：0.60，金额：1.20，合计金额：1.80，确定要发送吗？")}));
        QCOMPARE(balance(), QStringLiteral("498.20"));
        QCOMPARE(page.currentPage(), int(MarketingPage::SentFaxPage));
    }
};

// Supplies a main function with a QApplication, which the widgets need. The .moc file is included
// after it because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestMarketingPage)
#include "TestMarketingPage.moc"
