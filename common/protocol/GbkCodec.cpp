#include "GbkCodec.h"

#include <QSysInfo>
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
        out.clear();
        if (error) {
            *error = bad < 0 ? QStringLiteral("系统不支持GBK编码")
                             : QStringLiteral("数据不是有效的GBK文本（第%1字节）").arg(bad + 1);
        }
        return false;
    };
    // Replies are mostly ASCII markup, which GBK shares with Unicode: those bytes are widened in
    // place, and only the runs of double-byte characters go through iconv, straight into the
    // result. Every GBK byte gives at most one UTF-16 unit, so the result never grows.
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    out.resize(size);
    char16_t* result = reinterpret_cast<char16_t*>(out.data());
    qsizetype written = 0;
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
        while (i < size && uchar(data[i]) < 0x80)
            result[written++] = char16_t(uchar(data[i++]));
        if (i == size)
            break;
        // A lead byte takes the next byte whatever it is: trail bytes reach into the ASCII range.
        // 0x80 stands alone (the euro sign of the GBK table iconv reads).
        const qsizetype start = i;
        while (i < size && uchar(data[i]) >= 0x80)
            i += uchar(data[i]) == 0x80 ? 1 : 2;
        i = std::min(i, size);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            cd = iconv_open(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE", "GBK");
            if (cd == reinterpret_cast<iconv_t>(-1))
                return fail(-1);
        }
        char* in = const_cast<char*>(data + start);
        size_t inLeft = size_t(i - start);
        char* to = reinterpret_cast<char*>(result + written);
        size_t toLeft = size_t(size - written) * 2;
        if (iconv(cd, &in, &inLeft, &to, &toLeft) == size_t(-1) || iconv(cd, nullptr, nullptr, &to, &toLeft) == size_t(-1))
            return fail(in - data);
        written = reinterpret_cast<char16_t*>(to) - result;
    }
    out.truncate(written);
    return true;
}
