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
    // Ranges longer than this many days are refused before anything is deleted.
    static constexpr int kMaxDays = 30;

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
    DateRangeResult query(RecordKind kind, const QString& filter, const QDate& begin, const QDate& end, bool silent = false);

private:
    QSqlDatabase m_db;
};
