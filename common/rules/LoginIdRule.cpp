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
} // namespace

const std::vector<std::string_view>& reservedFolderNames()
{
    static const std::vector<std::string_view> names {"bakdb", "XML", "Mail", "Config.ini", "publisher.pub",
        "VerInfo.txt", "Postbridge.so", "QuillmarchFetch.so", "quillmarch", "quillmarch-sync"};
    return names;
}

bool isUsableLoginId(std::string_view userId)
{
    const long length = utf16Length(userId);
    if (length <= 0 || length > 64 || userId.front() == '.')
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
