// Campaigns against the reference service through the real gateway: the charge taken once and
// to the cent, a repeated submission recognised, a refused charge, mails delivered as MIME
// messages that a mail parser reads back, receipts arriving with the next download.
#include "CampaignRules.h"
#include "CampaignStore.h"
#include "CampaignSubmission.h"
#include "CampaignViewDialog.h"
#include "SentCampaigns.h"
#include "protocol/Exchange.h"
#include "ClientFixture.h"
#include "DemoLogin.h"
#include "FaultProxy.h"
#include "ServiceProcess.h"
#include "SmtpSink.h"
#include "ServiceRows.h"

#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"
#include "protocol/XmlMessage.h"
#include "sync/Download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The account's balance as the service keeps it, read from its own database (a second login
// would end the test's session).
QString serviceBalance(const ServiceProcess& service)
{
    // Stays empty if the database cannot be opened, and holds the SQL error if the query fails, so
    // a failed comparison shows the cause.
    QString balance;
    {
        // The handle lives in its own block because Qt requires that no QSqlDatabase or QSqlQuery
        // still uses a connection when removeDatabase is called.
        QSqlDatabase db = addServiceDatabase(service.dataDir(), QStringLiteral("service-peek"));
        // The service is running while this reads. The option belongs to Qt's SQLite driver, so it
        // is set only when the service does not use PostgreSQL.
        if (!ServiceProcess::usesPostgres())
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT AMOUNT FROM ACCOUNT WHERE USER_ID = 'demo'")) && query.next())
                balance = Money::parseOr(query.value(0).toString()).toText();
            else
                balance = query.lastError().text();
        }
        db.close();
    }
    // Frees the connection name, so that the next call can add it again.
    QSqlDatabase::removeDatabase(QStringLiteral("service-peek"));
    return balance;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    // Returns the path of the written file, or an empty string if it could not be opened. The
    // bytes reach the disk when the QFile is destroyed on return, so callers can pass the path on
    // at once.
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}
// Python's mail parser in its strict mode: a copy must parse without a single defect.
QStringList parseStrictly(const QByteArray& message, const QString& script)
{
    // Writes the message to a temporary file, runs the prelude and the caller's script as one
    // Python program over it, and returns the printed lines. The folder lives until the function
    // returns, which covers the Python run.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("copy.eml")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(message);
    file.close();
    // The prelude leaves raw, m and hashlib for the caller's script and prints two lines of its
    // own: the number of defects, then the longest body line and the longest header line. Callers
    // therefore find their own output from index 2 on. The strict policy raises on a defect, so a
    // bad message tends to end in a traceback instead of a count.
    const QString prelude = QStringLiteral(
        "import email, email.policy, sys, hashlib\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "m = email.message_from_bytes(raw, policy=email.policy.strict)\n"
        "defects = [d for p in m.walk() for d in p.defects]\n"
        "print('defects', len(defects))\n"
        "head, _, rest = raw.partition(b'\\r\\n\\r\\n')\n"
        "print('longest', max(len(l) for l in rest.split(b'\\r\\n')), max(len(l) for l in head.split(b'\\r\\n')))\n");
    QProcess python;
    // With -c, sys.argv[0] is "-c" itself and the message file is sys.argv[1].
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), prelude + script, file.fileName()});
    // A Python that does not start or hangs for a minute gives an empty list, which fails the
    // callers' check on the number of lines.
    if (!python.waitForFinished(60000))
        return {};
    const QString err = QString::fromUtf8(python.readAllStandardError());
    // Empty parts are skipped, so the final newline adds no line; an empty line printed by a
    // script would vanish too.
    QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Error output becomes an extra line. The callers' checks on the exact number of lines then
    // fail and print the traceback with the rest.
    if (!err.isEmpty())
        lines.append(QStringLiteral("stderr: ") + err);
    return lines;
}

} // namespace

class TestCampaignSending : public QObject {
    Q_OBJECT
private slots:
    // Sends a campaign, then puts the local rows back to two states a lost reply could leave and
    // sends again each time. The service must recognise both repeats by the identity or the key
    // they carry.
    void smsChargedOnceWhenSentAgain()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        // Every balance expected further down is counted from this figure.
        QCOMPARE(loginInfo().amount.toText(), QStringLiteral("500.00"));

        Composition sms;
        sms.channel = Channel::Sms;
        sms.content = QString(141, u'汉'); // three messages each
        sms.typedAddresses = QStringLiteral("13800000001;13800000002;013800000003");
        QVERIFY(saveCampaign(f.db(), sms, Prices::fromSession(loginInfo())).ok);
        // Kept because the campaign is given back its temporary key later on.
        const QString tempId = sms.id;
        Money charge;
        QVERIFY(checkBalance(f.db(), Channel::Sms, sms.id, charge));
        // Three messages for each of three numbers at 0.10.
        QCOMPARE(charge.toText(), QStringLiteral("0.90"));
        // submitCampaign takes the key by reference and replaces it with the service's key, so a
        // copy is passed and sms.id keeps the temporary one.
        QString id = sms.id;
        QCOMPARE(submitCampaign(f.db(), Channel::Sms, id), SendOutcome::Sent);
        QVERIFY2(f.dialogs.messages().isEmpty(), qPrintable(f.dialogs.messages().join(u'\n')));
        // Temporary keys start with T, so a key without it shows that the service's key has been
        // taken over.
        QVERIFY(!id.startsWith(u'T'));
        // Two flags side by side, not the number eleven: SAVE_POSITION is 1 for a sent campaign
        // and IS_UPLOAD is 1.
        QCOMPARE(f.scalar(QStringLiteral("SELECT SAVE_POSITION || IS_UPLOAD FROM SEND_MSG WHERE ID = ?"), {id}),
            QStringLiteral("11"));
        // Status 10 means accepted by the service; delivery would turn it into 11 and a failure or
        // cancellation into 12. The third number is stored without its leading 0.
        QCOMPARE(f.column(QStringLiteral("SELECT MOBILE || '|' || STATUS FROM SEND_MSG_LIST WHERE SEND_MSG_ID = ? ORDER BY MOBILE"), {id}),
            QStringList({QStringLiteral("13800000001|10"), QStringLiteral("13800000002|10"), QStringLiteral("13800000003|10")}));
        QCOMPARE(serviceBalance(service), QStringLiteral("499.10"));
        // Written by the local check as 500 less 0.90, in the short form without a trailing zero.
        QCOMPARE(f.scalar(QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = 'Amount'")), QStringLiteral("499.1"));
        // The account's record reads as the confirmation did: 3*3=9 messages at the unit price.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT COUNT || '|' || CASE WHEN PRICE_UNITS * COUNT = AMOUNT_UNITS THEN 1 ELSE 0 END"
                                                     " FROM SRV_EXPEND_RECORD WHERE OUT_TRADE_NO = 'QC%1'").arg(id)),
            QStringList{QStringLiteral("9|1")});

        // The replies were lost: the same campaign goes again under its temporary key, then
        // again under the service's key. The service answers as before and charges nothing.
        f.exec(QStringLiteral("UPDATE SEND_MSG SET ID = ?, SAVE_POSITION = '0' WHERE ID = ?"), {tempId, id});
        // The recipients must move to the temporary key together with the campaign row. A NULL
        // status marks them as not yet accepted, so the list is sent again.
        f.exec(QStringLiteral("UPDATE SEND_MSG_LIST SET SEND_MSG_ID = ?, STATUS = NULL WHERE SEND_MSG_ID = ?"), {tempId, id});
        // A lost reply leaves the unsent row's sending identity in place (the re-key drops it).
        const QStringList identity = serviceRows(service, QStringLiteral("SELECT COPY_ID FROM SRV_CAMPAIGN WHERE ID = %1").arg(id));
        QCOMPARE(identity.size(), 1);
        // The COPY_ID stored by the service is put back as the draft's identity. Without this
        // entry the repeat could not be tied to the stored campaign and would count as a new one.
        f.exec(QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, ?, 1)"),
            {QString(QStringLiteral("SEND_IDENTITY_SEND_MSG_") + tempId), identity.first()});
        QVERIFY(checkBalance(f.db(), Channel::Sms, tempId, charge)); // the local check deducts again
        QString again = tempId;
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, again) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        // The service answered with the key it had given before, which shows that no second
        // campaign was stored.
        QCOMPARE(again, id);
        // The second case: the campaign row already has the service's key, but its recipients are
        // still unconfirmed.
        f.exec(QStringLiteral("UPDATE SEND_MSG_LIST SET STATUS = NULL WHERE SEND_MSG_ID = ?"), {id});
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, again) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(again, id);
        // Three rows in the whole table, so the repeats have confirmed the existing recipients and
        // added none.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG_LIST WHERE STATUS = '10'")), QStringLiteral("3"));
        // Three submissions have been made, but 0.90 has been taken once.
        QCOMPARE(serviceBalance(service), QStringLiteral("499.10"));
        // The service's figure replaces the local guess.
        QCOMPARE(currentBalance(f.db()).toText(), QStringLiteral("499.10"));
    }

    void serviceStoresAChangedCampaignUnderARepeatedKeyAsNew()
    {
        // A copy that knows nothing of the change (its content digest gone) sends another text
        // under the sending identity of a stored campaign: the service must not answer with the
        // stored one.
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        Composition sms;
        sms.channel = Channel::Sms;
        sms.content = QStringLiteral("第一条");
        sms.typedAddresses = QStringLiteral("13800000001");
        QVERIFY(saveCampaign(f.db(), sms, Prices::fromSession(loginInfo())).ok);
        const QString tempId = sms.id;
        QString id = sms.id;
        // No local balance check is made here; the charge compared at the end is the one the
        // service takes itself.
        QCOMPARE(submitCampaign(f.db(), Channel::Sms, id), SendOutcome::Sent);
        const QStringList identity = serviceRows(service, QStringLiteral("SELECT COPY_ID FROM SRV_CAMPAIGN WHERE ID = %1").arg(id));
        QCOMPARE(identity.size(), 1);
        // The text is changed directly in the table and not through saveCampaign, so nothing on
        // the client notices that the content is different.
        f.exec(QStringLiteral("UPDATE SEND_MSG SET ID = ?, SAVE_POSITION = '0', CONTENT = '第二条' WHERE ID = ?"), {tempId, id});
        f.exec(QStringLiteral("UPDATE SEND_MSG_LIST SET SEND_MSG_ID = ?, STATUS = NULL WHERE SEND_MSG_ID = ?"), {tempId, id});
        // Only the identity entry is put back, without a SEND_CONTENT entry beside it. The client
        // thus repeats the old identity and leaves it to the service to compare the content.
        f.exec(QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, ?, 1)"),
            {QString(QStringLiteral("SEND_IDENTITY_SEND_MSG_") + tempId), identity.first()});
        QString again = tempId;
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, again) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        // A different key means the service stored the second text as a campaign of its own.
        QVERIFY(again != id);
        QVERIFY(waitForDeliveries(service));
        // Both texts reach the number, in the order in which they were sent.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT CONTENT FROM SRV_OUTBOX ORDER BY ID")),
            QStringList({QStringLiteral("第一条"), QStringLiteral("第二条")}));
        // Two campaigns, each charged once.
        QCOMPARE(serviceBalance(service), QStringLiteral("499.80"));
    }

    void refusedWhenTheServiceBalanceIsShort()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        // A stale local balance lets the local check pass; the service has the last word.
        loginInfo().amount = Money::fromCents(10000000);
        Composition fax;
        fax.channel = Channel::Fax;
        QTemporaryDir dir;
        // A fax needs an existing document, otherwise the save is refused before the service is
        // asked.
        fax.filePath = writeFile(dir, QStringLiteral("报价.pdf"), QByteArray("%PDF-1.4 fax"));
        QStringList numbers;
        // The numbers all differ, because repeated ones would be folded together when the draft is
        // saved and the total would stay below the balance.
        for (int n = 0; n < 1000; ++n)
            numbers.append(QStringLiteral("0755-%1").arg(10000000 + n));
        fax.typedAddresses = numbers.join(u';'); // 1000 x 0.60 = 600.00 > 500.00
        QVERIFY(saveCampaign(f.db(), fax, Prices::fromSession(loginInfo())).ok);
        QString id = fax.id;
        // Enough money locally does not help: the submission itself has to report the refusal.
        QCOMPARE(submitCampaign(f.db(), Channel::Fax, id), SendOutcome::Failed);
        // The list goes on a worker that shows nothing: the service's reason still reaches the person.
        QVERIFY2(f.dialogs.messages().contains(resultCodeMessage(QStringLiteral("ERROR_ENOUGH_AMOUNT"))),
            qPrintable(f.dialogs.messages().join(u'\n')));
        // Two messages are expected, the service's reason above and this general one naming the
        // fax.
        QVERIFY2(f.dialogs.messages().contains(QStringLiteral("发送传真失败")), qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(serviceBalance(service), QStringLiteral("500.00"));
        // After a refusal no recipient may look accepted, or a later attempt could pass it over.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_FAX_LIST WHERE STATUS = '10'")), QStringLiteral("0"));
    }

    // Follows a mail with a picture, an attachment and two receipt options from the draft to the
    // delivered copy, answers it as a recipient, and brings the answer back with a download.
    void mailDeliveredAsMimeWithReceipts()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        QTemporaryDir dir;
        // A 1x1 PNG picture inside the body, an attachment with a Chinese name.
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
        // The picture is embedded as a data: URI. The delivered copy must carry it as a separate
        // part that the HTML refers to by cid.
        const QString body = writeFile(dir, QStringLiteral("body.html"),
            QStringLiteral("<html><body bgcolor=\"#ffeecc\"><p><b>新品上市</b></p><img src=\"data:image/png;base64,%1\"></body></html>")
                .arg(QString::fromLatin1(png.toBase64()))
                .toUtf8());
        // The pattern runs through all 256 byte values, since 7 and 256 share no factor. It
        // therefore contains NUL, CR and LF, which a transfer that treats the file as text would
        // damage.
        QByteArray attachmentBytes(300000, '\0');
        for (int i = 0; i < attachmentBytes.size(); ++i)
            attachmentBytes[i] = char(i * 7);
        const QString attachment = writeFile(dir, QStringLiteral("价格表.xls"), attachmentBytes);
        Composition mail;
        mail.channel = Channel::Mail;
        mail.subject = QStringLiteral("新品通知");
        mail.filePath = body;
        mail.attachments = {attachment};
        // With receipts on, the first receiptCount texts become the options a recipient can choose
        // from.
        mail.receipts = true;
        mail.receiptCount = 2;
        mail.receiptTexts[0] = QStringLiteral("有需求");
        mail.receiptTexts[1] = QStringLiteral("没有需求");
        QStringList addresses;
        // 40 recipients at 0.05 cost 2.00, which gives the 498.00 below. The number in the address
        // later tells which copy was answered.
        for (int n = 0; n < 40; ++n)
            addresses.append(QStringLiteral("buyer%1@example.cn").arg(n));
        mail.typedAddresses = addresses.join(u';');
        QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
        QString id = mail.id;
        QCOMPARE(submitCampaign(f.db(), Channel::Mail, id), SendOutcome::Sent);
        QCOMPARE(serviceBalance(service), QStringLiteral("498.00"));
        // Without this wait the outbox could still be incomplete when the copies are counted.
        QVERIFY(waitForDeliveries(service));

        // The attachment is kept once for the campaign, not once per recipient.
        const QList<QByteArray> copies = outboxCopies(service, id);
        QCOMPARE(copies.size(), 40);
        // The shared message and the recipients' own headers lie in two files. In base64 the
        // 300,000 bytes take about 410,000 with line ends, so one attachment fits below the limit
        // of 600,000 and two do not.
        const qint64 outboxBytes = QFileInfo(service.dataDir() + QStringLiteral("/outbox/demo/") + id + QStringLiteral("/message.mime")).size()
            + QFileInfo(service.dataDir() + QStringLiteral("/outbox/demo/") + id + QStringLiteral("/recipients.heads")).size();
        QVERIFY2(outboxBytes < 2 * attachmentBytes.size(), qPrintable(QString::number(outboxBytes)));
        // Python's mail parser reads one back: headers, body, picture by Content-ID, attachment.
        const QStringList lines = parseStrictly(copies.first(), QStringLiteral(
            "print(m['Subject']); print(m['To'])\n"
            "html = m.get_body(('html',)).get_content()\n"
            "print('bold' if '新品上市' in html else 'nobody')\n"
            "pics = [p for p in m.walk() if p.get_content_type() == 'image/png']\n"
            "cid = pics[0]['Content-ID'].strip('<>')\n"
            "print('cid' if ('cid:' + cid) in html else 'nocid', len(pics[0].get_content()))\n"
            "att = [p for p in m.walk() if p.get_filename()]\n"
            "print(att[0].get_filename(), hashlib.sha256(att[0].get_content()).hexdigest())\n"));
        // Two lines from the prelude and five from the script; any other number means an error or
        // a missing part, and the lines are printed.
        QVERIFY2(lines.size() == 7, qPrintable(lines.join(u'|')));
        QCOMPARE(lines[0], QStringLiteral("defects 0"));
        QCOMPARE(lines[2], QStringLiteral("新品通知"));
        QVERIFY(lines[3].contains(QStringLiteral("@example.cn")));
        QCOMPARE(lines[4], QStringLiteral("bold"));
        // Shows that the HTML refers to the picture's Content-ID and that the decoded picture has
        // its original size.
        QCOMPARE(lines[5], QStringLiteral("cid %1").arg(png.size()));
        // The name with Chinese characters must decode correctly, and the hash compares all
        // 300,000 bytes without printing them.
        QCOMPARE(lines[6], QStringLiteral("价格表.xls ")
                               + QString::fromLatin1(QCryptographicHash::hash(attachmentBytes, QCryptographicHash::Sha256).toHex()));

        // The recipient answers as a recipient would: follows the link of an option in the copy,
        // which shows the choice, and sends it.
        const QStringList links = parseStrictly(copies[7], QStringLiteral(
            "import re, urllib.request, urllib.parse\n"
            "text = m.get_body(('plain',)).get_content()\n"
            "alt = [p for p in m.walk() if p.get_content_type() == 'text/plain']\n"
            "links = re.findall(r'<(http://[^>]+)>', alt[-1].get_content())\n"
            "print(len(links))\n"
            "page = urllib.request.urlopen(links[1]).read().decode('utf-8')\n"
            "print('asked' if '没有需求' in page and 'method=\"post\"' in page else page)\n"
            "parts = urllib.parse.urlsplit(links[1])\n"
            "sent = urllib.request.urlopen(links[1].split('?')[0], parts.query.encode()).read().decode('utf-8')\n"
            "print('thanked' if '感谢您的回复：没有需求' in sent else sent)\n"
            "forged = links[0][:-4] + ('0000' if not links[0].endswith('0000') else '1111')\n"
            "try:\n"
            "    urllib.request.urlopen(forged)\n"
            "    print('forged accepted')\n"
            "except Exception as e:\n"
            "    print('forged refused')\n"));
        // Two prelude lines and four from the script. Opening links[1] must show a page with a
        // form; the answer counts when the link's query is posted to the address without it. Last,
        // a link whose final four characters were changed must be refused.
        QVERIFY2(links.size() == 6, qPrintable(links.join(u'|')));
        QCOMPARE(links[2], QStringLiteral("3")); // two options and the unsubscribe link
        QCOMPARE(links[3], QStringLiteral("asked"));
        QCOMPARE(links[4], QStringLiteral("thanked"));
        QCOMPARE(links[5], QStringLiteral("forged refused"));

        // Sent status and receipt answers come down with the recipient download.
        QCOMPARE(f.scalar(QStringLiteral("SELECT SUM(RETURN1_RESULT + RETURN2_RESULT) FROM SEND_MAIL_LIST")), QStringLiteral("0"));
        QVERIFY2(downloadTable(QStringLiteral("SEND_MAIL_LIST"), f.db(), QString()), qPrintable(f.dialogs.messages().join(u'\n')));
        // Delivery has moved all 40 recipients from 10 to 11 on the service, and the download
        // brings that into the client's table.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = ? AND STATUS = '11'"), {id}),
            QStringLiteral("40"));
        // copies[7] belongs to buyer7 and links[1] to the second option, so exactly this row and
        // this column must have changed.
        QCOMPARE(f.column(QStringLiteral("SELECT EMAIL FROM SEND_MAIL_LIST WHERE RETURN2_RESULT = 1")),
            QStringList {QStringLiteral("buyer7@example.cn")});
        // The options that were not chosen must stay at 0 for all recipients.
        QCOMPARE(f.scalar(QStringLiteral("SELECT SUM(RETURN1_RESULT + RETURN3_RESULT) FROM SEND_MAIL_LIST")), QStringLiteral("0"));
        const QList<QStringList> view = campaignRecipients(f.db(), Channel::Mail, id);
        // Row 7 is buyer7 and column 4 holds the receipt, shown as the text of the chosen option.
        QCOMPARE(view[7][4], QStringLiteral("没有需求"));
        QCOMPARE(recipientCountsText(recipientCounts(f.db(), Channel::Mail, id), Channel::Mail),
            QStringLiteral("共 40 个：已发送 40，回执 1"));
    }

    void mailHandedToSmtpRelay()
    {
        // A relay that takes one recipient and refuses the other, then one nobody listens on: each
        // recipient's hand-over is recorded, and one the relay did not take is failed and refunded.
        for (const bool listening : {true, false}) {
            // Declared before the sink process and so destroyed after it; the sink writes the
            // mails it accepts into this folder.
            QTemporaryDir received;
            QProcess sink;
            // With an empty folder path the call still yields a port, but nobody accepts
            // connections on it, which gives the second case.
            const QString port = startSmtpSink(sink, listening ? received.path() : QString());
            QVERIFY(!port.isEmpty());
            ServiceProcess service;
            // The relay is set when the service starts, so each case needs a service of its own.
            QVERIFY2(service.start({QStringLiteral("--smtp-relay"), QStringLiteral("127.0.0.1:") + port}),
                qPrintable(service.output()));
            ClientFixture f(0);
            QVERIFY(logInDemo(service));
            QTemporaryDir dir;
            Composition mail;
            mail.channel = Channel::Mail;
            mail.subject = QStringLiteral("展会邀请");
            // The body has a line starting with a dot. In SMTP a line with a single dot ends the
            // message, so such lines have to be doubled when sent and restored on arrival.
            mail.filePath = writeFile(dir, QStringLiteral("body.html"),
                QStringLiteral("<html><body><p>展会邀请</p>\n.<p>a line starting with a dot</p></body></html>").toUtf8());
            // The attachment holds lines of one and two dots, the cases in which wrong dot
            // handling would cut the message short or lose a character.
            mail.attachments = {writeFile(dir, QStringLiteral("目录.pdf"), QByteArray("%PDF-1.4\n.\n..\nend"))};
            mail.typedAddresses = QStringLiteral("taker@example.cn;refused@example.cn");
            QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
            QString id = mail.id;
            QVERIFY2(submitCampaign(f.db(), Channel::Mail, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
            QVERIFY(waitForDeliveries(service));
            // Two mails cost 0.10. With the sink one is refunded, which leaves 499.95; without it
            // both are, and the balance is back at 500.00.
            QCOMPARE(serviceBalance(service), listening ? QStringLiteral("499.95") : QStringLiteral("500.00"));

            // Sorted by address, so refused comes at index 0 and taker at index 1 in both lists.
            // COALESCE keeps a row without an error readable.
            const QStringList relayed = serviceRows(service,
                QStringLiteral("SELECT EMAIL, RELAYED, COALESCE(ERROR, '') FROM SRV_MAIL_RELAY ORDER BY EMAIL"));
            QCOMPARE(relayed.size(), 2);
            QVERIFY2(relayed[0].startsWith(QStringLiteral("refused@example.cn|0|")), qPrintable(relayed[0]));
            // The relay table records the hand-over; this one holds the status the client will
            // download. The two must agree.
            const QStringList outcomes = serviceRows(service,
                QStringLiteral("SELECT EMAIL, STATUS, COALESCE(SEND_ERROR, '') FROM SRV_SEND_MAIL_LIST ORDER BY EMAIL"));
            QVERIFY2(outcomes[0].startsWith(QStringLiteral("refused@example.cn|12|")), qPrintable(outcomes[0]));
            // Without a listener both recipients fail for the same reason, a connection that could
            // not be made, and nothing has arrived that could be compared.
            if (!listening) {
                QVERIFY2(relayed[0].contains(QStringLiteral("connect")), qPrintable(relayed[0]));
                QVERIFY2(relayed[1].startsWith(QStringLiteral("taker@example.cn|0|")) && relayed[1].contains(QStringLiteral("connect")),
                    qPrintable(relayed[1]));
                QVERIFY2(outcomes[1].startsWith(QStringLiteral("taker@example.cn|12|")), qPrintable(outcomes[1]));
                // Not a crash: the service still answers.
                QVERIFY(logInDemo(service));
                continue;
            }
            // 550 is the SMTP reply for a refused mailbox; it must reach the record so that the
            // reason can be looked up.
            QVERIFY2(relayed[0].contains(u"550"), qPrintable(relayed[0]));
            // The last column is empty, as a recipient the relay took has no error.
            QCOMPARE(relayed[1], QStringLiteral("taker@example.cn|1|"));
            QCOMPARE(outcomes[1], QStringLiteral("taker@example.cn|11|"));
            // What arrived is byte for byte the copy the outbox keeps for that recipient.
            QFile arrived(received.filePath(QStringLiteral("taker@example.cn.eml")));
            QVERIFY(arrived.open(QIODevice::ReadOnly));
            const QByteArray bytes = arrived.readAll();
            QStringList matching;
            // Exactly one stored copy may equal the arrived bytes. None would mean the message
            // changed on its way, and two would mean the copies are not individual.
            for (const QByteArray& copy : outboxCopies(service, id)) {
                if (copy == bytes)
                    matching.append(QString::fromUtf8(copy.left(40)));
            }
            QCOMPARE(matching.size(), 1);
            QVERIFY(bytes.contains("taker@example.cn"));
            // Nothing may have been written for the refused recipient.
            QCOMPARE(QDir(received.path()).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 1);
            // The loop starts another sink, so this one is stopped and waited for first.
            sink.kill();
            sink.waitForFinished(5000);
        }
    }

    void laterCampaignWithAReusedTemporaryKeyIsNew()
    {
        // A temporary key is never used twice within a copy, so the next campaign after a sent
        // one gets a new one, and the service does not take it for a repeat of the first.
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        QStringList keys;
        // The recipient and channel stay the same and only the text differs, so it is the key that
        // separates the two campaigns.
        for (const QString& text : {QStringLiteral("first"), QStringLiteral("second")}) {
            Composition sms;
            sms.channel = Channel::Sms;
            sms.content = text;
            sms.typedAddresses = QStringLiteral("13800000001");
            QVERIFY(saveCampaign(f.db(), sms, Prices::fromSession(loginInfo())).ok);
            // After the first submission no row uses T1 any more, since that row now has the
            // service's key. The second draft must still become T2, so the key cannot be derived
            // from the rows present.
            QCOMPARE(sms.id, keys.isEmpty() ? QStringLiteral("T1") : QStringLiteral("T2"));
            QString id = sms.id;
            QVERIFY2(submitCampaign(f.db(), Channel::Sms, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
            keys.append(id);
        }
        // Equal keys would mean that the service took the second campaign for a repeat of the
        // first.
        QVERIFY2(keys[0] != keys[1], qPrintable(keys.join(u',')));
        QCOMPARE(serviceBalance(service), QStringLiteral("499.80"));
        // The local row under the second key must hold the second text, so the first campaign's
        // row has not been overwritten.
        QCOMPARE(f.scalar(QStringLiteral("SELECT CONTENT FROM SEND_MSG WHERE ID = ?"), {keys[1]}), QStringLiteral("second"));
    }

    void bigPictureDeliveredAndServiceKeepsRunning()
    {
        // The editor embeds pictures as data: URIs; a 1 MB one, in the editor's own HTML with its
        // private markup, goes out as a related part of a message a strict parser accepts.
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        QTemporaryDir dir;
        // 1,048,576 bytes, which grow by a third in base64 inside the HTML.
        QByteArray picture(1024 * 1024, '\0');
        // The product is unsigned and wraps around by definition, so the bytes look irregular but
        // are the same on every run, and the hash below can be compared.
        for (int i = 0; i < picture.size(); ++i)
            picture[i] = char((i * 2654435761u) >> 13);
        // Contains the editor's qrichtext tag and -qt- styles, which must not reach the
        // recipients. The 400 Chinese characters stand on one line and take 1,200 bytes in UTF-8,
        // more than a mail line may hold, so the body has to be encoded and wrapped.
        const QString body = writeFile(dir, QStringLiteral("body.html"),
            QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\"><html><head><meta name=\"qrichtext\" content=\"1\" />"
                           "<style type=\"text/css\">p, li { white-space: pre-wrap; }</style></head><body>"
                           "<p style=\"-qt-block-indent:0; text-indent:0px; margin-top:0px;\">春季<b>新品</b>目录 %1</p>"
                           "<p><img src=\"data:image/png;base64,%2\" /></p><p style=\"-qt-paragraph-type:empty;\"><br /></p>"
                           "<p><a href=\"http://example.cn/catalog\">查看目录</a></p></body></html>")
                .arg(QString(400, u'长'), QString::fromLatin1(picture.toBase64()))
                .toUtf8());
        Composition mail;
        mail.channel = Channel::Mail;
        mail.subject = QStringLiteral("春季新品目录");
        mail.filePath = body;
        mail.typedAddresses = QStringLiteral("a@example.cn;b@example.cn;c@example.cn");
        QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
        QString id = mail.id;
        QVERIFY2(submitCampaign(f.db(), Channel::Mail, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        QVERIFY(waitForDeliveries(service));
        // The title of the test is meant literally: a message of this size must not bring the
        // service down while it is being delivered.
        QVERIFY2(service.isRunning(), qPrintable(service.output()));
        // serviceRows joins the columns with a bar. A single row 11|3 means that no recipient is
        // left in another state.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT STATUS, COUNT(*) FROM SRV_SEND_MAIL_LIST GROUP BY STATUS")),
            QStringList {QStringLiteral("11|3")});
        QCOMPARE(serviceBalance(service), QStringLiteral("499.85"));

        const QList<QByteArray> copies = outboxCopies(service, id);
        QCOMPARE(copies.size(), 3);
        const QStringList lines = parseStrictly(copies[1], QStringLiteral(
            "print(m['To'], m['Message-ID'] is not None, m['MIME-Version'])\n"
            "html = m.get_body(('html',)).get_content()\n"
            "text = m.get_body(('plain',)).get_content()\n"
            "print('private' if ('qrichtext' in html or '-qt-' in html) else 'clean')\n"
            "print('text' if ('春季新品目录' in text and 'http://example.cn/catalog' in text and 'base64' not in text) else repr(text[:200]))\n"
            "pics = [p for p in m.walk() if p.get_content_type() == 'image/png']\n"
            "print(len(pics), hashlib.sha256(pics[0].get_content()).hexdigest(), ('cid:' + pics[0]['Content-ID'].strip('<>')) in html)\n"
            "print(sorted(set(p['Content-Transfer-Encoding'] for p in m.walk() if not p.is_multipart())))\n"));
        // Two prelude lines and five from the script.
        QVERIFY2(lines.size() == 7, qPrintable(lines.join(u'|')));
        QCOMPARE(lines[0], QStringLiteral("defects 0"));
        // Every body line within the 78 characters mail servers expect; a header carrying a link
        // (List-Unsubscribe) within the 998 they require.
        QVERIFY2(lines[1].section(u' ', 1, 1).toInt() <= 78, qPrintable(lines[1]));
        // The prelude prints the word longest, then the body's figure, then the header's, so the
        // fields 1 and 2 are the numbers.
        QVERIFY2(lines[1].section(u' ', 2, 2).toInt() <= 998, qPrintable(lines[1]));
        // copies[1] must be addressed to the second recipient, so the copies follow the order of
        // the typed addresses.
        QCOMPARE(lines[2], QStringLiteral("b@example.cn True 1.0"));
        QCOMPARE(lines[3], QStringLiteral("clean"));
        // The plain-text part has to hold the heading and the target of the link, but not the
        // picture's base64 data.
        QCOMPARE(lines[4], QStringLiteral("text"));
        // One picture with its bytes unchanged, referred to by its Content-ID in the HTML.
        QCOMPARE(lines[5], QStringLiteral("1 %1 True").arg(QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex())));
        // No part may go out as plain 8-bit text; text is quoted-printable or base64, and both
        // keep lines short.
        QCOMPARE(lines[6], QStringLiteral("['base64', 'quoted-printable']"));
        // Each copy has a Message-ID of its own.
        QSet<QByteArray> ids;
        for (const QByteArray& copy : copies) {
            // Header names may be written in any case, so the search runs on a lower-case copy.
            const QByteArray lower = copy.toLower();
            const qsizetype at = lower.indexOf("\r\nmessage-id: ");
            QVERIFY(at > 0);
            // Cuts out the whole header line. at points to the line break in front of the header,
            // and the search for the end starts two characters later, or it would find that same
            // break.
            ids.insert(lower.mid(at, lower.indexOf("\r\n", at + 2) - at));
        }
        // A set keeps equal entries once, so a Message-ID used twice would leave fewer than three.
        QCOMPARE(ids.size(), 3);
    }

    void failedRecipientsAreRefunded()
    {
        // Messages that cannot be built (a body that is not UTF-8) or written (the outbox folder
        // is taken by a file) are failed with a reason and refunded by an expense record, so the
        // balance, the account's records and the recipients' outcomes agree.
        for (const bool writable : {true, false}) {
            // Each case has a data folder of its own, declared before the service so that it
            // outlives it.
            QTemporaryDir data;
            if (!writable) {
                // A file called outbox is created before the service starts, so the service cannot
                // make a folder of that name.
                QFile blocker(data.filePath(QStringLiteral("outbox")));
                QVERIFY(blocker.open(QIODevice::WriteOnly));
            }
            ServiceProcess service;
            QVERIFY2(service.start({}, data.path()), qPrintable(service.output()));
            ClientFixture f(0);
            QVERIFY(logInDemo(service));
            QTemporaryDir dir;
            Composition mail;
            mail.channel = Channel::Mail;
            mail.subject = QStringLiteral("报价");
            // The first case has a body that is not valid UTF-8, as 0xb1 cannot begin a character
            // there; the second has a correct body, so its failure comes from writing.
            mail.filePath = writeFile(dir, QStringLiteral("body.html"),
                writable ? QByteArray("<html><body>\xb1\xa8\xbc\xdb</body></html>") // GBK bytes: not the UTF-8 bodies are
                         : QStringLiteral("<html><body>报价</body></html>").toUtf8());
            mail.typedAddresses = QStringLiteral("a@example.cn;b@example.cn;c@example.cn");
            QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
            QString id = mail.id;
            // The service accepts both campaigns, because the failure only shows when the messages
            // are built or written.
            QVERIFY2(submitCampaign(f.db(), Channel::Mail, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
            QCOMPARE(currentBalance(f.db()).toText(), QStringLiteral("499.85")); // charged on acceptance
            QVERIFY(waitForDeliveries(service));
            // A failing delivery must be recorded without ending the service.
            QVERIFY(service.isRunning());

            // The reason is part of the joined text. If it were NULL the whole value would be NULL
            // and the comparison would fail, so a failure without a reason is noticed.
            const QStringList outcomes = serviceRows(service,
                QStringLiteral("SELECT STATUS || '|' || SEND_ERROR FROM SRV_SEND_MAIL_LIST WHERE SEND_MAIL_ID = '%1'").arg(id));
            QCOMPARE(outcomes.size(), 3);
            // The beginning of the text tells the two causes apart: not built in the first case,
            // not written in the second.
            for (const QString& outcome : outcomes)
                QVERIFY2(outcome.startsWith(writable ? QStringLiteral("12|邮件无法生成") : QStringLiteral("12|邮件无法写出")),
                    qPrintable(outcome));
            // All three mails are refunded, 0.15 in total.
            QCOMPARE(serviceBalance(service), QStringLiteral("500.00"));
            // The refund is booked against the charge under the same trade number, so the amounts
            // and the counts both add up to 0.
            QCOMPARE(serviceRows(service, QStringLiteral("SELECT SUM(AMOUNT_UNITS), SUM(COUNT) FROM SRV_EXPEND_RECORD "
                                                         "WHERE OUT_TRADE_NO = 'QC%1'").arg(id)),
                QStringList {QStringLiteral("0|0")});

            // The outcomes come down with the recipient download; the view shows each one.
            QVERIFY2(downloadTable(QStringLiteral("SEND_MAIL_LIST"), f.db(), QString()), qPrintable(f.dialogs.messages().join(u'\n')));
            // With them the service's balance, the refund in.
            QCOMPARE(currentBalance(f.db()).toText(), QStringLiteral("500.00"));
            // The session and the stored value have to agree, or the next start would show an old
            // balance.
            QCOMPARE(f.scalar(QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = 'Amount'")), QStringLiteral("500.00"));
            const QList<QStringList> rows = campaignRecipients(f.db(), Channel::Mail, id);
            QCOMPARE(rows.size(), 3);
            // The third column is the outcome, here the word for failure followed by the service's
            // reason.
            QVERIFY2(rows[0][2].startsWith(QStringLiteral("发送失败：")), qPrintable(rows[0][2]));
            const QList<CampaignRow> sent = campaignRows(f.db(), Channel::Mail, QStringLiteral("1"));
            // The campaign was submitted, but none of its recipients counts as sent.
            QCOMPARE(campaignStatusText(sent.first()), QStringLiteral("已发送 0，失败 3"));
        }
    }

    void timedCampaignWaitsForItsDayOrIsCancelled()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        // Two days ahead: still ahead should the test cross midnight.
        const QDate day = QDate::currentDate().addDays(2);
        // Saves, checks the balance and submits, and returns the service's key. An empty string
        // stands for a failure in one of these steps; the check after the three calls then prints
        // the dialogs.
        auto send = [&](const QString& numbers, bool timed) {
            Composition sms;
            sms.channel = Channel::Sms;
            sms.content = QStringLiteral("新品到货");
            sms.typedAddresses = numbers;
            if (timed)
                sms.timing = day;
            if (!saveCampaign(f.db(), sms, Prices::fromSession(loginInfo())).ok)
                return QString();
            Money charge;
            // Takes the charge locally as a person's sending would, so the refund of the cancelled
            // campaign can be followed in the client's balance too.
            if (!checkBalance(f.db(), Channel::Sms, sms.id, charge))
                return QString();
            QString id = sms.id;
            return submitCampaign(f.db(), Channel::Sms, id) == SendOutcome::Sent ? id : QString();
        };
        // The order matters: the immediate campaign is submitted behind a timed one, so it is
        // delivered only if the queue does not stop at the first entry.
        const QString timed = send(QStringLiteral("13800000001;13800000002"), true);
        const QString now = send(QStringLiteral("13800000003"), false);
        const QString cancelled = send(QStringLiteral("13800000004"), true);
        QVERIFY2(!timed.isEmpty() && !now.isEmpty() && !cancelled.isEmpty(), qPrintable(f.dialogs.messages().join(u'\n')));
        // Asks the service's database anew on each call, which lets waitUntil follow the progress.
        // One entry per recipient, sorted by number.
        auto statuses = [&](const QString& id) {
            return serviceRows(service, QStringLiteral("SELECT STATUS FROM SRV_SEND_MSG_LIST WHERE SEND_MSG_ID = '%1' ORDER BY MOBILE").arg(id));
        };
        // The queue passes the timed campaign by: the one sent after it is delivered.
        QVERIFY(waitUntil([&] { return statuses(now) == QStringList {QStringLiteral("11")}; }, 30000));
        // The timed recipients are accepted but not delivered, even though a later campaign has
        // already gone out.
        QCOMPARE(statuses(timed), QStringList({QStringLiteral("10"), QStringLiteral("10")}));
        // Reads the client's rows again each time, so the same call shows the state before and
        // after the cancellation. An unknown key gives a default row.
        auto rowOf = [&](const QString& id) {
            for (const CampaignRow& row : campaignRows(f.db(), Channel::Sms, QStringLiteral("1"))) {
                if (row.id == id)
                    return row;
            }
            return CampaignRow();
        };
        QVERIFY(waitsForTimedDay(rowOf(timed)));
        QCOMPARE(campaignStatusText(rowOf(timed)), QStringLiteral("定时发送 (%1)").arg(day.toString(QStringLiteral("yyyy-MM-dd"))));
        // Two, one and one recipients at 0.10 make 0.40; timed campaigns are charged when they are
        // accepted, not on their day.
        QCOMPARE(serviceBalance(service), QStringLiteral("499.60"));

        // Cancelled before its day: refunded in full by an account record, asked again answered again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The first round adds 0.10 to 499.60. The second must succeed as well but add
            // nothing, as a person may repeat a cancellation whose answer got lost.
            QVERIFY2(cancelTimedCampaign(f.db(), Channel::Sms, cancelled), qPrintable(f.dialogs.messages().join(u'\n')));
            QCOMPARE(serviceBalance(service), QStringLiteral("499.70"));
            QCOMPARE(currentBalance(f.db()).toText(), QStringLiteral("499.70"));
        }
        // A cancelled recipient gets the status 12, like a failed one; the error text makes the
        // difference.
        QCOMPARE(statuses(cancelled), QStringList {QStringLiteral("12")});
        // Charge and refund cancel each other out in the records, in money and in number of
        // messages.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT SUM(AMOUNT_UNITS), SUM(COUNT) FROM SRV_EXPEND_RECORD "
                                                     "WHERE OUT_TRADE_NO = 'QC%1'").arg(cancelled)),
            QStringList {QStringLiteral("0|0")});
        QCOMPARE(campaignStatusText(rowOf(cancelled)), QString::fromUtf8(kCancelledTimingText));
        // Counted as cancelled and not as failed, although both have the status 12.
        QCOMPARE(recipientCountsText(recipientCounts(f.db(), Channel::Sms, cancelled), Channel::Sms), QStringLiteral("共 1 个：已取消 1"));
        QVERIFY(!waitsForTimedDay(rowOf(cancelled)));
        // The download brings the same outcome to another copy.
        f.exec(QStringLiteral("UPDATE SEND_MSG_LIST SET STATUS = '10', SEND_ERROR = NULL WHERE SEND_MSG_ID = ?"), {cancelled});
        // The update before this put the row back to how a copy that knows nothing of the
        // cancellation would hold it, so what is read next has come from the service.
        QVERIFY2(downloadTable(QStringLiteral("SEND_MSG_LIST"), f.db(), QString()), qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(f.scalar(QStringLiteral("SELECT STATUS || '|' || SEND_ERROR FROM SEND_MSG_LIST WHERE SEND_MSG_ID = ?"), {cancelled}),
            QStringLiteral("12|") + QString::fromUtf8(kCancelledTimingText));

        // Its day comes (the service's clock moved): the timed campaign goes, the cancelled one not.
        QVERIFY(service.advanceClock(2 * 24 * 3600 + 60));
        // Both recipients of the timed campaign change to 11 once the service's date has reached
        // its day.
        QVERIFY(waitUntil([&] { return statuses(timed) == QStringList({QStringLiteral("11"), QStringLiteral("11")}); }, 30000));
        QCOMPARE(statuses(cancelled), QStringList {QStringLiteral("12")});
        // The status alone would not prove that nothing was sent; the outbox must have no entry
        // for the cancelled campaign either.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT COUNT(*) FROM SRV_OUTBOX WHERE CAMPAIGN_ID = %1").arg(cancelled)),
            QStringList {QStringLiteral("0")});
        // Once under way it can no longer be cancelled (two days on, the session has lapsed).
        QVERIFY(logInDemo(service));
        // Its recipients have the status 11 by now, so the service refuses, and the client passes
        // its reason on in a dialog.
        QVERIFY(!cancelTimedCampaign(f.db(), Channel::Sms, timed));
        QVERIFY2(f.dialogs.messages().contains(resultCodeMessage(QStringLiteral("ERROR_CAMPAIGN_NOT_WAITING"))),
            qPrintable(f.dialogs.messages().join(u'\n')));
        // The refused cancellation must not refund anything.
        QCOMPARE(serviceBalance(service), QStringLiteral("499.70"));
    }

    // One recipient unsubscribes through the link in the first campaign; a second campaign to the
    // same address must then skip it on delivery, in the charge and in the reports.
    void unsubscribedAddressIsLeftOutOfLaterCampaigns()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        QTemporaryDir dir;
        // Saves and submits a mail to the given addresses and returns the service's key, or an
        // empty string if a step fails.
        auto send = [&](const QString& addresses) {
            Composition mail;
            mail.channel = Channel::Mail;
            mail.subject = QStringLiteral("新品");
            // The length of the address list goes into the file name. The two calls pass 25 and 38
            // characters, so they write body25.html and body38.html and do not share a file.
            mail.filePath = writeFile(dir, QStringLiteral("body%1.html").arg(addresses.size()),
                QStringLiteral("<html><body><p>新品上市</p></body></html>").toUtf8());
            mail.typedAddresses = addresses;
            if (!saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok)
                return QString();
            QString id = mail.id;
            return submitCampaign(f.db(), Channel::Mail, id) == SendOutcome::Sent ? id : QString();
        };
        const QString first = send(QStringLiteral("a@example.cn;b@example.cn"));
        QVERIFY2(!first.isEmpty(), qPrintable(f.dialogs.messages().join(u'\n')));
        QVERIFY(waitForDeliveries(service));
        const QList<QByteArray> copies = outboxCopies(service, first);
        QCOMPARE(copies.size(), 2);
        // Each copy names its own unsubscribe link in its headers and its text; a mail program's
        // one-click unsubscribe is a POST to it. Opening the link alone changes nothing.
        const QStringList lines = parseStrictly(copies[1], QStringLiteral(
            "import urllib.request\n"
            "link = m['List-Unsubscribe'].strip('<>')\n"
            "print(m['List-Unsubscribe-Post'])\n"
            "texts = [p.get_content() for p in m.walk() if p.get_content_type() == 'text/plain']\n"
            "print('in text' if any(link in t for t in texts) else texts)\n"
            "page = urllib.request.urlopen(link).read().decode('utf-8')\n"
            "print('asked' if 'method=\"post\"' in page else page)\n"
            "print(len(link) > 0)\n"));
        // Two prelude lines and four from the script.
        QVERIFY2(lines.size() == 6 && lines[0] == QStringLiteral("defects 0"), qPrintable(lines.join(u'|')));
        // The header value a mail program looks for before it offers to unsubscribe with one
        // click.
        QCOMPARE(lines[2], QStringLiteral("List-Unsubscribe=One-Click"));
        QCOMPARE(lines[3], QStringLiteral("in text"));
        // Opening the link gives a page with a form, so the person still has to confirm.
        QCOMPARE(lines[4], QStringLiteral("asked"));
        // Programs that open links in advance must not unsubscribe anyone, so the table is still
        // empty after the page was fetched.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT COUNT(*) FROM SRV_SUPPRESSION")), QStringList {QStringLiteral("0")});
        // urlopen sends a POST as soon as it is given data, so this is the request of a mail
        // program's one-click button.
        const QStringList done = parseStrictly(copies[1], QStringLiteral(
            "import urllib.request\n"
            "link = m['List-Unsubscribe'].strip('<>')\n"
            "print(urllib.request.urlopen(link, b'List-Unsubscribe=One-Click').read().decode('utf-8'))\n"));
        QVERIFY2(done.size() == 3 && done[2].contains(QStringLiteral("已退订")), qPrintable(done.join(u'|')));
        // Row order gives the second recipient of the campaign, the one copies[1] belongs to.
        // value(1) returns an empty string if there is no such row, and the comparison then fails
        // without a crash.
        const QString gone = serviceRows(service, QStringLiteral("SELECT EMAIL FROM SRV_SEND_MAIL_LIST WHERE SEND_MAIL_ID = '%1' "
                                                                 "ORDER BY rowid").arg(first)).value(1);
        QCOMPARE(gone, QStringLiteral("b@example.cn"));

        // The next campaign leaves the address out, whatever its case, and charges nothing for it.
        const QString balance = serviceBalance(service);
        const QString second = send(QStringLiteral("a@example.cn;B@Example.cn;c@example.cn"));
        QVERIFY2(!second.isEmpty(), qPrintable(f.dialogs.messages().join(u'\n')));
        QVERIFY(waitForDeliveries(service));
        // Three addresses would cost 0.15; 0.10 shows that the skipped one is free.
        QCOMPARE(Money::parseOr(balance) - Money::parseOr(serviceBalance(service)), Money::parseOr(QStringLiteral("0.10")));
        QCOMPARE(outboxCopies(service, second).size(), 2);
        QVERIFY2(downloadTable(QStringLiteral("SEND_MAIL_LIST"), f.db(), QString()), qPrintable(f.dialogs.messages().join(u'\n')));
        QStringList outcomes;
        // Column 0 is the address and column 2 the outcome.
        for (const QStringList& row : campaignRecipients(f.db(), Channel::Mail, second))
            outcomes.append(row[0] + u'|' + row[2]);
        // The address keeps the spelling that was typed, and the skipped recipient stays in the
        // list with its own reason.
        QCOMPARE(outcomes, QStringList({QStringLiteral("a@example.cn|已发送"), QStringLiteral("B@Example.cn|已退订，未发送"),
                               QStringLiteral("c@example.cn|已发送")}));
        // The report's counts are the service's.
        QCOMPARE(recipientCountsText(recipientCounts(f.db(), Channel::Mail, second), Channel::Mail),
            QStringLiteral("共 3 个：已发送 2，已退订 1"));
        // The view's report goes to a file, outcomes and counts as shown; a subject with a
        // folder separator still gives a plain file name.
        f.exec(QStringLiteral("UPDATE SEND_MAIL SET SUBJECT = '新品/春季' WHERE ID = ?"), {second});
        CampaignViewDialog view(f.db(), Channel::Mail, second);
        QTemporaryDir out;
        QString suggested;
        // Takes the place of the file dialog, so the export runs without a person. It notes the
        // suggested name, chooses the second filter and returns a path without an extension.
        view.chooseSaveFile = [&](const QString& name, const QStringList& filters, QString* filter) {
            suggested = name;
            *filter = filters.at(1); // CSV
            return out.filePath(QStringLiteral("report"));
        };
        view.exportReport();
        // The subject 新品/春季 has its slash replaced by an underscore, since the slash would
        // otherwise name a folder.
        QCOMPARE(suggested, QStringLiteral("发送报告_新品_春季"));
        // The extension comes from the chosen filter: report was returned and report.csv has to
        // exist.
        QFile report(out.filePath(QStringLiteral("report.csv")));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString csv = QString::fromUtf8(report.readAll());
        QVERIFY2(csv.contains(QStringLiteral("B@Example.cn")) && csv.contains(QStringLiteral("已退订，未发送"))
                && csv.contains(QStringLiteral("共 3 个：已发送 2，已退订 1")),
            qPrintable(csv));
        QCOMPARE(f.dialogs.messages().constLast(), QStringLiteral("导出成功"));
    }

    void greetingsFilledAndChargedPerRecipient()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        // A short name with markup in it and a contact; a long name whose SMS alone crosses 70
        // characters and no contact; a typed number with no names at all.
        const QString longName = QString(30, u'乙') + QStringLiteral("公司");
        // The group has two clients with both a mobile and an address, so it serves the SMS and
        // the mail below.
        f.addGroup(QStringLiteral("G5"), QStringLiteral("问候"));
        f.addClient(QStringLiteral("201"), QStringLiteral("甲<b>"), QStringLiteral("G5"));
        f.addClient(QStringLiteral("202"), longName, QStringLiteral("G5"));
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET MOBILE = '13800000201', EMAIL = 'a@jia.cn', LINKMAN = '张三' "
                              "WHERE HEAD_SEQ_NO = '201'"));
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET MOBILE = '13800000202', EMAIL = 'b@yi.cn', LINKMAN = '' "
                              "WHERE HEAD_SEQ_NO = '202'"));

        Composition sms;
        sms.channel = Channel::Sms;
        sms.groupName = QStringLiteral("问候");
        sms.typedAddresses = QStringLiteral("13800000299");
        // A placeholder names a field and, after the bar, the text used when the recipient has no
        // value for it. The characters of the filled text count, not those of this template.
        sms.content = QStringLiteral("{公司名称|贵公司}的{联系人|负责人}您好，") + QString(40, u'汉');
        const SaveResult saved = saveCampaign(f.db(), sms, Prices::fromSession(loginInfo()));
        QVERIFY2(saved.ok, qPrintable(saved.message));
        QCOMPARE(saved.recipients, 3);
        // The texts have 4+1+2+3+40=50, 32+1+3+3+40=79 and 3+1+3+3+40=50 characters, so they need
        // 1, 2 and 1 messages.
        QCOMPARE(saved.charge.toText(), QStringLiteral("0.40")); // 1 + 2 + 1 messages at 0.10
        const SmsFigures figures = smsFigures(f.db(), sms.id);
        QCOMPARE(figures.messages, 4);
        // The figures also name the longest text, so a person can see why the number of messages
        // is higher than the number of recipients.
        QCOMPARE(figures.largestSegments, 2);
        QCOMPARE(figures.largestText, longName + QStringLiteral("的负责人您好，") + QString(40, u'汉'));
        const QString question = smsConfirmation(figures, Prices::fromSession(loginInfo()).sms);
        // The question has to give the total of 4 messages, the amount, and the length of the
        // longest text.
        QVERIFY2(question.contains(QStringLiteral("4 条")) && question.contains(QStringLiteral("金额：0.40"))
                && question.contains(QStringLiteral("79 个字，分 2 条")),
            qPrintable(question));

        QString id = sms.id;
        Money charge;
        QVERIFY(checkBalance(f.db(), Channel::Sms, id, charge));
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        // The service charged exactly what was confirmed, recipient by recipient.
        QCOMPARE(serviceBalance(service), QStringLiteral("499.60"));
        // Compares the two databases row by row. Client and service fill in the greetings
        // separately, so equal sums could hide differences that cancel out.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT MOBILE || '|' || AMOUNT FROM SRV_SEND_MSG_LIST WHERE SEND_MSG_ID = '%1' "
                                                     "ORDER BY MOBILE").arg(id)),
            f.column(QStringLiteral("SELECT MOBILE || '|' || AMOUNT FROM SEND_MSG_LIST WHERE SEND_MSG_ID = ? ORDER BY MOBILE"), {id}));
        // The record counts 4 messages for 3 recipients, and the count times the unit price is the
        // amount.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT COUNT || '|' || CASE WHEN PRICE_UNITS * COUNT = AMOUNT_UNITS THEN 1 ELSE 0 END FROM SRV_EXPEND_RECORD "
                                                     "WHERE OUT_TRADE_NO = 'QC%1'").arg(id)),
            QStringList {QStringLiteral("4|1")});
        QVERIFY(waitForDeliveries(service));
        // In an SMS the company name is put in as it stands, with its angle brackets, because the
        // text is not HTML.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT ADDRESS || '|' || CONTENT FROM SRV_OUTBOX WHERE CAMPAIGN_ID = %1 "
                                                     "ORDER BY ADDRESS").arg(id)),
            QStringList({QStringLiteral("13800000201|甲<b>的张三您好，") + QString(40, u'汉'),
                QStringLiteral("13800000202|") + figures.largestText,
                QStringLiteral("13800000299|贵公司的负责人您好，") + QString(40, u'汉')}));

        // A mail: the subject and the body filled per copy, the body's value as HTML text.
        QTemporaryDir dir;
        Composition mail;
        mail.channel = Channel::Mail;
        mail.groupName = QStringLiteral("问候");
        mail.subject = QStringLiteral("{公司名称|贵公司}：新品报价");
        // The second placeholder has no fallback, which is enough here because both companies have
        // a name.
        mail.filePath = writeFile(dir, QStringLiteral("body.html"),
            QStringLiteral("<html><body><p>{联系人|先生/女士}您好，{公司名称}</p></body></html>").toUtf8());
        QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
        QString mailId = mail.id;
        QVERIFY2(submitCampaign(f.db(), Channel::Mail, mailId) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        QVERIFY(waitForDeliveries(service));
        const QList<QByteArray> copies = outboxCopies(service, mailId);
        // No addresses are typed this time, so the group's two are the only recipients.
        QCOMPARE(copies.size(), 2);
        QStringList seen;
        for (const QByteArray& copy : copies) {
            // Prints the paragraph including its closing tag; the 4 is the length of that tag.
            const QStringList lines = parseStrictly(copy, QStringLiteral(
                "html = [p.get_content() for p in m.walk() if p.get_content_type() == 'text/html'][0]\n"
                "print(m['To'], '|', m['Subject'], '|', html[html.index('<p>'):html.index('</p>') + 4])\n"));
            QVERIFY2(lines.size() == 3 && lines[0] == QStringLiteral("defects 0"), qPrintable(lines.join(u'|')));
            seen.append(lines[2]);
        }
        // Sorted so that the comparison does not depend on the order of the copies.
        seen.sort();
        // The same name stays as it is in the subject and is escaped in the HTML body, where its
        // brackets would otherwise become a tag. The second company's contact is an empty string,
        // and that too leads to the fallback.
        QCOMPARE(seen, QStringList({QStringLiteral("a@jia.cn | 甲<b>：新品报价 | <p>张三您好，甲&lt;b&gt;</p>"),
                           QStringLiteral("b@yi.cn | %1：新品报价 | <p>先生/女士您好，%1</p>").arg(longName)}));

        // The same SMS timed and cancelled: each recipient's own messages are given back, so the
        // account's records for it add up to nothing, message by message.
        const QString before = serviceBalance(service);
        Composition timed = sms;
        // The copy still has the key of the first draft; with it the save would not create a
        // separate campaign.
        timed.id.clear();
        timed.timing = QDate::currentDate().addDays(3);
        QVERIFY(saveCampaign(f.db(), timed, Prices::fromSession(loginInfo())).ok);
        QString timedId = timed.id;
        QVERIFY(checkBalance(f.db(), Channel::Sms, timedId, charge));
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, timedId) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(Money::parseOr(before) - Money::parseOr(serviceBalance(service)), Money::parseOr(QStringLiteral("0.40")));
        QVERIFY2(cancelTimedCampaign(f.db(), Channel::Sms, timedId), qPrintable(f.dialogs.messages().join(u'\n')));
        // The whole 0.40 comes back, including the second message of the long text.
        QCOMPARE(serviceBalance(service), before);
        // Groups the records by unit price and expects both sums to be 0. The expected rows are
        // built from the price of the campaign sent before, so a refund booked at another price
        // would appear as an extra group.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT PRICE_UNITS || '|' || SUM(COUNT) || '|' || SUM(AMOUNT_UNITS) "
                                                     "FROM SRV_EXPEND_RECORD WHERE OUT_TRADE_NO = 'QC%1' GROUP BY PRICE_UNITS").arg(timedId)),
            serviceRows(service, QStringLiteral("SELECT PRICE_UNITS || '|0|0' FROM SRV_EXPEND_RECORD WHERE OUT_TRADE_NO = 'QC%1' "
                                                "GROUP BY PRICE_UNITS").arg(id)));
    }

    void answeredOptionSendsItsAutoReplyOnce()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        QTemporaryDir dir;
        // The auto-reply mail of option 1, stored as the reply-mail dialog stores it.
        ReplyMail reply;
        // Fills in the reply mail, including the path its body has to be written to, so it must
        // come before the lines that use reply.filePath.
        prepareReplyMail(f.db(), reply);
        reply.subject = QStringLiteral("感谢您的关注");
        QVERIFY(QDir().mkpath(QFileInfo(reply.filePath).path()));
        QFile body(reply.filePath);
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write(QStringLiteral("<html><body><p>价目表随后寄出</p></body></html>").toUtf8());
        // The body has to be complete on disk before the mail is stored and submitted.
        body.close();
        QVERIFY(storeReplyMail(f.db(), reply, false));

        Composition mail;
        mail.channel = Channel::Mail;
        mail.subject = QStringLiteral("秋季新品");
        mail.filePath = writeFile(dir, QStringLiteral("body.html"), QStringLiteral("<html><body><p>新品</p></body></html>").toUtf8());
        mail.typedAddresses = QStringLiteral("a@example.cn;b@example.cn");
        mail.receipts = true;
        mail.receiptCount = 2;
        mail.receiptTexts[0] = QStringLiteral("请寄价目表");
        mail.receiptTexts[1] = QStringLiteral("不需要");
        // Ties the reply mail to the first option by its temporary key; the second option has
        // none, so choosing it sends nothing.
        mail.replyMailIds[0] = reply.id;
        QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
        QString id = mail.id;
        // Reply mails go first. The service gives them keys of its own, and the campaign has to
        // refer to those when it is submitted.
        QVERIFY2(submitReplyMails(f.db(), id), qPrintable(f.dialogs.messages().join(u'\n')));
        QVERIFY2(submitCampaign(f.db(), Channel::Mail, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        // The reference in the campaign row has been changed from the temporary key to the
        // service's key along the way.
        const QString replyId = f.scalar(QStringLiteral("SELECT RETURN1_MAIL_ID FROM SEND_MAIL WHERE ID = ?"), {id});
        QVERIFY(!replyId.startsWith(u'T'));
        QVERIFY(waitForDeliveries(service));
        // Taken after the campaign has been charged, so the difference below contains only the
        // auto-reply.
        const QString before = serviceBalance(service);

        // b asks for the price list, twice; a declines: one auto-reply, to b, charged once.
        const QList<QByteArray> copies = outboxCopies(service, id);
        QCOMPARE(copies.size(), 2);
        // Opens the first option of b's copy twice and the second option of a's copy once. An
        // empty result means that no link failed.
        const QString browsed = openAnswerLinks({answerLinks(copies[1]).value(0), answerLinks(copies[1]).value(0),
            answerLinks(copies[0]).value(1)});
        QVERIFY2(browsed.isEmpty(), qPrintable(browsed));
        // An answer puts a new mail into the queue, so the test has to wait a second time.
        QVERIFY(waitForDeliveries(service));
        const QList<QByteArray> replies = outboxCopies(service, replyId);
        QCOMPARE(replies.size(), 1);
        QVERIFY(replies[0].contains("To: b@example.cn"));
        // The start of an encoded word, the form in which a header carries characters outside
        // ASCII.
        QVERIFY(replies[0].contains(QByteArray("Subject: =?")));
        QCOMPARE(Money::parseOr(before) - Money::parseOr(serviceBalance(service)), Money::parseOr(QStringLiteral("0.05")));
        // The recipient is added to the reply mail on the service when the answer comes in, and
        // the repeated answer must not add b again.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT EMAIL || '|' || STATUS FROM SRV_SEND_MAIL_LIST WHERE SEND_MAIL_ID = '%1'")
                                          .arg(replyId)),
            QStringList {QStringLiteral("b@example.cn|11")});
        // Still a reply mail for the history download, not a sent campaign of its own.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT SAVE_POSITION || '|' || LIST_DONE FROM SRV_CAMPAIGN WHERE ID = %1").arg(replyId)),
            QStringList {QStringLiteral("9|0")});
    }

    void editedAfterLostReplyGoesOutWithNewText()
    {
        // The campaign request reaches the service and its answer is lost. The person edits the
        // text and sends again: the new text goes out, charged once.
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        // The proxy stands between client and service and can swallow a reply after the request
        // has gone through.
        FaultProxy proxy;
        QVERIFY(proxy.listening());
        proxy.setTarget(service.address());
        // Changed after the login, so the login goes to the service directly and the submissions
        // go through the proxy.
        loginInfo().serviceAddress = proxy.address();

        Composition sms;
        sms.channel = Channel::Sms;
        sms.content = QStringLiteral("周五展会，欢迎光临");
        sms.typedAddresses = QStringLiteral("13800000001;13800000002");
        QVERIFY(saveCampaign(f.db(), sms, Prices::fromSession(loginInfo())).ok);
        // Set immediately before the submission and aimed at the request that contains this tag,
        // so the campaign request loses its reply.
        proxy.dropReplyTo("<SEND_MSG>");
        QString id = sms.id;
        QCOMPARE(submitCampaign(f.db(), Channel::Sms, id), SendOutcome::Failed);
        // Makes sure that the failure comes from the lost reply and not from something else.
        QCOMPARE(proxy.dropped(), 1);
        // Without an answer the client does not learn the service's key and keeps the temporary
        // one.
        QVERIFY(id.startsWith(u'T'));
        // The service has stored the first text although the client saw a failure; the two sides
        // now disagree, which is the situation to be tested.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT CONTENT FROM SRV_CAMPAIGN")), QStringList {sms.content});

        sms.content = QStringLiteral("展会改到周六，欢迎光临");
        QVERIFY(saveCampaign(f.db(), sms, Prices::fromSession(loginInfo())).ok);
        // Editing keeps the draft's key, so the key alone cannot tell the service that the content
        // has changed.
        QCOMPARE(sms.id, id);
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        QVERIFY(waitForDeliveries(service));
        // Two recipients and two entries, both with the new text; the first text must not be
        // delivered to anyone.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT CONTENT FROM SRV_OUTBOX ORDER BY ADDRESS")),
            QStringList({sms.content, sms.content}));
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT CONTENT FROM SRV_CAMPAIGN WHERE ID = %1").arg(id)),
            QStringList {sms.content});
        // Two messages at 0.10 are charged once, and the campaign whose reply was lost costs
        // nothing.
        QCOMPARE(serviceBalance(service), QStringLiteral("499.80"));

        // Sent again unchanged after another lost answer: the service answers with the stored
        // campaign; nothing new is stored, nothing charged.
        Composition again;
        again.channel = Channel::Sms;
        again.content = QStringLiteral("新品到货");
        again.typedAddresses = QStringLiteral("13800000003");
        QVERIFY(saveCampaign(f.db(), again, Prices::fromSession(loginInfo())).ok);
        proxy.dropReplyTo("<SEND_MSG>");
        QString second = again.id;
        QCOMPARE(submitCampaign(f.db(), Channel::Sms, second), SendOutcome::Failed);
        // Saving without a change must keep the sending identity, or the service would take the
        // next submission for a new campaign.
        QVERIFY(saveCampaign(f.db(), again, Prices::fromSession(loginInfo())).ok);
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, second) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        // The stored campaign was recognised, so the text exists once on the service.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT COUNT(*) FROM SRV_CAMPAIGN WHERE CONTENT = '新品到货'")),
            QStringList {QStringLiteral("1")});
        QVERIFY(waitForDeliveries(service));
        // One more message at 0.10, taken from 499.80.
        QCOMPARE(serviceBalance(service), QStringLiteral("499.70"));
    }

    void killedServiceDeliversEveryRecipientOnce()
    {
        // kill -9 while the queue delivers a campaign; after the restart every recipient has
        // exactly one copy in the outbox and one outcome.
        constexpr int kRecipients = 600;
        // Declared before the service, so it outlives it, and used for both starts, so the second
        // one finds the queue of the first.
        QTemporaryDir data;
        ServiceProcess service;
        // The rate slows delivery down, so that the kill falls in the middle of the campaign; the
        // restart does without it.
        QVERIFY2(service.start({QStringLiteral("--delivery-rate"), QStringLiteral("400")}, data.path()), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        QTemporaryDir dir;
        Composition mail;
        mail.channel = Channel::Mail;
        mail.subject = QStringLiteral("年会邀请");
        mail.filePath = writeFile(dir, QStringLiteral("body.html"), QStringLiteral("<html><body><p>年会邀请</p></body></html>").toUtf8());
        QStringList addresses;
        // The addresses all differ, which makes a missing or doubled recipient visible in the set
        // below.
        for (int n = 0; n < kRecipients; ++n)
            addresses.append(QStringLiteral("guest%1@example.cn").arg(n));
        mail.typedAddresses = addresses.join(u';');
        QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
        QString id = mail.id;
        QVERIFY2(submitCampaign(f.db(), Channel::Mail, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        const QString sent = QStringLiteral("SELECT COUNT(*) FROM SRV_SEND_MAIL_LIST WHERE STATUS = '11'");
        // Waits until delivery is clearly under way, so that there is finished as well as
        // unfinished work at the kill.
        QVERIFY(waitUntil([&] { return serviceRows(service, sent).value(0).toInt() >= 100; }, 30000));
        service.killHard();
        // Read from the stopped service's database, so the figure no longer moves.
        const int before = serviceRows(service, sent).value(0).toInt();
        // If all 600 were done by now the restart would have nothing left to do and the test would
        // prove nothing.
        QVERIFY2(before > 0 && before < kRecipients, qPrintable(QString::number(before)));

        QVERIFY2(service.start({}, data.path()), qPrintable(service.output()));
        QVERIFY(waitForDeliveries(service));
        // One group with the status 11 for all 600, so no recipient was left behind in a
        // half-finished state.
        QCOMPARE(serviceRows(service, QStringLiteral("SELECT STATUS, COUNT(*) FROM SRV_SEND_MAIL_LIST GROUP BY STATUS")),
            QStringList {QStringLiteral("11|%1").arg(kRecipients)});
        const QList<QByteArray> copies = outboxCopies(service, id);
        // More than 600 would mean that recipients in work at the kill were written a second time
        // after the restart.
        QCOMPARE(copies.size(), kRecipients);
        QSet<QString> recipients;
        for (const QByteArray& copy : copies) {
            const qsizetype to = copy.indexOf("\r\nTo: ");
            // The marker with its line break has 6 characters, so the address starts at to + 6.
            // The search for its end begins at to + 2, past the line break in front of the header.
            recipients.insert(QString::fromLatin1(copy.mid(to + 6, copy.indexOf("\r\n", to + 2) - to - 6)));
        }
        // 600 copies with 600 different addresses: together with the count above, nobody was left
        // out and nobody served twice.
        QCOMPARE(recipients.size(), kRecipients);
        // 600 mails at 0.05 cost 30.00, and the restart neither charges again nor refunds.
        QCOMPARE(serviceBalance(service), QStringLiteral("470.00"));
    }

    // Needs no service; it checks how a list is picked out of a reply when another element stands
    // between its entries.
    void listReplyInterrupted()
    {
        XmlMessage xml;
        // RESULT_DETAIL before the list is passed over, the lower-case tag belongs to it, and
        // OTHER ends it, so the entry with 3 is not part of the run.
        xml.parse(QStringLiteral("<QUILLMARCH><HEADER/><BODY><RESULT_DETAIL/><SEND_MSG_LIST><MOBILE>1</MOBILE></SEND_MSG_LIST>"
                                 "<send_msg_list><MOBILE>2</MOBILE></send_msg_list><OTHER/>"
                                 "<SEND_MSG_LIST><MOBILE>3</MOBILE></SEND_MSG_LIST></BODY></QUILLMARCH>"));
        const QList<pugi::xml_node> run = xml.bodyRun("SEND_MSG_LIST");
        QCOMPARE(run.size(), 2);
        // The second entry is the one in lower case, so names are compared without regard to case.
        QCOMPARE(QString::fromUtf8(run[1].child("MOBILE").text().get()), QStringLiteral("2"));
    }
};

// Supplies main for this test program. The moc file comes after it because the class is declared
// in this .cpp.
QTEST_MAIN(TestCampaignSending)
#include "TestCampaignSending.moc"
