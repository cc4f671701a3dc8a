/*
 * Carries out one complete synchronisation from the terminal: it settles folder, user, address and
 * password, logs in, downloads five tables, uploads the local changes and logs out. Until the
 * login has succeeded, any problem ends the run at once, with 2 for wrong arguments and 1 for the
 * rest. After that, a failure only clears a flag, so the remaining steps and the logout still take
 * place and the exit code becomes 1. TerminalNotifier is installed for the time of the exchange,
 * and the login's result goes into the shared loginInfo(), which the logout reads.
 */
#include "SyncCommand.h"
#include "db/LoginId.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"
#include "protocol/LoginExchange.h"
#include "protocol/ServiceCall.h"
#include "secret/PasswordProtection.h"
#include "sync/Download.h"
#include "notify/Notifier.h"
#include "sync/InFlight.h"
#include "sync/UploadWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QSqlQuery>
#include <QTimer>

namespace {
const char16_t kUsage[] = u"usage: quillmarch-sync [--home DIR] [--address HOST:PORT] [--user ID]\n"
                          u"  --home DIR           program folder (default: QUILLMARCH_HOME or the program's folder)\n"
                          u"  --address HOST:PORT  service login address (default: the user's or the template's setting)\n"
                          u"  --user ID            login ID (default: the last user of Config.ini)\n"
                          u"The password is read from QUILLMARCH_PASSWORD, else the remembered one is used.\n";

// Messages and progress of the core, as lines on the terminal.
class TerminalNotifier : public Notifier {
public:
    TerminalNotifier(QTextStream& out, QTextStream& err)
        : m_out(out)
        , m_err(err)
    {
    }
    int message(const QString& text, int kind) override
    {
        Q_UNUSED(kind);
        // The lock covers the streams and the remembered text, so lines stay whole when calls come
        // from more than one thread.
        QMutexLocker locker(&m_lock);
        m_err << "quillmarch-sync: " << text << Qt::endl;
        m_messages.append(text);
        // Nobody is there to answer a question: the cautious answer.
        return kDialogNo;
    }
    void busyStarted(const QString& text) override { progress(text); }
    void busyEnded() override { }
    void progress(const QString& text) override
    {
        QMutexLocker locker(&m_lock);
        // Only a text equal to the one just before is dropped: A, A, B, A prints A, B, A. Busy
        // texts pass through here too, so they are compared in the same way.
        if (text == m_lastProgress)
            return;
        m_lastProgress = text;
        m_out << text << Qt::endl;
    }

private:
    QMutex m_lock;
    // The streams belong to the caller and have to outlive this object.
    QTextStream& m_out;
    QTextStream& m_err;
    QString m_lastProgress;
    QStringList m_messages;
};

// An empty field means the option was not given. That is unambiguous because parse refuses empty
// values.
struct Options {
    QString home;
    QString address;
    QString user;
};

// Stops at the first problem and describes it in *problem; options may be partly filled by then.
// If an option is repeated, the last value wins.
bool parse(const QStringList& arguments, Options& options, QString* problem)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // Takes the following argument as the value and moves the loop's index past it: for
        // "--user demo", i goes from 0 to 1 here and the loop continues at 2. The value is not
        // inspected, so "--home --user" makes "--user" the folder.
        auto next = [&](QString& target) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                *problem = arg + QStringLiteral(" needs a value");
                return false;
            }
            target = arguments[++i];
            return true;
        };
        if (arg == u"--home") {
            if (!next(options.home))
                return false;
        } else if (arg == u"--address") {
            if (!next(options.address))
                return false;
        } else if (arg == u"--user") {
            if (!next(options.user))
                return false;
        } else if (arg == u"--password" || arg.startsWith(QStringLiteral("--password="))) {
            *problem = QStringLiteral("the password is not taken from the command line; set QUILLMARCH_PASSWORD");
            return false;
        } else {
            *problem = QStringLiteral("unknown argument ") + arg;
            return false;
        }
    }
    return true;
}

// A database error reads like an unset value, which lets callers fall through to the next source;
// as a number it becomes 0.
QString sysVar(const QSqlDatabase& db, const QString& key)
{
    try {
        return readSysVar(db, key).trimmed();
    } catch (const DbError&) {
        return {};
    }
}

// Sends the logout of the session; the reply does not matter.
void logout()
{
    // Exceptions end here, so a logout that fails cannot change the outcome of a sync already
    // done. It goes to the address stored by the login, so loginInfo() must be filled first.
    try {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Logout);
        callService(xml.text(), loginInfo().serviceAddress, ModeLogout);
    } catch (const std::exception&) {
    }
}
} // namespace

int runSyncCommand(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Options options;
    QString problem;
    if (!parse(arguments, options, &problem)) {
        err << "quillmarch-sync: " << problem << Qt::endl << QString::fromUtf16(kUsage);
        return 2;
    }
    if (!options.home.isEmpty()) {
        if (!QFileInfo(options.home).isDir()) {
            err << "quillmarch-sync: no folder " << options.home << Qt::endl;
            return 2;
        }
        // Has to precede the call of appPath() below, on whose result all paths are built. The
        // absolute form keeps the folder valid even if the working directory changes.
        qputenv("QUILLMARCH_HOME", QFileInfo(options.home).absoluteFilePath().toUtf8());
    }
    // Names are appended to this without a separator, so it has to end in a slash.
    const QString programFolder = appPath();
    // Returns the exit code as well as printing, so that a caller can leave with "return
    // fail(...)".
    auto fail = [&](const QString& message) {
        err << "quillmarch-sync: " << message << Qt::endl;
        return 1;
    };

    // The template: default addresses and the test switch.
    QString address;
    int debugMode = 0;
    {
        DbConnection connection(QStringLiteral("sync-template"));
        if (!DatabaseOpener(connection.db()).open(programFolder + QStringLiteral("bakdb")).isEmpty())
            return fail(QStringLiteral("连接数据库失败: ") + programFolder + QStringLiteral("bakdb/Quillmarch.db"));
        // The weakest of three sources for the address; the user's own database and then --address
        // may replace it further down.
        address = sysVar(connection.db(), QStringLiteral("WSLoginAddress"));
        debugMode = sysVar(connection.db(), QStringLiteral("DEBUG_MODE")).toInt();
        connection.db().close();
    }

    QString user = options.user.trimmed();
    if (user.isEmpty()) {
        // Read only if --user is missing or blank.
        const QSettings config(programFolder + QStringLiteral("Config.ini"), QSettings::IniFormat);
        user = config.value(QStringLiteral("Login/UserName")).toString().trimmed();
    }
    if (user.isEmpty())
        return fail(QStringLiteral("no user: give --user or log in once with the program"));
    // The login window's rule: the ID names a folder, never the template's or another of the program's.
    if (!isUsableLoginId(user))
        return fail(QStringLiteral("not a login ID: ") + user);

    // The user's database; a first sync of this user starts it from the template, as a login does.
    const QString folder = programFolder + user;
    const QString file = folder + u'/' + QString::fromUtf16(kDatabaseFileName);
    if (!QFileInfo::exists(file)) {
        // The folder comes first, since QFile::copy does not create it. An existing database never
        // gets here, so a user's data is not replaced by the template.
        if (!QDir().mkpath(folder) || !QFile::copy(programFolder + QStringLiteral("bakdb/") + QString::fromUtf16(kDatabaseFileName), file))
            return fail(QStringLiteral("cannot create ") + file);
        // The copy inherits the template's permissions and would not be writable if the template
        // is read-only.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }
    DbConnection connection(QStringLiteral("sync"));
    QSqlDatabase db = connection.db();
    if (!DatabaseOpener(db).open(folder).isEmpty())
        return fail(QStringLiteral("连接数据库失败: ") + file);
    setMainConnection(db);
    // With A in the template, B in the user's database and C as --address, C is used; without the
    // option it is B, and A only if the user's setting is empty.
    if (const QString own = sysVar(db, QStringLiteral("WSLoginAddress")); !own.isEmpty())
        address = own;
    if (!options.address.isEmpty())
        address = options.address;
    if (address.isEmpty())
        return fail(QStringLiteral("缺少登录配置"));

    QString password = qEnvironmentVariable("QUILLMARCH_PASSWORD");
    if (password.isEmpty()) {
        // Looks for a remembered password only when the environment gives none. A database error
        // or a value that cannot be unprotected leaves the password empty, so the run ends with
        // the message below instead of trying to log in with it.
        try {
            QSqlQuery query;
            openSql(query, db,
                QStringLiteral("SELECT USER_PASSWORD FROM USER_INFO WHERE USER_ID = ? AND IS_SAVE_PASS = '1'"
                               " AND IS_VALID = '1'"),
                {user});
            if (query.next()) {
                bool ok = false;
                password = unprotectPassword(user, query.value(0).toString(), &ok);
                if (!ok)
                    password.clear();
            }
        } catch (const DbError&) {
        }
    }
    if (password.isEmpty())
        return fail(QStringLiteral("no password: set QUILLMARCH_PASSWORD or let the program remember it"));

    TerminalNotifier terminal(out, err);
    setNotifier(&terminal);
    // Declared after terminal and therefore destroyed before it: on every return from here on, the
    // shared pointer is cleared while the object it points to still exists.
    struct NotifierReset {
        ~NotifierReset() { setNotifier(nullptr); }
    } reset;

    out << "logging in " << user << " at " << address << Qt::endl;
    LoginInfo record;
    record.debugMode = debugMode;
    const LoginResult login = loginRequest(address, user, password, record, false);
    if (!login.ok)
        return fail(QStringLiteral("login failed: ") + login.message);
    // Set a second time so that the template's value holds, whatever the login has written into
    // the record.
    record.debugMode = debugMode;
    loginInfo() = record;

    bool ok = true;
    const QString busy = QStringLiteral("正在更新数据，请稍候...");
    // Groups and clients come before the contacts and memberships whose rows carry their IDs. A
    // table that fails does not stop the ones after it.
    for (const char* table : {"CLIENT_BUSINESS_GROUP", "COMPANY_DATA", "LINKMAN_LIST", "COMPANY_DATA_QUOTE", "NEWS"}) {
        const QString name = QString::fromLatin1(table);
        DownloadReport report;
        // The news are replaced as a whole, so items the service no longer sends do not linger. If
        // emptying fails, that is only reported and the download goes ahead.
        if (name == u"NEWS") {
            QSqlQuery query;
            try {
                openSql(query, db, QStringLiteral("DELETE FROM NEWS"));
            } catch (const DbError& e) {
                err << "quillmarch-sync: " << e.message() << Qt::endl;
            }
        }
        const bool stored = downloadTable(name, db, name == u"NEWS" ? QString() : busy, &report);
        out << "download " << name << ": " << report.rowsInserted << " new, " << report.rowsUpdated << " changed, "
            << report.pagesStored << "/" << report.pages << " pages" << Qt::endl;
        if (!stored) {
            ok = false;
            err << "quillmarch-sync: download of " << name << " failed: "
                << (report.error.isEmpty() ? QStringLiteral("unknown") : report.error) << Qt::endl;
        }
    }

    try {
        // Must come before startUpload, so that rows left over from an interrupted send go out
        // with this run.
        const int stranded = requeueStrandedRows(db);
        if (stranded > 0)
            out << "resending " << stranded << " rows whose send an earlier run did not finish" << Qt::endl;
    } catch (const DbError& e) {
        err << "quillmarch-sync: " << e.message() << Qt::endl;
        ok = false;
    }

    // The upload runs as at the program's exit: counted, with progress, to its end.
    setUploadExiting(true);
    // The poll below takes this flag as its signal to stop. Were it still true from before, the
    // loop would end at the first tick and the summary would be read too early.
    setUploadFinished(false);
    startUpload(db);
    QEventLoop loop;
    QTimer poll;
    // The upload's end is polled every 20 ms, while the event loop keeps this thread responsive to
    // other events.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
        if (uploadFinished())
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    const UploadSummary summary = lastUploadSummary();
    // Indexed by category, so the order has to match the UploadCategory values. A category added
    // without a name here would leave a null pointer.
    static const char* const names[UploadCategoryCount] = {"new clients", "changed clients", "new contacts",
        "changed contacts", "deleted contacts", "new groups", "changed groups", "deleted groups", "new memberships",
        "deleted memberships"};
    int sent = 0;
    for (int category = 0; category < UploadCategoryCount; ++category) {
        const UploadCategoryStats& stats = summary.categories[size_t(category)];
        // One entry per request, holding its number of rows: batches of 500 and 120 mean two
        // requests and add 620 rows. A category without requests prints no line.
        for (int rows : stats.batches)
            sent += rows;
        if (!stats.batches.isEmpty())
            out << "upload " << names[category] << ": " << stats.acknowledged << " acknowledged in "
                << stats.batches.size() << " requests" << Qt::endl;
    }
    out << "upload: " << summary.requests << " requests, " << sent << " rows sent, " << summary.pendingLeft
        << " rows still pending" << Qt::endl;
    for (const QString& error : summary.errors)
        err << "quillmarch-sync: upload: " << error << Qt::endl;
    if (summary.serviceLost)
        err << "quillmarch-sync: upload: the service stopped answering; the rest waits for the next sync" << Qt::endl;
    if (!summary.ok() || summary.pendingLeft > 0) {
        ok = false;
        // Rows can stay pending without any recorded error or lost service. This line then gives
        // the reason for the failure, which would otherwise go unexplained.
        if (summary.errors.isEmpty() && !summary.serviceLost)
            err << "quillmarch-sync: upload: " << summary.pendingLeft << " rows could not be uploaded" << Qt::endl;
    }
    // Comes after the upload because it ends the session. Its outcome is not part of the result.
    logout();
    db.close();
    out << (ok ? "sync finished" : "sync failed") << Qt::endl;
    // 0 requires that all five tables were stored, that requeuing raised no error and that the
    // upload left nothing pending.
    return ok ? 0 : 1;
}
