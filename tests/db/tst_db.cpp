/*
 * Runs the database functions against a real SQLite file and checks what they return and what they
 * leave in the tables. Before each test, init builds a home folder with a database for alice,
 * connects to it, registers that connection as the main one and resets the shared login record.
 * Tests pass conn->db() to functions that take a connection, while WriteSysLog has to find one
 * itself, from the main thread or from a worker. Errors show up in two ways: OpenSql throws
 * DbError, whereas Connect and ExecSqlBatch return a text that is empty on success.
 */
#include "TestHome.h"
#include "db/untPub.h"
#include "db/untSession.h"
#include "db/untSystem.h"
#include "protocol/untExchange.h"

#include <QFile>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

// Private slots are the tests, which Qt Test finds through the meta-object. The fixture members
// are rebuilt for each test and for each row of openOrExecute_data.
class TestDb : public QObject {
    Q_OBJECT
private:
    // Members are destroyed in reverse order, so home, being declared first, outlives conn.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<TDbConnection> conn;
    QString folder;

    // Bound values are optional. The result -1 means that no row came back, which a COUNT(*) query
    // cannot cause, so it is not mistaken for an empty table.
    int count(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery q;
        OpenSql(q, conn->db(), sql, values);
        return q.next() ? q.value(0).toInt() : -1;
    }

private slots:
    // The steps depend on each other: the home yields the folder, the folder is what Connect
    // opens, and T_KEYS is created over the open connection. If the connection fails, QCOMPARE
    // leaves init and the test body is skipped.
    void init()
    {
        home = std::make_unique<TestHome>();
        folder = home->createUserDatabase(QStringLiteral("alice"));
        conn = std::make_unique<TDbConnection>(QStringLiteral("test"));
        QCOMPARE(TConnectDB(conn->db()).Connect(folder), QString());
        SetMainConnection(conn->db());
        // Without this reset, the debug mode and password set by sysLog would carry over into
        // later tests.
        LoginInfo() = TLoginInfo{};
        OpenSql(*std::make_unique<QSqlQuery>(), conn->db(),
                QStringLiteral("CREATE TABLE T_KEYS (ID TEXT PRIMARY KEY, NAME TEXT)"));
    }
    void cleanup()
    {
        // Closes the database before releasing the home, since the open file lies inside that
        // folder.
        conn.reset();
        home.reset();
    }

    void connectFolders()
    {
        // With and without the trailing separator, the same file; a missing or broken file fails.
        TDbConnection other(QStringLiteral("other"));
        QCOMPARE(TConnectDB(other.db()).Connect(folder + u'/'), QString());
        // Equal names show that the added slash is not doubled in the path. The same connection
        // object is then reused for the two failing folders.
        QCOMPARE(other.db().databaseName(), conn->db().databaseName());
        QCOMPARE(TConnectDB(other.db()).Connect(home->path() + QStringLiteral("nobody")),
                 QStringLiteral("连接数据库失败"));
        QFile junk(home->path() + QStringLiteral("junk/Quillmarch.db"));
        QDir().mkpath(home->path() + QStringLiteral("junk"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // A file filled with x has no SQLite header. SQLite finds that out only when a statement
        // reads the file, so opening the handle alone would not reveal it.
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        QCOMPARE(TConnectDB(other.db()).Connect(home->path() + QStringLiteral("junk")),
                 QStringLiteral("连接数据库失败"));
        // The refused connection must not leave a new, empty database behind.
        QVERIFY(!QFile::exists(home->path() + QStringLiteral("nobody/Quillmarch.db")));
    }

    void journalModes()
    {
        // Working databases share the file between threads in WAL; the template stays as shipped.
        QSqlQuery q;
        OpenSql(q, conn->db(), QStringLiteral("PRAGMA journal_mode"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
        TDbConnection templ(QStringLiteral("template"));
        // The template goes through the same Connect as user databases but keeps its journal mode.
        // The mode matters on disk, because WAL is a lasting setting stored in the file.
        QCOMPARE(TConnectDB(templ.db()).Connect(TemplateFolder()), QString());
        QSqlQuery t;
        OpenSql(t, templ.db(), QStringLiteral("PRAGMA journal_mode"));
        QVERIFY(t.next());
        QCOMPARE(t.value(0).toString(), QStringLiteral("delete"));
    }

    // Each row pairs a statement with the number OpenSql should return: rows found for a SELECT,
    // rows changed otherwise. The test for SELECT ignores case but looks at the very start of the
    // text, so a leading blank or comment turns 3 into 0.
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
        // The inserts come before the tested statement and provide the three rows that the
        // expected numbers assume.
        for (const char* id : {"A", "B", "C"})
            OpenSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"), {QString::fromLatin1(id)});
        QCOMPARE(OpenSql(q, conn->db(), sql), result);
    }

    void boundValuesKeepQuotes()
    {
        QSqlQuery q;
        // Pasted into the SQL, the single quote would end the literal early. Bound to a
        // placeholder, the text is stored and compared unchanged.
        const QString hostile = QStringLiteral("O'Brien\"; DROP TABLE T_KEYS; --");
        OpenSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID, NAME) VALUES (?, ?)"), {u"Q"_qs, hostile});
        QCOMPARE(OpenSql(q, conn->db(), QStringLiteral("SELECT NAME FROM T_KEYS WHERE NAME = ?"), {hostile}), 1);
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), hostile);
    }

    // A failing single statement is reported by an exception, so callers need not check the row
    // count for errors.
    void openSqlRaises()
    {
        QSqlQuery q;
        QVERIFY_THROWS_EXCEPTION(DbError, OpenSql(q, conn->db(), QStringLiteral("SELECT * FROM NO_SUCH_TABLE")));
    }

    void batchFailureUndoesAll()
    {
        const QString bad = QStringLiteral("INSERT INTO NO_SUCH_TABLE VALUES (1)");
        const QString error = ExecSqlBatch(conn->db(), {
            {QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"), {u"A"_qs}},
            {QStringLiteral("UPDATE T_KEYS SET NAME = 'x'"), {}},
            {bad, {}},
            {QStringLiteral("INSERT INTO T_KEYS (ID) VALUES ('Z')"), {}},
        });
        // The message closes with the failing statement on its own line, which tells the caller
        // which of the four it was.
        QVERIFY(error.endsWith(QStringLiteral("\r\n") + bad));
        QVERIFY(error.contains(QStringLiteral("NO_SUCH_TABLE")));
        // Zero rows means that A was undone and that the batch stopped before Z.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM T_KEYS")), 0);
        // The connection is usable again afterwards, and a good batch commits.
        QCOMPARE(ExecSqlBatch(conn->db(), {{QStringLiteral("INSERT INTO T_KEYS (ID) VALUES ('A')"), {}},
                                           {QStringLiteral("SELECT * FROM T_KEYS"), {}}}),
                 QString());
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM T_KEYS")), 1);
        QCOMPARE(ExecSqlBatch(conn->db(), {}), QString());
    }

    void concurrentWriters()
    {
        // A worker thread and this thread write the same file at once: the busy wait lets both
        // finish instead of failing with "database is locked".
        QString workerError = QStringLiteral("not run");
        const QString file = folder;
        // The thread makes its own connection, as Qt ties a connection to the thread that created
        // it. The captures are references, so the locals must outlive the thread.
        QThread* worker = QThread::create([&] {
            TDbConnection own(QStringLiteral("worker"));
            if (!TConnectDB(own.db()).Connect(file).isEmpty())
                return;
            // Until the connection succeeds the text stays "not run", so a worker that gives up
            // early cannot pass for a successful one.
            workerError.clear();
            for (int i = 0; i < 50 && workerError.isEmpty(); ++i)
                workerError = ExecSqlBatch(own.db(), {{QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"),
                                                        {QStringLiteral("W%1").arg(i)}}});
        });
        worker->start();
        for (int i = 0; i < 50; ++i)
            QCOMPARE(ExecSqlBatch(conn->db(), {{QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"),
                                                {QStringLiteral("M%1").arg(i)}}}),
                     QString());
        // Waiting comes before the delete and before workerError is read, so the two threads do
        // not touch that string at the same time.
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(workerError, QString());
        // Each side adds 50 keys, W0 to W49 and M0 to M49, which cannot collide on the primary
        // key.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM T_KEYS")), 100);
    }

    void sysLog()
    {
        LoginInfo().DEBUG_MODE = 2;
        LoginInfo().USER_PASSWORD = QStringLiteral("密码s3cret");
        const QString other = QStringLiteral("c81f14c8dcd2ad5a79b0e3b9f68ab6e2"); // not the digest: left alone
        QVERIFY(WriteSysLog(QString(300, u'日'), QStringLiteral("Pane2")));
        // The digest is given in upper case to show that masking ignores its case. The empty
        // second argument shows that a row is also written without a source name.
        QVERIFY(WriteSysLog(QStringLiteral("login 密码s3cret failed ") + Md5Hex(QStringLiteral("密码s3cret")).toUpper()
                                + u' ' + other,
                            QString()));
        QSqlQuery q;
        OpenSql(q, conn->db(), QStringLiteral("SELECT NAME, DLL_NAME, DEBUG_MODE FROM SYS_LOG ORDER BY ID"));
        QVERIFY(q.next());
        // 255 of the 300 characters remain, counted as characters and not as bytes.
        QCOMPARE(q.value(0).toString(), QString(255, u'日'));
        QCOMPARE(q.value(1).toString(), QStringLiteral("Pane2"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("2"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("login ****** failed ****** ") + other);

        // From a worker thread the row lands through the thread's own connection.
        bool ok = false;
        QThread* worker = QThread::create([&] { ok = WriteSysLog(QStringLiteral("from worker"), QStringLiteral("Up")); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        // The worker sets ok through a reference, so it is checked only after wait has seen the
        // thread end.
        QVERIFY(ok);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM SYS_LOG WHERE NAME = ?"), {u"from worker"_qs}), 1);
    }

    void sysVar()
    {
        QCOMPARE(ReadSysVar(conn->db(), QStringLiteral("debug_mode")), QStringLiteral("0"));
        // No row is created for a name that does not exist; the caller learns of it from the false
        // result.
        QVERIFY(!WriteSysVar(conn->db(), QStringLiteral("NoSuchKey"), QStringLiteral("1")));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM SYS_VAR WHERE VAR_NAME = 'NoSuchKey'")), 0);
        QCOMPARE(ReadSysVar(conn->db(), QStringLiteral("NoSuchKey")), QString());
        QVERIFY(WriteSysVar(conn->db(), QStringLiteral("Amount"), QStringLiteral("12.5")));
        QCOMPARE(ReadSysVar(conn->db(), QStringLiteral("AMOUNT")), QStringLiteral("12.5"));
        // Rows that are not valid are neither read nor written.
        QSqlQuery q;
        OpenSql(q, conn->db(), QStringLiteral("UPDATE SYS_VAR SET IS_VALID = 0 WHERE VAR_NAME = 'Amount'"));
        QCOMPARE(ReadSysVar(conn->db(), QStringLiteral("Amount")), QString());
        // The row still exists but is marked invalid, so writing fails just as for an unknown
        // name.
        QVERIFY(!WriteSysVar(conn->db(), QStringLiteral("Amount"), QStringLiteral("1")));
    }

    void tempNumbers()
    {
        QCOMPARE(MaxTempNumber(conn->db(), QStringLiteral("T_KEYS"), QStringLiteral("ID")), 0);
        QSqlQuery q;
        OpenSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID) VALUES ('12345'), ('S99')"));
        // Neither a bare number nor another letter prefix counts, so the result stays 0 with two
        // rows in the table.
        QCOMPARE(MaxTempNumber(conn->db(), QStringLiteral("T_KEYS"), QStringLiteral("ID")), 0);
        for (int i = 1; i <= 9; ++i)
            OpenSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID) VALUES (?)"), {QStringLiteral("T%1").arg(i)});
        QCOMPARE(MaxTempNumber(conn->db(), QStringLiteral("T_KEYS"), QStringLiteral("ID")), 9);
        OpenSql(q, conn->db(), QStringLiteral("INSERT INTO T_KEYS (ID) VALUES ('T10')"));
        // Numeric, not text, maximum: "T9" > "T10" as text.
        QCOMPARE(MaxTempNumber(conn->db(), QStringLiteral("T_KEYS"), QStringLiteral("ID")), 10);
    }

    // The application path is the home folder itself, slash included, so names can be appended
    // without a separator.
    void appPath()
    {
        QVERIFY(GetAppPath().endsWith(u'/'));
        QCOMPARE(GetAppPath(), home->path());
    }
};

// Generates main without a GUI application, so the tests need no display. The .moc file must be
// included after the class it describes.
QTEST_GUILESS_MAIN(TestDb)
#include "tst_db.moc"
