/*
 * Works out how many messages a text takes: smsSegmentsOf trims it with smsText, counts it with
 * smsCharCount and divides the count into segments with smsSegments. Counting first tries to
 * convert the whole text to GBK and goes character by character when that fails.
 */
#include "SmsRules.h"

#include "Gbk.h"

#include <optional>

namespace rules {

std::string smsText(std::string_view utf8)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!utf8.empty() && blank(utf8.front()))
        utf8.remove_prefix(1);
    while (!utf8.empty() && blank(utf8.back()))
        utf8.remove_suffix(1);
    return std::string(utf8);
}

int smsCharCount(std::string_view utf8)
{
    int wide = 0;
    int narrow = 0;
    auto countGbk = [&](std::string_view gbk) {
        for (unsigned char c : gbk) {
            if (c > 126)
                ++wide;
            else if ((c >= 33 && c <= 126) || c == ' ' || c == '\r' || c == '\n')
                ++narrow;
        }
    };
    if (const std::optional<std::string> gbk = utf8ToGbk(utf8)) {
        countGbk(*gbk);
        return wide / 2 + narrow;
    }
    // Character by character, so one without a GBK form counts as one wide character.
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // A byte that cannot start a character gets size 1, so the loop moves on even through
        // malformed text; a character cut off at the end is shortened to the bytes left.
        size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
        if (i + size > utf8.size())
            size = utf8.size() - i;
        if (const std::optional<std::string> one = utf8ToGbk(utf8.substr(i, size)))
            countGbk(*one);
        else
            wide += 2;
        i += size;
    }
    return wide / 2 + narrow;
}

int smsSegments(int charCount)
{
    // Empty text still costs one message. Above the limit the division rounds up: 71 gives 1 + 1 =
    // 2, while 140 gives exactly 2.
    if (charCount <= kSmsSegmentChars)
        return 1;
    return charCount / kSmsSegmentChars + (charCount % kSmsSegmentChars ? 1 : 0);
}

int smsSegmentsOf(std::string_view utf8)
{
    // Trimming comes first so that a line break after 70 characters does not add a second message.
    return smsSegments(smsCharCount(smsText(utf8)));
}

} // namespace rules
