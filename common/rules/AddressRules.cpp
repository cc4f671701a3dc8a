/*
 * Checks and normalizes mail addresses, phone and fax numbers, single-line texts and file names,
 * byte by byte and without shared state. The normalizers return an empty string for a refusal, so
 * callers must test for it before using the number.
 */
#include "AddressRules.h"

#include <algorithm>

namespace rules {
namespace {
bool digitsOnly(std::string_view text)
{
    // True for empty text as well; callers test the length themselves.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

bool isValidEmail(std::string_view text)
{
    const size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= text.size() || text.find('@', at + 1) != std::string_view::npos
        || text.size() > 254)
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes above 127 pass, so non-ASCII addresses are accepted.
        return u <= ' ' || u == 127 || std::string_view(",;<>()[]\"\\").find(c) != std::string_view::npos;
    });
}

std::string normalizeMobile(std::string_view text)
{
    // Digits only also rules out bytes above 126 and blanks.
    if (text.size() < 10 || text.size() > 12 || !digitsOnly(text))
        return {};
    if (text.size() == 11 && text[0] == '1')
        return std::string(text);
    // "012345678901" becomes "12345678901".
    if (text.size() == 12 && text.substr(0, 2) == "01")
        return std::string(text.substr(1));
    if (text[0] == '0' && text[1] >= '2' && text[1] <= '9')
        return std::string(text);
    return {};
}

std::string normalizeFax(std::string_view text)
{
    std::string number;
    for (char c : text) {
        if (c != '-')
            number += c;
    }
    if (number.empty() || !digitsOnly(number))
        return {};
    // "86-20-12345678" loses its hyphens, then the "86", and gets a "0" in front: "02012345678".
    // The length is tested last because these steps change it.
    if (number.rfind("086", 0) == 0)
        number.erase(0, 3);
    else if (number.rfind("86", 0) == 0)
        number.erase(0, 2);
    if (number.empty() || number[0] != '0')
        number.insert(number.begin(), '0');
    return number.size() >= 10 && number.size() <= 12 ? number : std::string();
}

bool isLocalFax(std::string_view number)
{
    // Expects the form normalizeFax returns; with "86" still in front, the area code would not be
    // found.
    return number.substr(0, 3) == "020";
}

bool isSingleLine(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u < ' ' && u != '\t') || u == 127;
    });
}

bool isSafeFileName(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && isSingleLine(name) && name.find('/') == std::string_view::npos
        && name.find('\\') == std::string_view::npos && name != "." && name != "..";
}

} // namespace rules
