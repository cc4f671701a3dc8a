#include "Money.h"

#include <limits>

std::optional<Money> Money::parse(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == u'-' || text.front() == u'+') {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    const qsizetype point = text.indexOf(u'.');
    const QStringView whole = point < 0 ? text : text.left(point);
    const QStringView fraction = point < 0 ? QStringView() : text.mid(point + 1);
    if ((whole.isEmpty() && fraction.isEmpty()) || fraction.size() > kScale)
        return std::nullopt;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max() / kUnit;
    qint64 units = 0;
    for (QChar c : whole) {
        if (c < u'0' || c > u'9' || units > (kMax - 9) / 10)
            return std::nullopt;
        units = units * 10 + (c.unicode() - u'0');
    }
    units *= kUnit;
    qint64 place = kUnit / 10;
    for (QChar c : fraction) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        units += (c.unicode() - u'0') * place;
        place /= 10;
    }
    return Money(negative ? -units : units);
}

Money Money::parseOr(QStringView text, Money fallback)
{
    return parse(text).value_or(fallback);
}

namespace {
QString formatUnits(qint64 units, int decimals)
{
    const bool negative = units < 0;
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(units) : static_cast<quint64>(units);
    QString fraction = QString::number(magnitude % Money::kUnit).rightJustified(Money::kScale, u'0');
    if (decimals < 0) {
        while (fraction.size() > 2 && fraction.endsWith(u'0'))
            fraction.chop(1);
    } else {
        fraction.truncate(decimals);
    }
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / Money::kUnit) + u'.' + fraction;
}
}

QString Money::toText() const
{
    return formatUnits(m_units, -1);
}

QString Money::toDisplayText() const
{
    // Round to cents first, half away from zero, then print the two decimals.
    constexpr qint64 kStep = kUnit / 100;
    const qint64 half = m_units < 0 ? -kStep / 2 : kStep / 2;
    const qint64 cents = (m_units + half) / kStep;
    return formatUnits(cents * kStep, 2);
}
