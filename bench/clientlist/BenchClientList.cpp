// Opens the client book on a group of 100,000 clients and pages to the middle and the last page.
// Prints each step's time and its ratio to opening page 1, all measured in this run.
#include "ClientBookPage.h"

#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "ui/PagingBar.h"
#include "ui/RowSetModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {
constexpr int kClients = 100000;
constexpr int kRuns = 5;

void fill(const QString& folder)
{
    DbConnection connection(QStringLiteral("bench-fill"));
    QSqlDatabase db = connection.db();
    if (!DatabaseOpener(db).open(folder).isEmpty())
        qFatal("cannot open the bench database");
    QSqlQuery query;
    openSql(query, db, QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('100', '未处理客户', '1')"));
    beginWrite(db);
    QSqlQuery client(db);
    client.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, PHONE, FAX, REGISTER_ADDRESS, "
                                  "INTRO, IS_UPLOAD) VALUES (?, ?, ?, ?, ?, ?, '1')"));
    QSqlQuery member(db);
    member.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, IS_UPLOAD) VALUES ('100', ?, '1')"));
    for (int i = 1; i <= kClients; ++i) {
        const QString id = QString::number(100000 + i);
        client.addBindValue(id);
        client.addBindValue(QStringLiteral("上海第%1贸易有限公司").arg(i));
        client.addBindValue(QStringLiteral("021-6%1").arg(i, 7, 10, QLatin1Char('0')));
        client.addBindValue(QStringLiteral("021-5%1").arg(i, 7, 10, QLatin1Char('0')));
        client.addBindValue(QStringLiteral("上海市浦东新区第%1号").arg(i));
        client.addBindValue(QStringLiteral("公司成立于一九九零年，主营钢材与五金产品的进出口业务。"));
        if (!client.exec())
            qFatal("insert failed");
        member.addBindValue(id);
        if (!member.exec())
            qFatal("insert failed");
    }
    client.finish();
    member.finish();
    commitWrite(db);
    openSql(query, db, QStringLiteral("ANALYZE"));
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("QUILLMARCH_HOME", home.path().toUtf8());
    const QString folder = home.path() + QStringLiteral("/bench");
    QDir().mkpath(folder);
    if (!QFile::copy(QStringLiteral(QM_TEMPLATE_DB), folder + QStringLiteral("/Quillmarch.db")))
        qFatal("no template database at %s", QM_TEMPLATE_DB);
    QFile::setPermissions(folder + QStringLiteral("/Quillmarch.db"), QFile::ReadOwner | QFile::WriteOwner);
    loginInfo().userId = QStringLiteral("bench");
    loginInfo().debugMode = 1;
    fill(folder);

    QList<double> open, middle, last;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        ClientBookPage frame;
        frame.resize(1000, 700);
        frame.show();
        QCoreApplication::processEvents();
        open.append(timer.nsecsElapsed() / 1e6);
        if (frame.clientRows->rowCount() != 10 || frame.pagingBar->pageCount() != kClients / 10)
            qFatal("the list did not open on its first page");

        timer.restart();
        frame.pagingBar->pageNumberEdit->setValue(kClients / 20);
        QTest::keyClick(frame.pagingBar->pageNumberEdit, Qt::Key_Return);
        QCoreApplication::processEvents();
        middle.append(timer.nsecsElapsed() / 1e6);
        if (frame.clientRows->text(0, QStringLiteral("HEAD_SEQ_NO")) != QString::number(100000 + kClients / 2 - 9))
            qFatal("the middle page holds the wrong clients");

        timer.restart();
        frame.pagingBar->lastPageLink->click();
        QCoreApplication::processEvents();
        last.append(timer.nsecsElapsed() / 1e6);
        if (frame.clientRows->text(9, QStringLiteral("HEAD_SEQ_NO")) != QString::number(100000 + kClients))
            qFatal("the last page holds the wrong clients");
    }
    const double base = median(open);
    std::printf("client list, %d clients in one group, page size 10, median of %d runs\n", kClients, kRuns);
    std::printf("open on page 1   %8.1f ms  ratio 1.00 (baseline)\n", base);
    std::printf("middle page %5d %8.1f ms  ratio %.2f\n", kClients / 20, median(middle), median(middle) / base);
    std::printf("last page %7d %8.1f ms  ratio %.2f\n", kClients / 10, median(last), median(last) / base);
    return 0;
}
