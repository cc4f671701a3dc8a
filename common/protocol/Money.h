#pragma once
// An amount of money held exactly: balances, prices and charges. The wire and SYS_VAR carry it
// as decimal text ("12345.67", "0.05"); it is parsed and written back digit for digit, never
// through a binary floating-point value.
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

class Money {
public:
    // Four decimal places: prices below a cent ("0.045") and their products stay exact.
    static constexpr int kScale = 4;
    static constexpr qint64 kUnit = 10000;

    constexpr Money()
        : m_units(0)
    {
    }
    static constexpr Money fromUnits(qint64 units) { return Money(units); }
    static constexpr Money fromCents(qint64 cents) { return Money(cents * (kUnit / 100)); }

    // "12345.67", "-0.5", "+3", "0.045", " 7 " (blanks around are ignored). Refuses anything
    // else: empty text, more than four decimals, exponents, thousands separators, overflow.
    static std::optional<Money> parse(QStringView text);
    // parse(), or `fallback` for text that is not an amount.
    static Money parseOr(QStringView text, Money fallback = Money());

    constexpr qint64 units() const { return m_units; }

    // The exact value: at least two decimals, more only when needed ("12345.67", "0.045").
    QString toText() const;
    // Two decimals, rounded half away from zero, as people read amounts ("0.05", "12345.70").
    QString toDisplayText() const;

    constexpr Money operator+(Money other) const { return Money(m_units + other.m_units); }
    constexpr Money operator-(Money other) const { return Money(m_units - other.m_units); }
    constexpr Money operator-() const { return Money(-m_units); }
    constexpr Money operator*(qint64 count) const { return Money(m_units * count); }
    Money& operator+=(Money other)
    {
        m_units += other.m_units;
        return *this;
    }
    Money& operator-=(Money other)
    {
        m_units -= other.m_units;
        return *this;
    }
    constexpr auto operator<=>(const Money&) const = default;

private:
    constexpr explicit Money(qint64 units)
        : m_units(units)
    {
    }
    qint64 m_units;
};
