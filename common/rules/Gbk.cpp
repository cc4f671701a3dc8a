#include "Gbk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace rules {
namespace {
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

struct Converter {
    iconv_t cd;
    Converter(const char* to, const char* from)
        : cd(iconv_open(to, from))
    {
    }
    ~Converter()
    {
        if (cd != kNoConverter)
            iconv_close(cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

size_t sequenceLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
}

// Converts the run [in, in + size) appending to `out`; false at a sequence that does not convert,
// `stopped` then is its offset inside the run.
bool convertRun(iconv_t cd, const char* in, size_t size, std::string& out, size_t& stopped)
{
    char* from = const_cast<char*>(in);
    size_t left = size;
    char buffer[4096];
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        const bool done = iconv(cd, &from, &left, &to, &room) != size_t(-1);
        const int error = errno;
        out.append(buffer, size_t(to - buffer));
        if (!done && error != E2BIG) {
            stopped = size_t(from - in);
            return false;
        }
    }
    char* to = buffer;
    size_t room = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &to, &room) == size_t(-1)) {
        stopped = size;
        return false;
    }
    out.append(buffer, size_t(to - buffer));
    return true;
}

// Markup and most wire text is ASCII, the same bytes in UTF-8 and GBK: only the runs of other
// bytes go through iconv. `wideRun` says how far a run of non-ASCII bytes reaches.
template<typename WideRun>
std::optional<std::string> convert(const char* to, const char* from, std::string_view input, size_t* badOffset,
    WideRun wideRun)
{
    std::string out;
    out.reserve(input.size());
    Converter converter(to, from);
    size_t i = 0;
    while (i < input.size()) {
        const size_t start = i;
        while (i < input.size() && static_cast<unsigned char>(input[i]) < 0x80)
            ++i;
        out.append(input.data() + start, i - start);
        if (i == input.size())
            break;
        const size_t runStart = i;
        i = wideRun(input, i);
        size_t stopped = 0;
        if (converter.cd == kNoConverter || !convertRun(converter.cd, input.data() + runStart, i - runStart, out, stopped)) {
            if (badOffset)
                *badOffset = runStart + stopped;
            return std::nullopt;
        }
    }
    return out;
}
} // namespace

std::optional<std::string> utf8ToGbk(std::string_view utf8, size_t* badOffset)
{
    // A UTF-8 sequence never holds an ASCII byte: the run ends at the next one.
    return convert("GBK", "UTF-8", utf8, badOffset, [](std::string_view text, size_t i) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80)
            ++i;
        return i;
    });
}

bool utf8ToGbkInPlace(std::string& text, size_t* badOffset)
{
    // Replies of many megabytes are converted where they lie: no character takes more bytes in
    // GBK than in UTF-8, so what is written never passes what was read.
    char* const data = text.data();
    const size_t size = text.size();
    Converter converter("GBK", "UTF-8");
    size_t read = 0;
    size_t write = 0;
    while (read < size) {
        size_t start = read;
        while (read < size && static_cast<unsigned char>(data[read]) < 0x80)
            ++read;
        if (write != start)
            std::memmove(data + write, data + start, read - start);
        write += read - start;
        if (read == size)
            break;
        start = read;
        while (read < size && static_cast<unsigned char>(data[read]) >= 0x80)
            ++read;
        // Through a buffer of its own: iconv is not promised to read all input before writing.
        std::string converted;
        size_t stopped = 0;
        if (converter.cd == kNoConverter || !convertRun(converter.cd, data + start, read - start, converted, stopped)) {
            if (badOffset)
                *badOffset = start + stopped;
            return false;
        }
        std::memcpy(data + write, converted.data(), converted.size());
        write += converted.size();
    }
    text.resize(write);
    return true;
}

std::optional<std::string> gbkToUtf8(std::string_view gbk, size_t* badOffset)
{
    // A lead byte takes the next byte whatever it is (trail bytes reach into the ASCII range);
    // 0x80 stands alone (the euro sign of the GBK table iconv reads).
    return convert("UTF-8", "GBK", gbk, badOffset, [](std::string_view text, size_t i) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80)
            i += static_cast<unsigned char>(text[i]) == 0x80 ? 1 : 2;
        return i < text.size() ? i : text.size();
    });
}

size_t gbkLength(std::string_view utf8)
{
    if (std::optional<std::string> bytes = utf8ToGbk(utf8))
        return bytes->size();
    size_t length = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t size = std::min(sequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            length += 1;
        } else {
            const std::optional<std::string> one = utf8ToGbk(utf8.substr(i, size));
            length += one ? one->size() : 2;
        }
        i += size;
    }
    return length;
}

std::string firstNonGbkCharacter(std::string_view utf8)
{
    size_t bad = 0;
    if (utf8ToGbk(utf8, &bad))
        return {};
    if (bad >= utf8.size())
        return {};
    const size_t size = sequenceLength(static_cast<unsigned char>(utf8[bad]));
    return std::string(utf8.substr(bad, size));
}

} // namespace rules
