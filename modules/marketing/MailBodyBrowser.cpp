/*
 * Loads a stored mail body into the browser and passes its resource requests to mailBodyResource.
 */
#include "MailBodyBrowser.h"
#include "MailTextEdit.h"

#include <QFile>
#include <QUrl>

MailBodyBrowser::MailBodyBrowser(QWidget* parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setReadOnly(true);
}

void MailBodyBrowser::showFile(const QString& path)
{
    // Kept even when the file cannot be opened, so shownFile() tells what was asked for.
    m_file = path;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        clear();
        return;
    }
    // Body files are UTF-8 HTML, as the editor writes them.
    setHtml(QString::fromUtf8(file.readAll()));
}

QVariant MailBodyBrowser::loadResource(int type, const QUrl& name)
{
    return mailBodyResource(type, name);
}
