// 10,000 new clients, each with a contact and a membership in a new group, uploaded by the
// upload thread through the reference service (real gateway, HTTP, service database). Prints
// the requests, rows per second against writing the same rows locally, and how long the UI
// thread went without processing events, against the same measure while idle.
#include "ServiceProcess.h"
#include "TestHome.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/LoginExchange.h"
#include "sync/UploadWorker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

namespace {
constexpr int kClients = 10000;

// Runs the event loop until `done` and returns the longest gap between two 5 ms ticks.
qint64 longestStall(const std::function<bool()>& done, qint64* elapsedMs)
{
    // The timer fires in the calling thread, so anything that blocks this thread delays the next
    // tick and shows up as a longer gap. Nothing but `done` ends the loop, so it has to become
    // true at some point.
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    // The gap is recorded before `done` is asked, so the last stretch counts too. Ticks at 5, 10
    // and 310 ms give gaps of 5, 5 and 300, and the result is 300.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
        if (done())
            loop.quit();
    });
    tick.start(5);
    loop.exec();
    *elapsedMs = clock.elapsed();
    return worst;
}

// Writes one group and, for each client, a contact and a membership in that group. Every ID starts
// with T, which main later uses to tell rows that still carry their local ID.
void fill(const QSqlDatabase& db)
{
    // All rows go into a single transaction, so the local baseline pays for one commit only.
    beginWrite(db);
    QSqlQuery query(db);
    openSql(query, db, QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('T1', '展会客户', '1')"));
    QSqlQuery client(db);
    client.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, DATA_SOURCE, COMPANY_NAME, PHONE, EMAIL, STATE, CITY,"
                                  " LINKMAN, MOBILE) VALUES (?, '1', ?, ?, ?, '浙江', '宁波市', '李秀英', ?)"));
    QSqlQuery contact(db);
    contact.prepare(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, LINKMAN, TITLE, MOBILE, EMAIL1)"
                                   " VALUES (?, ?, '李秀英', '采购经理', ?, ?)"));
    QSqlQuery member(db);
    member.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('T1', ?)"));
    for (int i = 1; i <= kClients; ++i) {
        // The same ID serves the client, its contact and the contact's link to the client, and the
        // membership names it as well: client T7 has contact T7. The tables are separate, so the
        // group can be T1 too.
        const QString id = QStringLiteral("T%1").arg(i);
        client.addBindValue(id);
        client.addBindValue(QStringLiteral("宁波'华美'服饰有限公司%1").arg(i));
        client.addBindValue(QStringLiteral("0574-%1").arg(87000000 + i));
        client.addBindValue(QStringLiteral("buyer%1@example.cn").arg(i));
        client.addBindValue(QString::number(13900000000LL + i));
        client.exec();
        contact.addBindValue(id);
        contact.addBindValue(id);
        contact.addBindValue(QString::number(13900000000LL + i));
        contact.addBindValue(QStringLiteral("buyer%1@example.cn").arg(i));
        contact.exec();
        member.addBindValue(id);
        member.exec();
    }
    commitWrite(db);
}
} // namespace

int main(int argc, char** argv)
{
    // Has to happen before QApplication is constructed, because that is when Qt picks its
    // platform. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    TestHome home;
    ServiceProcess service;
    if (!service.start()) {
        out << "the reference service did not start\n";
        return 1;
    }
    const QString folder = home.createUserDatabase(QStringLiteral("demo"));
    DbConnection connection(QStringLiteral("bench"));
    if (!DatabaseOpener(connection.db()).open(folder).isEmpty())
        return 1;
    setMainConnection(connection.db());
    LoginInfo record;
    if (!loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok) {
        out << "login failed\n";
        return 1;
    }
    // The shared login record is replaced only after a successful login; until then the answer
    // stays in the local one.
    loginInfo() = record;

    // Baseline: the same rows written locally.
    QElapsedTimer timer;
    timer.start();
    fill(connection.db());
    // At least 1 ms, because the time is used as a divisor below.
    const qint64 localMs = std::max<qint64>(1, timer.elapsed());
    // A client, a contact and a membership for each of the 10,000, plus the group: 30,001 rows.
    const int rows = kClients * 3 + 1;

    // Baseline of the UI measure: the event loop idle for a second.
    qint64 idleMs = 0;
    QElapsedTimer idleClock;
    idleClock.start();
    const qint64 idleStall = longestStall([&] { return idleClock.elapsed() >= 1000; }, &idleMs);

    setUploadExiting(true);
    timer.restart();
    startUpload(connection.db());
    // The event loop does not turn while startUpload runs, so longestStall cannot see this time.
    // It is measured apart and reported as a figure of its own.
    const qint64 startMs = timer.elapsed();
    qint64 uploadMs = 0;
    const qint64 uploadStall = longestStall([] { return uploadFinished(); }, &uploadMs);
    // The second clock began only after startUpload returned. With 12 ms for the start and 3000 ms
    // in the loop, the upload took 3012 ms.
    uploadMs += startMs;
    const UploadSummary summary = lastUploadSummary();
    int sent = 0;
    for (const UploadCategoryStats& stats : summary.categories) {
        // Each entry is the number of rows in one request, so batches of 500, 500 and 200 add
        // 1200.
        for (int batch : stats.batches)
            sent += batch;
    }
    QSqlQuery check;
    // A row counts when it is marked as uploaded and its ID no longer begins with the local T. A
    // client marked as uploaded but still called T7 is left out. Memberships are tested by their
    // group ID, which shows whether the group's new ID has reached them; the group itself is
    // counted by its mark alone.
    openSql(check, connection.db(),
        QStringLiteral("SELECT (SELECT COUNT(*) FROM COMPANY_DATA WHERE IS_UPLOAD = '1' AND substr(HEAD_SEQ_NO, 1, 1) <> 'T')"
                       " + (SELECT COUNT(*) FROM LINKMAN_LIST WHERE IS_UPLOAD = '1' AND substr(ID, 1, 1) <> 'T')"
                       " + (SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE IS_UPLOAD = '1' AND substr(GROUP_ID, 1, 1) <> 'T')"
                       " + (SELECT COUNT(*) FROM CLIENT_BUSINESS_GROUP WHERE IS_UPLOAD = '1')"));
    const int uploaded = check.next() ? check.value(0).toInt() : 0;

    // Rows per second from milliseconds: 30,001 rows in 3000 ms are printed as 10000 rows/s. The
    // factor is a double, so nothing is cut off by integer division.
    const double uploadRate = sent * 1000.0 / double(std::max<qint64>(1, uploadMs));
    const double localRate = rows * 1000.0 / double(localMs);
    out << "upload of " << kClients << " new clients with a contact and a membership each (" << rows << " rows)\n";
    out << "  requests: " << summary.requests << ", rows sent: " << sent << ", rows acknowledged and in step: " << uploaded
        << ", still pending: " << summary.pendingLeft << "\n";
    out << "  upload: " << uploadMs << " ms, " << qRound64(uploadRate) << " rows/s\n";
    out << "  writing the same rows locally: " << localMs << " ms, " << qRound64(localRate) << " rows/s\n";
    out << "  ratio local/upload: " << QString::number(localRate / uploadRate, 'f', 1) << "\n";
    out << "  UI thread: StartUpload took " << startMs << " ms; longest gap between 5 ms ticks " << uploadStall
        << " ms while uploading, " << idleStall << " ms while idle (ratio "
        << QString::number(double(uploadStall) / double(std::max<qint64>(1, idleStall)), 'f', 1) << ")\n";
    out.flush();
    service.stop();
    // Success depends on all 30,001 rows being in step and on a summary without failure. Speed and
    // stalls are reported but do not affect the exit code.
    return uploaded == rows && summary.ok() ? 0 : 1;
}
