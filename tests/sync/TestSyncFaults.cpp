// Synchronisation under the faults of real use: replies lost after the service acted, the sync
// killed mid-upload, two copies of one account editing between runs. Every scenario ends with
// the copies and the service in agreement: every record once, nothing pending, no temporary key,
// the last runs exiting 0. Copies are program folders synced by quillmarch-sync through a proxy
// in front of the real service; edits go through the client book's own routines where it has
// them.
#include "ClientDetails.h"
#include "FaultProxy.h"
#include "Groups.h"
#include "SyncFixture.h"
#include "db/TempKeys.h"
#include "sync/UploadWorker.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Request modes for the random soak; the scripts of the scenarios write the same numbers out in
// drop= and kill=.
constexpr int kAdd = 14;
constexpr int kModify = 11;
constexpr int kDelete = 12;

// One computer of the account: a program folder of its own.
class Copy {
public:
    // Makes the folder only. The "demo" database that db() opens comes from the copy's first sync,
    // which is why the scenarios and the soak begin with a sync of each copy they edit.
    Copy(const QString& name, const TestHome& home)
        : m_name(name)
    {
        // QFile::copy and QFile::link make no folders, so bakdb has to exist first. home.path() is
        // joined without a slash, while QTemporaryDir::path() has none at its end and needs one
        // added.
        QDir().mkpath(m_dir.path() + QStringLiteral("/bakdb"));
        QFile::copy(home.path() + QStringLiteral("bakdb/Quillmarch.db"), m_dir.path() + QStringLiteral("/bakdb/Quillmarch.db"));
        QFile::link(home.path() + QStringLiteral("Postbridge.so"), m_dir.path() + QStringLiteral("/Postbridge.so"));
    }

    QString name() const { return m_name; }
    QString home() const { return m_dir.path(); }

    // The copy's database on a connection of the test (after its first sync made it).
    QSqlDatabase db()
    {
        // Opened at the first use and then kept, so reads and edits of one copy share a connection
        // while the sync program works on the same file from its own process.
        if (!m_connection) {
            m_connection = std::make_unique<DbConnection>(QStringLiteral("copy-") + m_name);
            const QString error = DatabaseOpener(m_connection->db()).open(m_dir.path() + QStringLiteral("/demo"));
            // Callers get no error back from here: qFatal ends the whole test program.
            if (!error.isEmpty())
                qFatal("cannot open the copy's database");
        }
        return m_connection->db();
    }

    // First column of the first row, or a null string when no row matches. The key lookups in
    // step() pass that null string on, so a name the copy does not hold finds no key and raises no
    // error by itself.
    QString scalar(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query;
        openSql(query, db(), sql, values);
        return query.next() ? query.value(0).toString() : QString();
    }

    void exec(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query;
        openSql(query, db(), sql, values);
    }

private:
    QString m_name;
    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first: the connection goes before the temporary
    // folder with the database file is removed.
    std::unique_ptr<DbConnection> m_connection;
};

// The status is the program's exit code, with three values of the test's own: -1 when it did not
// end in time, 9 when it crashed or was killed, 99 when its progress counted past its total.
struct SyncRun {
    int status = -1;
    QString output;
};

// The live client book as text, keys and names, in one order: the copies' and the service's
// must be the same.
struct BookView {
    // Each entry joins its fields with '|': key and name for clients and groups, key, client key
    // and name for contacts, group key and client key for memberships. The name is therefore part
    // 1 of a client or group and part 2 of a contact, which namesOf() and duplicates() are told by
    // number.
    QStringList clients, contacts, groups, memberships;
    bool operator==(const BookView& other) const
    {
        // The lists are compared position by position, so localView() and serviceView() must
        // select the same fields in the same order; a different sort would look like a
        // disagreement.
        return clients == other.clients && contacts == other.contacts && groups == other.groups
            && memberships == other.memberships;
    }
    QString text() const
    {
        return QStringLiteral("clients: %1\ncontacts: %2\ngroups: %3\nmemberships: %4")
            .arg(clients.join(u", "), contacts.join(u", "), groups.join(u", "), memberships.join(u", "));
    }
};

// First column of each row in the order of the query; a NULL arrives as an empty string.
QStringList column(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query;
    openSql(query, db, sql);
    QStringList values;
    while (query.next())
        values.append(query.value(0).toString());
    return values;
}

BookView localView(const QSqlDatabase& db)
{
    // The cast sorts keys as numbers: as text, 10 would come before 9. COALESCE is needed because
    // joining a NULL with || makes the whole entry NULL, and the key would be lost with the name.
    return {column(db, QStringLiteral("SELECT HEAD_SEQ_NO || '|' || COALESCE(COMPANY_NAME, '') FROM COMPANY_DATA"
                                      " ORDER BY CAST(HEAD_SEQ_NO AS INTEGER)")),
        column(db, QStringLiteral("SELECT ID || '|' || HEAD_SEQ_NO || '|' || COALESCE(LINKMAN, '') FROM LINKMAN_LIST"
                                  " WHERE IS_DELETE = '0' ORDER BY CAST(ID AS INTEGER)")),
        column(db, QStringLiteral("SELECT ID || '|' || NAME FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE = '0'"
                                  " ORDER BY CAST(ID AS INTEGER)")),
        column(db, QStringLiteral("SELECT GROUP_ID || '|' || COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE WHERE IS_DELETE = '0'"
                                  " ORDER BY CAST(GROUP_ID AS INTEGER), CAST(COMPANY_DATA_ID AS INTEGER)"))};
}

// Reads the service's tables directly, past both the service and the proxy, so the result shows
// what was stored and not what a reply claimed. The service is still running meanwhile.
BookView serviceView(const QString& dataDir)
{
    QSqlDatabase db = addServiceDatabase(dataDir, QStringLiteral("service-view"));
    // These options belong to Qt's SQLite driver, hence the test for PostgreSQL. Read-only keeps
    // the test from changing the service's data, and the timeout waits up to 10 seconds for a lock
    // the service holds.
    if (!ServiceProcess::usesPostgres())
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
    // If the database does not open, the view stays empty, and the counts in checkAgreement() then
    // fail for any scenario that leaves records.
    BookView view;
    if (db.open()) {
        view = {column(db, QStringLiteral("SELECT HEAD_SEQ_NO || '|' || COALESCE(COMPANY_NAME, '') FROM SRV_COMPANY_DATA"
                                          " WHERE USER_ID = 'demo' ORDER BY HEAD_SEQ_NO")),
            column(db, QStringLiteral("SELECT ID || '|' || HEAD_SEQ_NO || '|' || COALESCE(LINKMAN, '') FROM SRV_LINKMAN_LIST"
                                      " WHERE USER_ID = 'demo' AND IS_DELETE = '0' ORDER BY ID")),
            column(db, QStringLiteral("SELECT ID || '|' || NAME FROM SRV_CLIENT_BUSINESS_GROUP WHERE USER_ID = 'demo'"
                                      " AND IS_DELETE = '0' ORDER BY ID")),
            column(db, QStringLiteral("SELECT GROUP_ID || '|' || COMPANY_DATA_ID FROM SRV_COMPANY_DATA_QUOTE"
                                      " WHERE USER_ID = 'demo' AND IS_DELETE = '0'"
                                      " ORDER BY CAST(GROUP_ID AS INTEGER), CAST(COMPANY_DATA_ID AS INTEGER)"))};
        db.close();
    }
    // The handle must let go of the connection before removeDatabase(), or Qt warns that it is
    // still in use. The local queries in column() are gone by then.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("service-view"));
    return view;
}

// What a copy still owes the service: temporary keys, pending or in-flight rows, deletions.
QString leftOver(const QSqlDatabase& db)
{
    // Stays empty when nothing is owed, and an empty result is what checkAgreement() takes as
    // success.
    QStringList found;
    // Pending means any IS_UPLOAD other than '1'. IS_DELETE = '-1' is asked for separately,
    // because a row may be marked for deletion while its IS_UPLOAD still says '1'. The queries on
    // COMPANY_DATA leave IS_DELETE out.
    const QList<QPair<QString, QString>> checks {
        {QStringLiteral("temporary clients"), QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA WHERE HEAD_SEQ_NO LIKE 'T%'")},
        {QStringLiteral("temporary contacts"), QStringLiteral("SELECT COUNT(*) FROM LINKMAN_LIST WHERE ID LIKE 'T%'")},
        {QStringLiteral("temporary groups"), QStringLiteral("SELECT COUNT(*) FROM CLIENT_BUSINESS_GROUP WHERE ID LIKE 'T%'")},
        {QStringLiteral("temporary memberships"),
            QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID LIKE 'T%' OR COMPANY_DATA_ID LIKE 'T%'")},
        {QStringLiteral("pending clients"), QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA WHERE IS_UPLOAD <> '1'")},
        {QStringLiteral("pending contacts"),
            QStringLiteral("SELECT COUNT(*) FROM LINKMAN_LIST WHERE IS_UPLOAD <> '1' OR IS_DELETE = '-1'")},
        {QStringLiteral("pending groups"),
            QStringLiteral("SELECT COUNT(*) FROM CLIENT_BUSINESS_GROUP WHERE IS_UPLOAD <> '1' OR IS_DELETE = '-1'")},
        {QStringLiteral("pending memberships"),
            QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE IS_UPLOAD <> '1' OR IS_DELETE = '-1'")},
    };
    for (const auto& [what, sql] : checks) {
        QSqlQuery query;
        openSql(query, db, sql);
        // A query without a row counts as -1, which is not 0 and is therefore reported instead of
        // passing as "nothing left".
        const int count = query.next() ? query.value(0).toInt() : -1;
        if (count != 0)
            found.append(QStringLiteral("%1 %2").arg(count).arg(what));
    }
    // Only for the failure message: after the counts come the pending rows themselves. A row found
    // just by its temporary key, with IS_UPLOAD '1', shows in the counts alone.
    if (!found.isEmpty()) {
        for (const QString& table : {QStringLiteral("COMPANY_DATA"), QStringLiteral("LINKMAN_LIST"),
                 QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("COMPANY_DATA_QUOTE")}) {
            const QString key = table == u"COMPANY_DATA" ? QStringLiteral("HEAD_SEQ_NO || '|' || COMPANY_NAME")
                : table == u"COMPANY_DATA_QUOTE"         ? QStringLiteral("GROUP_ID || '|' || COMPANY_DATA_ID")
                : table == u"LINKMAN_LIST"               ? QStringLiteral("ID || '|' || HEAD_SEQ_NO || '|' || LINKMAN")
                                                         : QStringLiteral("ID || '|' || NAME");
            const QString extra = table == u"COMPANY_DATA" ? QString() : QStringLiteral(" || '|' || IS_DELETE");
            // The four values go in with one arg() call, so a % inside one of them is not replaced
            // again, and %1 serves as both label and table. A contact waiting for deletion reads
            // like "LINKMAN_LIST 5|3|王海|1|-1": key, client, name, IS_UPLOAD, IS_DELETE.
            found += column(db, QStringLiteral("SELECT '%1 ' || %2 || '|' || IS_UPLOAD%3 FROM %1 WHERE IS_UPLOAD <> '1'%4")
                                    .arg(table, key, extra,
                                        table == u"COMPANY_DATA" ? QString() : QStringLiteral(" OR IS_DELETE = '-1'")));
        }
    }
    return found.join(u", ");
}

// What the person did, whatever the faults: the records that must exist once each, by the name
// each last got. Renames of one record on two copies at once leave its name open, not its count.
class BookModel {
public:
    // Kinds is not a kind but their number, the size of the arrays below; it has to stay last.
    enum Kind { Client, Contact, Group, Kinds };
    void create(Kind kind, const QString& name)
    {
        // Numbers start at 1, leaving 0 for "unknown name", which is what value() returns below. A
        // name used again points to the new record from here on: if contact 2 was removed and the
        // same name is created as 3, only 3 is live and the count is 1.
        m_ids[kind][name] = ++m_next;
        m_names[m_next] = name;
        m_live[kind].insert(m_next);
    }
    void rename(Kind kind, const QString& from, const QString& to)
    {
        // The old name keeps pointing to the record, because another copy may not have received
        // the rename yet and still use the old name in a later step. m_live is left alone:
        // renaming a removed record does not bring it back, so a deletion on one copy wins over a
        // rename on the other.
        const int id = m_ids[kind].value(from);
        m_ids[kind][to] = id;
        m_names[id] = to;
    }
    // An unknown name resolves to 0, which is not in the set, and a second removal finds nothing
    // either, so both leave the count as it is.
    void remove(Kind kind, const QString& name) { m_live[kind].remove(m_ids[kind].value(name)); }
    int count(Kind kind) const { return int(m_live[kind].size()); }
    QStringList names(Kind kind) const
    {
        QStringList names;
        for (int id : m_live[kind])
            names.append(m_names.value(id));
        // A QSet has no fixed order; sorted here as in namesOf(), the two lists can be compared
        // directly.
        names.sort();
        return names;
    }

private:
    QHash<QString, int> m_ids[Kinds];
    QSet<int> m_live[Kinds];
    QHash<int, QString> m_names;
    int m_next = 0;
};

// Cuts one field out of the rows of a BookView: part 2 of "7|3|陈志强" is 陈志强. This relies on names
// without a '|'.
QStringList namesOf(const QStringList& rows, int namePart)
{
    QStringList names;
    for (const QString& row : rows)
        names.append(row.section(u'|', namePart, namePart));
    names.sort();
    return names;
}

// Names that occur more than once, listed once for each repeat: a name found three times appears
// twice. It works by name, so live records of one kind must have different names in a scenario.
QStringList duplicates(const QStringList& rows, int namePart)
{
    QStringList seen;
    QStringList twice;
    for (const QString& row : rows) {
        const QString name = row.section(u'|', namePart, namePart);
        if (seen.contains(name))
            twice.append(name);
        seen.append(name);
    }
    return twice;
}
} // namespace

// Qt Test calls init() and cleanup() around every data row, so each scenario has a service, proxy,
// model and set of copies of its own. A step edits a copy's database and tells the model; sync()
// moves the data through the proxy; checkAgreement() then compares model, service and copies.
class TestSyncFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void scenarioEndsInAgreement_data();
    void scenarioEndsInAgreement();
    void randomSoak();

private:
    SyncRun sync(Copy& copy);
    Copy& copy(const QString& name);
    // Runs one line of a scenario; false (with a message) when it cannot.
    bool step(const QString& line, QString* why);
    // `exactNames`: no record was renamed on two copies at once, so its last name is known.
    void checkAgreement(bool exactNames);

    // One model for all copies: an edit counts from the moment it is made, whether or not a sync
    // has carried it yet.
    BookModel m_model;
    std::unique_ptr<SyncFixture> m_fixture;
    std::unique_ptr<FaultProxy> m_proxy;
    std::map<QString, std::unique_ptr<Copy>> m_copies;
    // The sync program while sync() waits for it, otherwise null. The kill callbacks read it when
    // the fault strikes, because no process exists yet when the fault is set up.
    QProcess* m_running = nullptr;
};

void TestSyncFaults::init()
{
    // The service names the proxy at login, so that every request of a sync passes it.
    m_proxy = std::make_unique<FaultProxy>();
    // The proxy comes first because the service is started with its address; the proxy gets its
    // target last, since the service's address is taken after the start.
    QVERIFY(m_proxy->listening());
    m_fixture = std::make_unique<SyncFixture>();
    QVERIFY(m_fixture->service.start({QStringLiteral("--public-address"), m_proxy->address()}));
    m_proxy->setTarget(m_fixture->service.address());
}

void TestSyncFaults::cleanup()
{
    // The copies go before the service, and the service before the proxy in front of it. The empty
    // model matters as much: records left from one data row would be counted in the next.
    m_model = BookModel();
    m_copies.clear();
    m_fixture.reset();
    m_proxy.reset();
}

Copy& TestSyncFaults::copy(const QString& name)
{
    // operator[] puts an empty pointer in for a new name, and the copy is made at its first
    // mention. The Copy lives on the heap, so a reference to it stays valid while others are
    // added.
    std::unique_ptr<Copy>& slot = m_copies[name];
    if (!slot)
        slot = std::make_unique<Copy>(name, m_fixture->home);
    return *slot;
}

// Runs the sync program once on the copy's folder and waits for its end. It judges only the
// progress lines; whether the exit status is acceptable is for the caller, because a run with
// faults may fail.
SyncRun TestSyncFaults::sync(Copy& copy)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value from the tester's own shell must not reach the program; the folder is given with
    // --home.
    environment.remove(QStringLiteral("QUILLMARCH_HOME"));
    environment.insert(QStringLiteral("QUILLMARCH_PASSWORD"), ServiceProcess::demoPassword());
    process.setProcessEnvironment(environment);
    // Errors and progress come back as one text, which the failure messages print whole.
    process.setProcessChannelMode(QProcess::MergedChannels);
    m_running = &process;
    process.start(QStringLiteral(QM_SYNC_PROGRAM),
        {QStringLiteral("--home"), copy.home(), QStringLiteral("--address"), m_proxy->address(), QStringLiteral("--user"),
            QStringLiteral("demo")});
    SyncRun run;
    // Waits up to three minutes. On a timeout the status stays -1, and the QProcess destructor
    // kills the program when this function returns.
    const bool ended = process.waitForFinished(180000);
    // The process is a local object, so the pointer has to be cleared before the function returns.
    m_running = nullptr;
    run.output = QString::fromUtf8(process.readAll());
    // A kill from the proxy is not a normal exit and has no exit code of its own, hence the 9.
    if (ended)
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 9;
    // Progress never counts past its total.
    for (const QString& line : run.output.split(u'\n')) {
        // Takes the last "(done/total)" of a line: "(120/250)" passes, "(251/250)" sets 99. Lines
        // without all three signs are skipped.
        const qsizetype open = line.lastIndexOf(u'(');
        const qsizetype slash = line.indexOf(u'/', open);
        const qsizetype close = line.indexOf(u')', slash);
        if (open < 0 || slash < 0 || close < 0)
            continue;
        bool a = false;
        bool b = false;
        const int done = line.mid(open + 1, slash - open - 1).toInt(&a);
        const int total = line.mid(slash + 1, close - slash - 1).toInt(&b);
        // Both parts must be numbers, so other text in brackets with a slash is ignored. The 99
        // replaces the real exit status, even a 0, so that a run that otherwise succeeded is still
        // caught.
        if (a && b && done > total)
            run.status = 99;
    }
    return run;
}

bool TestSyncFaults::step(const QString& line, QString* why)
{
    // A line is copy, verb, arguments: "A contact 陈志强 华美服饰" edits copy A. Splitting at spaces
    // means a name must be a single word.
    const QStringList words = line.simplified().split(u' ');
    if (words.size() < 2) {
        *why = QStringLiteral("bad line: ") + line;
        return false;
    }
    Copy& target = copy(words[0]);
    const QString verb = words[1];
    const QStringList args = words.mid(2);
    // Scripts use names because keys change: a record has a T key until its add is confirmed and
    // the service's key afterwards. The lookup runs on the copy being edited, at the time of the
    // step, so it finds whichever key that copy holds.
    const auto clientKey = [&](const QString& name) {
        return target.scalar(QStringLiteral("SELECT HEAD_SEQ_NO FROM COMPANY_DATA WHERE COMPANY_NAME = ?"), {name});
    };
    const auto groupKey = [&](const QString& name) {
        // Rows marked as deleted are passed over, so a name that was dropped and added again finds
        // the new row; the contact lookup does the same.
        return target.scalar(QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE NAME = ? AND IS_DELETE = '0'"), {name});
    };
    const auto contactKey = [&](const QString& name) {
        return target.scalar(QStringLiteral("SELECT ID FROM LINKMAN_LIST WHERE LINKMAN = ? AND IS_DELETE = '0'"), {name});
    };
    const auto newClient = [&](const QString& name) {
        // One past the highest number the copy has used, including keys already replaced after an
        // upload: TestSyncConflicts checks that T2 follows an uploaded T1. Reusing a number could
        // make the service take a new client for an add it had already seen.
        const QString id = QStringLiteral("T%1").arg(
            maxTempNumber(target.db(), QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO")) + 1);
        target.exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, DATA_SOURCE, COMPANY_NAME, PHONE, IS_UPLOAD)"
                                   " VALUES (?, '1', ?, '0532-1234567', '0')"),
            {id, name});
    };
    try {
        if (verb == u"sync") {
            // Faults left from an earlier run must not strike in this one.
            m_proxy->clear();
            for (const QString& fault : args) {
                // drop=MODE[:N] loses the n-th reply of the mode; kill=MODE:N kills the sync there.
                const QString kind = fault.section(u'=', 0, 0);
                // "drop=14:2" gives mode 14 and the second reply; "drop=14" has no colon and means
                // the first.
                const int mode = fault.section(u'=', 1).section(u':', 0, 0).toInt();
                const int nth = fault.contains(u':') ? fault.section(u':', 1).toInt() : 1;
                if (kind == u"drop")
                    m_proxy->dropReply(mode, nth);
                else
                    m_proxy->killAfter(mode, nth, [this] { return m_running ? m_running->processId() : 0; });
            }
            const SyncRun run = sync(target);
            // A scenario proves nothing if its fault did not happen, for instance because the run
            // sent fewer requests than expected. The count is held against all arguments, so a
            // kill has to be counted by dropped() like a lost reply.
            if (m_proxy->dropped() < args.size()) {
                *why = QStringLiteral("%1 of %2 faults came to pass:\n").arg(m_proxy->dropped()).arg(args.size()) + run.output;
                return false;
            }
            // Tested before the exit status and for runs with faults too: no fault excuses a wrong
            // progress count.
            if (run.status == 99) {
                *why = QStringLiteral("progress counted past its total:\n") + run.output;
                return false;
            }
            // With faults any exit status is accepted, since the run may rightly have failed;
            // without them it must be 0.
            if (args.isEmpty() && run.status != 0) {
                *why = QStringLiteral("a sync without faults failed:\n") + run.output;
                return false;
            }
            return true;
        }
        if (verb == u"client") {
            newClient(args.value(0));
            // The model is told after the edit, here and below: if the edit throws a DbError, the
            // catch at the end takes over and the model does not count a record that was not made.
            m_model.create(BookModel::Client, args.value(0));
        } else if (verb == u"clients") {
            // "clients 250 客户" makes 客户1 to 客户250, each a record of its own in the model.
            for (int i = 1; i <= args.value(0).toInt(); ++i) {
                newClient(args.value(1) + QString::number(i));
                m_model.create(BookModel::Client, args.value(1) + QString::number(i));
            }
        } else if (verb == u"contact") {
            // The client may still have its temporary key here; the contact then refers to a T key
            // until an upload replaces both.
            insertContact(target.db(), clientKey(args.value(1)), {{QStringLiteral("LINKMAN"), args.value(0)}}, false);
            m_model.create(BookModel::Contact, args.value(0));
        } else if (verb == u"group") {
            insertLocalGroup(target.db(), args.value(0), GroupType::Client);
            m_model.create(BookModel::Group, args.value(0));
        } else if (verb == u"member") {
            // A membership that was removed earlier still has its row, so adding it again revives
            // that row and marks it as pending instead of breaking the unique pair. The model
            // keeps no memberships; only the comparison of the copies with the service covers
            // them.
            target.exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES (?, ?)"
                                       " ON CONFLICT (GROUP_ID, COMPANY_DATA_ID) DO UPDATE SET IS_DELETE='0', IS_UPLOAD='0'"),
                {groupKey(args.value(0)), clientKey(args.value(1))});
        } else if (verb == u"unmember") {
            target.exec(QStringLiteral("UPDATE COMPANY_DATA_QUOTE SET IS_DELETE='-1' WHERE GROUP_ID=? AND COMPANY_DATA_ID=?"),
                {groupKey(args.value(0)), clientKey(args.value(1))});
        } else if (verb == u"rename-client") {
            // The new name is bound first and the old one second, the reverse of their order in
            // the script. IS_UPLOAD '0' is what makes the next sync send the change.
            target.exec(QStringLiteral("UPDATE COMPANY_DATA SET COMPANY_NAME = ?, IS_UPLOAD = '0' WHERE COMPANY_NAME = ?"),
                {args.value(1), args.value(0)});
            m_model.rename(BookModel::Client, args.value(0), args.value(1));
        } else if (verb == u"rename-contact") {
            const QString id = contactKey(args.value(0));
            updateContact(target.db(), id, {{QStringLiteral("LINKMAN"), args.value(1)}});
            m_model.rename(BookModel::Contact, args.value(0), args.value(1));
        } else if (verb == u"drop-contact") {
            deleteContact(target.db(), contactKey(args.value(0)));
            m_model.remove(BookModel::Contact, args.value(0));
        } else if (verb == u"drop-group") {
            // The row is marked and not deleted, so that the next sync still has the key to send
            // the deletion with.
            target.exec(QStringLiteral("UPDATE CLIENT_BUSINESS_GROUP SET IS_DELETE = '-1', IS_UPLOAD = '0' WHERE ID = ?"),
                {groupKey(args.value(0))});
            m_model.remove(BookModel::Group, args.value(0));
        } else {
            *why = QStringLiteral("unknown step: ") + line;
            return false;
        }
    } catch (const DbError& e) {
        *why = line + QStringLiteral(": ") + e.message();
        return false;
    }
    return true;
}

void TestSyncFaults::checkAgreement(bool exactNames)
{
    // The last runs: every copy in turn, twice, so that each has sent what it holds and received
    // what the others sent; none may fail.
    for (int round = 0; round < 2; ++round) {
        // With two copies, A's first run comes before B has sent its edits, so only the second
        // round brings them to A.
        for (auto& [name, copy] : m_copies) {
            // Clears what the last faulty run left set, above all the random drops of the soak;
            // otherwise the final runs could fail for a reason that is not theirs.
            m_proxy->clear();
            const SyncRun run = sync(*copy);
            QVERIFY2(run.status == 0, qPrintable(name + QStringLiteral(": ") + run.output));
        }
    }
    // Read once, after all runs, and used as the common measure for the model and for every copy.
    const BookView service = serviceView(m_fixture->service.dataDir());
    // Every record the person made, once: no lost add made a second copy of one, no deletion
    // was undone.
    QCOMPARE(service.clients.size(), m_model.count(BookModel::Client));
    QCOMPARE(service.contacts.size(), m_model.count(BookModel::Contact));
    QCOMPARE(service.groups.size(), m_model.count(BookModel::Group));
    // The counts above hold in any case. Names are compared only when the order of the renames is
    // certain, since the model keeps the last one made, while the service may have received
    // another one last.
    if (exactNames) {
        QCOMPARE(namesOf(service.clients, 1), m_model.names(BookModel::Client));
        QCOMPARE(namesOf(service.contacts, 2), m_model.names(BookModel::Contact));
        QCOMPARE(namesOf(service.groups, 1), m_model.names(BookModel::Group));
    }
    // The counts alone would miss a record stored twice while another is missing; the repeated
    // name shows it.
    QVERIFY2(duplicates(service.clients, 1).isEmpty(), qPrintable(duplicates(service.clients, 1).join(u", ")));
    QVERIFY2(duplicates(service.contacts, 2).isEmpty(), qPrintable(duplicates(service.contacts, 2).join(u", ")));
    QVERIFY2(duplicates(service.groups, 1).isEmpty(), qPrintable(duplicates(service.groups, 1).join(u", ")));
    for (auto& [name, copy] : m_copies) {
        // Asked before the views are compared, because rows still waiting explain a difference
        // better than two long lists do.
        const QString left = leftOver(copy->db());
        QVERIFY2(left.isEmpty(), qPrintable(name + QStringLiteral(" still holds ") + left));
        const BookView local = localView(copy->db());
        QVERIFY2(local == service,
            qPrintable(name + QStringLiteral(":\n") + local.text() + QStringLiteral("\nservice:\n") + service.text()));
    }
}

void TestSyncFaults::scenarioEndsInAgreement_data()
{
    QTest::addColumn<QString>("script");
    // Modes: 14 add, 11 change, 12 delete. "drop=14:2" loses the reply to the second add request
    // of the run after the service handled it; "kill=14:2" kills the sync right there.
    QTest::newRow("lost add reply")
        << "A sync; A client 华美服饰; A contact 陈志强 华美服饰; A group 展会客户; A member 展会客户 华美服饰;"
           " A sync drop=14; A sync";
    // Both edits meet records the service already has, while the copy still holds them under T
    // keys. The next sync has to bring the new names to the existing records and not add them
    // again.
    QTest::newRow("lost add reply, then edited")
        << "A sync; A client 华美服饰; A contact 陈志强 华美服饰; A sync drop=14 drop=14:2;"
           " A rename-client 华美服饰 宁波华美; A rename-contact 陈志强 陈志刚; A sync";
    // The service has stored the contact and the second group, but the copy never learned their
    // keys before it drops them. The end must be no contact and one group.
    QTest::newRow("lost add reply, then deleted")
        << "A sync; A client 华美服饰; A group 展会客户; A sync; A contact 陈志强 华美服饰; A group 老客户;"
           " A sync drop=14 drop=14:2; A drop-contact 陈志强; A drop-group 老客户; A sync";
    // The model makes three contacts of one name, numbered 2, 3 and 4 after the client's 1, and
    // drops the first two. One must be left, so an add must not be matched to an earlier one
    // merely because the data are the same.
    QTest::newRow("lost add reply, deleted, added again the same way")
        << "A sync; A client 华美服饰; A sync; A contact 陈志强 华美服饰; A sync drop=14; A drop-contact 陈志强;"
           " A contact 陈志强 华美服饰; A sync drop=14; A drop-contact 陈志强; A contact 陈志强 华美服饰; A sync";
    // The contact and the membership name the client by its temporary key, and the run loses its
    // first add reply.
    QTest::newRow("new client with its contact and membership behind it")
        << "A sync; A group 展会客户; A sync; A client 华美服饰; A contact 陈志强 华美服饰; A member 展会客户 华美服饰;"
           " A sync drop=14; A sync";
    // The service has already carried out both requests, so the repeated change and deletion must
    // not make the last run fail.
    QTest::newRow("lost change and delete replies")
        << "A sync; A client 华美服饰; A contact 陈志强 华美服饰; A contact 王海 华美服饰; A sync;"
           " A rename-client 华美服饰 宁波华美; A drop-contact 王海; A sync drop=11 drop=12; A sync";
    // B receives and renames the client while A still has it as a pending add. The client is
    // renamed only on B and the contact only on A, so the final names are certain.
    QTest::newRow("a second copy syncs in between")
        << "A sync; B sync; A client 华美服饰; A contact 陈志强 华美服饰; A sync drop=14; B sync;"
           " B rename-client 华美服饰 宁波华美; B contact 王海 宁波华美; B sync; A rename-contact 陈志强 陈志刚; A sync";
    // A deletes the contact while B, which lost the reply to its add, renames what it still holds
    // as new. The deletion wins: the model ends without a contact.
    QTest::newRow("both copies lose replies, one deletes the other's contact")
        << "A sync; B sync; A client 华美服饰; A sync; B sync; B contact 王海 华美服饰; B sync drop=14;"
           " A sync; A drop-contact 王海; A sync drop=12; B rename-contact 王海 王海涛; B sync";
    // The many clients make the upload long enough to be cut between requests; the fault must
    // strike at the second add, or the step fails. Clients stored before the kill must not be
    // stored again.
    QTest::newRow("kill -9 mid-upload, then two runs")
        << "A sync; A clients 250 客户; A group 展会客户; A member 展会客户 客户7; A sync kill=14:2; A sync; A sync";
}

void TestSyncFaults::scenarioEndsInAgreement()
{
    QFETCH(QString, script);
    for (const QString& line : script.split(u';', Qt::SkipEmptyParts)) {
        QString why;
        // The first step that fails ends the scenario, as later steps build on its result.
        QVERIFY2(step(line.trimmed(), &why), qPrintable(why));
    }
    // No script renames one record on two copies, so the last name of each record is known.
    checkAgreement(true);
}

void TestSyncFaults::randomSoak()
{
    // Seeded, so that a failing round can be run again: QM_SOAK_SEED and QM_SOAK_ROUNDS.
    const quint32 seed = qEnvironmentVariableIsSet("QM_SOAK_SEED") ? quint32(qEnvironmentVariableIntValue("QM_SOAK_SEED"))
                                                                   : quint32(20261216);
    const int rounds = qEnvironmentVariableIsSet("QM_SOAK_ROUNDS") ? qEnvironmentVariableIntValue("QM_SOAK_ROUNDS") : 4;
    // Drives the choice of edits and the kills. The losses in the proxy get a seed of their own,
    // made from the same number.
    QRandomGenerator random(seed);
    qInfo("soak: seed %u, %d rounds", seed, rounds);
    // Counts on over both copies and all rounds, so a name such as CA1 or KB7 is given once. The
    // check for duplicates depends on that.
    int made = 0;
    for (const char* name : {"A", "B"}) {
        QString why;
        // The first sync makes each copy's database, which the edits below read from.
        QVERIFY2(step(QStringLiteral("%1 sync").arg(QLatin1String(name)), &why), qPrintable(why));
    }
    for (int round = 0; round < rounds; ++round) {
        for (const char* name : {"A", "B"}) {
            Copy& target = copy(QLatin1String(name));
            // Needs a list that is not empty, which the cases below check first.
            const auto pick = [&](const QStringList& list) { return list.value(int(random.bounded(list.size()))); };
            // Both copies edit before they sync, so B works on a book without A's newest changes:
            // its edits can meet records A has just renamed or deleted.
            for (int edit = 0; edit < 6; ++edit) {
                // As they are now; names the steps can carry (one word each).
                const QStringList clients = column(target.db(),
                    QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA WHERE instr(COMPANY_NAME, ' ') = 0"));
                const QStringList contacts = column(target.db(),
                    QStringLiteral("SELECT LINKMAN FROM LINKMAN_LIST WHERE IS_DELETE = '0' AND instr(LINKMAN, ' ') = 0"));
                const QStringList groups = column(target.db(),
                    QStringLiteral("SELECT NAME FROM CLIENT_BUSINESS_GROUP WHERE IS_DELETE = '0' AND NAME LIKE 'G%'"));
                const QString unique = QStringLiteral("%1%2").arg(QLatin1String(name)).arg(++made);
                QString line;
                // bounded(8) gives 0 to 7, so default stands for 7 alone and all eight edits are
                // equally likely.
                switch (random.bounded(8)) {
                case 0:
                    line = QStringLiteral("client C") + unique;
                    break;
                case 1:
                    if (!clients.isEmpty())
                        line = QStringLiteral("contact K%1 %2").arg(unique, pick(clients));
                    break;
                case 2:
                    line = QStringLiteral("group G") + unique;
                    break;
                case 3:
                    if (!clients.isEmpty() && !groups.isEmpty())
                        line = QStringLiteral("member %1 %2").arg(pick(groups), pick(clients));
                    break;
                case 4:
                    if (!contacts.isEmpty())
                        line = QStringLiteral("rename-contact %1 K%2").arg(pick(contacts), unique);
                    break;
                case 5:
                    if (!contacts.isEmpty())
                        line = QStringLiteral("drop-contact ") + pick(contacts);
                    break;
                case 6:
                    if (!groups.isEmpty())
                        line = QStringLiteral("drop-group ") + pick(groups);
                    break;
                default:
                    if (!clients.isEmpty())
                        line = QStringLiteral("rename-client %1 C%2").arg(pick(clients), unique);
                    break;
                }
                // The chosen edit had nothing to work on, such as a contact without any client.
                // The turn is used up and its number is skipped, so a copy makes up to six edits
                // in a round.
                if (line.isEmpty())
                    continue;
                QString why;
                QVERIFY2(step(QLatin1String(name) + u' ' + line, &why), qPrintable(why));
            }
            // The sync of this round: replies lost at random, and now and then killed.
            m_proxy->clear();
            // The seed changes with the round and is the same for both copies within one.
            m_proxy->dropRandomly({kAdd, kModify, kDelete}, 0.35, seed + quint32(round));
            // About one sync in three is also set to be killed, at its first add or its first
            // change request. If the run sends no such request, the kill simply does not happen;
            // unlike step(), nothing here demands that a fault came to pass.
            if (random.bounded(3) == 0)
                m_proxy->killAfter(random.bounded(2) ? kAdd : kModify, 1,
                    [this] { return m_running ? m_running->processId() : 0; });
            const SyncRun run = sync(target);
            // Only the progress count is judged: after random losses or a kill any exit status may
            // be right.
            QVERIFY2(run.status != 99, qPrintable(run.output));
        }
        // After every round the copies and the service agree once the faults stop.
        checkAgreement(false);
        // A failed check inside checkAgreement() returns from that function only, so the loop has
        // to ask for itself; going on would report the same damage again in each later round.
        if (QTest::currentTestFailed()) {
            qWarning("soak: round %d of seed %u failed", round + 1, seed);
            return;
        }
    }
}

QTEST_MAIN(TestSyncFaults)
#include "TestSyncFaults.moc"
