/*
 * Hands the URL to the desktop and, if that fails, shows an error dialog with an address to open
 * by hand, dropping user name and password when it prints the URL itself.
 */
#include "Browser.h"
#include "MessageDialog.h"

#include <QDesktopServices>

bool openInBrowser(const QUrl& url, const QString& shownAddress)
{
    if (QDesktopServices::openUrl(url))
        return true;
    const QString address = shownAddress.isEmpty() ? url.toString(QUrl::RemoveUserInfo) : shownAddress;
    showDialog(QStringLiteral("无法打开浏览器，请在浏览器中打开以下地址：\n%1").arg(address), Error);
    return false;
}
