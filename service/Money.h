#pragma once
// An amount of money held exactly (balances, prices, charges), as the client holds it: integer
// ten-thousandths, read from and written to decimal text digit for digit, never through a double.
// The service stores it as that text and answers with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wire {

class Money {
public:
    static constexpr int kScale = 4;
    static constexpr int64_t kUnit = 10000;

    constexpr Money() = default;
    static constexpr Money fromUnits(int64_t units) { return Money(units); }

    // "12345.67", "-0.5", "+3", "0.045", " 7 ". Refuses empty text, more than four decimals,
    // exponents, separators and overflow.
    static std::optional<Money> parse(std::string_view text);

    constexpr int64_t units() const { return m_units; }
    // At least two decimals, more only when needed: "500.00", "0.045".
    std::string toText() const;

    constexpr Money operator+(Money other) const { return Money(m_units + other.m_units); }
    constexpr Money operator-(Money other) const { return Money(m_units - other.m_units); }
    constexpr Money operator*(int64_t count) const { return Money(m_units * count); }
    constexpr auto operator<=>(const Money&) const = default;

private:
    constexpr explicit Money(int64_t units)
        : m_units(units)
    {
    }
    int64_t m_units = 0;
};

} // namespace wire
