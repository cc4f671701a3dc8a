#pragma once
// The account page's data: the local record tables, their totals and display texts, the query
// that refills them from the service.
#include "RecordExport.h"
#include "protocol/Money.h"
#include "sync/DateRangeDownload.h"

#include <QDate>
#include <QMap>
#include <QSqlDatabase>

#include <functional>
#include <optional>
#include <utility>

enum class RecordKind { Expense, Recharge };

struct RecordTotal {
    int count = 0;
    Money amount;
};

class AccountRecords {
public:
    explicit AccountRecords(const QSqlDatabase& db);

    static const DateRangeKind& downloadKind(RecordKind kind);
    // The filter of a list's entry: "" for "全部" (index 0), else the index - 1.
    static QString filterValue(int comboIndex);
    static QString expenseTypeText(const QString& code);  // "0" -> "短信" ...
    static QString rechargeModeText(const QString& code); // "0" -> "支付宝支付" ...
    // The ranges offered beside the dates, in the order of the list.
    enum Range { Today, LastWeek, LastMonth, LastQuarter, LastYear, AllRecords, CustomRange };
    static QStringList rangeNames(); // "今天", "近7天", "近30天", "近三个月", "近一年", "全部", "自定义"
    // The first and last day of a range ending `today`: for AllRecords the days the service is
    // asked for to get every record; invalid dates for CustomRange.
    static std::pair<QDate, QDate> rangeDays(Range range, const QDate& today);
    // The range the days are (CustomRange when none; never AllRecords).
    static Range rangeOf(const QDate& begin, const QDate& end, const QDate& today);

    RecordTotal total(RecordKind kind) const;
    // "合计消费：3 笔   共 12.50 元" / "合计充值：..."
    QString totalText(RecordKind kind) const;
    // Title, headers and column kinds of the list (no rows).
    static RecordView head(RecordKind kind);
    qint64 rowCount(RecordKind kind) const;
    // `limit` lines of the list from `offset` on, in the list's order. Throws DbError.
    QList<RecordLine> lines(RecordKind kind, qint64 offset, int limit) const;
    // Hands every line of the list to `take`, in order, and returns the totals line; nullopt when
    // `take` stopped early (false). Throws DbError.
    std::optional<RecordLine> forEachLine(RecordKind kind, const std::function<bool(const RecordLine&)>& take) const;
    // The whole list with its totals (for the report).
    RecordView view(RecordKind kind) const;
    // Spending per month ("yyyy-MM") and per expense type of the held expense rows.
    QMap<QString, QMap<QString, Money>> spendingByMonth() const;

    // Empties the table and downloads the range. Throws DbError for the delete.
    // `progressText` (optional) is followed by the rows fetched of the total.
    DateRangeResult query(RecordKind kind, const QString& filter, const QDate& begin, const QDate& end, bool silent = false,
        const QString& progressText = {});

private:
    QSqlDatabase m_db;
};
