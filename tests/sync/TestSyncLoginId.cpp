// quillmarch-sync applies the login window's rule to --user: an ID that names one of the
// program's own folders (the template "bakdb" above all) is refused before anything is opened,
// even when the service knows such an account.
#include "ServiceProcess.h"
#include "TestHome.h"
#include "protocol/Exchange.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <sodium.h>

namespace {
QByteArray digestOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}
} // namespace

class TestSyncLoginId : public QObject {
    Q_OBJECT
private slots:
    void reservedNamesAreRefused_data();
    void reservedNamesAreRefused();
};

void TestSyncLoginId::reservedNamesAreRefused_data()
{
    QTest::addColumn<QString>("user");
    for (const char* name : {"bakdb", "BakDB", "XML", "Mail", "Pane1.so", "quillmarch", "../x", ".hidden"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSyncLoginId::reservedNamesAreRefused()
{
    QFETCH(QString, user);
    QVERIFY(sodium_init() >= 0);
    ServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    // The service holds an account of that name, as one made before registrations were checked.
    const QString password = QStringLiteral("pw-reserved");
    const QByteArray digest = md5Hex(password).toLatin1();
    char hash[crypto_pwhash_STRBYTES];
    QCOMPARE(crypto_pwhash_str(hash, digest.constData(), size_t(digest.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                 crypto_pwhash_MEMLIMIT_INTERACTIVE),
        0);
    QVERIFY(service.stop());
    {
        QSqlDatabase db = addServiceDatabase(service.dataDir(), QStringLiteral("service-db"));
        QVERIFY(db.open());
        QSqlQuery insert(db);
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO ACCOUNT (USER_ID, PASSWORD_HASH, COMPANY_NAME, CREATE_TIME)"
                                              " VALUES (?, ?, 'reserved', '2026-01-01 00:00:00')")));
        insert.addBindValue(user);
        insert.addBindValue(QString::fromLatin1(hash));
        QVERIFY(insert.exec());
        insert = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-db"));
    QVERIFY2(service.start({}, service.dataDir()), qPrintable(service.output()));

    TestHome home;
    const QString templateDb = home.path() + QStringLiteral("bakdb/Quillmarch.db");
    const QByteArray before = digestOf(templateDb);
    const QStringList entries = entriesOf(home.path());
    QProcess sync;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QUILLMARCH_HOME"));
    environment.insert(QStringLiteral("QUILLMARCH_PASSWORD"), password);
    sync.setProcessEnvironment(environment);
    sync.start(QStringLiteral(QM_SYNC_PROGRAM),
        {QStringLiteral("--home"), home.path(), QStringLiteral("--address"), service.address(), QStringLiteral("--user"), user});
    QVERIFY(sync.waitForFinished(120000));
    const QString err = QString::fromUtf8(sync.readAllStandardError());
    QCOMPARE(sync.exitCode(), 1);
    QVERIFY2(err.contains(QStringLiteral("not a login ID")), qPrintable(err));
    // Nothing was opened or made: the template is as it was and no folder appeared.
    QCOMPARE(digestOf(templateDb), before);
    QCOMPARE(entriesOf(home.path()), entries);
}

QTEST_MAIN(TestSyncLoginId)
#include "TestSyncLoginId.moc"
