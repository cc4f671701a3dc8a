// A mail campaign with a 300 KB attachment to the 100 members of one group and to the 20,000 of
// another: recipients collected, stored, charged and submitted through the reference service
// (real gateway, HTTP, service database, delivery queue and outbox). Prints the submission of the
// large campaign against the small one's in the same run (the service answers once the list is
// charged and queued, whatever its size), the collection against raw SQLite inserts of the same
// rows, the time the queue takes to deliver, the outbox's size, and the longest time the UI
// thread went without processing events. Three rounds; the queue is drained between them.
#include "CampaignStore.h"
#include "CampaignSubmission.h"
#include "ServiceProcess.h"
#include "TestHome.h"

#include "db/LocalDatabase.h"
#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QDirIterator>
#include <QSqlError>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {
// The report's texts spell out 20,000 and 20,100, and the balance set in main has to cover three
// rounds of it, so a change here touches those too.
constexpr int kMembers = 20000;
constexpr int kRounds = 3;

// Makes the large group '9' and the small group '8' in one transaction. The small group's members
// are taken from the large one's, so both campaigns draw on the same kind of client.
void fill(const QSqlDatabase& db)
{
    beginWrite(db);
    QSqlQuery query(db);
    openSql(query, db,
        QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE, IS_UPLOAD) VALUES ('9', '展会客户', '1', '1'), "
                       "('8', '老客户', '1', '1')"));
    QSqlQuery client(db);
    client.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, EMAIL, IS_UPLOAD) VALUES (?, ?, ?, '1')"));
    QSqlQuery member(db);
    member.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, IS_UPLOAD) VALUES ('9', ?, '1')"));
    for (int i = 1; i <= kMembers; ++i) {
        // Ids run from 100001 to 120000; baseline() builds its ids and addresses by the same rule,
        // so its rows match those of the campaign.
        const QString id = QString::number(100000 + i);
        client.addBindValue(id);
        client.addBindValue(QStringLiteral("宁波公司%1").arg(i));
        client.addBindValue(QStringLiteral("buyer%1@example.cn").arg(i));
        client.exec();
        member.addBindValue(id);
        member.exec();
    }
    QSqlQuery few(db);
    // Runs after the loop because it copies 100 memberships that must already be there.
    openSql(few, db, QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, IS_UPLOAD) "
                                    "SELECT '8', COMPANY_DATA_ID, '1' FROM COMPANY_DATA_QUOTE WHERE GROUP_ID = '9' LIMIT 100"));
    commitWrite(db);
}

// Raw inserts of the recipient rows a campaign stores.
qint64 baseline(const QSqlDatabase& db)
{
    // Counts from before the transaction begins until it is committed, so the cost of the commit
    // is included.
    QElapsedTimer timer;
    timer.start();
    beginWrite(db);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO SEND_MAIL_LIST (SEND_MAIL_ID, EMAIL, COMPANY_DATA_ID, AMOUNT, DATA_FROM) "
                                  "VALUES ('B1', ?, ?, '0.05', '1')"));
    for (int i = 1; i <= kMembers; ++i) {
        insert.addBindValue(QStringLiteral("buyer%1@example.cn").arg(i));
        insert.addBindValue(QString::number(100000 + i));
        insert.exec();
    }
    commitWrite(db);
    // Read before the clean-up below, which is no part of the baseline.
    const qint64 ms = timer.elapsed();
    QSqlQuery clear(db);
    // Takes the rows out again, so the campaigns start with none of the baseline's rows in the
    // table.
    openSql(clear, db, QStringLiteral("DELETE FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = 'B1'"));
    return ms;
}
// Rows of the service's own database for a query (first column of each).
QStringList serviceColumn(const QString& folder, const QString& sql)
{
    // Stays empty if the database cannot be opened or the query fails; the caller that waits for
    // "0" then simply goes on waiting.
    QStringList values;
    {
        // The block ends the lives of the query and the database object before removeDatabase(),
        // which Qt requires: a connection still referred to is reported as in use.
        QSqlDatabase db = addServiceDatabase(folder, QStringLiteral("service-peek"));
        // Options take effect at open(), so they are set before it. Reading only, this connection
        // cannot alter the data of the service running beside it.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(sql);
            while (query.next())
                values.append(query.value(0).toString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-peek"));
    return values;
}

// Adds up the files in the folder and its subfolders; a folder that does not exist gives 0.
qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Lowest, median and highest as one text: 30, 10 and 20 with no decimals give "10/20/30". Works on
// a copy, and the list must not be empty.
QString spread(QList<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1/%2/%3").arg(values.first(), 0, 'f', decimals).arg(values.at(values.size() / 2), 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals);
}

// One group's results in one round. The two slots in main are overwritten each round, so after the
// loop they hold the last round's figures.
struct Run {
    QString outcome;
    qint64 collectMs = 0;
    qint64 submitMs = 0;
    qint64 collectStall = 0;
    qint64 submitStall = 0;
    // The campaign's id, used to submit it and, at the end, to find its folder in the outbox.
    QString id;
};
} // namespace
int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform on construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    TestHome home;
    const QString folder = home.createUserDatabase(QStringLiteral("demo"));
    // The demo account's 500.00 does not cover 20,000 mails at 0.05: top it up in the
    // service's own database between two runs.
    QTemporaryDir serviceData;
    {
        // A first start lets the service create its database in the data folder; it is stopped
        // again before the balance in that file is changed.
        ServiceProcess seed;
        if (!seed.start({}, serviceData.path()) || !seed.stop())
            return 1;
        QSqlDatabase account = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("service-account"));
        account.setDatabaseName(serviceData.filePath(QStringLiteral("service.db")));
        if (!account.open())
            return 1;
        // Three rounds of 20,100 mails at 0.05 come to 3 × 1005 = 3015, which 5000 covers.
        QSqlQuery(account).exec(QStringLiteral("UPDATE ACCOUNT SET AMOUNT = 5000 WHERE USER_ID = 'demo'"));
        account.close();
    }
    // Called after the block, when the QSqlDatabase object that held the connection is gone.
    QSqlDatabase::removeDatabase(QStringLiteral("service-account"));
    // Started on the same data folder, so it finds the new balance. Declared after `serviceData`,
    // it is also destroyed before the folder is.
    ServiceProcess service;
    if (!service.start({}, serviceData.path())) {
        out << "service did not start: " << service.output() << "\n";
        return 1;
    }
    DbConnection connection(QStringLiteral("bench"));
    if (!DatabaseOpener(connection.db()).open(folder).isEmpty())
        return 1;
    const QSqlDatabase db = connection.db();
    setMainConnection(db);
    LoginInfo record;
    // Needs the running service; the session it fills in is put in loginInfo() below, from which
    // the prices of the campaigns are taken.
    if (!loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok)
        return 1;
    record.debugMode = 0;
    loginInfo() = record;
    fill(db);
    // Measured once, before the rounds, while the recipient table holds no campaign of this
    // program run.
    const qint64 rawMs = baseline(db);

    QFile body(home.path() + QStringLiteral("body.html"));
    body.open(QIODevice::WriteOnly);
    body.write("<html><body><p>展会邀请</p></body></html>");
    body.close();
    QFile attachment(home.path() + QStringLiteral("catalog.pdf"));
    attachment.open(QIODevice::WriteOnly);
    QByteArray bytes(300 * 1024, '\0');
    // Fills the file with varied bytes in place of zeros, the same ones each time. The product is
    // unsigned and wraps without overflow: byte 0 is 0x00, byte 1 is 0xEF.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 11);
    attachment.write(bytes);
    attachment.close();

    // The UI thread's ticks: a gap between two is a stall.
    QElapsedTimer clock;
    clock.start();
    // `last` and `worst` are shared by the tick below and the measuring code, which resets both at
    // the start of each phase.
    qint64 last = 0;
    qint64 worst = 0;
    QTimer tick;
    // Runs only when the event loop gets round to it, so time spent blocking the thread shows up
    // as a long gap at the next tick.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start(5);
    Run runs[2];
    // Index 0 is the small group and 1 the large one, here as in `runs`, `submits` and the ratio.
    const QString groups[2] = {QStringLiteral("老客户"), QStringLiteral("展会客户")};
    const QString pending = QStringLiteral("SELECT COUNT(*) FROM SRV_CAMPAIGN WHERE DELIVERY = 'queued'");
    QList<double> ratios;
    QList<double> deliveries;
    QList<double> submits[2];
    QStringList outcomeLines;
    for (int round = 0; round < kRounds; ++round) {
        // Started from a timer so that the work runs inside app.exec(), with the tick already
        // going.
        QTimer::singleShot(20, [&] {
            for (int r = 0; r < 2; ++r) {
                Run& run = runs[r];
                // Without this the time since the last tick, such as the wait for the queue in the
                // round before, would count as a stall of this campaign.
                last = clock.elapsed();
                worst = 0;
                QElapsedTimer timer;
                timer.start();
                Composition mail;
                mail.channel = Channel::Mail;
                mail.subject = QStringLiteral("展会邀请");
                mail.groupName = groups[r];
                mail.filePath = body.fileName();
                mail.attachments = {attachment.fileName()};
                // The composition has been given no id here; run.id is read from it only after
                // this call.
                const SaveResult saved = saveCampaignWaiting(db, mail, Prices::fromSession(loginInfo()));
                const Money charge = saved.charge;
                // The charge is tried only for a campaign that was stored.
                const bool covered = saved.ok && coverCharge(db, charge);
                // restart() returns the time so far and begins the next measurement in one step,
                // so nothing falls between the two phases.
                run.collectMs = timer.restart();
                // Saved before the reset below, so each phase keeps a longest gap of its own.
                run.collectStall = worst;
                worst = 0;
                last = clock.elapsed();
                run.id = mail.id;
                // A campaign that was not stored or covered is not submitted; it is reported as
                // NOT accepted.
                const SendOutcome sent = covered ? submitCampaign(db, Channel::Mail, run.id) : SendOutcome::Failed;
                run.submitMs = timer.elapsed();
                run.submitStall = worst;
                run.outcome = QStringLiteral("%1 recipients, charge %2, %3").arg(saved.recipients).arg(charge.toDisplayText(),
                    sent == SendOutcome::Sent ? QStringLiteral("accepted") : QStringLiteral("NOT accepted"));
            }
            // Quits from a later event, so the loop comes round once more before exec() returns;
            // the next round calls exec() anew.
            QTimer::singleShot(20, &app, &QApplication::quit);
        });
        app.exec();

        // The queue delivers on its own; the large campaign was queued when its reply came.
        QElapsedTimer delivery;
        delivery.start();
        // Waits until no campaign is queued, for ten minutes at most. An empty answer from a
        // database that could not be read differs from "0" and counts as not done. The sleep makes
        // the result coarse by about 50 ms.
        while (serviceColumn(serviceData.path(), pending).value(0) != QStringLiteral("0") && delivery.elapsed() < 600000)
            QThread::msleep(50);
        deliveries.append(double(delivery.elapsed()));
        for (int r = 0; r < 2; ++r) {
            submits[r].append(double(runs[r].submitMs));
            outcomeLines.append(QStringLiteral("  round %1, %2: collect + store + charge %3 ms, submit (campaign + list through the "
                                               "service) %4 ms; UI thread's longest gap %5 / %6 ms")
                                    .arg(round + 1)
                                    .arg(runs[r].outcome)
                                    .arg(runs[r].collectMs)
                                    .arg(runs[r].submitMs)
                                    .arg(runs[r].collectStall)
                                    .arg(runs[r].submitStall));
        }
        // Large over small within one round: 300 ms against 200 ms gives 1.50. The floor of 1 ms
        // keeps a time of 0 out of the divisor.
        ratios.append(double(runs[1].submitMs) / double(std::max<qint64>(1, runs[0].submitMs)));
    }
    // Counts the recipients of all rounds by status, as the service recorded them.
    const QStringList outcomes = serviceColumn(serviceData.path(),
        QStringLiteral("SELECT STATUS || ' ' || COUNT(*) FROM SRV_SEND_MAIL_LIST GROUP BY STATUS"));
    // Ends in a slash so that a campaign's id can be appended to name its folder.
    const QString outbox = serviceData.path() + QStringLiteral("/outbox/demo/");

    out << "BenchCampaign: mail campaigns with a 300 KB attachment, " << kRounds << " rounds (min/median/max)\n";
    for (const QString& line : outcomeLines)
        out << line << "\n";
    // Sets the large campaign's collecting, storing and charging against the bare inserts, so the
    // ratio includes more than writing rows.
    out << "  raw inserts of 20,000 recipient rows: " << rawMs << " ms (collect ratio "
        << QString::number(double(runs[1].collectMs) / double(std::max<qint64>(1, rawMs)), 'f', 1) << ", last round)\n";
    out << "  submit of 100: " << spread(submits[0], 0) << " ms; of 20,000: " << spread(submits[1], 0) << " ms\n";
    out << "  submit of 20,000 against submit of 100: ratio " << spread(ratios, 2) << " (goal <= 2)\n";
    out << "  queue delivered each round's 20,100 after the last reply in " << spread(deliveries, 0)
        << " ms; recipient outcomes: " << outcomes.join(QStringLiteral(", ")) << "\n";
    // The first figure is the last round's large campaign, the second the whole outbox with each
    // round's two; a MB here is 1,000,000 bytes.
    out << "  outbox: " << QString::number(double(folderBytes(outbox + runs[1].id)) / 1e6, 'f', 1) << " MB for the 20,000 ("
        << QString::number(double(folderBytes(outbox)) / 1e6, 'f', 1) << " MB in all)\n";
    service.stop();
    return 0;
}
