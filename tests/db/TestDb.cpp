/*
 * Exercises the SQLite layer against a real database file: opening folders, running statements
 * singly and in batches, logging, system variables and T-numbered keys. Each test starts with a
 * new home folder, a user database for alice and an open connection that init also registers as
 * the main one. The log tests depend on that registration, because writeSysLog takes no connection
 * argument. Results are read back with SQL, mostly through count, instead of relying on return
 * values alone.
 */
#include "TestHome.h"
#include "db/TempKeys.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

// Qt Test calls init before and cleanup after each test slot, and once per data row for
// openOrExecute, so no test sees rows left by another. It recognises init, cleanup and the _data
// suffix by name and does not run those slots as tests.
class TestDb : public QObject {
    Q_OBJECT
private:
    // Declared before conn, so default destruction also drops the connection before the home that
    // holds its file.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<DbConnection> conn;
    QString folder;

    // Gives the first column of the first row as a number, or -1 when the query yields no row.
    // COUNT(*) yields a row even for an empty table, so a real count of 0 stays distinct from -1.
    int count(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery q;
        openSql(q, conn->db(), sql, values);
        return q.next() ? q.value(0).toInt() : -1;
    }

private slots:
    // A failing QCOMPARE returns from init at once, and Qt Test then skips the test body, so tests
    // can rely on an open connection.
    void init()
    {
        home = std::make_unique<TestHome>();
        folder = home->createUserDatabase(QStringLiteral("alice"));
        conn = std::make_unique<DbConnection>(QStringLiteral("test"));
        QCOMPARE(DatabaseOpener(conn->db()).open(folder), QString());
        setMainConnection(conn->db());
        // The login record is shared by the whole process and sysLog changes it, so it goes back
        // to its defaults before each test.
        loginInfo() = LoginInfo{};
        // The query is a temporary that dies with this statement, leaving nothing active on the
        // connection. T_KEYS starts empty, and its primary key means tests must insert distinct
        // IDs.
        openSql(*std::make_unique<QSqlQuery>(), conn->db(),
                QStringLiteral("CREATE TABLE T_KEYS (ID TEXT PRIMARY KEY, NAME TEXT)"));
    }
    void cleanup()
    {
        // The order matters: the database file is closed before the home that contains it goes
        // away.
        conn.reset();
        home.reset();
    }

    void connectFolders()
    {
        // With and without the trailing separator, the same file; a missing or broken file fails.
        DbConnection other(QStringLiteral("other"));
        QCOMPARE(DatabaseOpener(other.db()).open(folder + u'/'), QString());
        QCOMPARE(other.db().databaseName(), conn->db().databaseName());
        QCOMPARE(DatabaseOpener(other.db()).open(home->path() + QStringLiteral("nobody")),
                 QStringLiteral("连接数据库失败"));
        QFile junk(home->path() + QStringLiteral("junk/Quillmarch.db"));
        // Opening a QFile for writing creates the file but not its folder, so the folder has to
        // exist first.
        QDir().mkpath(home->path() + QStringLiteral("junk"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        // SQLite looks at a file's header only when a statement first reads it, so this case shows
        // that the opener notices bad content and not just a missing path.
        QCOMPARE(DatabaseOpener(other.db()).open(home->path() + QStringLiteral("junk")),
                 QStringLiteral("连接数据库失败"));
        QVERIFY(!QFile::exists(home->path() + QStringLiteral("nobody/Quillmarch.db")));
    }

    void journalModes()
    {
        // Working databases share the file between threads in WAL; the template stays as shipped.
        QSqlQuery q;
        openSql(q, conn->db(), QStringLiteral("PRAGMA journal_mode"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
        DbConnection templ(QStringLiteral("template"));
        // WAL mode is recorded in the database file itself, so switching it here would alter the
        // template on disk.
        QCOMPARE(DatabaseOpener(templ.db()).open(templateFolder()), QString());
        QSqlQuery t;
        openSql(t, templ.db(), QStringLiteral("PRAGMA journal_mode"));
        QVERIFY(t.next());
        QCOMPARE(t.value(0).toString(), QStringLiteral("delete"));
    }

    // For a SELECT the expected number is the rows found, for other statements the rows changed. A
    // select behind a blank or a comment is run as a plain statement and so gives 0, although
    // three rows match.
    void openOrExecute_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("result");
        // Three rows exist; only a statement starting with SELECT is opened and counted.
        QTest::newRow("lower-case select") << "select * from T_KEYS" << 3;
        QTest::newRow("upper-case select") << "SELECT ID FROM T_KEYS WHERE ID <> 'x'" << 3;
        QTest::newRow("leading blank") << " select * from T_KEYS" << 0;
        QTest::newRow("leading comment") << "/*x*/select * from T_KEYS" << 0;
        QTest::newRow("update") << "UPDATE T_KEYS SET NAME = 'n'" << 3;
        QTest::newRow("delete none") << "DELETE FROM T_KEYS WHERE ID = 'zz'" << 0;
    }
    void openOrExecute()
    {
        QFETCH(QString, sql);
        QFETCH(int, result);
        QSqlQuery q;
        for (const char* id : {"A", "B", "C"})
            openSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"), {QString::fromLatin1(id)});
        QCOMPARE(openSql(q, conn->db(), sql), result);
    }

    void boundValuesKeepQuotes()
    {
        QSqlQuery q;
        const QString hostile = QStringLiteral("O'Brien\"; DROP TABLE T_KEYS; --");
        openSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID, NAME) VALUES (?, ?)"), {u"Q"_qs, hostile});
        // The text contains both kinds of quote and a whole statement, yet it matches exactly one
        // row because it travels as a bound value. Counting leaves the query before its first row,
        // so next() still reaches it.
        QCOMPARE(openSql(q, conn->db(), QStringLiteral("SELECT NAME FROM T_KEYS WHERE NAME = ?"), {hostile}), 1);
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), hostile);
    }

    void openSqlRaises()
    {
        QSqlQuery q;
        QVERIFY_THROWS_EXCEPTION(DbError, openSql(q, conn->db(), QStringLiteral("SELECT * FROM NO_SUCH_TABLE")));
    }

    // The third of four statements fails. The row A inserted before it is rolled back and Z is not
    // inserted, hence the count of 0. The error text ends with a line break and the SQL that
    // failed.
    void batchFailureUndoesAll()
    {
        const QString bad = QStringLiteral("INSERT INTO NO_SUCH_TABLE VALUES (1)");
        const QString error = execSqlBatch(conn->db(), {
            {QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"), {u"A"_qs}},
            {QStringLiteral("UPDATE T_KEYS SET NAME = 'x'"), {}},
            {bad, {}},
            {QStringLiteral("INSERT INTO T_KEYS (ID) VALUES ('Z')"), {}},
        });
        QVERIFY(error.endsWith(QStringLiteral("\r\n") + bad));
        QVERIFY(error.contains(QStringLiteral("NO_SUCH_TABLE")));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM T_KEYS")), 0);
        // The connection is usable again afterwards, and a good batch commits.
        QCOMPARE(execSqlBatch(conn->db(), {{QStringLiteral("INSERT INTO T_KEYS (ID) VALUES ('A')"), {}},
                                           {QStringLiteral("SELECT * FROM T_KEYS"), {}}}),
                 QString());
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM T_KEYS")), 1);
        // An empty batch counts as success.
        QCOMPARE(execSqlBatch(conn->db(), {}), QString());
    }

    void concurrentWriters()
    {
        // A worker thread and this thread write the same file at once: the busy wait lets both
        // finish instead of failing with "database is locked".
        QString workerError = QStringLiteral("not run");
        const QString file = folder;
        // Qt allows a SQL connection to be used only in the thread that created it, so the worker
        // opens its own.
        QThread* worker = QThread::create([&] {
            DbConnection own(QStringLiteral("worker"));
            if (!DatabaseOpener(own.db()).open(file).isEmpty())
                return;
            // Cleared only after a successful open; if the open fails, "not run" remains and the
            // final comparison reports it. The loop stops at the first error and keeps its text.
            workerError.clear();
            for (int i = 0; i < 50 && workerError.isEmpty(); ++i)
                workerError = execSqlBatch(own.db(), {{QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"),
                                                        {QStringLiteral("W%1").arg(i)}}});
        });
        worker->start();
        for (int i = 0; i < 50; ++i)
            QCOMPARE(execSqlBatch(conn->db(), {{QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"),
                                                {QStringLiteral("M%1").arg(i)}}}),
                     QString());
        // The worker holds references to locals of this method, so workerError is read only after
        // the thread has ended.
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(workerError, QString());
        // The W and M prefixes keep the keys apart: 50 + 50 = 100 rows.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM T_KEYS")), 100);
    }

    void sysLog()
    {
        loginInfo().debugMode = 2;
        loginInfo().userPassword = QStringLiteral("密码s3cret");
        const QString other = QStringLiteral("c81f14c8dcd2ad5a79b0e3b9f68ab6e2"); // not the digest: left alone
        QVERIFY(writeSysLog(QString(300, u'日'), QStringLiteral("Pane2")));
        QVERIFY(writeSysLog(QStringLiteral("login 密码s3cret failed ") + md5Hex(QStringLiteral("密码s3cret")).toUpper()
                                + u' ' + other,
                            QString()));
        QSqlQuery q;
        openSql(q, conn->db(), QStringLiteral("SELECT NAME, DLL_NAME, DEBUG_MODE FROM SYS_LOG ORDER BY ID"));
        QVERIFY(q.next());
        // The 300 characters are cut to 255. The limit counts characters, not UTF-8 bytes, of
        // which this one takes three.
        QCOMPARE(q.value(0).toString(), QString(255, u'日'));
        QCOMPARE(q.value(1).toString(), QStringLiteral("Pane2"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("2"));
        QVERIFY(q.next());
        // Both the plain password and its MD5 digest are masked, the digest even in upper case,
        // while another 32-digit hex string passes unchanged.
        QCOMPARE(q.value(0).toString(), QStringLiteral("login ****** failed ****** ") + other);

        // From a worker thread the row lands through the thread's own connection.
        bool ok = false;
        QThread* worker = QThread::create([&] { ok = writeSysLog(QStringLiteral("from worker"), QStringLiteral("Up")); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY(ok);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM SYS_LOG WHERE NAME = ?"), {u"from worker"_qs}), 1);
    }

    void logRowJoinsOpenTransaction()
    {
        // Another connection of this thread inside a write transaction holds the file's write
        // lock: the log row goes through it (and shares its fate) instead of waiting for it.
        DbConnection page(QStringLiteral("page"));
        QCOMPARE(DatabaseOpener(page.db()).open(folder), QString());
        beginWrite(page.db());
        // The clock starts after beginWrite, so it times only the log call. A wait on the lock
        // held by page would show up as a long delay.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(writeSysLog(QStringLiteral("inside"), QStringLiteral("Pane2")));
        QVERIFY(clock.elapsed() < 5000);
        rollbackWrite(page.db());
        // Read through conn, which sees only what page has committed; the rolled back row is gone.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM SYS_LOG WHERE NAME = 'inside'")), 0);
        beginWrite(page.db());
        QVERIFY(writeSysLog(QStringLiteral("kept"), QStringLiteral("Pane2")));
        commitWrite(page.db());
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM SYS_LOG WHERE NAME = 'kept'")), 1);
        // Outside a transaction the main connection takes it.
        QVERIFY(writeSysLog(QStringLiteral("after"), QStringLiteral("Pane2")));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM SYS_LOG WHERE NAME = 'after'")), 1);
    }

    void sysVar()
    {
        QCOMPARE(readSysVar(conn->db(), QStringLiteral("debug_mode")), QStringLiteral("0"));
        // Writing updates existing variables only: an unknown name returns false and adds no row.
        QVERIFY(!writeSysVar(conn->db(), QStringLiteral("NoSuchKey"), QStringLiteral("1")));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM SYS_VAR WHERE VAR_NAME = 'NoSuchKey'")), 0);
        QCOMPARE(readSysVar(conn->db(), QStringLiteral("NoSuchKey")), QString());
        QVERIFY(writeSysVar(conn->db(), QStringLiteral("Amount"), QStringLiteral("12.5")));
        // Written as Amount and read as AMOUNT, so the lookup ignores case.
        QCOMPARE(readSysVar(conn->db(), QStringLiteral("AMOUNT")), QStringLiteral("12.5"));
        // Rows that are not valid are neither read nor written.
        QSqlQuery q;
        openSql(q, conn->db(), QStringLiteral("UPDATE SYS_VAR SET IS_VALID = 0 WHERE VAR_NAME = 'Amount'"));
        QCOMPARE(readSysVar(conn->db(), QStringLiteral("Amount")), QString());
        QVERIFY(!writeSysVar(conn->db(), QStringLiteral("Amount"), QStringLiteral("1")));
    }

    void tempNumbers()
    {
        QCOMPARE(maxTempNumber(conn->db(), QStringLiteral("T_KEYS"), QStringLiteral("ID")), 0);
        QSqlQuery q;
        openSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID) VALUES ('12345'), ('S99')"));
        // Only keys made of T and a number count, so neither 12345 nor S99 raises the maximum
        // above 0.
        QCOMPARE(maxTempNumber(conn->db(), QStringLiteral("T_KEYS"), QStringLiteral("ID")), 0);
        for (int i = 1; i <= 9; ++i)
            openSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"), {QStringLiteral("T%1").arg(i)});
        QCOMPARE(maxTempNumber(conn->db(), QStringLiteral("T_KEYS"), QStringLiteral("ID")), 9);
        openSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID) VALUES ('T10')"));
        // Numeric, not text, maximum: "T9" > "T10" as text.
        QCOMPARE(maxTempNumber(conn->db(), QStringLiteral("T_KEYS"), QStringLiteral("ID")), 10);
    }

    // Other tests append folder names straight to home->path(), which works only because the path
    // ends with a slash.
    void appPathEndsWithSlash()
    {
        QVERIFY(appPath().endsWith(u'/'));
        QCOMPARE(appPath(), home->path());
    }
};

// Supplies a main with a QCoreApplication and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestDb)
#include "TestDb.moc"
