// A mail campaign to the 20,000 members of a group: recipients collected, stored, charged and
// submitted through the reference service (real gateway, HTTP, service database and outbox).
// Prints the time against raw SQLite inserts of the same recipient rows, and the longest time
// the UI thread went without processing events meanwhile.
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
#include <QTimer>
#include <algorithm>

namespace {
constexpr int kMembers = 20000;

void fill(const QSqlDatabase& db)
{
    beginWrite(db);
    QSqlQuery query(db);
    openSql(query, db,
        QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE, IS_UPLOAD) VALUES ('9', '展会客户', '1', '1')"));
    QSqlQuery client(db);
    client.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, EMAIL, IS_UPLOAD) VALUES (?, ?, ?, '1')"));
    QSqlQuery member(db);
    member.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, IS_UPLOAD) VALUES ('9', ?, '1')"));
    for (int i = 1; i <= kMembers; ++i) {
        const QString id = QString::number(100000 + i);
        client.addBindValue(id);
        client.addBindValue(QStringLiteral("宁波公司%1").arg(i));
        client.addBindValue(QStringLiteral("buyer%1@example.cn").arg(i));
        client.exec();
        member.addBindValue(id);
        member.exec();
    }
    commitWrite(db);
}

// Raw inserts of the recipient rows a campaign stores.
qint64 baseline(const QSqlDatabase& db)
{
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
    const qint64 ms = timer.elapsed();
    QSqlQuery clear(db);
    openSql(clear, db, QStringLiteral("DELETE FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = 'B1'"));
    return ms;
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    TestHome home;
    const QString folder = home.createUserDatabase(QStringLiteral("demo"));
    // The demo account's 500.00 does not cover 20,000 mails at 0.05: top it up in the
    // service's own database between two runs.
    QTemporaryDir serviceData;
    {
        ServiceProcess seed;
        if (!seed.start({}, serviceData.path()) || !seed.stop())
            return 1;
        QSqlDatabase account = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("service-account"));
        account.setDatabaseName(serviceData.filePath(QStringLiteral("service.db")));
        if (!account.open())
            return 1;
        QSqlQuery(account).exec(QStringLiteral("UPDATE ACCOUNT SET AMOUNT = 5000 WHERE USER_ID = 'demo'"));
        account.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-account"));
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
    if (!loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok)
        return 1;
    record.debugMode = 0;
    loginInfo() = record;
    fill(db);
    const qint64 rawMs = baseline(db);

    QFile body(home.path() + QStringLiteral("body.html"));
    body.open(QIODevice::WriteOnly);
    body.write("<html><body><p>展会邀请</p></body></html>");
    body.close();

    // The UI thread's ticks: a gap between two is a stall.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start(5);
    qint64 collectStall = 0;
    qint64 collectMs = 0;
    qint64 submitMs = 0;
    QString outcome;
    QTimer::singleShot(20, [&] {
        last = clock.elapsed();
        worst = 0;
        QElapsedTimer timer;
        timer.start();
        Composition mail;
        mail.channel = Channel::Mail;
        mail.subject = QStringLiteral("展会邀请");
        mail.groupName = QStringLiteral("展会客户");
        mail.filePath = body.fileName();
        const SaveResult saved = saveCampaignWaiting(db, mail, Prices::fromSession(loginInfo()));
        const Money charge = saved.charge;
        const bool covered = saved.ok && coverCharge(db, charge);
        collectMs = timer.restart();
        collectStall = worst;
        worst = 0;
        last = clock.elapsed();
        QString id = mail.id;
        const SendOutcome sent = covered ? submitCampaign(db, Channel::Mail, id) : SendOutcome::Failed;
        submitMs = timer.elapsed();
        outcome = QStringLiteral("%1 recipients, charge %2, %3").arg(saved.recipients).arg(charge.toDisplayText(),
            sent == SendOutcome::Sent ? QStringLiteral("sent") : QStringLiteral("NOT sent"));
        QTimer::singleShot(20, &app, &QApplication::quit);
    });
    app.exec();

    out << "BenchCampaign: mail campaign to " << kMembers << " group members (" << outcome << ")\n";
    out << "  raw inserts of the recipient rows: " << rawMs << " ms\n";
    out << "  collect + store + charge: " << collectMs << " ms (ratio to raw "
        << QString::number(double(collectMs) / double(std::max<qint64>(1, rawMs)), 'f', 1) << ")\n";
    out << "  submit (campaign + list through the service, delivery included): " << submitMs << " ms\n";
    out << "  whole send against raw inserts: ratio "
        << QString::number(double(collectMs + submitMs) / double(std::max<qint64>(1, rawMs)), 'f', 1) << "\n";
    out << "  UI thread: longest gap between 5 ms ticks " << collectStall << " ms while collecting and storing, " << worst
        << " ms while submitting (goal <= 50)\n";
    service.stop();
    return 0;
}
