/*
 * Takes the program from its first shown window to a working session, and out again. Run reads
 * settings from the bakdb database, switches to the remembered user's database, logs in by itself
 * or through the login window, checks for an update, then synchronises and opens the first tab. A
 * failure up to the login, or an installed update, queues the main window's close and returns
 * false. Exit writes the default addresses back, waits for the last upload and sends the logout.
 * The form's shellRecord carries the session and is copied whole into the shared LoginInfo once
 * the update check is past.
 */
#include "untStartUp.h"
#include "frmLogin.h"
#include "frmMain.h"
#include "untShellDb.h"
#include "untSyncCalls.h"
#include "untUpdate.h"
#include "db/untPub.h"
#include "db/untSystem.h"
#include "protocol/untExchange.h"
#include "protocol/untLogin.h"
#include "protocol/untService.h"
#include "ui/frmDialogs.h"
#include "ui/wmMessageBox.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QDir>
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

// Waits in a nested event loop, so timers and painting go on. Mouse and key events are held back
// until later, which keeps a click from starting something in the middle of start-up or exit.
void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// For example, /opt/a$b comes out as "/opt/a\$b", with the quotes.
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

// Done once: the Link/Desktop mark is written only after the file is committed, so a failed
// attempt is repeated at the next start.
void EnsureDesktopLauncher()
{
    if (ReadConfigValue(QStringLiteral("Link/Desktop")) == u"1")
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications");
    if (!QDir().mkpath(folder))
        return;
    const QString program = GetAppPath() + QString::fromUtf16(kExecutableName);
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quillmarch\nComment=Quillmarch - 营销管理专家\n");
    // A percent sign opens a field code in Exec, so it is doubled: /opt/50% is written as
    // /opt/50%%.
    entry += QStringLiteral("Exec=") + desktopEntryValue(program).replace(u'%', QStringLiteral("%%")) + u'\n';
    entry += QStringLiteral("Path=") + GetAppPath() + u'\n';
    entry += QStringLiteral("Terminal=false\nCategories=Office;\n");
    // QSaveFile puts the file in place on commit, so a failed write leaves no half launcher.
    QSaveFile file(folder + QStringLiteral("/quillmarch.desktop"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(entry.toUtf8());
    if (file.commit())
        WriteConfigValue(QStringLiteral("Link/Desktop"), QStringLiteral("1"));
}

// Both inserts go in one batch, numbered on from MaxTempNumber: a result of 4 gives T5 and T6.
// Returns the batch's error text, or the message of a DbError.
QString CreateDefaultGroups(const QSqlDatabase& db)
{
    try {
        const qint64 n = MaxTempNumber(db, QStringLiteral("CLIENT_BUSINESS_GROUP"), QStringLiteral("ID"));
        const QString insert = QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE) VALUES (?, ?, ?)");
        return ExecSqlBatch(db,
            {{insert, {QStringLiteral("T%1").arg(n + 1), QStringLiteral("未处理客户"), QStringLiteral("1")}},
                {insert, {QStringLiteral("T%1").arg(n + 2), QStringLiteral("未处理商机"), QStringLiteral("2")}}});
    } catch (const DbError& e) {
        return e.message();
    }
}

TStartUp::TStartUp(TFormMain& form)
    : m_form(form)
{
    showLoginWindow = [](TFormLogin& window) { window.exec(); };
    restartProgram = [] { QProcess::startDetached(GetAppPath() + QString::fromUtf16(kExecutableName), {}, GetAppPath()); };
    // The address and key are read when the check is called, not here: both are set later, by
    // readTemplateSettings and Run.
    checkForUpdate = [this] { return CheckForUpdate(m_form.downloadBase, publicKey, &m_form); };
}

void TStartUp::closeProgram()
{
    // Queued, because Run is called from the form's firstShown signal; the close happens once
    // control is back in the event loop.
    QMetaObject::invokeMethod(&m_form, &QWidget::close, Qt::QueuedConnection);
}

bool TStartUp::readTemplateSettings()
{
    const QString error = OpenShellDb(GetAppPath() + QStringLiteral("bakdb"));
    if (!error.isEmpty()) {
        ShowDialog(error, Error);
        return false;
    }
    const QSqlDatabase db = ShellDb();
    bool ok = false;
    const int debugMode = ReadSysVar(db, QStringLiteral("DEBUG_MODE")).trimmed().toInt(&ok);
    // Text that is not a whole number, the empty string included, counts as 0; " 2 " is trimmed
    // and gives 2.
    m_form.shellRecord().DEBUG_MODE = ok ? debugMode : 0;
    // The exchanges of the login read the test switch from the shared record.
    LoginInfo().DEBUG_MODE = m_form.shellRecord().DEBUG_MODE;
    // Kept apart from the form's addresses, which a user's own values may replace, because Exit
    // writes these defaults back.
    defaultLoginAddress = ReadSysVar(db, QStringLiteral("WSLoginAddress"));
    defaultDownloadIp = ReadSysVar(db, QStringLiteral("DownLoadIP"));
    m_form.loginAddress = defaultLoginAddress;
    m_form.downloadBase = QStringLiteral("http://") + defaultDownloadIp;
    m_form.helpSite = ReadSysVar(db, QStringLiteral("HelpSite"));
    m_form.publishSite = ReadSysVar(db, QStringLiteral("PublishSite"));
    publicKey = ConfiguredPublicKey(ReadSysVar(db, QStringLiteral("UpdatePublicKey")));
    return true;
}

bool TStartUp::Run()
{
    EnsureDesktopLauncher();
    RecoverInterruptedUpdate(GetAppPath());

    if (!readTemplateSettings()) {
        closeProgram();
        return false;
    }
    if (m_form.loginAddress.isEmpty()) {
        ShowDialog(QStringLiteral("缺少登录配置"), Error);
        closeProgram();
        return false;
    }

    const QString userName = ReadConfigValue(QStringLiteral("Login/UserName")).trimmed();
    bool autoLogin = false;
    if (!userName.isEmpty()) {
        // The stored name becomes a folder name, so an unusable one does not reach OpenShellDb and
        // is reported as a failed connection.
        const QString error = IsUsableUserId(userName) ? OpenShellDb(GetAppPath() + userName)
                                                       : QStringLiteral("连接数据库失败");
        if (!error.isEmpty()) {
            ShowDialog(QStringLiteral("重") + error, Error);
            closeProgram();
            return false;
        }
        const QSqlDatabase db = ShellDb();
        // Stays empty when the row is missing or the query fails, which keeps the template's
        // download address.
        QString value;
        try {
            QSqlQuery query;
            // The key is matched without regard to case.
            if (OpenSql(query, db,
                    QStringLiteral("SELECT VAR_VALUE FROM SYS_VAR WHERE UPPER(VAR_NAME) = 'DOWNLOADIP' AND IS_VALID = 1"))
                    > 0
                && query.next())
                value = query.value(0).toString();
        } catch (const DbError&) {
        }
        if (!value.isEmpty())
            m_form.downloadBase = QStringLiteral("http://") + value;
        const QString login = ReadSysVar(db, QStringLiteral("WSLoginAddress"));
        if (!login.isEmpty())
            m_form.loginAddress = login;
        remembered = ReadRememberedLogin(db, userName);
        autoLogin = remembered.found && remembered.autoLogin;
    }

    TLoginInfo& record = m_form.shellRecord();
    if (autoLogin) {
        const TLoginResult login = LoginRequest(m_form.loginAddress, remembered.userId, remembered.password, record);
        m_loggedIn = login.ok;
        if (!login.ok && !login.message.isEmpty())
            ShowDialog(login.message, Error);
    }
    // Reached without automatic login and also after a failed one, so the window serves both
    // cases.
    if (!m_loggedIn) {
        TFormLogin window(record, m_form.loginAddress, &m_form);
        window.RzEditUserName->setText(remembered.found ? remembered.userId : userName);
        // A remembered automatic login ticks RzCheckBox1 too, even when savePassword itself is
        // false.
        if (remembered.found && (remembered.savePassword || remembered.autoLogin) && !remembered.password.isEmpty()) {
            window.RzEditPassword->setText(remembered.password);
            window.RzCheckBox1->setChecked(true);
            window.RzCheckBox2->setChecked(remembered.autoLogin);
        }
        showLoginWindow(window);
        m_loggedIn = window.tag() == 1;
    }
    if (!m_loggedIn) {
        closeProgram();
        return false;
    }

    m_form.restartFlag = false;
    m_form.restartFlag = checkForUpdate && checkForUpdate();
    if (m_form.restartFlag) {
        restartProgram();
        closeProgram();
        return false;
    }

    LoginInfo() = record;
    pumpEvents();
    {
        BusyNoticeGuard busy(QStringLiteral("正在更新数据，请稍候..."));
        pumpEvents();
        const int mode = record.DEBUG_MODE;
        // Other modes skip both the download and the upload.
        if (mode == 0 || mode == 2) {
            const QSqlDatabase db = ShellDb();
            SyncStartUpDownload(db, QStringLiteral("正在更新数据，请稍候..."));
            try {
                QSqlQuery query;
                // One unsent, undeleted group is enough to start the upload, hence LIMIT 1.
                if (OpenSql(query, db,
                        QStringLiteral("SELECT ID FROM CLIENT_BUSINESS_GROUP WHERE IS_UPLOAD = '0' AND IS_DELETE = '0' LIMIT 1"))
                    > 0)
                    SyncStartUpload(db);
            } catch (const DbError& e) {
                WriteSysLogQuietly(e.message(), QStringLiteral("Shell"));
            }
        }
    }
    // CreateDefaultGroups does not look for existing groups, so this condition keeps later logins
    // from adding another pair.
    if (record.LOGIN_NUM <= 1)
        createDefaultGroups();
    m_form.OpenTab(0);
    if (record.DEBUG_MODE == 1 && remembered.found)
        record.USER_ID = remembered.userId;
    return true;
}

void TStartUp::createDefaultGroups()
{
    // The groups belong to the user's database, never to the template.
    if (ShellDbFolder() == GetAppPath() + QStringLiteral("bakdb"))
        return;
    const QString error = CreateDefaultGroups(ShellDb());
    if (!error.isEmpty()) {
        WriteSysLogQuietly(error, QStringLiteral("Shell"));
        return;
    }
    SyncStartUpload(ShellDb());
    // Gives the upload half a second with events running; it does not wait for the end.
    waitMs(500);
}

void TStartUp::Exit()
{
    // A second closing signal finds the flag set and does nothing.
    if (m_exited)
        return;
    m_exited = true;
    const QSqlDatabase db = ShellDb();
    if (db.isOpen()) {
        try {
            WriteSysVar(db, QStringLiteral("DownLoadIP"), defaultDownloadIp);
            WriteSysVar(db, QStringLiteral("WSLoginAddress"), defaultLoginAddress);
        } catch (const DbError& e) {
            WriteSysLogQuietly(e.message(), QStringLiteral("Shell"));
        }
    }
    const TLoginInfo& record = m_form.shellRecord();
    // Without a service address there is nowhere to send the logout.
    if (record.SERVICE_ADDRESS.isEmpty())
        return;
    TXMLBuild xml;
    try {
        BeginRequest(xml, THeaderKind::Logout, record.USER_ID, record.SESSION_ID);
    } catch (const XmlError&) {
        return;
    }
    BusyNoticeGuard busy(QStringLiteral("正在退出Quillmarch，请不要强行关闭"));
    SyncBeginExitUpload(db);
    // The window keeps painting while the last upload runs.
    while (!SyncExitUploadFinished())
        waitMs(50);
    // The logout goes last, so the upload above still runs within the session.
    CallServiceWaiting(xml.GetXML(), record.SERVICE_ADDRESS, ModeLogout);
}
