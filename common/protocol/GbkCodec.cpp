#include "GbkCodec.h"

#include <cerrno>
#include <iconv.h>

namespace {
// iconv in strict mode: no //TRANSLIT, no //IGNORE, so EILSEQ and EINVAL surface.
bool convert(const char* to, const char* from, const QByteArray& input, QByteArray& output, qsizetype* badOffset)
{
    output.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (badOffset)
            *badOffset = -1;
        return false;
    }
    QByteArray result;
    result.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = size_t(input.size());
    char* out = result.data();
    size_t outLeft = size_t(result.size());
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1))
            continue;
        if (errno == E2BIG) {
            const qsizetype used = out - result.data();
            result.resize(result.size() * 2);
            out = result.data() + used;
            outLeft = size_t(result.size() - used);
            continue;
        }
        ok = false; // EILSEQ or EINVAL (sequence cut at the end)
        break;
    }
    if (ok && iconv(cd, nullptr, nullptr, &out, &outLeft) == size_t(-1))
        ok = false;
    if (badOffset)
        *badOffset = in - input.constData();
    iconv_close(cd);
    if (!ok)
        return false;
    result.truncate(out - result.data());
    output = result;
    return true;
}
} // namespace

bool toGbk(const QString& text, QByteArray& out, QString* error)
{
    out.clear();
    const QByteArray utf8 = text.toUtf8();
    qsizetype bad = 0;
    if (convert("GBK", "UTF-8", utf8, out, &bad))
        return true;
    if (error) {
        if (bad < 0) {
            *error = QStringLiteral("系统不支持GBK编码");
        } else {
            const QString rest = QString::fromUtf8(utf8.mid(bad));
            *error = QStringLiteral("文字中含有无法用GBK表示的字符“%1”").arg(rest.left(rest.isEmpty() ? 0 : (rest.at(0).isHighSurrogate() ? 2 : 1)));
        }
    }
    return false;
}

bool fromGbk(const QByteArray& bytes, QString& out, QString* error)
{
    out.clear();
    QByteArray utf8;
    qsizetype bad = 0;
    if (convert("UTF-8", "GBK", bytes, utf8, &bad)) {
        out = QString::fromUtf8(utf8);
        return true;
    }
    if (error) {
        *error = bad < 0 ? QStringLiteral("系统不支持GBK编码")
                         : QStringLiteral("数据不是有效的GBK文本（第%1字节）").arg(bad + 1);
    }
    return false;
}
