// "发送测试" on the mass-sending page against the reference service: the composition goes once
// to the user's own address and nowhere else, charged as one recipient on both sides, leaving no
// campaign behind; a lost reply asked again is charged once; no address in the profile, or one
// the service's profile does not hold, charges nothing; a copy the relay refuses is refunded.
#include "CampaignRules.h"
#include "CampaignSubmission.h"
#include "ClientFixture.h"
#include "DemoLogin.h"
#include "FaultProxy.h"
#include "MailEditorPanel.h"
#include "MailTextEdit.h"
#include "MarketingPage.h"
#include "RecipientBar.h"
#include "ServiceProcess.h"
#include "SmtpSink.h"
#include "ServiceRows.h"

#include "db/LoginInfo.h"
#include "notify/Notifier.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

namespace {
// These are the addresses the service's own profile of the demo account holds. A test goes out
// only when the service knows the address too, so changing one here alone makes the service refuse
// it.
const QString kOwnMail = QStringLiteral("wanghai@haifan.example");
const QString kOwnMobile = QStringLiteral("13905321234");

// The profile as the login brings it down from the service (the demo account's).
void seedProfile(ClientFixture& f)
{
    // The whole row is replaced and no fax number is given. The fax test later sets FAX with an
    // UPDATE, which needs this row to exist.
    f.exec(QStringLiteral("INSERT OR REPLACE INTO USER_INFO (USER_ID, EMAIL, MOBILE) VALUES ('demo', ?, ?)"),
        {kOwnMail, kOwnMobile});
    f.exec(QStringLiteral("UPDATE SYS_VAR SET VAR_VALUE = '0' WHERE VAR_NAME = 'marketsend'"));
    f.addGroup(QStringLiteral("7"), QStringLiteral("华南客户"));
    f.addClient(QStringLiteral("71"), QStringLiteral("广州甲"), QStringLiteral("7"));
    // The group's member has a mobile, a fax and a mail address, so a test that wrongly went to
    // the recipients would have somewhere to go on every channel and would show up in the outbox.
    f.exec(QStringLiteral("UPDATE COMPANY_DATA SET MOBILE = '13800000071', FAX = '020-88880071', EMAIL = 'jia@gz.cn' "
                          "WHERE HEAD_SEQ_NO = '71'"));
}

// Fills both sources of recipients, a group and typed addresses, with none of the user's own
// addresses among them. A copy sent to any of them is therefore a failure.
void chooseGroup(RecipientBar* bar)
{
    // findText gives -1 for a name it doesn't find, which would leave no group selected. The group
    // must have been seeded before the page lists its groups.
    bar->groupBox->setCurrentIndex(bar->groupBox->findText(QStringLiteral("华南客户")));
    bar->addressEdit->setText(QStringLiteral("typed@example.cn;13900000001"));
}

// The stored amount is read and written again through Money, so it compares with toText() whatever
// number of decimals the column holds.
QString serviceBalance(const ServiceProcess& service)
{
    return Money::parseOr(serviceRows(service, QStringLiteral("SELECT AMOUNT FROM ACCOUNT WHERE USER_ID = 'demo'")).value(0))
        .toText();
}

// Hears the balances the page hands on to the other pages (the home page's balance).
class SessionListener : public QWidget {
    Q_OBJECT
public:
    QStringList balances;
    // Callable by name through the meta-object, so the name and the parameter types are part of
    // the agreement with the caller. The other two arguments are accepted and ignored.
    Q_INVOKABLE void shareSessionChange(const QString& amount, const QString&, QObject*) { balances.append(amount); }
};

// Every dialog recorded; Ask answered with `answer`.
void recordDialogs(ClientFixture& f, int answer = kDialogYes)
{
    // The inspector decides by the last recorded dialog, so a dialog must be on record before it
    // is asked about. It keeps a reference to the fixture, which has to outlive it. Dialogs other
    // than a question are closed with yes.
    f.dialogs.setInspector([&f, answer](QDialog*) {
        return f.dialogs.shown().constLast().kind == Ask ? answer : kDialogYes;
    });
}

// A delivered copy as a mail reader sees it: To, Subject, and the HTML body's text.
QStringList readMail(const QByteArray& copy)
{
    // Python's mail parser undoes the header and body encodings, so the tests compare what a
    // reader sees. The result is a list: first the To line, then the Subject, then the lines of
    // the HTML body.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(
        "import email, email.policy, sys\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
        "sys.stdout.buffer.write((str(m['To']) + '\\n' + str(m['Subject']) + '\\n' + m.get_body(('html',)).get_content()).encode())\n")});
    python.write(copy);
    python.closeWriteChannel();
    // A parser that doesn't finish within 30 seconds gives an empty list. Callers check for more
    // than two entries before indexing.
    if (!python.waitForFinished(30000))
        return {};
    // The error output is appended, so a Python traceback appears in the message of the failing
    // check.
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError()).split(u'\n');
}

QString amountVar(ClientFixture& f)
{
    // When the variable holds no readable amount the session's balance stands in, so this value
    // means most beside a check of loginInfo().amount itself.
    return Money::parseOr(f.scalar(QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = 'Amount'")), loginInfo().amount)
        .toText();
}
} // namespace

// Each test starts a service of its own, and its rows are counted from there. The order matters:
// log in first, since it fills the session with the address, balance and prices, then seed the
// local profile, then build the page.
class TestTestSend : public QObject {
    Q_OBJECT
private slots:
    void mailReachesOnlyTheUserAndLeavesNoCampaign()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        seedProfile(f);
        // The expected charge comes from the prices the login brought, so the test holds whatever
        // the demo account's prices are.
        const Money price = Prices::fromSession(loginInfo()).mail;
        const Money before = loginInfo().amount;
        // Declared before the page on purpose. The page becomes its child, and locals are
        // destroyed in reverse order, so the page goes first and leaves its parent. The other way
        // round the parent would delete an object on the stack.
        SessionListener window;
        MarketingPage page;
        page.setParent(&window);
        page.openItem(0, 0);
        chooseGroup(page.mailRecipients);
        page.subjectEdit->setText(QStringLiteral("春季新品"));
        page.mailEditor->editor->setPlainText(QStringLiteral("欢迎来访"));
        QCOMPARE(page.testMailButton->text(), QStringLiteral("发送测试"));

        recordDialogs(f);
        // The click returns only after the dialogs have been answered and the exchange is over, so
        // everything below can be checked at once.
        page.testMailButton->click();
        const QList<ShownDialog> shown = f.dialogs.shown();
        // Exactly two dialogs: the question with address and price, then the result. A further
        // warning or a second question would fail here.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].kind, int(Ask));
        QCOMPARE(shown[0].message, QStringLiteral("本邮件将发送一份测试到 %1，收费 %2，确定吗？").arg(kOwnMail, price.toDisplayText()));
        QCOMPARE(shown[1].message, QStringLiteral("测试已发送到 %1，收费 %2").arg(kOwnMail, price.toDisplayText()));

        // Charged once as one recipient, on both sides and on the home page.
        const QString after = (before - price).toText();
        QCOMPARE(loginInfo().amount.toText(), after);
        QCOMPARE(amountVar(f), after);
        QCOMPARE(serviceBalance(service), after);
        QCOMPARE(window.balances.constLast(), after);
        // The columns of a row come back joined by a bar. One row is expected, with a count of one
        // and the price in units, although a whole group and two typed addresses were selected.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT EXPEND_TYPE, EXPEND_DETAIL, COUNT, AMOUNT_UNITS FROM SRV_EXPEND_RECORD "
                                                     "WHERE OUT_TRADE_NO LIKE 'QT%'")),
            QStringList {QStringLiteral("2|发送测试：春季新品|1|%1").arg(price.units())});

        // One copy, to the user; none to the group or the typed addresses.
        const QString test = serviceRows(service, QStringLiteral("SELECT ID FROM SRV_TEST_SEND")).value(0);
        const QList<QByteArray> copies = outboxCopies(service, QStringLiteral("test-") + test);
        QCOMPARE(copies.size(), 1);
        const QStringList read = readMail(copies[0]);
        QVERIFY2(read.size() > 2, qPrintable(read.join(u'\n')));
        QCOMPARE(read[0], kOwnMail);
        QCOMPARE(read[1], QStringLiteral("春季新品"));
        QVERIFY(read.mid(2).join(u'\n').contains(QStringLiteral("欢迎来访")));

        // No campaign on either side: nothing to list, download or deliver.
        QCOMPARE(f.scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM SEND_MAIL) + (SELECT COUNT(*) FROM SEND_MAIL_LIST)")),
            QStringLiteral("0"));
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT (SELECT COUNT(*) FROM SRV_CAMPAIGN) + "
                                                     "(SELECT COUNT(*) FROM SRV_SEND_MAIL_LIST)")),
            QStringList {QStringLiteral("0")});
        // Downloading today's history would bring a campaign the service had kept into the local
        // table, which must still be empty afterwards.
        page.downloadHistory(Channel::Mail, QDate::currentDate(), QDate::currentDate());
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL")), QStringLiteral("0"));
        // The composition is still there to send for real.
        QCOMPARE(page.subjectEdit->text(), QStringLiteral("春季新品"));
        QCOMPARE(page.currentPage(), int(MarketingPage::MailPage));
    }

    void smsRepeatedAfterLostReplyChargedOnce()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        FaultProxy proxy;
        QVERIFY(proxy.listening());
        proxy.setTarget(service.address());
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        // The login went straight to the service. From here on the session's address is the proxy,
        // so the requests of the page pass through it and a reply can be dropped.
        loginInfo().serviceAddress = proxy.address();
        seedProfile(f);
        // 71 characters make two messages, so one test costs twice the price of a message.
        const Money each = Prices::fromSession(loginInfo()).sms * 2;
        const Money before = loginInfo().amount;
        MarketingPage page;
        page.openItem(1, 0);
        chooseGroup(page.smsRecipients);
        page.smsTextEdit->setPlainText(QString(71, u'a')); // two messages, by the shared rule

        recordDialogs(f);
        // Only the reply is lost: the service has received the request and carried it out. The
        // client can't tell this from a request that never arrived, which is why the repeat must
        // not charge again.
        proxy.dropReply(ModeTestSend);
        page.sendTest(Channel::Sms);
        QCOMPARE(proxy.dropped(), 1);
        QCOMPARE(f.dialogs.shown().first().message,
            QStringLiteral("本短信共 2 条，将发送一份测试到 %1，收费 %2，确定吗？").arg(kOwnMobile, each.toDisplayText()));
        QVERIFY2(f.dialogs.shown().constLast().kind == Error, qPrintable(f.dialogs.messages().join(u'\n')));
        // The service has already charged although the person was shown an error.
        QCOMPARE(serviceBalance(service), (before - each).toText());

        // Asked again: the service answers as the first time and charges nothing more.
        page.sendTest(Channel::Sms);
        QCOMPARE(f.dialogs.shown().constLast().message, QStringLiteral("测试已发送到 %1，收费 %2").arg(kOwnMobile, each.toDisplayText()));
        QCOMPARE(serviceBalance(service), (before - each).toText());
        QCOMPARE(loginInfo().amount.toText(), (before - each).toText());
        // One row only, so the repeat did not send a second copy either.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT ADDRESS, CONTENT FROM SRV_OUTBOX WHERE TEST_ID IS NOT NULL")),
            QStringList {kOwnMobile + u'|' + QString(71, u'a')});
        // The count is in messages, not in tests: one test of two messages gives 2. A second
        // charge would make it 4 and double the amount.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT SUM(COUNT), SUM(AMOUNT_UNITS) FROM SRV_EXPEND_RECORD WHERE OUT_TRADE_NO LIKE 'QT%'")),
            QStringList {QStringLiteral("2|%1").arg(each.units())});

        // Answered, the next click is a new test with a charge of its own; still no campaign.
        page.sendTest(Channel::Sms);
        QCOMPARE(serviceBalance(service), (before - each - each).toText());
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT COUNT(*) FROM SRV_OUTBOX WHERE TEST_ID IS NOT NULL")), QStringList {QStringLiteral("2")});
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT (SELECT COUNT(*) FROM SRV_CAMPAIGN) + (SELECT COUNT(*) FROM SRV_SEND_MSG_LIST)")),
            QStringList {QStringLiteral("0")});
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG")), QStringLiteral("0"));
    }

    void greetingsFilledWithTheFirstRecipientsFields()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        seedProfile(f);
        const QString company = QStringLiteral("广州甲贸易有限公司华南销售中心");
        // Company and contact are set on the group's only member, whose fields are to fill the
        // greeting although the message goes to the user's own number.
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET COMPANY_NAME = ?, LINKMAN = '李四' WHERE HEAD_SEQ_NO = '71'"), {company});
        const Money price = Prices::fromSession(loginInfo()).sms;
        const Money before = loginInfo().amount;
        MarketingPage page;
        page.openItem(1, 0);
        chooseGroup(page.smsRecipients);
        // Typed addresses come before the group's members. Left in, the typed number would be the
        // first recipient, and having no names it would bring in the fallbacks.
        page.smsRecipients->addressEdit->clear(); // the group's first member is the first recipient
        // The chip puts its field where the text goes on.
        auto* chip = page.findChild<QPushButton*>(QStringLiteral("smsGreetingChip0"));
        QVERIFY(chip);
        QCOMPARE(chip->text(), QStringLiteral("{公司名称|贵公司}"));
        page.smsTextEdit->setPlainText(QStringLiteral(":") + QString(60, u'a'));
        // The chip inserts at the cursor, so the cursor is put before the colon first. The check
        // below shows that the existing text is kept behind the field.
        page.smsTextEdit->moveCursor(QTextCursor::Start);
        chip->click();
        QCOMPARE(page.smsTextEdit->toPlainText(), QStringLiteral("{公司名称|贵公司}:") + QString(60, u'a'));
        QVERIFY2(page.wordCountLabel->text().contains(QStringLiteral("称呼")), qPrintable(page.wordCountLabel->text()));

        // As written it would be one message; filled with the first member's name it is two.
        recordDialogs(f);
        // The name has 15 characters, so the filled text has 15 + 1 + 60 = 76 and takes two
        // messages. With the fallback it would be 3 + 1 + 60 = 64, one message, so the charge
        // shows which value was used.
        page.sendTest(Channel::Sms);
        QCOMPARE(f.dialogs.shown().first().message,
            QStringLiteral("本短信共 2 条，将发送一份测试到 %1，收费 %2，确定吗？").arg(kOwnMobile, (price * 2).toDisplayText()));
        QCOMPARE(f.dialogs.shown().constLast().message,
            QStringLiteral("测试已发送到 %1，收费 %2").arg(kOwnMobile, (price * 2).toDisplayText()));
        QCOMPARE(serviceBalance(service), (before - price * 2).toText());
        // The address is the user's own while the text carries the client's company name. The
        // recipient lends only the fields.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT ADDRESS, CONTENT FROM SRV_OUTBOX WHERE TEST_ID IS NOT NULL")),
            QStringList {kOwnMobile + u'|' + company + u':' + QString(60, u'a')});

        // A typed address comes first and has no names: the fallbacks stand in.
        page.openItem(0, 0);
        chooseGroup(page.mailRecipients);
        page.subjectEdit->setText(QStringLiteral("致{公司名称|贵公司}"));
        page.mailEditor->editor->setPlainText(QStringLiteral("您好"));
        page.mailEditor->editor->moveCursor(QTextCursor::Start);
        page.findChild<QPushButton*>(QStringLiteral("mailGreetingChip1"))->click();
        page.sendTest(Channel::Mail);
        QCOMPARE(f.dialogs.shown().constLast().kind, int(Infor));
        // The text message sent above left a row in the same table, so the mail test is picked by
        // its kind.
        const QString test = serviceRows(service, QStringLiteral("SELECT MAX(ID) FROM SRV_TEST_SEND WHERE KIND = 'MAIL'")).value(0);
        const QList<QByteArray> copies = outboxCopies(service, QStringLiteral("test-") + test);
        QCOMPARE(copies.size(), 1);
        const QStringList read = readMail(copies[0]);
        QVERIFY2(read.size() > 2, qPrintable(read.join(u'\n')));
        // Greeting fields are filled in the subject as well as in the body.
        QCOMPARE(read[1], QStringLiteral("致贵公司"));
        QVERIFY2(read.mid(2).join(u'\n').contains(QStringLiteral("先生/女士您好")), qPrintable(read.join(u'\n')));
    }

    void faxWithoutUsableAddressChargesNothingThenGoesOnceSaved()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        seedProfile(f);
        const QString before = loginInfo().amount.toText();
        QTemporaryDir dir;
        QFile document(dir.filePath(QStringLiteral("报价.pdf")));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write("%PDF-1.4\nfax\n");
        // Closed before the page chooses the file, so that the content is on disk when the page
        // reads it.
        document.close();
        MarketingPage page;
        page.openItem(2, 0);
        chooseGroup(page.faxRecipients);
        page.faxSubjectEdit->setText(QStringLiteral("报价"));
        QVERIFY(page.chooseFaxDocument(document.fileName()));
        recordDialogs(f);

        // One profile state to try, with the last dialog it must lead to. When asked is false, the
        // client must refuse by itself before any question. When it is true, the client accepts
        // the number and the service refuses it.
        struct Case {
            const char* localFax; // USER_INFO.FAX
            QString message;      // what the person reads
            bool asked;           // the confirmation came first
        };
        const Case cases[] = {
            {"", noTestAddressText(Channel::Fax), false},
            {"not a number", noTestAddressText(Channel::Fax), false},
            // The local profile has one the service's profile does not: refused there.
            {"0532-85550000", QStringLiteral("服务器上的个人资料没有这个地址，请在“基本设置”中保存个人资料后再发送测试"), true},
        };
        for (const Case& c : cases) {
            // Only the local profile changes. The page stays open throughout, so it has to read
            // the address anew at each send.
            f.exec(QStringLiteral("UPDATE USER_INFO SET FAX = ? WHERE USER_ID = 'demo'"), {QString::fromUtf8(c.localFax)});
            // The record of dialogs grows over the whole test, so each case looks only at those
            // added since this point.
            const int shownBefore = int(f.dialogs.shown().size());
            page.sendTest(Channel::Fax);
            const QList<ShownDialog> shown = f.dialogs.shown().mid(shownBefore);
            // Two dialogs are the question and the service's refusal. One is the client's own
            // refusal.
            QCOMPARE(shown.size(), c.asked ? 2 : 1);
            QCOMPARE(shown.constLast().message, c.message);
            QCOMPARE(loginInfo().amount.toText(), before);
            if (c.asked)
                QCOMPARE(amountVar(f), before);
        }
        // After all three cases the service has neither charged nor recorded anything. The check
        // below adds up its tests, outbox and charges, and any one of them would make the sum
        // differ from zero.
        QCOMPARE(serviceBalance(service), before);
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT (SELECT COUNT(*) FROM SRV_TEST_SEND) + (SELECT COUNT(*) FROM SRV_OUTBOX) + "
                                                     "(SELECT COUNT(*) FROM SRV_EXPEND_RECORD WHERE OUT_TRADE_NO LIKE 'QT%')")),
            QStringList {QStringLiteral("0")});

        // Saved in the profile on the service too (as the settings page saves it): the fax
        // goes to the outbox once, charged at the number's price.
        XmlMessage xml;
        // The local profile still has the number from the last case, so once the service has it
        // too, the same send must go through.
        beginRequest(xml, HeaderKind::Session);
        xml.addFields({QStringLiteral("USER_ID"), QStringLiteral("FAX")}, {QStringLiteral("demo"), QStringLiteral("0532-85550000")},
            xml.createBody({}, {}, QStringLiteral("USER_INFO")));
        Exchange how;
        how.mode = ModeSaveProfile;
        how.silent = true;
        QVERIFY(runExchange(xml, how).ok);
        // The number is stored, shown and priced in its normalized form, so the expected texts are
        // built from that and not from the form with the dash.
        const QString number = normalizeFax(QStringLiteral("0532-85550000"));
        const Money charge = faxCharge(number, Prices::fromSession(loginInfo()));
        page.sendTest(Channel::Fax);
        QCOMPARE(f.dialogs.shown().constLast().message,
            QStringLiteral("测试已发送到 %1，收费 %2").arg(number, charge.toDisplayText()));
        // The query has no filter, so this also proves that nothing was sent to the group's fax
        // number. The campaign column is 0 because a test belongs to none.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT KIND, ADDRESS, FILE_NAME, CAMPAIGN_ID FROM SRV_OUTBOX")),
            QStringList {QStringLiteral("FAX|%1|报价.pdf|0").arg(number)});
        const QString after = (Money::parseOr(before) - charge).toText();
        QCOMPARE(serviceBalance(service), after);
        QCOMPARE(loginInfo().amount.toText(), after);
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT COUNT(*) FROM SRV_CAMPAIGN")), QStringList {QStringLiteral("0")});
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_FAX")), QStringLiteral("0"));
    }

    void mailRefusedByTheRelayIsRefunded()
    {
        // A relay nobody listens on: the copy is not delivered, its charge comes back by an
        // account record, and the person is told.
        QProcess closed;
        const QString port = startSmtpSink(closed, QString());
        QVERIFY(!port.isEmpty());
        ServiceProcess service;
        QVERIFY2(service.start({QStringLiteral("--smtp-relay"), QStringLiteral("127.0.0.1:") + port}), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        seedProfile(f);
        const QString before = loginInfo().amount.toText();
        // No recipients are chosen here. A test needs only the composition and the user's own
        // address.
        MarketingPage page;
        page.openItem(0, 0);
        page.subjectEdit->setText(QStringLiteral("春季新品"));
        page.mailEditor->editor->setPlainText(QStringLiteral("欢迎来访"));
        recordDialogs(f);
        page.sendTest(Channel::Mail);
        QVERIFY2(f.dialogs.shown().constLast().kind == Error, qPrintable(f.dialogs.messages().join(u'\n')));
        // Only the beginning is compared, since the rest is the reason, which depends on how the
        // connection failed.
        QVERIFY2(f.dialogs.shown().constLast().message.startsWith(QStringLiteral("测试没有发出：邮件服务器拒收：")),
            qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(serviceBalance(service), before);
        QCOMPARE(loginInfo().amount.toText(), before);
        // Two records that add up to zero: the charge is kept and a second record takes it back.
        // MAX picks the refund's text because a longer string sorts after the one it begins with.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT COUNT(*), SUM(AMOUNT_UNITS), MAX(EXPEND_DETAIL) FROM SRV_EXPEND_RECORD "
                                                     "WHERE OUT_TRADE_NO LIKE 'QT%'")),
            QStringList {QStringLiteral("2|0|发送测试：春季新品（发送失败退回）")});
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT STATUS FROM SRV_TEST_SEND")), QStringList {QStringLiteral("12")});
    }

    void serviceKilledWhileDeliveringRefundsAtItsNextStart()
    {
        // A relay that takes the connection and never answers holds the test between its charge
        // and its delivery; the service is killed there. Started again on the same data, it
        // fails and refunds that test, and the repeated request reads so.
        QProcess relay;
        // The system picks a free port and the script prints it, unbuffered, so the test can read
        // it at once. After accepting one connection the script only sleeps, so the service waits
        // for a greeting that never comes.
        relay.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-c"),
            QStringLiteral("import socket, time\ns = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(5)\n"
                           "print(s.getsockname()[1], flush=True)\nc = s.accept()\ntime.sleep(600)\n")});
        // The service can't be started before the port is known, since it is given the relay's
        // address as an argument.
        QVERIFY(relay.waitForReadyRead(10000));
        const QString port = QString::fromLatin1(relay.readLine()).trimmed();
        ServiceProcess first;
        QVERIFY2(first.start({QStringLiteral("--smtp-relay"), QStringLiteral("127.0.0.1:") + port}), qPrintable(first.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(first));
        seedProfile(f);
        const QString before = loginInfo().amount.toText();
        MarketingPage page;
        page.openItem(0, 0);
        page.subjectEdit->setText(QStringLiteral("春季新品"));
        page.mailEditor->editor->setPlainText(QStringLiteral("欢迎来访"));
        recordDialogs(f);

        // Both are read before the thread starts, so it touches only these copies while the main
        // thread is busy with the page.
        const qint64 pid = first.pid();
        const QString data = first.dataDir();
        std::atomic<bool> killed {false};
        // sendTest holds the main thread until the exchange ends, so the kill has to come from
        // another thread. No check may stand between here and the join: a failing one returns from
        // the test, and destroying a thread not yet joined ends the program.
        std::thread killer([&] {
            // 600 rounds with a pause of 50 ms are at least 30 seconds, after which the thread
            // gives up and the test fails on the flag instead of hanging in the join.
            for (int i = 0; i < 600 && !killed; ++i) {
                // The kill waits until the test's row has this status. Killed earlier, the service
                // might have left no charge behind for the next start to refund.
                if (serviceValue(data, QStringLiteral("SELECT STATUS FROM SRV_TEST_SEND")).toString() == QLatin1String("10")) {
                    ::kill(pid_t(pid), SIGKILL);
                    killed = true;
                }
                QThread::msleep(50);
            }
        });
        page.sendTest(Channel::Mail);
        // Joined before the flag is checked, so the kill has either happened or been given up by
        // then.
        killer.join();
        relay.kill();
        QVERIFY(killed);
        QCOMPARE(f.dialogs.shown().constLast().kind, int(Error));

        ServiceProcess second;
        // Started without the relay argument and on the first service's data. The refund belongs
        // to the start itself and needs no request from the client.
        QVERIFY2(second.start({}, data), qPrintable(second.output()));
        // The second service has an address of its own, and the session still points at the one
        // that was killed.
        loginInfo().serviceAddress = second.address();
        // The first request was never answered, so this repeats it. The service reports the
        // outcome of that test and does not send the mail anew, although nothing blocks it now.
        page.sendTest(Channel::Mail);
        QCOMPARE(f.dialogs.shown().constLast().message, QStringLiteral("测试没有发出：服务重新启动，测试未发出。费用已退回"));
        QCOMPARE(serviceBalance(second), before);
        QCOMPARE(loginInfo().amount.toText(), before);
        // The charge and its refund, and no third record, so the repeated request cost nothing.
        QCOMPARE(serviceRows(second, QStringLiteral("SELECT COUNT(*), SUM(AMOUNT_UNITS) FROM SRV_EXPEND_RECORD WHERE OUT_TRADE_NO LIKE 'QT%'")),
            QStringList {QStringLiteral("2|0")});
    }
};

// The pages are real widgets, so this test needs the full application object, unlike a test of
// plain rules.
QTEST_MAIN(TestTestSend)
#include "TestTestSend.moc"
