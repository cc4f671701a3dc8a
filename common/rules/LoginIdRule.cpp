#include "LoginIdRule.h"

namespace rules {
namespace {
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

// UTF-16 units the text takes (the limit is the one the program's windows have always used);
// -1 when it is not UTF-8.
long utf16Length(std::string_view text)
{
    long units = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        if (size == 0 || i + size > text.size())
            return -1;
        for (size_t k = 1; k < size; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return -1;
        }
        units += size == 4 ? 2 : 1;
        i += size;
    }
    return units;
}
// The code point that starts at `at` (valid UTF-8 assumed).
char32_t codePointAt(std::string_view text, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return lead;
    const size_t size = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : 4;
    char32_t value = lead & (size == 2 ? 0x1f : size == 3 ? 0x0f : 0x07);
    for (size_t k = 1; k < size; ++k)
        value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3f);
    return value;
}

// The code point that ends the text.
char32_t lastCodePoint(std::string_view text)
{
    size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
        --at;
    return codePointAt(text, at);
}

// White space as the client's entry boxes trim it from both ends (QString::trimmed).
bool isTrimmedSpace(char32_t c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
} // namespace

const std::vector<std::string_view>& reservedFolderNames()
{
    static const std::vector<std::string_view> names {"bakdb", "XML", "Mail", "Config.ini", "publisher.pub",
        "VerInfo.txt", "Postbridge.so", "QuillmarchFetch.so", "QuillmarchXlsx.so", "QuillmarchCore.so", "QuillmarchUi.so",
        "QuillmarchExport.so", "QuillmarchClients.so", "QuillmarchMailEdit.so", "quillmarch", "quillmarch-sync"};
    return names;
}

bool isUsableLoginId(std::string_view userId)
{
    const long length = utf16Length(userId);
    if (length <= 0 || length > 64 || userId.front() == '.')
        return false;
    // The client trims what is typed before it sends it: an ID with blanks at either end could
    // never be logged in with (and " bakdb" would be the template folder once trimmed).
    if (isTrimmedSpace(codePointAt(userId, 0)) || isTrimmedSpace(lastCodePoint(userId)))
        return false;
    for (char c : userId) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '\\')
            return false;
    }
    for (std::string_view reserved : reservedFolderNames()) {
        if (equalsNoCase(userId, reserved))
            return false;
    }
    // The page modules: Pane0.so … Pane9.so.
    return !(userId.size() == 8 && equalsNoCase(userId.substr(0, 4), "pane") && userId[4] >= '0' && userId[4] <= '9'
        && equalsNoCase(userId.substr(5), ".so"));
}
} // namespace rules
