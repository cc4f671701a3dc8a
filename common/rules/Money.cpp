/*
 * Converts between decimal text and a signed count of ten-thousandths, using integers throughout.
 * parse builds the count from the digits before and after the point and refuses what does not fit.
 * The three text methods share format, which splits the count into whole and fraction;
 * toDisplayText rounds to cents before calling it.
 */
#include "Money.h"

#include <limits>

namespace rules {
namespace {
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// decimals < 0: at least two, trailing zeros beyond them dropped; otherwise exactly that many
// (the value is already rounded to them). minDecimals applies to the first form only.
std::string format(int64_t units, int decimals, int minDecimals)
{
    const bool negative = units < 0;
    // Negating as unsigned keeps the lowest int64_t value defined, where -units would overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    std::string fraction = std::to_string(magnitude % uint64_t(Money::kUnit));
    // Leading zeros are restored before trimming: 450 units give "450", then "0450", and with two
    // decimals at least "045", so the text is "0.045". With a minimum of 0, 50000 units lose the
    // whole fraction and the point: "5".
    fraction.insert(0, size_t(Money::kScale) - fraction.size(), '0');
    if (decimals < 0) {
        while (fraction.size() > size_t(minDecimals) && fraction.back() == '0')
            fraction.pop_back();
    } else {
        fraction.resize(size_t(decimals));
    }
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / uint64_t(Money::kUnit));
    if (!fraction.empty())
        text += '.' + fraction;
    return text;
}
} // namespace

std::optional<Money> Money::parse(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == '-' || text.front() == '+') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const size_t point = text.find('.');
    const std::string_view whole = point == std::string_view::npos ? text : text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // "5." and ".5" pass, a lone "." or sign does not. More than four decimals are refused, not
    // rounded.
    if ((whole.empty() && fraction.empty()) || fraction.size() > size_t(kScale))
        return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kUnit;
    int64_t units = 0;
    for (char c : whole) {
        // Checked before multiplying, so that the later scaling by kUnit plus a fraction of up to
        // 9999 still fits in int64_t.
        if (c < '0' || c > '9' || units > (kMax - 9) / 10)
            return std::nullopt;
        units = units * 10 + (c - '0');
    }
    units *= kUnit;
    int64_t place = kUnit / 10;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // For "0.045" the places are 1000, 100 and 10: 0 + 400 + 50 = 450 units.
        units += (c - '0') * place;
        place /= 10;
    }
    return Money(negative ? -units : units);
}

std::string Money::toText() const
{
    return format(m_units, -1, 2);
}

std::string Money::toShortText() const
{
    return format(m_units, -1, 0);
}

std::string Money::toDisplayText() const
{
    // Round to cents first, half away from zero, then print the two decimals.
    constexpr int64_t kStep = kUnit / 100;
    // Integer division drops the remainder towards zero, so the half must carry the amount's sign:
    // 450 becomes 500 / 100 = 5 cents, and -450 becomes -5.
    const int64_t half = m_units < 0 ? -kStep / 2 : kStep / 2;
    const int64_t cents = (m_units + half) / kStep;
    return format(cents * kStep, 2, 2);
}

} // namespace rules
