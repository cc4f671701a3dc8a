// The template database: every table and view the client reads or writes, the defaults the
// code relies on, the order keys of the paged views, and the shipped reference data.
// Every check runs on a copy of the built template.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

// Literals here contain Chinese names, so they are decoded explicitly as UTF-8.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Splits at runs of white space and drops empty parts, so the blank at the end of each piece of a
// multi-line literal does no harm.
QStringList words(const char* text)
{
    return S(text).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// The client columns the service sends for COMPANY_DATA_UPLOAD, besides HEAD_SEQ_NO and
// DATA_SOURCE.
const char* const kClientColumns =
    "DATA_FROM COMPANY_NAME EMAIL FAX PHONE COUNTRY STATE CITY DISTRICT ZIP DEAL_ADDRESS "
    "REGISTER_ADDRESS URL1 URL2 URL3 OWN_INDUSTRY1 OWN_INDUSTRY2 OWN_INDUSTRY3 OWN_INDUSTRY4 "
    "OWN_INDUSTRY5 OWN_TRADE_TYPE1 OWN_TRADE_TYPE2 OWN_TRADE_TYPE3 OWN_TRADE_TYPE4 OWN_TRADE_TYPE5 "
    "MEMBER_LEVEL MEMBER_MARK CAPITAL LEGAL_REPRESENTATIVE FOUND_DATE OWN_COMPANY_TYPE "
    "ENTERPRISE_TYPE DEAL_BRAND TURNOVER TARGET_CUSTOMER TARGET_MARKET EXPORT_SCALE IMPORT_SCALE "
    "BANK BANK_ACCOUNT SUPPORT_OEM EMPLOYEES BRIEF_NAME LICENCE LINKMAN TITLE SEX DEPARTMENT PHONE1 "
    "PHONE2 MOBILE EMAIL1 EMAIL2 MSN QQ SKYPE WANGWANG BIRTH IS_VALID CREATE_TIME LAST_UPDATE_TIME "
    "FROM_URL PRIORITY ACCOUNT_ID INTRO DEAL_IN IS_UPLOAD FLD1 FLD2 FLD3";

// The opportunity columns of SEARCH_OPPORTUNITY_DATA apart from IS_READ, which columns_data adds.
const char* const kOpportunityColumns =
    "LIST_SEQ_NO HEAD_SEQ_NO DIRECTION INFORMATION_TYPE KEYWORDS TOPIC OWN_PRODUCT_CATEGORY "
    "RELEASE_DATE THRU_DATE BRAND MODEL IMAGE1_PATH IMAGE2_PATH IMAGE3_PATH IMAGE4_PATH IMAGE5_PATH "
    "IS_VALID CREATE_TIME IS_UPLOAD LAST_UPDATE_TIME FROM_URL PRIORITY INTRO BBIT FLD1 FLD2 FLD3";

// A database connection on a file of its own, removed with the object.
class Connection {
public:
    // Each object registers its own connection name. Qt replaces an existing connection when a
    // name is reused, which would pull the database away from another object that is still alive.
    // A failed open is only recorded, so the caller has to ask isOpen().
    Connection(const QString& file, bool readOnly)
        : m_name(QStringLiteral("schema-test-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        // Connect options take effect only if they are set before open().
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        m_open = db.open();
    }
    ~Connection()
    {
        {
            // The inner block ends the life of this handle before removeDatabase is called. Qt
            // warns that the connection is still in use if a QSqlDatabase for it exists at that
            // point. For the same reason a query made by exec() should not outlive the Connection.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return m_open; }
    // Passing false returns the registered connection without trying to open it, so a closed
    // database stays closed.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // Runs a statement; a statement that does not run fails the test with the driver's text.
    QSqlQuery exec(const QString& sql, const QVariantList& values = {}) const
    {
        // Values are bound by position, in list order, to the question marks of the statement.
        QSqlQuery query(db());
        bool ok = query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        ok = ok && query.exec();
        // qFail marks the running test as failed but does not leave it; the caller receives a
        // query without rows and continues. The reported position is this helper, so the statement
        // is added to the message to show which call went wrong.
        if (!ok) {
            const QString message = query.lastError().text() + QStringLiteral("\n") + sql;
            QTest::qFail(qPrintable(message), __FILE__, __LINE__);
        }
        return query;
    }
    // First column of every row.
    QVariantList column(const QString& sql, const QVariantList& values = {}) const
    {
        QSqlQuery query = exec(sql, values);
        QVariantList result;
        while (query.next())
            result << query.value(0);
        return result;
    }
    // The first column of the first row, or an invalid QVariant when there is no row. toInt()
    // turns both that and NULL into 0, so counts are asked for with COUNT(*), which always returns
    // a row.
    QVariant value(const QString& sql, const QVariantList& values = {}) const
    {
        QSqlQuery query = exec(sql, values);
        return query.next() ? query.value(0) : QVariant();
    }
    // As column(), with each value as text. NULL becomes an empty string, but a row still adds an
    // entry, so "no row" and "a row with nothing in it" remain different results.
    QStringList strings(const QString& sql, const QVariantList& values = {}) const
    {
        QStringList result;
        for (const QVariant& v : column(sql, values))
            result << v.toString();
        return result;
    }

private:
    // Counts up for the life of the process and is never reset, so a name is not used again even
    // after its connection is gone.
    static inline int s_count = 0;
    QString m_name;
    bool m_open = false;
};

// One row of SQLite's table_info. defaultValue is the SQL text of the default, so the text default
// '0' comes with its quotes, the integer default 0 without them, and no default as NULL. pk is 0
// outside the primary key, otherwise the column's position in it, starting at 1.
struct ColumnInfo {
    QString name;
    QString type;
    bool notNull = false;
    QVariant defaultValue;
    int pk = 0;
};

QList<ColumnInfo> columnsOf(const Connection& c, const QString& object)
{
    QList<ColumnInfo> result;
    QSqlQuery query = c.exec(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)"),
                             {object});
    while (query.next())
        result.append({query.value(0).toString(), query.value(1).toString().toUpper(),
                       query.value(2).toInt() != 0, query.value(3), query.value(4).toInt()});
    return result;
}

} // namespace

// Checks that only read share one read-only connection, m_ro, opened by initTestCase. Tests that
// insert or change rows call writableCopy() and work on a file of their own, so they can count on
// empty data tables and run in any order. The data-driven tests keep their expectations in the
// matching _data slot. Views are tested through the statements run against them, including updates
// that must land in the tables beneath.
class TestSchema : public QObject {
    Q_OBJECT
private:
    // Declared before m_ro, so it is destroyed after it: the connection is closed before the
    // directory with its file is removed.
    QTemporaryDir m_dir;
    QString m_readOnlyCopy;
    // Set in initTestCase and shared by the read-only tests, none of which may depend on changes
    // made by another.
    std::unique_ptr<Connection> m_ro;
    int m_copies = 0;

    // A writable copy of the template for a test that changes data.
    std::unique_ptr<Connection> writableCopy()
    {
        // The running number gives each call a new file. QFile::copy does not overwrite an
        // existing target, so a repeated name would make the copy fail.
        const QString file = m_dir.filePath(QStringLiteral("work-%1.db").arg(++m_copies));
        // QVERIFY leaves a function with a plain return, which does not fit one that returns a
        // pointer; an exception ends the test instead.
        if (!QFile::copy(QStringLiteral(QM_TEMPLATE_DB), file))
            throw std::runtime_error("cannot copy the template");
        // QFile::copy takes over the permissions of the source, so a write-protected template
        // would give a copy that cannot be changed.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        auto c = std::make_unique<Connection>(file, false);
        if (!c->isOpen())
            throw std::runtime_error("cannot open the copy");
        return c;
    }

private slots:
    // A failure here keeps Qt Test from running the other slots, so they can use m_ro without
    // testing it for null.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(QStringLiteral(QM_TEMPLATE_DB)), QM_TEMPLATE_DB);
        m_readOnlyCopy = m_dir.filePath(QStringLiteral("template.db"));
        QVERIFY(QFile::copy(QStringLiteral(QM_TEMPLATE_DB), m_readOnlyCopy));
        m_ro = std::make_unique<Connection>(m_readOnlyCopy, true);
        QVERIFY(m_ro->isOpen());
    }
    // Closes the file while its directory still exists.
    void cleanupTestCase() { m_ro.reset(); }

    void columns_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QStringList>("columns");
        const QStringList client = words(kClientColumns);
        // The object name serves as the row's label and as the value handed to the test.
        auto row = [](const char* name, const QStringList& cols) { QTest::newRow(name) << S(name) << cols; };

        row("SYS_VAR", words("VAR_NAME VAR_VALUE REMARK IS_VALID"));
        row("SYS_LOG", words("NAME DLL_NAME DEBUG_MODE"));
        row("USER_INFO", words("USER_ID USER_PASSWORD IS_SAVE_PASS IS_AUTO_LOGIN IS_VALID CI_SEQ_NO USER_NAME "
                               "SEX MOBILE QQ DEPARTMENT FAX PHONE TITLE MSN WANGWANG EMAIL IS_UPLOAD"));
        row("CLIENT_INFO", words("CI_SEQ_NO COMPANY_NAME STATE CITY DISTRICT OWN_INDUSTRY1 OWN_INDUSTRY2 "
                                 "OWN_TRADE_TYPE1 OWN_COMPANY_TYPE REGISTER_ADDRESS COMPANY_URL "
                                 "LEGAL_REPRESENTATIVE CAPITAL EMPLOYEES TURNOVER BANK DEAL_BRAND DEAL_ADDRESS "
                                 "INTRO FOUND_DATE IS_UPLOAD"));
        // The stored client and the found client in SEARCH_COMPANY_DATA share one column list, so
        // a column added to it is demanded of both tables and of the views that carry client data.
        row("COMPANY_DATA", words("HEAD_SEQ_NO DATA_SOURCE BBIT") + client);
        row("LINKMAN_LIST", words("ID HEAD_SEQ_NO LINKMAN TITLE PHONE1 MOBILE EMAIL1 MSN QQ DATA_SOURCE "
                                  "IS_UPLOAD LAST_UPDATE_TIME BBIT FLD1 FLD2 FLD3 IS_DELETE"));
        row("CLIENT_BUSINESS_GROUP", words("ID NAME TYPE CREATE_TIME REMARK IS_UPLOAD LAST_UPDATE_TIME BBIT "
                                           "FLD1 FLD2 FLD3 IS_DELETE"));
        // The lists name what must be there and may leave columns out: this table also has
        // AUTO_ID, which clientGroupPaging relies on.
        row("COMPANY_DATA_QUOTE", words("GROUP_ID COMPANY_DATA_ID IS_READ IS_UPLOAD LAST_UPDATE_TIME BBIT "
                                        "FLD1 FLD2 FLD3 IS_DELETE"));
        row("EXPEND_RECORD", words("ID CREATE_TIME EXPEND_TYPE EXPEND_DETAIL OUT_TRADE_NO PRICE COUNT_1 AMOUNT "
                                   "LAST_UPDATE_TIME"));
        row("RECHARGE_RECORD", words("ID CREATE_TIME RECHARGE_MODE OUT_TRADE_NO AMOUNT BALANCE LAST_UPDATE_TIME"));
        row("NEWS", words("SEQ_NO ID SUBJECT CONTENT LAST_UPDATE_TIME"));
        row("SEND_MAIL", words("ID SUBJECT TO_GROUP_ID CONDITION FILE_PATH ATTACHMENT1_PATH ATTACHMENT2_PATH "
                               "ATTACHMENT3_PATH RETURN_COUNT RETURN1_CONTENT RETURN2_CONTENT RETURN3_CONTENT "
                               "RETURN4_CONTENT RETURN5_CONTENT RETURN1_MAIL_ID RETURN2_MAIL_ID RETURN3_MAIL_ID "
                               "RETURN4_MAIL_ID RETURN5_MAIL_ID PRIORITY TIMING CREATE_TIME POST_TIME "
                               "SAVE_POSITION STATUS IS_UPLOAD IS_HISTORY_DOWNLOAD GET_RESULT_TIME "
                               "LAST_UPDATE_TIME BBIT FLD1 FLD2 FLD3"));
        row("SEND_MAIL_LIST", words("SEND_MAIL_ID EMAIL COMPANY_DATA_ID AMOUNT DATA_FROM STATUS SEND_TIME "
                                    "RETURN1_RESULT RETURN2_RESULT RETURN3_RESULT RETURN4_RESULT RETURN5_RESULT "
                                    "IS_UPLOAD LAST_UPDATE_TIME FLD1 FLD2 FLD3"));
        row("SEND_MSG", words("ID SUBJECT CONTENT TO_GROUP_ID CONDITION TIMING STATUS SAVE_POSITION POST_TIME "
                              "IS_UPLOAD IS_HISTORY_DOWNLOAD LAST_UPDATE_TIME FLD1 FLD2 FLD3"));
        row("SEND_MSG_LIST", words("SEND_MSG_ID MOBILE COMPANY_DATA_ID AMOUNT DATA_FROM STATUS SEND_TIME "
                                   "IS_UPLOAD LAST_UPDATE_TIME FLD1 FLD2 FLD3"));
        row("SEND_FAX", words("ID SUBJECT FILE_PATH TO_GROUP_ID CONDITION TIMING STATUS SAVE_POSITION POST_TIME "
                              "IS_UPLOAD IS_HISTORY_DOWNLOAD LAST_UPDATE_TIME FLD1 FLD2 FLD3"));
        row("SEND_FAX_LIST", words("SEND_FAX_ID FAX_NO COMPANY_DATA_ID COMPANY_NAME LINKMAN AMOUNT DATA_FROM "
                                   "STATUS SEND_TIME IS_UPLOAD LAST_UPDATE_TIME FLD1 FLD2 FLD3"));
        row("SEND_OPPORTUNITY", words("ID LAST_UPDATE_TIME"));
        row("SEND_OPPORTUNITY_LIST", words("SEND_OPPORTUNITY_ID URL LAST_UPDATE_TIME"));
        row("SEARCH_CONDITION", words("ID SEARCH_TYPE SEARCH_TIME IS_SMART_SEARCH SEARCH_CYCLE TO_GROUP_ID "
                                      "PHONE_EMPTY MOBILE_EMPTY FAX_EMPTY ADDRESS_EMPTY EMAIL_EMPTY COMPANY_NAME "
                                      "DEAL_BRAND OWN_INDUSTRY1 OWN_TRADE_TYPE1 STATE CITY DISTRICT KEYWORDS "
                                      "DIRECTION SEND_MAIL_ID SEND_MSG_ID SEND_FAX_ID"));
        // Search results have their own ID and the condition they belong to, since the same
        // company may be found by several searches.
        row("SEARCH_COMPANY_DATA", words("ID SEARCH_CONDITION_ID HEAD_SEQ_NO BBIT IS_READ") + client);
        row("SEARCH_LINKMAN_LIST", words("HEAD_SEQ_NO LINKMAN TITLE PHONE1 MOBILE EMAIL1 MSN QQ"));
        row("SEARCH_OPPORTUNITY_DATA", words(kOpportunityColumns) + words("IS_READ"));
        row("STATE", words("NAME"));
        row("TRADE", words("ID NAME PARENT_ID"));
        row("TRADE_MAIN", words("NAME CREATE_TIME"));
        row("BUSINESS_MODEL", words("NAME"));
        row("COMPANY_TYPE_OWN", words("NAME"));
        // Joins client columns with those of the membership; GROUP_ID and AUTO_ID are what the
        // client list filters and pages by.
        row("VIEW_CLIENT_GROUP", words("HEAD_SEQ_NO DATA_SOURCE BBIT GROUP_ID AUTO_ID") + client);
        // AUTO_ID, IS_READ and BBIT belong to the recipient row of a mail, as replyViews shows,
        // although the view lists them beside the client's columns.
        for (const char* view : {"VIEW_RETURN1_RESULT", "VIEW_RETURN2_RESULT", "VIEW_RETURN3_RESULT"})
            row(view, words("HEAD_SEQ_NO SEND_MAIL_ID AUTO_ID IS_READ BBIT") + client);
        row("VIEW_BUSINESS_SEARCH", words("SEARCH_CONDITION_ID HEAD_SEQ_NO LIST_SEQ_NO BBIT IS_READ TOPIC "
                                          "DIRECTION INFORMATION_TYPE KEYWORDS OWN_PRODUCT_CATEGORY RELEASE_DATE "
                                          "THRU_DATE BRAND MODEL COMPANY_NAME PHONE FAX ENTERPRISE_TYPE TURNOVER "
                                          "OWN_TRADE_TYPE1 FOUND_DATE OWN_INDUSTRY1 REGISTER_ADDRESS ZIP EMAIL "
                                          "CAPITAL LEGAL_REPRESENTATIVE DEAL_BRAND EMPLOYEES URL1"));
        row("VIEW_CLIENT_SEARCH_HISTORY", words("ID IS_SMART_SEARCH COMPANY_NAME DEAL_BRAND STATE CITY DISTRICT "
                                                "OWN_INDUSTRY1 OWN_TRADE_TYPE1 PHONE_EMPTY MOBILE_EMPTY FAX_EMPTY "
                                                "ADDRESS_EMPTY EMAIL_EMPTY SEARCH_CYCLE TO_GROUP_ID RECORD_COUNT "
                                                "SEARCH_TIME"));
        row("VIEW_BUSINESS_SEARCH_HISTORY", words("ID IS_SMART_SEARCH KEYWORDS STATE CITY DIRECTION RECORD_COUNT "
                                                  "SEARCH_TIME VIEW_RESULT SEARCH_CYCLE TO_GROUP_ID SEND_MAIL_ID "
                                                  "SEND_MSG_ID SEND_FAX_ID"));
        row("VIEW_MARKET_MAIL", words("HEAD_SEQ_NO LINKMAN COMPANY_NAME EMAIL MOBILE FAX REGISTER_ADDRESS"));
        row("VIEW_MARKET_MSG", words("HEAD_SEQ_NO LINKMAN COMPANY_NAME MOBILE EMAIL1 FAX REGISTER_ADDRESS"));
        row("VIEW_MARKET_FAX", words("HEAD_SEQ_NO LINKMAN COMPANY_NAME FAX MOBILE EMAIL1 REGISTER_ADDRESS"));
        row("VIEW_STATE_CITY_DISTRICT", words("STATE_NAME CITY_NAME DISTRICT_NAME"));
    }
    void columns()
    {
        QFETCH(QString, object);
        QFETCH(QStringList, columns);
        // Collected as a set, because the order of the columns does not matter here.
        QSet<QString> present;
        for (const ColumnInfo& c : columnsOf(*m_ro, object))
            present.insert(c.name);
        // A missing table or view shows up as no columns at all. Testing for that first gives one
        // clear message in place of a list naming every expected column.
        QVERIFY2(!present.isEmpty(), qPrintable(object + QStringLiteral(" is missing")));
        // Gathers all absent columns before failing, so a single run shows the complete gap.
        QStringList missing;
        for (const QString& column : columns)
            if (!present.contains(column))
                missing << column;
        QVERIFY2(missing.isEmpty(), qPrintable(object + QStringLiteral(" lacks ") + missing.join(u' ')));
        // A view that names a column its tables lack only fails when it is read.
        m_ro->exec(QStringLiteral("SELECT * FROM \"%1\" LIMIT 1").arg(object));
    }

    void columnConventions()
    {
        // Flags are text defaulting to "0", BBIT an integer defaulting to 0, dates ISO text; in
        // every table, including those no list above names.
        const QStringList tables = m_ro->strings(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'"));
        // The loops below would pass without checking anything if the list came back empty, for
        // instance after a change to the query above.
        QVERIFY(tables.size() > 25);
        for (const QString& table : tables) {
            for (const ColumnInfo& c : columnsOf(*m_ro, table)) {
                // Names the table and the column in the failure message, which the loops would
                // otherwise leave open.
                const QString where = table + u'.' + c.name;
                if (c.name == u"BBIT") {
                    // The integer default reads as 0 and the text default in the next branch as
                    // '0' with quotes; the quotes are what tells a numeric default from a text
                    // one.
                    QVERIFY2(c.type == u"INTEGER" && c.defaultValue.toString() == u"0", qPrintable(where));
                } else if (c.name == u"IS_UPLOAD" || c.name == u"IS_DELETE") {
                    QVERIFY2(c.type == u"TEXT" && c.defaultValue.toString() == u"'0'", qPrintable(where));
                } else if (c.name.endsWith(u"_TIME") || c.name.endsWith(u"_DATE")) {
                    QVERIFY2(c.type == u"TEXT", qPrintable(where));
                    // The download asks for rows newer than the largest stored value: a local
                    // default there would hide rows of the service.
                    if (c.name == u"LAST_UPDATE_TIME")
                        QVERIFY2(c.defaultValue.isNull(), qPrintable(where));
                }
            }
        }
    }

    // Keys of two columns are written in key order, which need not be their order in the table.
    // That order matters: an index on GROUP_ID, COMPANY_DATA_ID serves a search by group but not
    // one by client alone, which is why lookupsUseIndexes asks about both.
    void primaryKeys_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("key");
        auto row = [](const char* table, const char* key) { QTest::newRow(table) << S(table) << words(key); };
        row("SYS_VAR", "VAR_NAME");
        row("USER_INFO", "USER_ID");
        row("CLIENT_INFO", "CI_SEQ_NO");
        row("COMPANY_DATA", "HEAD_SEQ_NO");
        row("LINKMAN_LIST", "ID");
        row("CLIENT_BUSINESS_GROUP", "ID");
        // The pair is the key, so a client can be in several groups but only once in each.
        row("COMPANY_DATA_QUOTE", "GROUP_ID COMPANY_DATA_ID");
        row("EXPEND_RECORD", "ID");
        row("RECHARGE_RECORD", "ID");
        row("NEWS", "SEQ_NO");
        row("SEND_MAIL", "ID");
        // One row per mail and address; the same address may receive other mails.
        row("SEND_MAIL_LIST", "SEND_MAIL_ID EMAIL");
        row("SEND_MSG", "ID");
        row("SEND_MSG_LIST", "SEND_MSG_ID MOBILE");
        row("SEND_FAX", "ID");
        row("SEND_FAX_LIST", "SEND_FAX_ID FAX_NO");
        row("SEND_OPPORTUNITY_LIST", "SEND_OPPORTUNITY_ID URL");
        row("SEARCH_CONDITION", "ID");
        row("SEARCH_COMPANY_DATA", "ID");
        row("SEARCH_OPPORTUNITY_DATA", "LIST_SEQ_NO");
        row("TRADE", "ID");
        row("TRADE_MAIN", "NAME");
    }
    void primaryKeys()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, key);
        // Sorted by the position in the key, so values() returns the names in key order whatever
        // the column order is. A table without a primary key leaves the map empty and fails the
        // comparison.
        QMap<int, QString> byPosition;
        for (const ColumnInfo& c : columnsOf(*m_ro, table))
            if (c.pk > 0)
                byPosition.insert(c.pk, c.name);
        QCOMPARE(byPosition.values(), key);
    }

    // The statements need not find anything: only SQLite's plan for them is examined, so the
    // values 'x' and 'y' are arbitrary.
    void lookupsUseIndexes_data()
    {
        QTest::addColumn<QString>("sql");
        auto row = [](const char* sql) { QTest::newRow(sql) << S(sql); };
        // Rows looked up, counted or paged by a key column.
        row("SELECT * FROM LINKMAN_LIST WHERE HEAD_SEQ_NO = 'x'");
        // One index has to serve both the filter and the order. With an index on GROUP_ID alone
        // the rows could be found but might have to be sorted afterwards, which the test refuses.
        row("SELECT * FROM COMPANY_DATA_QUOTE WHERE GROUP_ID = 'x' ORDER BY AUTO_ID");
        row("SELECT * FROM COMPANY_DATA_QUOTE WHERE COMPANY_DATA_ID = 'x'");
        row("SELECT * FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = 'x' ORDER BY AUTO_ID");
        // Paging the results of a search follows the ID, so the rows of one condition must come
        // out in that order without a sort.
        row("SELECT * FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID = 'x' ORDER BY ID");
        row("SELECT * FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID = 'x' AND HEAD_SEQ_NO = 'y'");
        row("SELECT * FROM SEARCH_LINKMAN_LIST WHERE HEAD_SEQ_NO = 'x'");
        row("SELECT * FROM SEARCH_OPPORTUNITY_DATA WHERE HEAD_SEQ_NO = 'x'");
        row("SELECT COUNT(*) FROM SEARCH_COMPANY_DATA WHERE IS_READ = '0'");
        row("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE NAME = 'x'");
        row("SELECT NAME FROM TRADE WHERE PARENT_ID = 1");
        // Reads through a view, so the index has to be usable on the table beneath it.
        row("SELECT DISTRICT_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE CITY_NAME = 'x'");
        // The newest-row query of every downloaded table.
        for (const char* table : {"COMPANY_DATA", "LINKMAN_LIST", "CLIENT_BUSINESS_GROUP", "COMPANY_DATA_QUOTE",
                                  "NEWS", "SEND_MAIL_LIST", "SEND_MSG_LIST", "SEND_FAX_LIST"}) {
            // The largest value of an indexed column can be read from the end of the index without
            // visiting the rows.
            QTest::newRow(table) << QStringLiteral("SELECT MAX(LAST_UPDATE_TIME) FROM %1").arg(S(table));
        }
    }
    void lookupsUseIndexes()
    {
        QFETCH(QString, sql);
        QStringList plan;
        QSqlQuery query = m_ro->exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
        // The fourth column of EXPLAIN QUERY PLAN is the readable description of a step.
        while (query.next())
            plan << query.value(3).toString();
        const QString text = plan.join(u'\n');
        // A step that starts with SCAN walks through a whole table or index, and TEMP B-TREE means
        // rows are sorted after being read. The multiline option lets ^ match at the start of each
        // step and not just the first. The complete plan is printed on failure.
        QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("^SCAN"), QRegularExpression::MultilineOption))
                     && !text.contains(u"TEMP B-TREE"),
                 qPrintable(text));
    }

    void templateFile()
    {
        // WAL mode is stored in the database file and would pass on to each copy, which would then
        // need extra files beside it. The mode "delete" keeps the database in one file that can
        // simply be copied.
        QCOMPARE(m_ro->value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
        QCOMPARE(m_ro->value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        // An integer in the file header that SQLite leaves entirely to the application; the built
        // template must carry 1.
        QCOMPARE(m_ro->value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
        // Compacted at the end of the build, nothing left of the import.
        QCOMPARE(m_ro->value(QStringLiteral("PRAGMA freelist_count")).toInt(), 0);
        // sqlite_master also lists indexes, views and triggers, so a leftover of any of these
        // kinds is found, not just a table.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%IMPORT%'")).toInt(), 0);
        // An upper bound of 2 MiB, so that data left in by accident shows up.
        QVERIFY(QFileInfo(QStringLiteral(QM_TEMPLATE_DB)).size() < 2 * 1024 * 1024);
    }

    void sysVar_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        auto row = [](const char* key, const char* value) { QTest::newRow(key) << S(key) << S(value); };
        // The addresses in the template point to the local machine, so a fresh copy names no
        // outside server.
        row("WSLoginAddress", "127.0.0.1:8086");
        row("DownLoadIP", "127.0.0.1:8086");
        row("DEBUG_MODE", "0");
        row("Amount", "0");
        row("search", "1");
        row("marketsend", "1");
        row("return", "1");
        row("HelpSite", "http://127.0.0.1:8086");
        row("PublishSite", "http://127.0.0.1:8086");
        row("ShopFeedbackAddress", "http://127.0.0.1:8086");
        row("ProductSite", "http://127.0.0.1:8086");
        row("ChatSite", "http://127.0.0.1:8086");
        row("ChatAccounts", "");
        row("UpdatePublicKey", "");
    }
    // "WSLoginAddress" is asked for as "WSLOGINADDRESS" and must still be found. Comparing with a
    // list of one entry also fails if the key is missing, not valid or stored twice.
    void sysVar()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Keys are matched without regard to case, as the readers do.
        QCOMPARE(m_ro->strings(QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE VAR_NAME = ? AND IS_VALID = 1"),
                               {key.toUpper()}),
                 QStringList{value});
    }
    // A new database must already hold this row, with REMARK at 0. The state is kept in REMARK and
    // not in VAR_VALUE, the column that the other settings are read from.
    void uploadLockIdle()
    {
        QSqlQuery q = m_ro->exec(QStringLiteral("SELECT REMARK, IS_VALID FROM SYS_VAR WHERE VAR_NAME = 'LastLoginUser'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("0"));
        QCOMPARE(q.value(1).toInt(), 1);
    }

    // Each case is an insert that leaves columns out, a query that joins the resulting flags into
    // one text, and that text. In SQL, joining with NULL gives NULL, so a single unset flag makes
    // the whole result empty and the comparison fails.
    void flagDefaults_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const char* insert, const char* check, const char* expected) {
            QTest::newRow(name) << S(insert) << S(check) << S(expected);
        };
        // Inserted without flags, and with the flags bound as NULL (a row set writing every column).
        row("client", "INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME) VALUES ('T1', 'a')",
            "SELECT IS_UPLOAD || '/' || BBIT FROM COMPANY_DATA", "0/0");
        // A column default applies only when the column is left out. An explicit NULL is stored as
        // NULL unless the schema does more, so this case needs a rule beyond DEFAULT 0.
        row("client NULL flags", "INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, IS_UPLOAD, BBIT) VALUES ('T1', NULL, NULL)",
            "SELECT IS_UPLOAD || '/' || BBIT FROM COMPANY_DATA", "0/0");
        row("contact", "INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO) VALUES ('T1', '7')",
            "SELECT IS_UPLOAD || '/' || IS_DELETE || '/' || BBIT FROM LINKMAN_LIST", "0/0/0");
        row("contact NULL flags", "INSERT INTO LINKMAN_LIST (ID, IS_UPLOAD, IS_DELETE) VALUES ('T1', NULL, NULL)",
            "SELECT IS_UPLOAD || '/' || IS_DELETE FROM LINKMAN_LIST", "0/0");
        row("group", "INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES ('T1', 'g', '1')",
            "SELECT IS_UPLOAD || '/' || IS_DELETE || '/' || BBIT FROM CLIENT_BUSINESS_GROUP", "0/0/0");
        row("membership", "INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('1', '2')",
            "SELECT IS_UPLOAD || '/' || IS_DELETE || '/' || BBIT FROM COMPANY_DATA_QUOTE", "0/0/0");
        row("mail", "INSERT INTO SEND_MAIL (ID, SUBJECT) VALUES ('T1', 's')",
            "SELECT IS_UPLOAD || '/' || SAVE_POSITION || '/' || BBIT FROM SEND_MAIL", "0/0/0");
        row("sms", "INSERT INTO SEND_MSG (ID, CONTENT) VALUES ('T1', 'c')",
            "SELECT IS_UPLOAD || '/' || SAVE_POSITION FROM SEND_MSG", "0/0");
        row("fax", "INSERT INTO SEND_FAX (ID, FILE_PATH) VALUES ('T1', 'f')",
            "SELECT IS_UPLOAD || '/' || SAVE_POSITION FROM SEND_FAX", "0/0");
        // The two results are joined without a separator: "0/00/0" reads as not uploaded, results
        // 1 and 5 at zero, and not read.
        row("mail recipient", "INSERT INTO SEND_MAIL_LIST (SEND_MAIL_ID, EMAIL) VALUES ('T1', 'a@b')",
            "SELECT IS_UPLOAD || '/' || RETURN1_RESULT || RETURN5_RESULT || '/' || IS_READ FROM SEND_MAIL_LIST",
            "0/00/0");
        row("sms recipient", "INSERT INTO SEND_MSG_LIST (SEND_MSG_ID, MOBILE) VALUES ('T1', '13800000000')",
            "SELECT IS_UPLOAD FROM SEND_MSG_LIST", "0");
        row("fax recipient", "INSERT INTO SEND_FAX_LIST (SEND_FAX_ID, FAX_NO) VALUES ('T1', '02000000000')",
            "SELECT IS_UPLOAD FROM SEND_FAX_LIST", "0");
        // IS_VALID is the exception among these flags and starts at 1, so a newly stored user
        // counts as valid at once.
        row("user", "INSERT INTO USER_INFO (USER_ID, USER_PASSWORD, IS_SAVE_PASS) VALUES ('u', 'p', '1')",
            "SELECT IS_VALID || '/' || IS_AUTO_LOGIN || '/' || IS_UPLOAD FROM USER_INFO", "1/0/0");
        // The five EMPTY flags start at 0, but the company name that was not given stays NULL.
        // IFNULL writes it as 'null' so that it can be seen in the joined text.
        row("company condition", "INSERT INTO SEARCH_CONDITION (ID, SEARCH_TYPE, STATE) VALUES ('1', '1', 'x')",
            "SELECT PHONE_EMPTY || MOBILE_EMPTY || FAX_EMPTY || ADDRESS_EMPTY || EMAIL_EMPTY || '/' || "
            "IS_SMART_SEARCH || '/' || IFNULL(COMPANY_NAME, 'null') FROM SEARCH_CONDITION",
            "00000/0/null");
        // The last part is the ID the table assigns by itself; 1 shows that the template holds no
        // earlier results and that numbering starts afresh.
        row("found company", "INSERT INTO SEARCH_COMPANY_DATA (SEARCH_CONDITION_ID, HEAD_SEQ_NO) VALUES ('1', '2')",
            "SELECT IS_READ || '/' || BBIT || '/' || ID FROM SEARCH_COMPANY_DATA", "0/0/1");
        row("found opportunity", "INSERT INTO SEARCH_OPPORTUNITY_DATA (LIST_SEQ_NO, HEAD_SEQ_NO) VALUES ('1', '2')",
            "SELECT IS_READ || '/' || BBIT FROM SEARCH_OPPORTUNITY_DATA", "0/0");
    }
    void flagDefaults()
    {
        QFETCH(QString, insert);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        // A new copy for each case. The check queries have no WHERE clause, so they depend on the
        // inserted row being the only one in its table.
        auto c = writableCopy();
        c->exec(insert);
        QCOMPARE(c->strings(check), QStringList{expected});
    }

    void tradeMainCreateTime()
    {
        auto c = writableCopy();
        // Two seconds of slack on either side of the inserts cover the loss of fractions and small
        // differences between the clocks read by Qt and SQLite.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
        // The industry dialog deletes a chosen name and inserts it again, so it heads the list.
        c->exec(QStringLiteral("DELETE FROM TRADE_MAIN WHERE NAME = ?"), {S("化工")});
        c->exec(QStringLiteral("INSERT INTO TRADE_MAIN (NAME) VALUES (?)"), {S("化工")});
        // An explicit NULL must receive the time stamp as well, as with the flags in flagDefaults.
        c->exec(QStringLiteral("INSERT INTO TRADE_MAIN (NAME, CREATE_TIME) VALUES (?, NULL)"), {S("钢铁")});
        const QDateTime after = QDateTime::currentDateTime().addSecs(2);
        for (const QString& name : {S("化工"), S("钢铁")}) {
            const QString text = c->value(QStringLiteral("SELECT CREATE_TIME FROM TRADE_MAIN WHERE NAME = ?"), {name}).toString();
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(text).hasMatch(),
                     qPrintable(text));
            // Parsed as local time, so a stamp that SQLite wrote in UTC would miss the window
            // wherever the two differ.
            const QDateTime stamp = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            // The stored text has whole seconds only. The milliseconds of the lower bound are
            // removed, otherwise a stamp from the very same second could seem too early.
            QVERIFY2(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after, qPrintable(text));
        }
        const QStringList order = c->strings(QStringLiteral("SELECT NAME FROM TRADE_MAIN ORDER BY CREATE_TIME DESC"));
        QCOMPARE(order.size(), 11);
        // Both names may carry the same second, which leaves their order open, so it is enough
        // that the re-inserted one is among the first two.
        QVERIFY(order.mid(0, 2).contains(S("化工")));
        // Deleting and inserting again moves the name and must not double it.
        QCOMPARE(order.count(S("化工")), 1);
    }

    void clientGroupPaging()
    {
        // Memberships of two groups arrive interleaved, some are removed, and one is re-added after
        // the highest number was deleted: inside a group the numbers stay unique and follow
        // insertion, so pages of the view are complete and disjoint.
        auto c = writableCopy();
        // Expected members of group A in the order they joined; each later change to the table is
        // repeated on this list.
        QStringList expectedA;
        for (int i = 1; i <= 40; ++i) {
            const QString id = QString::number(1000 + i);
            c->exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME) VALUES (?, ?)"),
                    {id, QStringLiteral("c%1").arg(i)});
            // Every third client goes to B, so 1003, 1006 and so on are B's, and A gets the other
            // 27 of the 40. A's numbers therefore have gaps, and pages cannot be computed from the
            // number itself.
            const QString group = i % 3 == 0 ? QStringLiteral("B") : QStringLiteral("A");
            c->exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES (?, ?)"), {group, id});
            if (group == u"A")
                expectedA << id;
        }
        // Removed locally: hidden at once, although the row stays until the upload.
        c->exec(QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE = '-1' WHERE GROUP_ID = 'A' AND COMPANY_DATA_ID = ?"),
                {expectedA.takeAt(4)});
        // The newest membership of all goes, then a client joins A: it must still come last.
        c->exec(QStringLiteral("DELETE FROM COMPANY_DATA_QUOTE WHERE AUTO_ID = (SELECT MAX(AUTO_ID) FROM COMPANY_DATA_QUOTE)"));
        // The newest membership was that of client 1040; 40 is not divisible by 3, so it belonged
        // to A.
        expectedA.removeAll(QStringLiteral("1040"));
        // Client 1003 is already in B. After the deletion its new number may be a reused one,
        // which does no harm as long as it is higher than the others still present.
        c->exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('A', '1003')"));
        expectedA << QStringLiteral("1003");
        // A client in both groups appears once per group.
        QCOMPARE(c->value(QStringLiteral("SELECT COUNT(*) FROM VIEW_CLIENT_GROUP WHERE HEAD_SEQ_NO = '1003'")).toInt(), 2);

        // Zero means that no number occurs twice in the whole view, not just within a group.
        // COUNT(DISTINCT) skips NULL, so a missing number would also make the difference positive;
        // the next check names that case separately.
        QCOMPARE(c->value(QStringLiteral("SELECT COUNT(*) - COUNT(DISTINCT AUTO_ID) FROM VIEW_CLIENT_GROUP")).toInt(), 0);
        QCOMPARE(c->value(QStringLiteral("SELECT COUNT(*) FROM VIEW_CLIENT_GROUP WHERE AUTO_ID IS NULL")).toInt(), 0);
        QCOMPARE(c->strings(QStringLiteral("SELECT HEAD_SEQ_NO FROM VIEW_CLIENT_GROUP WHERE GROUP_ID = 'A' ORDER BY AUTO_ID")),
                 expectedA);

        // The page statement of the client list: the first `size` rows after the largest
        // AUTO_ID of all earlier pages.
        const int size = 10;
        QStringList paged;
        int pages = 0;
        // A now has 26 members: 27, less one hidden and one deleted, plus 1003. That makes pages
        // of 10, 10 and 6; the fourth round asks for a page past the end, which must be empty.
        for (int page = 1; page <= 4; ++page) {
            QString where = QStringLiteral(" WHERE GROUP_ID = ?");
            QVariantList values{QStringLiteral("A")};
            // The first page has to do without the condition. With LIMIT 0 the inner query would
            // be empty, its MAX would be NULL, and a comparison with NULL selects nothing. For
            // page 2 the limit is 10, so the page starts after the tenth number.
            if (page > 1) {
                where += QStringLiteral(" AND AUTO_ID > (SELECT MAX(AUTO_ID) FROM (SELECT AUTO_ID FROM VIEW_CLIENT_GROUP"
                                        " WHERE GROUP_ID = ? ORDER BY AUTO_ID LIMIT %1) t1)").arg(size * (page - 1));
                // The group appears a second time inside the subquery and needs its own bound
                // value. Without the group there, the limit would count rows of both groups and
                // the pages would overlap or leave gaps.
                values << QStringLiteral("A");
            }
            const QStringList rows = c->strings(
                QStringLiteral("SELECT HEAD_SEQ_NO FROM VIEW_CLIENT_GROUP%1 ORDER BY AUTO_ID LIMIT %2").arg(where).arg(size),
                values);
            // Counts pages that have rows, so the empty fourth one is left out.
            if (!rows.isEmpty())
                ++pages;
            paged += rows;
        }
        // The joined pages equal the full ordered list, so nothing was skipped, repeated or moved
        // at a page boundary.
        QCOMPARE(paged, expectedA);
        QCOMPARE(pages, 3);
    }

    void clientGroupEdits()
    {
        // Appending a row to the client page inserts the client; editing it changes the client.
        auto c = writableCopy();
        // SQLite views cannot be written to directly, so this works only through an INSTEAD OF
        // trigger that passes the row on to COMPANY_DATA.
        c->exec(QStringLiteral("INSERT INTO VIEW_CLIENT_GROUP (HEAD_SEQ_NO, DATA_SOURCE, COMPANY_NAME, PHONE) "
                               "VALUES ('T1', '1', ?, '020-1')"), {S("广州某公司")});
        QSqlQuery q = c->exec(QStringLiteral("SELECT COMPANY_NAME, PHONE, IS_UPLOAD, BBIT FROM COMPANY_DATA WHERE HEAD_SEQ_NO = 'T1'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), S("广州某公司"));
        // The flags were not named in the insert into the view, yet the stored client must have 0
        // in both, like a client inserted into the table directly.
        QCOMPARE(q.value(2).toString(), QStringLiteral("0"));
        QCOMPARE(q.value(3).toInt(), 0);
        // The caller adds the membership itself.
        QCOMPARE(c->value(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE")).toInt(), 0);
        // Has to come before the update below: an update on a view touches only rows the view
        // returns, and the client appears there only once it belongs to a group.
        c->exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('G', 'T1')"));

        c->exec(QStringLiteral("UPDATE VIEW_CLIENT_GROUP SET PHONE = ?, IS_UPLOAD = '0', BBIT = 1 WHERE HEAD_SEQ_NO = 'T1'"),
                {S("020-2'x")});
        // The quote in the phone number arrives as data, and COMPANY_NAME, which the update did
        // not mention, keeps its value. A trigger that writes the full row must therefore carry
        // the unchanged columns along.
        QCOMPARE(c->strings(QStringLiteral("SELECT PHONE || '/' || COMPANY_NAME || '/' || BBIT FROM COMPANY_DATA")),
                 QStringList{S("020-2'x/广州某公司/1")});
        // Reads the change back through the view, so the list shows the new number immediately.
        QCOMPARE(c->strings(QStringLiteral("SELECT PHONE FROM VIEW_CLIENT_GROUP WHERE GROUP_ID = 'G'")),
                 QStringList{S("020-2'x")});
    }

    void replyViews()
    {
        auto c = writableCopy();
        // Each client gets a name made from its number, so the view's rows can be told apart in
        // the comparison below.
        for (const char* id : {"1", "2", "3"})
            c->exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME) VALUES (?, ?)"),
                    {S(id), QString(S("client ") + S(id))});
        // Mail M1: clients 1 and 3 answered option 1, client 2 option 2, a typed address option 1.
        const QString insert = QStringLiteral("INSERT INTO SEND_MAIL_LIST (SEND_MAIL_ID, EMAIL, COMPANY_DATA_ID, "
                                              "DATA_FROM, RETURN1_RESULT, RETURN2_RESULT) VALUES (?, ?, ?, ?, ?, ?)");
        c->exec(insert, {S("M1"), S("a@1"), S("1"), S("1"), 1, 0});
        c->exec(insert, {S("M2"), S("a@1"), S("1"), S("1"), 1, 0});
        c->exec(insert, {S("M1"), S("b@2"), S("2"), S("1"), 0, 1});
        // Has no client number, so a plain inner join with COMPANY_DATA would lose this answer and
        // the list would fall short of the count.
        c->exec(insert, {S("M1"), S("typed@x"), QVariant(), S("2"), 1, 0});
        c->exec(insert, {S("M1"), S("c@3"), S("3"), S("1"), 1, 0});

        // Every answer is listed: the typed address with its address as name and e-mail.
        QCOMPARE(c->strings(QStringLiteral("SELECT IFNULL(HEAD_SEQ_NO, '-') || '|' || COMPANY_NAME || '|' || EMAIL"
                                           " FROM VIEW_RETURN1_RESULT WHERE SEND_MAIL_ID = 'M1' ORDER BY AUTO_ID")),
                 (QStringList{S("1|client 1|a@1"), S("-|typed@x|typed@x"), S("3|client 3|c@3")}));
        // Client 2 answered with option 2 only, so it appears here and not in the list for option
        // 1.
        QCOMPARE(c->strings(QStringLiteral("SELECT HEAD_SEQ_NO FROM VIEW_RETURN2_RESULT WHERE SEND_MAIL_ID = 'M1'")),
                 QStringList{S("2")});
        // The inserts leave RETURN3_RESULT out; its default must count as "no answer" and not
        // bring the recipients into the view.
        QCOMPARE(c->value(QStringLiteral("SELECT COUNT(*) FROM VIEW_RETURN3_RESULT")).toInt(), 0);
        // Sorted by mail and then by client: M1/1, M1/3, M2/1. Client 1 answered two mails and
        // needs a different number in each, so the client's own key could not serve here.
        const QVariantList ids = c->column(QStringLiteral("SELECT AUTO_ID FROM VIEW_RETURN1_RESULT WHERE HEAD_SEQ_NO IS NOT NULL"
                                                          " ORDER BY SEND_MAIL_ID, HEAD_SEQ_NO"));
        QCOMPARE(ids.size(), 3);
        QCOMPARE(QSet<int>({ids[0].toInt(), ids[1].toInt(), ids[2].toInt()}).size(), 3);
        QVERIFY(ids[0].toInt() < ids[2].toInt()); // M1/1 inserted before M1/3

        // Read and selection marks go to the recipient row of that mail only.
        c->exec(QStringLiteral("UPDATE VIEW_RETURN1_RESULT SET IS_READ = '1', BBIT = 1 WHERE SEND_MAIL_ID = 'M1' AND HEAD_SEQ_NO = '1'"));
        // The text is mail, IS_READ and BBIT in a row: "M111" is M1 with both marks set, and
        // "M200" is M2 with neither. The same client's answer to the other mail stays unread.
        QCOMPARE(c->strings(QStringLiteral("SELECT SEND_MAIL_ID || IS_READ || BBIT FROM SEND_MAIL_LIST WHERE COMPANY_DATA_ID = '1' ORDER BY SEND_MAIL_ID")),
                 (QStringList{S("M111"), S("M200")}));
        // The client has a BBIT of its own. Selecting an answer must not select the client in the
        // client list.
        QCOMPARE(c->value(QStringLiteral("SELECT BBIT FROM COMPANY_DATA WHERE HEAD_SEQ_NO = '1'")).toInt(), 0);
        // The feedback counts come from the same rows, and the list holds as many.
        QCOMPARE(c->value(QStringLiteral("SELECT SUM(RETURN1_RESULT) FROM SEND_MAIL_LIST WHERE SEND_MAIL_ID = 'M1'")).toInt(), 3);
        // Includes the typed address, so the number shown as feedback matches the number of rows a
        // user can open.
        QCOMPARE(c->value(QStringLiteral("SELECT COUNT(*) FROM VIEW_RETURN1_RESULT WHERE SEND_MAIL_ID = 'M1'")).toInt(), 3);
    }

    void searchViews()
    {
        auto c = writableCopy();
        // Type 1 conditions are company searches and type 2 opportunity searches. C2 and B2 get no
        // results, to cover the empty case of each history view.
        c->exec(QStringLiteral("INSERT INTO SEARCH_CONDITION (ID, SEARCH_TYPE, SEARCH_TIME, COMPANY_NAME) VALUES "
                               "('C1', '1', '2026-01-02 10:00:00', 'x'), ('C2', '1', '2026-01-03 10:00:00', 'y'), "
                               "('B1', '2', '2026-01-04 10:00:00', NULL), ('B2', '2', '2026-01-05 10:00:00', NULL)"));
        const QString company = QStringLiteral("INSERT INTO SEARCH_COMPANY_DATA (SEARCH_CONDITION_ID, HEAD_SEQ_NO, COMPANY_NAME, PHONE) "
                                               "VALUES (?, ?, ?, ?)");
        c->exec(company, {S("C1"), S("h1"), S("one"), S("p1")});
        c->exec(company, {S("C1"), S("h2"), S("two"), S("p2")});
        // Within B1 company h3 is found before h1, the opposite of alphabetical order, so the
        // view's own order can be told from a sort by number. h1 was also found by C1 and has one
        // result row for each search.
        c->exec(company, {S("B1"), S("h3"), S("three"), S("p3")});
        c->exec(company, {S("B1"), S("h1"), S("one"), S("p1")});
        const QString opportunity = QStringLiteral("INSERT INTO SEARCH_OPPORTUNITY_DATA (LIST_SEQ_NO, HEAD_SEQ_NO, TOPIC, DIRECTION) "
                                                   "VALUES (?, ?, ?, ?)");
        c->exec(opportunity, {S("o1"), S("h1"), S("t1"), S("求购")});
        c->exec(opportunity, {S("o2"), S("h1"), S("t2"), S("供应")});
        c->exec(opportunity, {S("o3"), S("h3"), S("t3"), S("代理")});
        c->exec(opportunity, {S("o4"), S("h9"), S("t4"), S("合作")}); // company never found

        // o1 and o2 share company h1 and each show its name and phone. They appear once, although
        // h1 is stored under two conditions. o4 is absent because its company h9 is in no search
        // result.
        QCOMPARE(c->strings(QStringLiteral("SELECT LIST_SEQ_NO || '/' || COMPANY_NAME || '/' || PHONE || '/' || TOPIC "
                                           "FROM VIEW_BUSINESS_SEARCH WHERE SEARCH_CONDITION_ID = 'B1' ORDER BY LIST_SEQ_NO")),
                 (QStringList{S("o1/one/p1/t1"), S("o2/one/p1/t2"), S("o3/three/p3/t3")}));
        c->exec(QStringLiteral("UPDATE VIEW_BUSINESS_SEARCH SET IS_READ = '1', BBIT = 1 WHERE SEARCH_CONDITION_ID = 'B1' AND LIST_SEQ_NO = 'o3'"));
        // The text is the opportunity followed by IS_READ and BBIT: only o3 ends in 11. The marks
        // belong to the opportunity row and not to the company beside it.
        QCOMPARE(c->strings(QStringLiteral("SELECT LIST_SEQ_NO || IS_READ || BBIT FROM SEARCH_OPPORTUNITY_DATA ORDER BY LIST_SEQ_NO")),
                 (QStringList{S("o100"), S("o200"), S("o311"), S("o400")}));

        // The opportunity pages are cut without ORDER BY: a later page leaves out every company of
        // the earlier rows. The view's own order keeps a company's opportunities together, in the
        // order the companies were found, so no company is split across pages.
        QCOMPARE(c->strings(QStringLiteral("SELECT LIST_SEQ_NO FROM VIEW_BUSINESS_SEARCH WHERE SEARCH_CONDITION_ID = 'B1'")),
                 (QStringList{S("o3"), S("o1"), S("o2")}));
        // A page size of 1 keeps the example small. Page 1 is o3 of company h3; page 2 leaves out
        // h3's opportunities and takes the first of the rest, o1. Both queries depend on the view
        // giving the same order each time it is read.
        const QString page2 = QStringLiteral(
            "SELECT LIST_SEQ_NO FROM VIEW_BUSINESS_SEARCH WHERE SEARCH_CONDITION_ID = 'B1' AND HEAD_SEQ_NO NOT IN "
            "(SELECT HEAD_SEQ_NO FROM VIEW_BUSINESS_SEARCH WHERE SEARCH_CONDITION_ID = 'B1' LIMIT 1) LIMIT 1");
        QCOMPARE(c->strings(page2), QStringList{S("o1")});

        // History: company conditions with their result count, empty when nothing is stored.
        QSqlQuery h = c->exec(QStringLiteral("SELECT ID, RECORD_COUNT FROM VIEW_CLIENT_SEARCH_HISTORY ORDER BY ID"));
        QVERIFY(h.next());
        QCOMPARE(h.value(0).toString(), QStringLiteral("C1"));
        // C1 stored h1 and h2.
        QCOMPARE(h.value(1).toInt(), 2);
        QVERIFY(h.next());
        QCOMPARE(h.value(0).toString(), QStringLiteral("C2"));
        // A search without results shows NULL and not 0, so callers have to expect an empty value
        // here.
        QVERIFY(h.value(1).isNull());
        // The type 2 conditions must not appear in the company history; the matching check further
        // down keeps type 1 out of the other view.
        QVERIFY(!h.next());
        QSqlQuery b = c->exec(QStringLiteral("SELECT ID, RECORD_COUNT, VIEW_RESULT FROM VIEW_BUSINESS_SEARCH_HISTORY ORDER BY ID"));
        QVERIFY(b.next());
        QCOMPARE(b.value(0).toString(), QStringLiteral("B1"));
        // Counts opportunities and not companies: B1 found two companies, which together have
        // three opportunities.
        QCOMPARE(b.value(1).toInt(), 3);
        // A constant text that the view supplies itself; no column of the condition holds it.
        QCOMPARE(b.value(2).toString(), S("查看"));
        QVERIFY(b.next());
        QVERIFY(b.value(1).isNull());
        QVERIFY(!b.next());
    }

    void marketViews()
    {
        auto c = writableCopy();
        // Company 1 can be reached by each channel. Company 2 has an empty e-mail and a NULL
        // mobile number, since both forms of "nothing" have to be treated alike.
        c->exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, EMAIL, MOBILE, FAX, REGISTER_ADDRESS) VALUES "
                               "('1', 'A', 'a@a', '13800000001', '020-1', 'addr'), "
                               "('2', 'B', '', NULL, '0755-2', NULL)"));
        c->exec(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, LINKMAN, EMAIL1, MOBILE) VALUES "
                               "('L1', '1', 'x', 'x@a', '13900000001'), ('L2', '1', 'y', NULL, '13900000002'), "
                               "('L3', '2', 'z', 'z@b', NULL), ('L4', '1', 'gone', 'g@a', '13900000004')"));
        // A removed contact is marked with '-1' and keeps its row, so the views have to filter it
        // out.
        c->exec(QStringLiteral("UPDATE LINKMAN_LIST SET IS_DELETE = '-1' WHERE ID = 'L4'"));
        // The views show this word as the contact name where the row stands for the company
        // itself.
        const QString company = S("公司");

        // One line per address: company 1, its contact x, and z at company 2. Company 2's empty
        // address, y's NULL and the removed contact are left out. z has no mobile number but stays
        // in the list, because only the e-mail decides here.
        QCOMPARE(c->strings(QStringLiteral("SELECT HEAD_SEQ_NO || '/' || LINKMAN || '/' || EMAIL || '/' || IFNULL(MOBILE, '') "
                                           "FROM VIEW_MARKET_MAIL ORDER BY HEAD_SEQ_NO, EMAIL")),
                 (QStringList{S("1/") + company + S("/a@a/13800000001"), S("1/x/x@a/13900000001"), S("2/z/z@b/")}));
        // The same rule for mobile numbers: y is in now, while company 2 and z, who have none, are
        // out, as is the removed contact.
        QCOMPARE(c->strings(QStringLiteral("SELECT HEAD_SEQ_NO || '/' || LINKMAN || '/' || MOBILE FROM VIEW_MARKET_MSG ORDER BY MOBILE")),
                 (QStringList{S("1/") + company + S("/13800000001"), S("1/x/13900000001"), S("1/y/13900000002")}));
        // Faxes go to the company rows only; the contacts carry their company's fax.
        QCOMPARE(c->strings(QStringLiteral("SELECT HEAD_SEQ_NO || '/' || FAX FROM VIEW_MARKET_FAX WHERE LINKMAN = ? ORDER BY HEAD_SEQ_NO"),
                            {company}),
                 (QStringList{S("1/020-1"), S("2/0755-2")}));
        // "有手机无邮箱": the company row counts its mailbox, a contact its own.
        QCOMPARE(c->strings(QStringLiteral("SELECT LINKMAN FROM VIEW_MARKET_MSG WHERE IFNULL(EMAIL1, '') = ''")),
                 QStringList{S("y")});
        // The recipient filter of a group.
        c->exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES ('G', '2')"));
        // Group G contains company 2, whose own e-mail is empty, so z is the sole recipient.
        // IS_DELETE is compared with '0', which works because a new membership gets that default.
        QCOMPARE(c->strings(QStringLiteral("SELECT LINKMAN FROM VIEW_MARKET_MAIL WHERE EMAIL <> '' AND HEAD_SEQ_NO IN "
                                           "(SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE WHERE IS_DELETE = '0' AND GROUP_ID = 'G')")),
                 QStringList{S("z")});
    }

    void divisions()
    {
        // The provincial divisions: provinces, autonomous regions, municipalities and the two
        // special administrative regions.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM STATE")).toInt(), 34);
        const QStringList states = m_ro->strings(QStringLiteral("SELECT NAME FROM STATE ORDER BY NAME DESC"));
        for (const char* name : {"北京市", "广东省", "新疆维吾尔自治区", "香港特别行政区", "澳门特别行政区", "台湾省"})
            QVERIFY2(states.contains(S(name)), name);
        // The exact total guards against rows lost or doubled when the reference data is imported;
        // a new data set has to change this number too.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM VIEW_STATE_CITY_DISTRICT")).toInt(), 3361);
        // A result of 1 confirms that the three levels are joined correctly and that the district
        // is not listed twice.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM VIEW_STATE_CITY_DISTRICT WHERE STATE_NAME = ? AND CITY_NAME = ? "
                                            "AND DISTRICT_NAME = ?"),
                             {S("广东省"), S("广州市"), S("天河区")}).toInt(),
                 1);
        // DISTINCT is needed because the view has one row per district, so each city repeats.
        const QStringList cities = m_ro->strings(
            QStringLiteral("SELECT DISTINCT CITY_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE STATE_NAME = ? ORDER BY CITY_NAME"), {S("广东省")});
        QCOMPARE(cities.size(), 21);
        QVERIFY(cities.contains(S("深圳市")));
        // A municipality has no city level of its own, so its name stands in for the city and the
        // selection by state, city and district works the same way everywhere.
        QCOMPARE(m_ro->strings(QStringLiteral("SELECT DISTINCT CITY_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE STATE_NAME = ?"),
                               {S("北京市")}),
                 QStringList{S("北京市")});
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM VIEW_STATE_CITY_DISTRICT WHERE CITY_NAME = ?"), {S("广州市")}).toInt(), 11);
        // Rows without a state or city could not be reached by choosing one level after another.
        // The district is not part of this rule.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM VIEW_STATE_CITY_DISTRICT WHERE IFNULL(STATE_NAME, '') = '' "
                                            "OR IFNULL(CITY_NAME, '') = ''")).toInt(),
                 0);
    }

    void trades()
    {
        // A NULL parent marks a main industry.
        const QStringList top = m_ro->strings(QStringLiteral("SELECT NAME FROM TRADE WHERE PARENT_ID IS NULL ORDER BY NAME"));
        // A range and not a fixed number, so the list may be revised a little; the names found are
        // printed on failure.
        QVERIFY2(top.size() >= 12 && top.size() <= 25, qPrintable(top.join(u',')));
        QVERIFY(top.contains(S("化工")));
        // Every main industry has several sub-industries; sub-industries have none.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM TRADE t WHERE PARENT_ID IS NULL AND "
                                            "(SELECT COUNT(*) FROM TRADE s WHERE s.PARENT_ID = t.ID) < 3")).toInt(),
                 0);
        // Looks for an entry whose parent has a parent itself, which limits the tree to two
        // levels. The join passes over entries whose parent does not exist, so the next check is
        // needed as well.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM TRADE s JOIN TRADE p ON p.ID = s.PARENT_ID "
                                            "WHERE p.PARENT_ID IS NOT NULL")).toInt(),
                 0);
        // Finds entries that point to an industry which is not in the table; they would never show
        // up under any main industry.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM TRADE s WHERE PARENT_ID IS NOT NULL AND "
                                            "NOT EXISTS (SELECT 1 FROM TRADE p WHERE p.ID = s.PARENT_ID)")).toInt(),
                 0);
        // The industry dialog's two steps: the main industry's ID by its name, then its children.
        const int id = m_ro->value(QStringLiteral("SELECT ID FROM TRADE WHERE NAME = ?"), {S("化工")}).toInt();
        // If the lookup by name had found nothing, id would be 0 and this list would lack the
        // expected entry.
        QVERIFY(m_ro->strings(QStringLiteral("SELECT NAME FROM TRADE WHERE PARENT_ID = ? ORDER BY NAME"), {id})
                    .contains(S("塑料及制品")));
        // The short list holds industries of the table.
        QCOMPARE(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM TRADE_MAIN m WHERE NOT EXISTS "
                                            "(SELECT 1 FROM TRADE t WHERE t.NAME = m.NAME)")).toInt(),
                 0);
        // The check before it would also pass on an empty short list, so a minimum number is asked
        // for here.
        QVERIFY(m_ro->value(QStringLiteral("SELECT COUNT(*) FROM TRADE_MAIN")).toInt() >= 5);
        QVERIFY(m_ro->strings(QStringLiteral("SELECT NAME FROM BUSINESS_MODEL")).contains(S("生产加工")));
        QVERIFY(m_ro->strings(QStringLiteral("SELECT NAME FROM COMPANY_TYPE_OWN")).contains(S("私营企业")));
    }
};

QTEST_GUILESS_MAIN(TestSchema)
#include "TestSchema.moc"
