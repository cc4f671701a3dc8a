#pragma once
// An amount of money held exactly (balances, prices, charges): integer ten-thousandths of a
// yuan, read from and written to decimal text digit for digit, never through a double. The
// client and the service both hold amounts this way, so what one confirms the other charges.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rules {

class Money {
public:
    // Four decimal places: prices below a cent ("0.045") and their products stay exact.
    static constexpr int kScale = 4;
    static constexpr int64_t kUnit = 10000;

    constexpr Money() = default;
    static constexpr Money fromUnits(int64_t units) { return Money(units); }
    static constexpr Money fromCents(int64_t cents) { return Money(cents * (kUnit / 100)); }

    // "12345.67", "-0.5", "+3", "0.045", " 7 " (blanks around are ignored). Refuses anything
    // else: empty text, more than four decimals, exponents, separators, overflow.
    static std::optional<Money> parse(std::string_view text);

    constexpr int64_t units() const { return m_units; }

    // The exact value with at least two decimals, more only when needed: "500.00", "0.045".
    std::string toText() const;
    // The shortest exact form, as stored amounts are written: "0.3", "5", "0.045".
    std::string toShortText() const;
    // Two decimals, rounded half away from zero, as people read amounts: "0.05", "12345.70".
    std::string toDisplayText() const;

    constexpr Money operator+(Money other) const { return Money(m_units + other.m_units); }
    constexpr Money operator-(Money other) const { return Money(m_units - other.m_units); }
    constexpr Money operator-() const { return Money(-m_units); }
    constexpr Money operator*(int64_t count) const { return Money(m_units * count); }
    constexpr Money& operator+=(Money other)
    {
        m_units += other.m_units;
        return *this;
    }
    constexpr Money& operator-=(Money other)
    {
        m_units -= other.m_units;
        return *this;
    }
    constexpr auto operator<=>(const Money&) const = default;

private:
    constexpr explicit Money(int64_t units)
        : m_units(units)
    {
    }
    int64_t m_units = 0;
};

} // namespace rules
