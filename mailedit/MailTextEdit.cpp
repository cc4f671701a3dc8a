/*
 * A text editor that keeps pictures inside the document as Base64 data URIs, so the saved HTML
 * needs no separate image files. Inserted files and pasted images are both registered as a
 * document resource and placed under the same URI. When a loaded body names such a URI,
 * loadResource decodes the picture from it again.
 */
#include "MailTextEdit.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTextCursor>
#include <QTextImageFormat>
#include <QUrl>

namespace {
// Largest picture accepted into a body (the whole mail must stay small).
constexpr qint64 kMaxPictureBytes = 2 * 1024 * 1024;

QString dataUri(const QByteArray& bytes, const QString& mimeType)
{
    return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}
} // namespace

MailTextEdit::MailTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
    setAcceptRichText(true);
}

bool MailTextEdit::insertPicture(const QString& path)
{
    QFile file(path);
    // The limit applies to the raw bytes; Base64 makes them a third longer, so 2097152 bytes
    // become 2796204 characters.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPictureBytes)
        return false;
    const QByteArray bytes = file.readAll();
    QImage image;
    if (!image.loadFromData(bytes))
        return false;
    // The type is detected from the content, not the file name, and the original bytes are
    // embedded without re-encoding.
    const QString type = QMimeDatabase().mimeTypeForData(bytes).name();
    const QString uri = dataUri(bytes, type.startsWith(QLatin1String("image/")) ? type : QStringLiteral("image/png"));
    // The resource and the image format must use the same URI, as the document looks the picture
    // up by that name.
    document()->addResource(QTextDocument::ImageResource, QUrl(uri), image);
    QTextImageFormat format;
    format.setName(uri);
    textCursor().insertImage(format);
    return true;
}

// Decodes Base64 data URIs only; any other address, and data that is no image, gives an invalid
// QVariant.
QVariant mailBodyResource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource || name.scheme() != QLatin1String("data"))
        return {};
    const QString text = name.toString();
    // Base64 text holds no comma, so the first one ends the header, as in
    // "data:image/png;base64,".
    const qsizetype comma = text.indexOf(u',');
    QImage image;
    if (comma > 0 && text.left(comma).endsWith(QLatin1String(";base64"))
        && image.loadFromData(QByteArray::fromBase64(text.mid(comma + 1).toLatin1())))
        return image;
    return {};
}

QVariant MailTextEdit::loadResource(int type, const QUrl& name)
{
    return mailBodyResource(type, name);
}

bool MailTextEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasImage() || QTextEdit::canInsertFromMimeData(source);
}

void MailTextEdit::insertFromMimeData(const QMimeData* source)
{
    // An image wins over text or HTML offered with it. It arrives as pixels without file bytes, so
    // it is encoded as PNG and the limit is tested on the result.
    if (source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.isNull() && image.save(&buffer, "PNG") && bytes.size() <= kMaxPictureBytes) {
            const QString uri = dataUri(bytes, QStringLiteral("image/png"));
            document()->addResource(QTextDocument::ImageResource, QUrl(uri), image);
            QTextImageFormat format;
            format.setName(uri);
            textCursor().insertImage(format);
        }
        // Also reached when the image was not inserted; the other formats on offer are then not
        // tried.
        return;
    }
    QTextEdit::insertFromMimeData(source);
}
