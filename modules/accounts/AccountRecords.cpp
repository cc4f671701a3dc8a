/*
 * Reads the local expense and recharge tables and turns their rows into cell texts and numbers for
 * the grid, the report, the export and the chart. lines() and forEachLine() share one SELECT per
 * kind and one row converter, so a block and the full walk agree on order and columns. Cells,
 * numbers, headers and column kinds are matched by position: a column added in one place has to be
 * added in the others too. Amounts leave the database as text and are added up as Money. query()
 * replaces a table's whole contents, after which earlier totals and rows are out of date.
 */
#include "AccountRecords.h"

#include "db/LocalDatabase.h"

#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

namespace {
// The position is the stored code, so the order is fixed. The callers below pass the length 4 by
// hand; a longer list needs that changed as well.
const char* const kExpenseTypes[] = {"短信", "传真", "邮件", "年费"};
const char* const kRechargeModes[] = {"支付宝支付", "易宝支付", "网银转账", "现金存入"};

// A code that is no number, or lies outside the list, comes back unchanged, so an unknown type
// still shows something: " 2 " gives "邮件" from the first list, "7" stays "7".
QString wordOf(const char* const* words, int size, const QString& code)
{
    bool ok = false;
    const int index = code.trimmed().toInt(&ok);
    return ok && index >= 0 && index < size ? QString::fromUtf8(words[index]) : code;
}

// Amounts are summed exactly: each stored value is read back as its decimal text.
Money moneyOf(const QVariant& value)
{
    return Money::parseOr(value.toString());
}
} // namespace

AccountRecords::AccountRecords(const QSqlDatabase& db)
    : m_db(db)
{
}

const DateRangeKind& AccountRecords::downloadKind(RecordKind kind)
{
    return kind == RecordKind::Expense ? expenseRecordKind() : rechargeRecordKind();
}

QString AccountRecords::filterValue(int comboIndex)
{
    // The result is a code again: entry 2 of the expense list, "传真", gives "1", which
    // expenseTypeText() turns back into "传真". With nothing selected (-1) the filter is empty as
    // for "全部".
    return comboIndex > 0 ? QString::number(comboIndex - 1) : QString();
}

QString AccountRecords::expenseTypeText(const QString& code)
{
    return wordOf(kExpenseTypes, 4, code);
}

QString AccountRecords::rechargeModeText(const QString& code)
{
    return wordOf(kRechargeModes, 4, code);
}

RecordTotal AccountRecords::total(RecordKind kind) const
{
    RecordTotal total;
    QSqlQuery query;
    // The rows are added up here and not by a SUM in the statement, so that the addition is done
    // in Money and not in the database's arithmetic.
    openSql(query, m_db,
        QStringLiteral("SELECT CAST(AMOUNT AS TEXT) FROM %1").arg(downloadKind(kind).table));
    while (query.next()) {
        ++total.count;
        total.amount += moneyOf(query.value(0));
    }
    return total;
}

QString AccountRecords::totalText(RecordKind kind) const
{
    const RecordTotal sum = total(kind);
    return (kind == RecordKind::Expense ? QStringLiteral("合计消费：%1 笔   共 %2 元") : QStringLiteral("合计充值：%1 笔   共 %2 元"))
        .arg(sum.count)
        .arg(sum.amount.toDisplayText());
}

RecordView AccountRecords::head(RecordKind kind)
{
    // Headers and kinds go in pairs, and lineOf() and totalsLine() fill their cells in this same
    // order.
    RecordView view;
    if (kind == RecordKind::Expense) {
        view.title = QStringLiteral("消费记录");
        view.headers = {QStringLiteral("日期"), QStringLiteral("类别"), QStringLiteral("名称"), QStringLiteral("订单号"),
            QStringLiteral("单价"), QStringLiteral("数量"), QStringLiteral("金额")};
        view.kinds = {ColumnKind::Text, ColumnKind::Text, ColumnKind::Text, ColumnKind::Text, ColumnKind::Money,
            ColumnKind::Count, ColumnKind::Money};
    } else {
        view.title = QStringLiteral("充值记录");
        view.headers = {QStringLiteral("日期"), QStringLiteral("充值方式"), QStringLiteral("订单号"), QStringLiteral("金额"),
            QStringLiteral("余额")};
        view.kinds = {ColumnKind::Text, ColumnKind::Text, ColumnKind::Text, ColumnKind::Money, ColumnKind::Money};
    }
    return view;
}

namespace {
// ID settles the order of rows with the same CREATE_TIME; without it, blocks cut out by LIMIT and
// OFFSET could repeat or skip such rows. lineOf() reads the columns by their position here.
QString recordsSql(RecordKind kind)
{
    return kind == RecordKind::Expense
        ? QStringLiteral("SELECT CREATE_TIME, EXPEND_TYPE, EXPEND_DETAIL, OUT_TRADE_NO, CAST(PRICE AS TEXT), COUNT_1,"
                         " CAST(AMOUNT AS TEXT) FROM EXPEND_RECORD ORDER BY CREATE_TIME, ID")
        : QStringLiteral("SELECT CREATE_TIME, RECHARGE_MODE, OUT_TRADE_NO, CAST(AMOUNT AS TEXT), CAST(BALANCE AS TEXT)"
                         " FROM RECHARGE_RECORD ORDER BY CREATE_TIME, ID");
}

// For the numeric side of a cell; the exact amount stays in its text and in the Money totals.
double number(Money amount)
{
    return double(amount.units()) / Money::kUnit;
}

// One row of the statement above as the list shows it, with its values; adds to the totals.
RecordLine lineOf(RecordKind kind, const QSqlQuery& query, qint64* count, Money* amount)
{
    RecordLine line;
    // Ten characters keep the day of a time such as "2024-03-15 08:30:00".
    const QString date = query.value(0).toString().left(10);
    if (kind == RecordKind::Expense) {
        const Money price = moneyOf(query.value(4));
        const qint64 quantity = query.value(5).toLongLong();
        const Money charged = moneyOf(query.value(6));
        *count += quantity;
        *amount += charged;
        line.cells = {date, AccountRecords::expenseTypeText(query.value(1).toString()), query.value(2).toString(),
            query.value(3).toString(), price.toText(), query.value(5).toString(), charged.toDisplayText()};
        // NaN marks a cell without a number, which a 0 could not do. A null quantity is NaN here
        // too, although it adds 0 to the count.
        line.numbers = {std::nan(""), std::nan(""), std::nan(""), std::nan(""), number(price),
            query.value(5).isNull() ? std::nan("") : double(quantity), number(charged)};
    } else {
        const Money paid = moneyOf(query.value(3));
        // A balance is a state and not a payment, so it is left out of the totals and its cell in
        // the totals line stays empty.
        const Money balance = moneyOf(query.value(4));
        *amount += paid;
        line.cells = {date, AccountRecords::rechargeModeText(query.value(1).toString()), query.value(2).toString(),
            paid.toDisplayText(), balance.toDisplayText()};
        line.numbers = {std::nan(""), std::nan(""), std::nan(""), number(paid), number(balance)};
    }
    return line;
}

// Must have as many cells and numbers as lineOf() gives for the kind. The count is used for
// expenses alone, where it is the sum of the quantities and not the number of rows.
RecordLine totalsLine(RecordKind kind, qint64 count, Money amount)
{
    RecordLine line;
    if (kind == RecordKind::Expense) {
        line.cells = {QStringLiteral("合计"), QString(), QString(), QString(), QString(), QString::number(count),
            amount.toDisplayText()};
        line.numbers = {std::nan(""), std::nan(""), std::nan(""), std::nan(""), std::nan(""), double(count), number(amount)};
    } else {
        line.cells = {QStringLiteral("合计"), QString(), QString(), amount.toDisplayText(), QString()};
        line.numbers = {std::nan(""), std::nan(""), std::nan(""), number(amount), std::nan("")};
    }
    return line;
}
} // namespace

qint64 AccountRecords::rowCount(RecordKind kind) const
{
    QSqlQuery query;
    openSql(query, m_db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(downloadKind(kind).table));
    return query.next() ? query.value(0).toLongLong() : 0;
}

QList<RecordLine> AccountRecords::lines(RecordKind kind, qint64 offset, int limit) const
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(recordsSql(kind) + QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit).arg(offset)))
        throw DbError(query.lastError().text());
    QList<RecordLine> lines;
    // lineOf() needs somewhere to add to; these sums cover one block and are dropped.
    qint64 count = 0;
    Money amount;
    while (query.next())
        lines.append(lineOf(kind, query, &count, &amount));
    return lines;
}

std::optional<RecordLine> AccountRecords::forEachLine(RecordKind kind, const std::function<bool(const RecordLine&)>& take) const
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(recordsSql(kind)))
        throw DbError(query.lastError().text());
    qint64 count = 0;
    Money amount;
    while (query.next()) {
        // The row is in the sums before `take` sees it. After an early stop they cover part of the
        // list, so no totals line is made.
        if (!take(lineOf(kind, query, &count, &amount)))
            return std::nullopt;
    }
    // next() returns false at the end of the rows and on a read error alike. Without this check a
    // list broken off midway would get a totals line and pass for complete.
    if (query.lastError().isValid())
        throw DbError(query.lastError().text());
    return totalsLine(kind, count, amount);
}

RecordView AccountRecords::view(RecordKind kind) const
{
    RecordView view = head(kind);
    const std::optional<RecordLine> totals = forEachLine(kind, [&view](const RecordLine& line) {
        view.rows.append(line.cells);
        return true;
    });
    // The callback above never stops the walk, and errors throw, so a totals line is present here.
    view.totals = totals->cells;
    return view;
}

QMap<QString, QMap<QString, Money>> AccountRecords::spendingByMonth() const
{
    // Keys are sorted, so "yyyy-MM" texts come out in time order. A missing month or type starts
    // at zero on its first row, and an unknown type gets an entry under its raw code.
    QMap<QString, QMap<QString, Money>> months;
    QSqlQuery query;
    openSql(query, m_db, QStringLiteral("SELECT SUBSTR(CREATE_TIME, 1, 7), EXPEND_TYPE, CAST(AMOUNT AS TEXT) FROM EXPEND_RECORD"));
    while (query.next())
        months[query.value(0).toString()][expenseTypeText(query.value(1).toString())] += moneyOf(query.value(2));
    return months;
}

QStringList AccountRecords::rangeNames()
{
    return {QStringLiteral("今天"), QStringLiteral("近7天"), QStringLiteral("近30天"), QStringLiteral("近三个月"),
        QStringLiteral("近一年"), QStringLiteral("全部"), QStringLiteral("自定义")};
}

// Both ends count, hence the odd offsets: on 2024-03-15 the week starts on 03-09, seven days in
// all. Months are clamped to their last day before the day is added: from 2024-05-31 three months
// back is 02-29, so the quarter starts on 03-01.
std::pair<QDate, QDate> AccountRecords::rangeDays(Range range, const QDate& today)
{
    switch (range) {
    case Today:
        return {today, today};
    case LastWeek:
        return {today.addDays(-6), today};
    case LastMonth:
        return {today.addDays(-29), today};
    case LastQuarter:
        return {today.addMonths(-3).addDays(1), today};
    case LastYear:
        return {today.addYears(-1).addDays(1), today};
    case AllRecords:
        // From the earliest day a request may name; a day past today for a service whose day has
        // already turned.
        return {QDate(1900, 1, 1), today.addDays(1)};
    case CustomRange:
        break;
    }
    return {};
}

AccountRecords::Range AccountRecords::rangeOf(const QDate& begin, const QDate& end, const QDate& today)
{
    // Compares with freshly computed ranges, so the same two days may be a named range today and a
    // custom one tomorrow.
    for (const Range range : {Today, LastWeek, LastMonth, LastQuarter, LastYear}) {
        if (rangeDays(range, today) == std::pair(begin, end))
            return range;
    }
    return CustomRange;
}

DateRangeResult AccountRecords::query(RecordKind kind, const QString& filter, const QDate& begin, const QDate& end, bool silent,
    const QString& progressText)
{
    const DateRangeKind& how = downloadKind(kind);
    // Clears the whole table, not just the days asked for, so that the list afterwards holds what
    // this query brought and nothing of an earlier one.
    const QString error = execSqlBatch(m_db, {{QStringLiteral("DELETE FROM %1").arg(how.table), {}}});
    if (!error.isEmpty())
        throw DbError(error);
    return downloadBetween(m_db, how, filter, begin, end, progressText, silent);
}
