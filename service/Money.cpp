/*
 * Converts amounts between decimal text and a signed 64-bit count of units, kUnit to the whole, in
 * integer arithmetic alone, so no binary rounding creeps in.
 */
#include "Money.h"

#include <limits>

namespace wire {

std::optional<Money> Money::parse(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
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
    // A lone sign or point is refused, while "5." and ".5" pass; decimals beyond kScale are
    // refused rather than rounded.
    if ((whole.empty() && fraction.empty()) || fraction.size() > size_t(kScale))
        return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kUnit;
    int64_t units = 0;
    for (char c : whole) {
        // Tested before the digit is added, so units stays within kMax and the multiplication by
        // kUnit below cannot overflow.
        if (c < '0' || c > '9' || units > (kMax - 9) / 10)
            return std::nullopt;
        units = units * 10 + (c - '0');
    }
    units *= kUnit;
    int64_t place = kUnit / 10;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return std::nullopt;
        units += (c - '0') * place;
        place /= 10;
    }
    return Money(negative ? -units : units);
}

std::string Money::toText() const
{
    const bool negative = m_units < 0;
    // Negating as unsigned gives the smallest int64_t its magnitude, which signed negation would
    // overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(m_units) : static_cast<uint64_t>(m_units);
    std::string fraction = std::to_string(magnitude % kUnit);
    // Leading zeros keep the place value; trailing ones then go down to two decimals, so 1.5 reads
    // "1.50".
    fraction.insert(0, size_t(kScale) - fraction.size(), '0');
    while (fraction.size() > 2 && fraction.back() == '0')
        fraction.pop_back();
    return (negative ? "-" : "") + std::to_string(magnitude / kUnit) + '.' + fraction;
}

} // namespace wire
