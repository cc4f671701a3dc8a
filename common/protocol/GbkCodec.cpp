/*
 * Converts text between the program's UTF-16 or UTF-8 and GBK, all or nothing: the QString
 * functions route through the QByteArray ones, which call the rules library and turn the position
 * of a failure into a message.
 */
#include "GbkCodec.h"

#include "rules/Gbk.h"

// The conversion itself is the rules library's, which the service uses too; here only the
// program's text types and its messages.
bool toGbk(const QString& text, QByteArray& out, QString* error)
{
    return utf8ToGbk(text.toUtf8(), out, error);
}

bool utf8ToGbk(const QByteArray& utf8, QByteArray& out, QString* error)
{
    out.clear();
    size_t bad = 0;
    std::optional<std::string> bytes = rules::utf8ToGbk(std::string_view(utf8.constData(), size_t(utf8.size())), &bad);
    if (bytes) {
        out = QByteArray(bytes->data(), qsizetype(bytes->size()));
        return true;
    }
    if (error) {
        // `bad` is a byte offset into the UTF-8 input, so the tail starts at the refused
        // character. One beyond U+FFFF takes two UTF-16 units, and both are kept.
        const QString rest = QString::fromUtf8(utf8.mid(qsizetype(bad)));
        *error = QStringLiteral("文字中含有无法用GBK表示的字符“%1”")
                     .arg(rest.left(rest.isEmpty() ? 0 : (rest.at(0).isHighSurrogate() ? 2 : 1)));
    }
    return false;
}

bool fromGbk(const QByteArray& bytes, QString& out, QString* error)
{
    out.clear();
    QByteArray utf8;
    if (!gbkToUtf8(bytes, utf8, error))
        return false;
    out = QString::fromUtf8(utf8);
    return true;
}

bool gbkToUtf8(const QByteArray& bytes, QByteArray& out, QString* error)
{
    out.clear();
    size_t bad = 0;
    const std::optional<std::string> utf8 = rules::gbkToUtf8(std::string_view(bytes.constData(), size_t(bytes.size())), &bad);
    if (!utf8) {
        // The offset counts from 0 and the message from 1, so bad = 0 is reported as byte 1.
        if (error)
            *error = QStringLiteral("数据不是有效的GBK文本（第%1字节）").arg(qsizetype(bad) + 1);
        return false;
    }
    out = QByteArray(utf8->data(), qsizetype(utf8->size()));
    return true;
}
