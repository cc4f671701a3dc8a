#include "GbkCodec.h"

#include <algorithm>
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
    auto fail = [&](qsizetype bad) {
        if (error) {
            *error = bad < 0 ? QStringLiteral("系统不支持GBK编码")
                             : QStringLiteral("数据不是有效的GBK文本（第%1字节）").arg(bad + 1);
        }
        return false;
    };
    // Replies are mostly ASCII markup, which GBK shares with UTF-8: only the runs of double-byte
    // characters go through iconv.
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    QByteArray utf8;
    utf8.reserve(size + size / 4 + 16);
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    struct Closer {
        iconv_t& cd;
        ~Closer()
        {
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
        }
    } closer {cd};
    qsizetype i = 0;
    while (i < size) {
        qsizetype start = i;
        while (i < size && uchar(data[i]) < 0x80)
            ++i;
        utf8.append(data + start, i - start);
        if (i == size)
            break;
        // A lead byte takes the next byte whatever it is: trail bytes reach into the ASCII range.
        // 0x80 stands alone (the euro sign of the GBK table iconv reads).
        start = i;
        while (i < size && uchar(data[i]) >= 0x80)
            i += uchar(data[i]) == 0x80 ? 1 : 2;
        i = std::min(i, size);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            cd = iconv_open("UTF-8", "GBK");
            if (cd == reinterpret_cast<iconv_t>(-1))
                return fail(-1);
        }
        const qsizetype used = utf8.size();
        utf8.resize(used + (i - start) * 2 + 4);
        char* in = const_cast<char*>(data + start);
        size_t inLeft = size_t(i - start);
        char* to = utf8.data() + used;
        size_t toLeft = size_t(utf8.size() - used);
        // Each GBK pair becomes at most 3 bytes of UTF-8 (1.5 per input byte): the room suffices.
        if (iconv(cd, &in, &inLeft, &to, &toLeft) == size_t(-1) || iconv(cd, nullptr, nullptr, &to, &toLeft) == size_t(-1))
            return fail(in - data);
        utf8.truncate(to - utf8.constData());
    }
    out = QString::fromUtf8(utf8);
    return true;
}
