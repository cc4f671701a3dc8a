#include "Money.h"

#include "rules/Money.h"

// The parsing and the forms of the text are the rules library's, which the service uses too.
std::optional<Money> Money::parse(QStringView text)
{
    const std::optional<rules::Money> parsed = rules::Money::parse(text.toUtf8().toStdString());
    if (!parsed)
        return std::nullopt;
    return Money(parsed->units());
}

Money Money::parseOr(QStringView text, Money fallback)
{
    return parse(text).value_or(fallback);
}

QString Money::toText() const
{
    return QString::fromStdString(rules::Money::fromUnits(m_units).toText());
}

QString Money::toDisplayText() const
{
    return QString::fromStdString(rules::Money::fromUnits(m_units).toDisplayText());
}
