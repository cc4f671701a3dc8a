#include "MailBodyBrowser.h"

#include <QFile>
#include <QImage>
#include <QTextDocument>
#include <QUrl>

MailBodyBrowser::MailBodyBrowser(QWidget* parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setReadOnly(true);
}

void MailBodyBrowser::showFile(const QString& path)
{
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
    if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String("data")) {
        const QString text = name.toString();
        const qsizetype comma = text.indexOf(u',');
        if (comma > 0 && text.left(comma).endsWith(QLatin1String(";base64"))) {
            QImage image;
            if (image.loadFromData(QByteArray::fromBase64(text.mid(comma + 1).toLatin1())))
                return image;
        }
    }
    return {};
}
