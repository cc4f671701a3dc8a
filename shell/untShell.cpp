#include "untShell.h"
#include "frmMain.h"
#include "db/untSystem.h"

#include <QApplication>
#include <QDir>

namespace {
// Deployment settings from the template database, read before any user is known.
void readTemplateSettings(TFormMain& form)
{
    TDbConnection connection(QStringLiteral("template"));
    TConnectDB connect(connection.db());
    if (!connect.Connect(GetAppPath() + QStringLiteral("bakdb")).isEmpty())
        return;
    const QSqlDatabase db = connection.db();
    form.shellRecord().DEBUG_MODE = ReadSysVar(db, QStringLiteral("DEBUG_MODE")).toInt();
    form.loginAddress = ReadSysVar(db, QStringLiteral("WSLoginAddress"));
    form.downloadBase = QStringLiteral("http://") + ReadSysVar(db, QStringLiteral("DownLoadIP"));
    form.helpSite = ReadSysVar(db, QStringLiteral("HelpSite"));
    form.publishSite = ReadSysVar(db, QStringLiteral("PublishSite"));
}
} // namespace

int RunShell(QApplication& app)
{
    TFormMain form;
    QObject::connect(&form, &TFormMain::firstShown, &form, [&form] {
        readTemplateSettings(form);
        form.OpenTab(0);
    });
    form.show();
    return app.exec();
}
