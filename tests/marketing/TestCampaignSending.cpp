// Campaigns against the reference service through the real gateway: the charge taken once and
// to the cent, a repeated submission recognised, a refused charge, mails delivered as MIME
// messages that a mail parser reads back, receipts arriving with the next download.
#include "CampaignRules.h"
#include "CampaignStore.h"
#include "CampaignSubmission.h"
#include "protocol/Exchange.h"
#include "ClientFixture.h"
#include "DemoLogin.h"
#include "ServiceProcess.h"

#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"
#include "protocol/XmlMessage.h"
#include "sync/Download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The account's balance as the service keeps it, read from its own database (a second login
// would end the test's session).
QString serviceBalance(const ServiceProcess& service)
{
    QString balance;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("service-peek"));
        db.setDatabaseName(service.dataDir() + QStringLiteral("/service.db"));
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
    QSqlDatabase::removeDatabase(QStringLiteral("service-peek"));
    return balance;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}
// The service's rows for a query on its own database, columns joined by '|'.
QStringList serviceRows(const ServiceProcess& service, const QString& sql)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("service-rows"));
        db.setDatabaseName(service.dataDir() + QStringLiteral("/service.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (!query.exec(sql))
                rows.append(query.lastError().text());
            while (query.next()) {
                QStringList columns;
                for (int c = 0; c < query.record().count(); ++c)
                    columns.append(query.value(c).toString());
                rows.append(columns.join(u'|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-rows"));
    return rows;
}

// A minimal SMTP sink: prints its port, keeps each message's DATA (dot-stuffing undone) as
// <first recipient>.eml in its folder, refuses recipients whose name starts with "refused".
// With "closed" it prints a port nobody listens on and exits.
const char kSmtpSink[] = R"(import os, socket, sys
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(5)
print(srv.getsockname()[1], flush=True)
if sys.argv[1] == 'closed':
    sys.exit(0)
while True:
    conn, _ = srv.accept()
    f = conn.makefile('rb')
    say = lambda t: conn.sendall((t + '\r\n').encode())
    say('220 sink ready')
    rcpt = []
    while True:
        line = f.readline()
        if not line:
            break
        cmd = line.decode('latin-1').rstrip('\r\n')
        up = cmd.upper()
        if up.startswith('MAIL FROM:') or up == 'RSET':
            rcpt = []; say('250 ok')
        elif up.startswith('RCPT TO:'):
            addr = cmd[8:].strip().strip('<>')
            if addr.startswith('refused'):
                say('550 no such user')
            else:
                rcpt.append(addr); say('250 ok')
        elif up == 'DATA':
            say('354 go ahead')
            data = b''
            while True:
                l = f.readline()
                if l in (b'.\r\n', b''):
                    break
                data += l[1:] if l.startswith(b'..') else l
            open(os.path.join(sys.argv[1], rcpt[0] + '.eml'), 'wb').write(data)
            say('250 queued')
        elif up == 'QUIT':
            say('221 bye'); break
        else:
            say('250 sink')
    conn.close()
)";
} // namespace

class TestCampaignSending : public QObject {
    Q_OBJECT
private slots:
    void smsChargedOnceWhenSentAgain()
    {
        ServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        QVERIFY(logInDemo(service));
        QCOMPARE(loginInfo().amount.toText(), QStringLiteral("500.00"));

        Composition sms;
        sms.channel = Channel::Sms;
        sms.content = QString(141, u'汉'); // three messages each
        sms.typedAddresses = QStringLiteral("13800000001;13800000002;013800000003");
        QVERIFY(saveCampaign(f.db(), sms, Prices::fromSession(loginInfo())).ok);
        const QString tempId = sms.id;
        Money charge;
        QVERIFY(checkBalance(f.db(), Channel::Sms, sms.id, charge));
        QCOMPARE(charge.toText(), QStringLiteral("0.90"));
        QString id = sms.id;
        QCOMPARE(submitCampaign(f.db(), Channel::Sms, id), SendOutcome::Sent);
        QVERIFY2(f.dialogs.messages().isEmpty(), qPrintable(f.dialogs.messages().join(u'\n')));
        QVERIFY(!id.startsWith(u'T'));
        QCOMPARE(f.scalar(QStringLiteral("SELECT SAVE_POSITION || IS_UPLOAD FROM SEND_MSG WHERE ID = ?"), {id}),
            QStringLiteral("11"));
        QCOMPARE(f.column(QStringLiteral("SELECT MOBILE || '|' || STATUS FROM SEND_MSG_LIST WHERE SEND_MSG_ID = ? ORDER BY MOBILE"), {id}),
            QStringList({QStringLiteral("13800000001|10"), QStringLiteral("13800000002|10"), QStringLiteral("13800000003|10")}));
        QCOMPARE(serviceBalance(service), QStringLiteral("499.10"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = 'Amount'")), QStringLiteral("499.1"));

        // The replies were lost: the same campaign goes again under its temporary key, then
        // again under the service's key. The service answers as before and charges nothing.
        f.exec(QStringLiteral("UPDATE SEND_MSG SET ID = ?, SAVE_POSITION = '0' WHERE ID = ?"), {tempId, id});
        f.exec(QStringLiteral("UPDATE SEND_MSG_LIST SET SEND_MSG_ID = ?, STATUS = NULL WHERE SEND_MSG_ID = ?"), {tempId, id});
        // A lost reply leaves the unsent row's sending identity in place (the re-key drops it).
        const QStringList identity = serviceRows(service, QStringLiteral("SELECT COPY_ID FROM SRV_CAMPAIGN WHERE ID = %1").arg(id));
        QCOMPARE(identity.size(), 1);
        f.exec(QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, ?, 1)"),
            {QString(QStringLiteral("SEND_IDENTITY_SEND_MSG_") + tempId), identity.first()});
        QVERIFY(checkBalance(f.db(), Channel::Sms, tempId, charge)); // the local check deducts again
        QString again = tempId;
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, again) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(again, id);
        f.exec(QStringLiteral("UPDATE SEND_MSG_LIST SET STATUS = NULL WHERE SEND_MSG_ID = ?"), {id});
        QVERIFY2(submitCampaign(f.db(), Channel::Sms, again) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(again, id);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MSG_LIST WHERE STATUS = '10'")), QStringLiteral("3"));
        QCOMPARE(serviceBalance(service), QStringLiteral("499.10"));
        // The service's figure replaces the local guess.
        QCOMPARE(currentBalance(f.db()).toText(), QStringLiteral("499.10"));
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
        fax.filePath = writeFile(dir, QStringLiteral("报价.pdf"), QByteArray("%PDF-1.4 fax"));
        QStringList numbers;
        for (int n = 0; n < 1000; ++n)
            numbers.append(QStringLiteral("0755-%1").arg(10000000 + n));
        fax.typedAddresses = numbers.join(u';'); // 1000 x 0.60 = 600.00 > 500.00
        QVERIFY(saveCampaign(f.db(), fax, Prices::fromSession(loginInfo())).ok);
        QString id = fax.id;
        QCOMPARE(submitCampaign(f.db(), Channel::Fax, id), SendOutcome::Failed);
        // The list goes on a worker that shows nothing: the service's reason still reaches the person.
        QVERIFY2(f.dialogs.messages().contains(resultCodeMessage(QStringLiteral("ERROR_ENOUGH_AMOUNT"))),
            qPrintable(f.dialogs.messages().join(u'\n')));
        QVERIFY2(f.dialogs.messages().contains(QStringLiteral("发送传真失败")), qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(serviceBalance(service), QStringLiteral("500.00"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_FAX_LIST WHERE STATUS = '10'")), QStringLiteral("0"));
    }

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
        const QString body = writeFile(dir, QStringLiteral("body.html"),
            QStringLiteral("<html><body bgcolor=\"#ffeecc\"><p><b>新品上市</b></p><img src=\"data:image/png;base64,%1\"></body></html>")
                .arg(QString::fromLatin1(png.toBase64()))
                .toUtf8());
        QByteArray attachmentBytes(300000, '\0');
        for (int i = 0; i < attachmentBytes.size(); ++i)
            attachmentBytes[i] = char(i * 7);
        const QString attachment = writeFile(dir, QStringLiteral("价格表.xls"), attachmentBytes);
        Composition mail;
        mail.channel = Channel::Mail;
        mail.subject = QStringLiteral("新品通知");
        mail.filePath = body;
        mail.attachments = {attachment};
        mail.receipts = true;
        mail.receiptCount = 2;
        mail.receiptTexts[0] = QStringLiteral("有需求");
        mail.receiptTexts[1] = QStringLiteral("没有需求");
        QStringList addresses;
        for (int n = 0; n < 40; ++n)
            addresses.append(QStringLiteral("buyer%1@example.cn").arg(n));
        mail.typedAddresses = addresses.join(u';');
        QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
        QString id = mail.id;
        QCOMPARE(submitCampaign(f.db(), Channel::Mail, id), SendOutcome::Sent);
        QCOMPARE(serviceBalance(service), QStringLiteral("498.00"));

        const QDir outbox(service.dataDir() + QStringLiteral("/outbox/demo/") + id);
        const QStringList files = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 40);
        // Python's mail parser reads one back: headers, body, picture by Content-ID, attachment.
        const QString script = QStringLiteral(
            "import email, email.policy, sys, hashlib\n"
            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
            "print(m['Subject']); print(m['To'])\n"
            "html = m.get_body(('html',)).get_content()\n"
            "print('bold' if '新品上市' in html else 'nobody')\n"
            "pics = [p for p in m.walk() if p.get_content_type() == 'image/png']\n"
            "cid = pics[0]['Content-ID'].strip('<>')\n"
            "print('cid' if ('cid:' + cid) in html else 'nocid', len(pics[0].get_content()))\n"
            "att = [p for p in m.iter_attachments() if p.get_filename()]\n"
            "print(att[0].get_filename(), hashlib.sha256(att[0].get_content()).hexdigest())\n");
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, outbox.filePath(files.first())});
        QVERIFY(python.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 5, qPrintable(QString::fromUtf8(python.readAllStandardError()) + lines.join(u'|')));
        QCOMPARE(lines[0], QStringLiteral("新品通知"));
        QVERIFY(lines[1].contains(QStringLiteral("@example.cn")));
        QCOMPARE(lines[2], QStringLiteral("bold"));
        QCOMPARE(lines[3], QStringLiteral("cid %1").arg(png.size()));
        QCOMPARE(lines[4], QStringLiteral("价格表.xls ")
                               + QString::fromLatin1(QCryptographicHash::hash(attachmentBytes, QCryptographicHash::Sha256).toHex()));

        // Sent status and receipt answers come down with the recipient download.
        QCOMPARE(f.scalar(QStringLiteral("SELECT SUM(RETURN1_RESULT + RETURN2_RESULT) FROM SEND_MAIL_LIST")), QStringLiteral("0"));
        QVERIFY2(downloadTable(QStringLiteral("SEND_MAIL_LIST"), f.db(), QString()), qPrintable(f.dialogs.messages().join(u'\n')));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = ? AND STATUS = '10'"), {id}),
            QStringLiteral("40"));
        const int answered = f.scalar(QStringLiteral("SELECT SUM(RETURN1_RESULT + RETURN2_RESULT + RETURN3_RESULT) FROM "
                                                     "SEND_MAIL_LIST")).toInt();
        QVERIFY2(answered > 0 && answered < 40, qPrintable(QString::number(answered)));
        QCOMPARE(f.scalar(QStringLiteral("SELECT SUM(RETURN3_RESULT) FROM SEND_MAIL_LIST")), QStringLiteral("0"));
    }

    void mailHandedToSmtpRelay()
    {
        // A relay that takes one recipient and refuses the other, then one nobody listens on: the
        // campaign is sent and charged either way, each recipient's hand-over recorded.
        for (const bool listening : {true, false}) {
            QTemporaryDir received;
            QProcess sink;
            sink.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-c"), QString::fromUtf8(kSmtpSink),
                                                      listening ? received.path() : QStringLiteral("closed")});
            QVERIFY(sink.waitForReadyRead(10000));
            const QString port = QString::fromLatin1(sink.readLine()).trimmed();
            if (!listening)
                QVERIFY(sink.waitForFinished(10000));
            ServiceProcess service;
            QVERIFY2(service.start({QStringLiteral("--smtp-relay"), QStringLiteral("127.0.0.1:") + port}),
                qPrintable(service.output()));
            ClientFixture f(0);
            QVERIFY(logInDemo(service));
            QTemporaryDir dir;
            Composition mail;
            mail.channel = Channel::Mail;
            mail.subject = QStringLiteral("展会邀请");
            mail.filePath = writeFile(dir, QStringLiteral("body.html"),
                QStringLiteral("<html><body><p>展会邀请</p>\n.<p>a line starting with a dot</p></body></html>").toUtf8());
            mail.attachments = {writeFile(dir, QStringLiteral("目录.pdf"), QByteArray("%PDF-1.4\n.\n..\nend"))};
            mail.typedAddresses = QStringLiteral("taker@example.cn;refused@example.cn");
            QVERIFY(saveCampaign(f.db(), mail, Prices::fromSession(loginInfo())).ok);
            QString id = mail.id;
            QVERIFY2(submitCampaign(f.db(), Channel::Mail, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
            QCOMPARE(serviceBalance(service), QStringLiteral("499.90"));

            const QStringList relayed = serviceRows(service,
                QStringLiteral("SELECT EMAIL, RELAYED, IFNULL(ERROR, '') FROM SRV_MAIL_RELAY ORDER BY EMAIL"));
            QCOMPARE(relayed.size(), 2);
            QVERIFY2(relayed[0].startsWith(QStringLiteral("refused@example.cn|0|")), qPrintable(relayed[0]));
            if (!listening) {
                QVERIFY2(relayed[0].contains(QStringLiteral("connect")), qPrintable(relayed[0]));
                QVERIFY2(relayed[1].startsWith(QStringLiteral("taker@example.cn|0|")) && relayed[1].contains(QStringLiteral("connect")),
                    qPrintable(relayed[1]));
                // Not a crash: the service still answers.
                QVERIFY(logInDemo(service));
                continue;
            }
            QVERIFY2(relayed[0].contains(u"550"), qPrintable(relayed[0]));
            QCOMPARE(relayed[1], QStringLiteral("taker@example.cn|1|"));
            // What arrived is byte for byte one of the messages in the outbox.
            QFile arrived(received.filePath(QStringLiteral("taker@example.cn.eml")));
            QVERIFY(arrived.open(QIODevice::ReadOnly));
            const QByteArray bytes = arrived.readAll();
            const QDir outbox(service.dataDir() + QStringLiteral("/outbox/demo/") + id);
            QStringList matching;
            for (const QString& name : outbox.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
                QFile file(outbox.filePath(name));
                if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
                    matching.append(name);
            }
            QCOMPARE(matching.size(), 1);
            QVERIFY(bytes.contains("taker@example.cn"));
            QCOMPARE(QDir(received.path()).entryList(QDir::Files).size(), 1);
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
        for (const QString& text : {QStringLiteral("first"), QStringLiteral("second")}) {
            Composition sms;
            sms.channel = Channel::Sms;
            sms.content = text;
            sms.typedAddresses = QStringLiteral("13800000001");
            QVERIFY(saveCampaign(f.db(), sms, Prices::fromSession(loginInfo())).ok);
            QCOMPARE(sms.id, keys.isEmpty() ? QStringLiteral("T1") : QStringLiteral("T2"));
            QString id = sms.id;
            QVERIFY2(submitCampaign(f.db(), Channel::Sms, id) == SendOutcome::Sent, qPrintable(f.dialogs.messages().join(u'\n')));
            keys.append(id);
        }
        QVERIFY2(keys[0] != keys[1], qPrintable(keys.join(u',')));
        QCOMPARE(serviceBalance(service), QStringLiteral("499.80"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT CONTENT FROM SEND_MSG WHERE ID = ?"), {keys[1]}), QStringLiteral("second"));
    }

    void listReplyInterrupted()
    {
        XmlMessage xml;
        xml.parse(QStringLiteral("<QUILLMARCH><HEADER/><BODY><RESULT_DETAIL/><SEND_MSG_LIST><MOBILE>1</MOBILE></SEND_MSG_LIST>"
                                 "<send_msg_list><MOBILE>2</MOBILE></send_msg_list><OTHER/>"
                                 "<SEND_MSG_LIST><MOBILE>3</MOBILE></SEND_MSG_LIST></BODY></QUILLMARCH>"));
        const QList<pugi::xml_node> run = replyRun(xml, "SEND_MSG_LIST");
        QCOMPARE(run.size(), 2);
        QCOMPARE(QString::fromUtf8(run[1].child("MOBILE").text().get()), QStringLiteral("2"));
    }
};

QTEST_MAIN(TestCampaignSending)
#include "TestCampaignSending.moc"
