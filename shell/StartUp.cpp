/*
 * Takes the program from launch to an open main window and back out again. run() reads the
 * template database's settings, switches to the remembered user's database, logs in automatically
 * or through the login window, then adopts the main window, offers an update and synchronises.
 * Until adoptForm() the login data lives in m_record; afterwards the main window's record counts.
 * shutDown() puts the default addresses back, waits a limited time for the last upload and logs
 * out.
 */
#include "StartUp.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "ShellDatabase.h"
#include "SyncCalls.h"
#include "Updater.h"
#include "db/TempKeys.h"
#include "sync/InFlight.h"
#include "db/LocalDatabase.h"
#include "protocol/Exchange.h"
#include "protocol/LoginExchange.h"
#include "protocol/ServiceCall.h"
#include "ui/MessageDialog.h"
#include "ui/BusyNotice.h"
#include "notify/Notifier.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

namespace {
void pumpEvents()
{
    QCoreApplication::processEvents();
}

// Waits in a nested event loop, so windows still paint and timers still fire. User input is held
// back unless the caller passes other flags, which keeps buttons from being pressed in the middle
// of a sequence.
void waitMs(int ms, QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(flags);
}

// The quotes are part of the result: /opt/a$b gives "/opt/a\$b". Without them a path containing a
// space would be read as several arguments.
QString desktopEntryValue(const QString& path)
{
    // Exec field quoting: the path in double quotes with \, ", ` and $ escaped.
    QString escaped;
    for (QChar c : path) {
        if (c == u'\\' || c == u'"' || c == u'`' || c == u'$')
            escaped += u'\\';
        escaped += c;
    }
    return u'"' + escaped + u'"';
}
} // namespace

// The setting is written only after the file was committed, so a failed attempt is repeated at the
// next start. Once it is 1, a launcher the user has deleted is not created again.
void ensureDesktopLauncher()
{
    if (readConfigValue(QStringLiteral("Link/Desktop")) == u"1")
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications");
    if (!QDir().mkpath(folder))
        return;
    const QString program = appPath() + QString::fromUtf16(kExecutableName);
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quillmarch\nComment=Quillmarch - 营销管理专家\n");
    // A percent sign starts a field code in an Exec line, so one in the path is doubled: /a%b
    // becomes /a%%b.
    entry += QStringLiteral("Exec=") + desktopEntryValue(program).replace(u'%', QStringLiteral("%%")) + u'\n';
    entry += QStringLiteral("Path=") + appPath() + u'\n';
    entry += QStringLiteral("Icon=") + appPath() + QStringLiteral("quillmarch.svg\n");
    entry += QStringLiteral("Terminal=false\nCategories=Office;\n");
    // QSaveFile puts the file in place only at commit(), which also fails if a write went wrong,
    // so the result of write() needs no check of its own.
    QSaveFile file(folder + QStringLiteral("/quillmarch.desktop"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(entry.toUtf8());
    if (file.commit())
        writeConfigValue(QStringLiteral("Link/Desktop"), QStringLiteral("1"));
}

QString insertDefaultGroups(const QSqlDatabase& db)
{
    try {
        // The new IDs continue after the highest temporary number: with 7 in use the groups become
        // T8 and T9.
        const qint64 n = maxTempNumber(db, QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID"));
        const QString insert = QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES (?, ?, ?)");
        return execSqlBatch(db,
            {{insert, {QStringLiteral("T%1").arg(n + 1), QStringLiteral("未处理客户"), QStringLiteral("1")}},
                {insert, {QStringLiteral("T%1").arg(n + 2), QStringLiteral("未处理商机"), QStringLiteral("2")}}});
    } catch (const DbError& e) {
        return e.message();
    }
}

StartUp::StartUp(MainWindow& form)
    : StartUp([&form]() -> MainWindow& { return form; })
{
    // The window is known here before it is adopted, so closeProgram() can close it and the login
    // window has a parent. m_adopted stays false until adoptForm(), and the window must outlive
    // this object.
    m_form = &form;
}

StartUp::StartUp(std::function<MainWindow&()> makeForm)
    : m_makeForm(std::move(makeForm))
{
    showLoginWindow = [](LoginDialog& window) { window.exec(); };
    restartProgram = [] { QProcess::startDetached(appPath() + QString::fromUtf16(kExecutableName), {}, appPath()); };
    // m_form and publicKey are read when the function is called, not now, so it may run only after
    // adoptForm() has set the window.
    checkForUpdate = [this] { return offerUpdate(m_form->downloadBase, publicKey, m_form); };
}

// Copies what was gathered before the window existed into it. From here on changes belong in the
// window's record, because shutDown() no longer looks at m_record.
MainWindow& StartUp::adoptForm()
{
    MainWindow& form = m_makeForm();
    m_form = &form;
    m_adopted = true;
    form.shellRecord() = m_record;
    form.loginAddress = m_loginAddress;
    form.downloadBase = m_downloadBase;
    form.helpSite = m_helpSite;
    form.publishSite = m_publishSite;
    return form;
}

// The close is queued, so it is handled by the event loop after the calling method has moved on
// rather than in the middle of it.
void StartUp::closeProgram()
{
    // Without a main window there is nothing to close: the caller ends the program.
    if (m_form)
        QMetaObject::invokeMethod(m_form, &QWidget::close, Qt::QueuedConnection);
}

// Leaves the shell connected to the template database. The default members keep the template's
// addresses unchanged for shutDown(), while m_loginAddress and m_downloadBase may be replaced by
// the user's own values in run().
bool StartUp::readTemplateSettings()
{
    const QString error = openShellDb(appPath() + QStringLiteral("bakdb"));
    if (!error.isEmpty()) {
        showDialog(error, Error);
        return false;
    }
    const QSqlDatabase db = shellDb();
    bool ok = false;
    const int debugMode = readSysVar(db, QStringLiteral("DEBUG_MODE")).trimmed().toInt(&ok);
    // A missing or non-numeric DEBUG_MODE counts as 0.
    m_record.debugMode = ok ? debugMode : 0;
    // The exchanges of the login read the test switch from the shared record.
    loginInfo().debugMode = m_record.debugMode;
    defaultLoginAddress = readSysVar(db, QStringLiteral("WSLoginAddress"));
    defaultDownloadIp = readSysVar(db, QStringLiteral("DownLoadIP"));
    m_loginAddress = defaultLoginAddress;
    m_downloadBase = QStringLiteral("http://") + defaultDownloadIp;
    m_helpSite = readSysVar(db, QStringLiteral("HelpSite"));
    m_publishSite = readSysVar(db, QStringLiteral("PublishSite"));
    publicKey = configuredPublicKey(readSysVar(db, QStringLiteral("UpdatePublicKey")));
    return true;
}

// Returns true once the main window is up with its first tab open. Each false return has called
// closeProgram() first, and the caller ends the program if no window exists.
bool StartUp::run()
{
    ensureDesktopLauncher();
    RecoverInterruptedUpdate(appPath());

    if (!readTemplateSettings()) {
        closeProgram();
        return false;
    }
    if (m_loginAddress.isEmpty()) {
        showDialog(QStringLiteral("缺少登录配置"), Error);
        closeProgram();
        return false;
    }

    const QString userName = readConfigValue(QStringLiteral("Login/UserName")).trimmed();
    bool autoLogin = false;
    if (!userName.isEmpty()) {
        // The name comes from the configuration and becomes part of a path, so it is checked
        // before it is used. A refused name is reported like a database that would not open.
        const QString error = isUsableUserId(userName) ? openShellDb(appPath() + userName)
                                                       : QStringLiteral("连接数据库失败");
        if (!error.isEmpty()) {
            showDialog(QStringLiteral("重") + error, Error);
            closeProgram();
            return false;
        }
        const QSqlDatabase db = shellDb();
        QString value;
        try {
            QSqlQuery query;
            // The key is matched without regard to case.
            if (openSql(query, db,
                    QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE UPPER(VAR_NAME) = 'DOWNLOADIP' AND IS_VALID = 1"))
                    > 0
                && query.next())
                value = query.value(0).toString();
        } catch (const DbError&) {
        }
        // An empty value, be it from a missing row or a failed query, leaves the template's
        // download address in force.
        if (!value.isEmpty())
            m_downloadBase = QStringLiteral("http://") + value;
        const QString login = readSysVar(db, QStringLiteral("WSLoginAddress"));
        if (!login.isEmpty())
            m_loginAddress = login;
        remembered = readRememberedLogin(db, userName);
        // forceLoginWindow is set when the program was started to switch users; without it the
        // remembered user would be logged straight in again.
        autoLogin = remembered.found && remembered.autoLogin && !forceLoginWindow;
    }

    if (autoLogin) {
        const LoginResult login = loginRequest(m_loginAddress, remembered.userId, remembered.password, m_record);
        m_loggedIn = login.ok;
        if (!login.ok && !login.message.isEmpty())
            showDialog(login.message, Error);
    }
    // A failed automatic login ends up here as well, so the person can correct the password in the
    // login window.
    if (!m_loggedIn) {
        LoginDialog window(m_record, m_loginAddress, m_form);
        window.userNameEdit->setText(remembered.found ? remembered.userId : userName);
        // Automatic login needs a kept password, so either setting fills the field and ticks the
        // remember box, even if only autoLogin was stored.
        if (remembered.found && (remembered.savePassword || remembered.autoLogin) && !remembered.password.isEmpty()) {
            window.passwordEdit->setText(remembered.password);
            window.rememberPasswordCheck->setChecked(true);
            window.autoLoginCheck->setChecked(remembered.autoLogin);
        }
        showLoginWindow(window);
        m_loggedIn = window.tag() == 1;
    }
    if (!m_loggedIn) {
        closeProgram();
        return false;
    }
    // The main window is built and shown once the user is in.
    MainWindow& form = adoptForm();
    // A reference into the window's own record, so later changes through it reach the window.
    LoginInfo& record = form.shellRecord();
    if (!form.isVisible())
        form.show();

    form.restartFlag = false;
    // An unset checkForUpdate means no update is offered.
    form.restartFlag = checkForUpdate && checkForUpdate();
    if (form.restartFlag) {
        restartProgram();
        closeProgram();
        return false;
    }

    // The shared record must hold the new login before the synchronisation below starts.
    loginInfo() = record;
    pumpEvents();
    {
        BusyNoticeGuard busy(QStringLiteral("正在更新数据，请稍候..."));
        pumpEvents();
        const int mode = record.debugMode;
        if (mode == 0 || mode == 2) {
            const QSqlDatabase db = shellDb();
            syncStartUpDownload(db, QStringLiteral("正在更新数据，请稍候..."));
            try {
                // Rows whose send a previous run did not finish go up now.
                const bool stranded = requeueStrandedRows(db) > 0;
                // Rows put back in the queue are reason enough to upload, so the query is skipped
                // then. Otherwise a single pending group suffices, hence LIMIT 1.
                QSqlQuery query;
                if (stranded
                    || openSql(query, db,
                           QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE IS_UPLOAD = '0' AND IS_DELETE = '0' LIMIT 1"))
                        > 0)
                    syncStartUpload(db);
            } catch (const DbError& e) {
                // A database error here is logged and the start goes on; it does not keep the user
                // out.
                writeSysLogQuietly(e.message(), QStringLiteral("Shell"));
            }
        }
    }
    // A count of 0 or 1 marks the first login; later ones must not add the two groups again.
    if (record.loginCount <= 1)
        createDefaultGroups();
    form.openTab(0);
    if (record.debugMode == 1 && remembered.found)
        record.userId = remembered.userId;
    return true;
}

void StartUp::createDefaultGroups()
{
    // The groups belong to the user's database, never to the template.
    if (shellDbFolder() == appPath() + QStringLiteral("bakdb"))
        return;
    const QString error = insertDefaultGroups(shellDb());
    if (!error.isEmpty()) {
        writeSysLogQuietly(error, QStringLiteral("Shell"));
        return;
    }
    syncStartUpload(shellDb());
    // Gives the upload half a second of event processing before the first tab opens.
    waitMs(500);
}

void StartUp::switchUser()
{
    // Logout and the last upload come before the new process starts. When the closing window asks
    // for shutDown() again, m_exited makes that call return at once.
    shutDown();
    QProcess::startDetached(appPath() + QString::fromUtf16(kExecutableName), {QString::fromUtf16(kSwitchUserArgument)},
        appPath());
    closeProgram();
}

void StartUp::shutDown()
{
    if (m_exited)
        return;
    // Set before the work begins, because the waiting below runs events and one of them could call
    // this method again.
    m_exited = true;
    const QSqlDatabase db = shellDb();
    // The template stays as shipped: only a user's database takes the addresses back.
    if (db.isOpen() && shellDbFolder() != appPath() + QStringLiteral("bakdb")) {
        // run() prefers the addresses in the user's database, so writing the template's values
        // back makes the next start use those again.
        try {
            writeSysVar(db, QStringLiteral("DownLoadIP"), defaultDownloadIp);
            writeSysVar(db, QStringLiteral("WSLoginAddress"), defaultLoginAddress);
        } catch (const DbError& e) {
            writeSysLogQuietly(e.message(), QStringLiteral("Shell"));
        }
    }
    // m_form alone is not enough to go by: it can be set before the window has received the login
    // data.
    const LoginInfo& record = m_adopted ? m_form->shellRecord() : m_record;
    // With no service address there is no session to end, so the upload and logout are skipped.
    if (record.serviceAddress.isEmpty())
        return;
    XmlMessage xml;
    try {
        beginRequest(xml, HeaderKind::Logout, record.userId, record.sessionId);
    } catch (const XmlError&) {
        return;
    }
    BusyNoticeGuard busy(QStringLiteral("正在退出Quillmarch，请不要强行关闭"));
    syncBeginExitUpload(db);
    // The window keeps painting while the last upload runs; after a while the person may stop
    // waiting, and after a longer while the exit stops by itself (what was not sent stays
    // pending for the next start).
    QElapsedTimer waited;
    waited.start();
    bool offered = false;
    bool cancelled = false;
    while (!cancelled && !syncExitUploadFinished()) {
        // If the offer could not be made, offered stays false and it is tried again on the next
        // round.
        if (!offered && waited.elapsed() >= cancelOfferDelay())
            offered = notifier().offerCancel([&cancelled] { cancelled = true; });
        if (waited.elapsed() >= exitUploadWaitMs) {
            writeSysLogQuietly(QStringLiteral("退出时上传未完成，未上传的数据下次启动时上传"), QStringLiteral("Shell"));
            cancelled = true;
            break;
        }
        // Input is let through only once the cancel offer is up, since the person must be able to
        // click it.
        waitMs(50, offered ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }
    // The offer's callback refers to the local cancelled, so it has to be withdrawn before this
    // method returns.
    if (offered)
        notifier().withdrawCancel();
    // Tells runShell that work may still be running, so it ends the process without running
    // destructors.
    m_leftWorkRunning = cancelled;
    // A service that does not answer does not hold the exit up: the session times out there.
    callServiceBounded(xml.text(), record.serviceAddress, ModeLogout, kLogoutWaitMs);
}
