// Expense and recharge records. The balance in ACCOUNT.AMOUNT and the records move together:
// every charge and recharge writes both in one transaction.
#include "AccountModes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

namespace {
// Rows per reply of modes 21 and 22: a long range comes in pages, each reply stays small.
constexpr int64_t kRecordPageRows = 20;
// One yuan in MoneyUnits, so 100 * kUnit is 1,000,000 units or 100.00.
constexpr MoneyUnits kUnit = 10000;

// Starts every reply of modes 21 and 22, refusals included, so that each one names the user.
wire::Reply withUser(const char* flag, const wire::Request& request)
{
    wire::Reply reply(flag);
    reply.header("USER_ID", request.userId);
    return reply;
}

// "yyyy-mm-dd" at the start of the text, checked; "" otherwise.
std::string dayOf(const std::string& text)
{
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // Only the first ten characters count, so a time after the day is ignored. The extra %c must
    // find nothing: "2026-3-1 10:00" is cut to "2026-3-1 1", the space after the day becomes a
    // fourth match and the text is refused.
    if (text.size() < 10 || std::sscanf(text.substr(0, 10).c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
        return {};
    // Day 31 passes for every month. The result is only compared as text, where "2026-02-31" still
    // sorts after all of February and before March.
    if (y < 1900 || m < 1 || m > 12 || d < 1 || d > 31)
        return {};
    char day[32];
    // Written anew with leading zeros, because the queries compare days as text: "2026- 3- 1" gets
    // through sscanf and becomes "2026-03-01".
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", y, m, d);
    return day;
}

// A missing account throws instead of counting as a zero balance, so no record can be written for
// a user without an account.
MoneyUnits balanceOf(Database& db, const std::string& userId)
{
    Statement account(db, "SELECT AMOUNT FROM ACCOUNT WHERE USER_ID = ?");
    account.bind(userId);
    if (!account.step())
        throw DbFailure("no account " + userId);
    // Exact decimal text; a value that is not one counts as nothing.
    return MoneyUnits(wire::Money::parse(account.text(0)).value_or(wire::Money()).units());
}

// Stores an absolute balance, not a difference, so the read it is based on and this write belong
// in one transaction; a change between the two would be overwritten.
void setBalance(Database& db, const std::string& userId, MoneyUnits units)
{
    db.exec("UPDATE ACCOUNT SET AMOUNT = ? WHERE USER_ID = ?", {wire::Money::fromUnits(units).toText(), userId});
}

// The range of a request: both days given and well-formed.
bool readRange(const pugi::xml_node asked, std::string& begin, std::string& endExclusive)
{
    // The begin is a bare day, which sorts before "00:00:00" of that day, so the whole first day
    // is included. For an end of 2026-03-31 the limit "2026-03-31 24:00:00" sorts after 23:59:59
    // and before 2026-04-01. A begin after the end is no error and simply matches no rows.
    begin = dayOf(asked.child("LAST_UPDATE_TIME").text().get());
    const std::string end = dayOf(asked.child("END_TIME").text().get());
    if (begin.empty() || end.empty())
        return false;
    endExclusive = end + " 24:00:00"; // after every time of the end day
    return true;
}

// PAGE_COUNT of a request: 0 when missing, -1 when not a page number.
int64_t pageOf(const pugi::xml_node asked)
{
    const int64_t page = asked.child("PAGE_COUNT").text().as_llong(0);
    // Pages count from 0. The upper limit keeps the row offset, page times 20, at 20,000,000 or
    // less.
    return page < 0 || page > 1000000 ? -1 : page;
}

// LEAVE_COUNT after a page of `sent` rows out of `all`.
std::string rowsLeft(int64_t all, int64_t page, int64_t sent)
{
    // With 45 rows, page 1 sends 20 and leaves 45 - 20 - 20 = 5. A page past the end makes this
    // negative, which is reported as 0.
    const int64_t leave = all - page * kRecordPageRows - sent;
    return std::to_string(leave > 0 ? leave : 0);
}

// Gives the same form as wire::nowText, so seeded times sort correctly among real ones. The buffer
// holds exactly 19 characters and the terminator.
std::string timeText(std::time_t when)
{
    std::tm local {};
    localtime_r(&when, &local);
    char text[20];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
} // namespace

std::string moneyText(MoneyUnits units)
{
    return wire::Money::fromUnits(units).toText();
}

// Reads the balance, checks it, inserts the record and stores the new balance, in that order, so a
// refusal comes before the first write. A price of 500 and a count of 800 take 400,000 units, or
// 40.00.
bool chargeAccount(Database& db, const Charge& charge)
{
    const MoneyUnits amount = charge.price * charge.count;
    const MoneyUnits balance = balanceOf(db, charge.userId);
    // A negative amount would raise the balance and is refused; an amount of 0 passes and is
    // recorded.
    if (amount < 0 || amount > balance)
        return false;
    // CREATE_TIME can lie in the past, as it does for the demo history, while LAST_UPDATE_TIME is
    // the moment of writing.
    const std::string when = charge.createTime.empty() ? wire::nowText() : charge.createTime;
    db.exec("INSERT INTO SRV_EXPEND_RECORD (USER_ID, CREATE_TIME, EXPEND_TYPE, EXPEND_DETAIL, OUT_TRADE_NO, PRICE_UNITS,"
            " COUNT, AMOUNT_UNITS, LAST_UPDATE_TIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {charge.userId, when, charge.expendType, charge.detail, charge.outTradeNo, charge.price, charge.count, amount,
            wire::nowText()});
    setBalance(db, charge.userId, balance - amount);
    return true;
}

namespace {
// Charges by price: a charge of whole `segments[i]` counts that many at its unit price.
std::map<MoneyUnits, int64_t> countsByPrice(const std::vector<MoneyUnits>& charges, const std::vector<int>& perCharge)
{
    // A map, so the records are later written in ascending order of price, one for each price.
    std::map<MoneyUnits, int64_t> counts;
    for (size_t i = 0; i < charges.size(); ++i) {
        const MoneyUnits charge = charges[i];
        const int segments = i < perCharge.size() ? perCharge[i] : 1;
        // A charge of 3000 for 3 segments adds 3 to the price 1000. One that does not divide
        // evenly, such as 1000 for 3, stays a single charge at its full price. Either way the sum
        // of price times count equals the sum of the charges.
        if (segments > 1 && charge % segments == 0)
            counts[charge / segments] += segments;
        else
            ++counts[charge];
    }
    return counts;
}
} // namespace

// Writes records only and leaves the balance alone. Charges of 3000, 3000 and 6000 give two
// records, 2 at 3000 and 1 at 6000; an empty list writes nothing.
void recordCampaignExpense(Database& db, const std::string& userId, const std::string& expendType, const std::string& detail,
    int64_t campaign, const std::vector<MoneyUnits>& charges, const std::string& when, const std::vector<int>& segments,
    const std::string& ownTradeNo)
{
    const std::map<MoneyUnits, int64_t> counts = countsByPrice(charges, segments);
    const std::string tradeNo = ownTradeNo.empty() ? "QC" + std::to_string(campaign) : ownTradeNo;
    for (const auto& [price, count] : counts) {
        db.exec("INSERT INTO SRV_EXPEND_RECORD (USER_ID, CREATE_TIME, EXPEND_TYPE, EXPEND_DETAIL, OUT_TRADE_NO, PRICE_UNITS,"
                " COUNT, AMOUNT_UNITS, LAST_UPDATE_TIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {userId, when, expendType, detail, tradeNo, price, count, price * count, wire::nowText()});
    }
}

void refundCampaignCharges(Database& db, const std::string& userId, const std::string& expendType,
    const std::string& detail, int64_t campaign, const std::vector<MoneyUnits>& charges, const std::string& when,
    const std::vector<int>& segments, const std::string& ownTradeNo)
{
    // Grouped exactly as recordCampaignExpense does it, so with the same segments a refund lands
    // on the same unit prices as the charge. Charges of 1000, 1000 and 2000 with segments 1, 1 and
    // 2 become one record with count -4 and amount -4000, and the balance rises by 4000.
    const std::map<MoneyUnits, int64_t> counts = countsByPrice(charges, segments);
    MoneyUnits total = 0;
    for (const MoneyUnits charge : charges)
        total += charge;
    // Against the campaign's own trade number, so its records add up to what it cost.
    const std::string tradeNo = ownTradeNo.empty() ? "QC" + std::to_string(campaign) : ownTradeNo;
    for (const auto& [price, count] : counts) {
        db.exec("INSERT INTO SRV_EXPEND_RECORD (USER_ID, CREATE_TIME, EXPEND_TYPE, EXPEND_DETAIL, OUT_TRADE_NO, PRICE_UNITS,"
                " COUNT, AMOUNT_UNITS, LAST_UPDATE_TIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {userId, when, expendType, detail + "（发送失败退回）", tradeNo, price, -count, -price * count, wire::nowText()});
    }
    setBalance(db, userId, balanceOf(db, userId) + total);
}

void rechargeAccount(Database& db, const std::string& userId, const std::string& mode, const std::string& outTradeNo,
    MoneyUnits amount, const std::string& createTime)
{
    // The new balance is also stored in the record as BALANCE_UNITS. It builds on the balance of
    // this moment and not of createTime, so backdated recharges have to be written in the order of
    // their dates.
    const MoneyUnits balance = balanceOf(db, userId) + amount;
    db.exec("INSERT INTO SRV_RECHARGE_RECORD (USER_ID, CREATE_TIME, RECHARGE_MODE, OUT_TRADE_NO, AMOUNT_UNITS,"
            " BALANCE_UNITS, LAST_UPDATE_TIME) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {userId, createTime.empty() ? wire::nowText() : createTime, mode, outTradeNo, amount, balance, wire::nowText()});
    setBalance(db, userId, balance);
}

// Refuses the request when EXPEND_RECORD is missing, a day is malformed or the page is out of
// range, before any query runs. The records are chosen by the USER_ID of the request, not by
// anything in the body element.
wire::Reply handleExpenseRecords(Service& service, const wire::Request& request)
{
    const pugi::xml_node asked = request.root.child("BODY").child("EXPEND_RECORD");
    std::string begin, endExclusive;
    if (!asked || !readRange(asked, begin, endExclusive))
        return withUser(code::IncompleteRequest, request);
    const std::string type = asked.child("EXPEND_TYPE").text().get();
    const int64_t page = pageOf(asked);
    if (page < 0)
        return withUser(code::IncompleteRequest, request);
    // Shared by both queries, so that LEAVE_COUNT is worked out over the same rows that are sent.
    // The type is bound twice: an empty one makes the first test true and turns the filter off.
    const char* where = " FROM SRV_EXPEND_RECORD WHERE USER_ID = ? AND CREATE_TIME >= ? AND CREATE_TIME < ?"
                        " AND (? = '' OR EXPEND_TYPE = ?)";
    Statement total(service.db, (std::string("SELECT COUNT(*)") + where).c_str());
    total.bind(request.userId).bind(begin).bind(endExclusive).bind(type).bind(type);
    // COUNT(*) yields a row even when nothing matches, so the result of step needs no check.
    total.step();
    const int64_t all = total.integer(0);
    Statement rows(service.db,
        (std::string("SELECT ID, CREATE_TIME, EXPEND_TYPE, EXPEND_DETAIL, OUT_TRADE_NO, PRICE_UNITS, COUNT, AMOUNT_UNITS,"
                     " LAST_UPDATE_TIME")
            + where + " ORDER BY CREATE_TIME, ID LIMIT ? OFFSET ?")
            .c_str());
    // Bound in the order of the question marks: five for the condition, then limit and offset.
    // Page 2 skips 40 rows. Ordering by ID after CREATE_TIME gives rows of the same second a fixed
    // order, so pages do not repeat or drop them.
    rows.bind(request.userId).bind(begin).bind(endExclusive).bind(type).bind(type).bind(kRecordPageRows)
        .bind(page * kRecordPageRows);
    wire::Reply reply = withUser(code::Success, request);
    int64_t sent = 0;
    while (rows.step()) {
        pugi::xml_node row = reply.body().append_child("EXPEND_RECORD");
        // An empty value leaves no element, which is also how the nullable detail and trade number
        // disappear from a row.
        const auto add = [&row](const char* name, const std::string& value) {
            if (!value.empty())
                row.append_child(name).text().set(value.c_str());
        };
        add("ID", std::to_string(rows.integer(0)));
        add("CREATE_TIME", rows.text(1));
        add("EXPEND_TYPE", rows.text(2));
        add("EXPEND_DETAIL", rows.isNull(3) ? std::string() : rows.text(3));
        add("OUT_TRADE_NO", rows.isNull(4) ? std::string() : rows.text(4));
        add("PRICE", moneyText(rows.integer(5)));
        add("COUNT", std::to_string(rows.integer(6)));
        // Negative for a refund, as is the COUNT above.
        add("AMOUNT", moneyText(rows.integer(7)));
        add("LAST_UPDATE_TIME", rows.text(8));
        ++sent;
    }
    reply.detail("LEAVE_COUNT", rowsLeft(all, page, sent));
    return reply;
}

// Works as handleExpenseRecords does, with RECHARGE_MODE as the optional filter, where an empty
// mode matches every recharge.
wire::Reply handleRechargeRecords(Service& service, const wire::Request& request)
{
    const pugi::xml_node asked = request.root.child("BODY").child("RECHARGE_RECORD");
    std::string begin, endExclusive;
    if (!asked || !readRange(asked, begin, endExclusive))
        return withUser(code::IncompleteRequest, request);
    const std::string mode = asked.child("RECHARGE_MODE").text().get();
    // Paged as the expense records are: a request without PAGE_COUNT gets the first page.
    const int64_t page = pageOf(asked);
    if (page < 0)
        return withUser(code::IncompleteRequest, request);
    const char* where = " FROM SRV_RECHARGE_RECORD WHERE USER_ID = ? AND CREATE_TIME >= ? AND CREATE_TIME < ?"
                        " AND (? = '' OR RECHARGE_MODE = ?)";
    Statement total(service.db, (std::string("SELECT COUNT(*)") + where).c_str());
    total.bind(request.userId).bind(begin).bind(endExclusive).bind(mode).bind(mode);
    total.step();
    const int64_t all = total.integer(0);
    Statement rows(service.db,
        (std::string("SELECT ID, CREATE_TIME, RECHARGE_MODE, OUT_TRADE_NO, AMOUNT_UNITS, BALANCE_UNITS, LAST_UPDATE_TIME")
            + where + " ORDER BY CREATE_TIME, ID LIMIT ? OFFSET ?")
            .c_str());
    rows.bind(request.userId).bind(begin).bind(endExclusive).bind(mode).bind(mode).bind(kRecordPageRows)
        .bind(page * kRecordPageRows);
    wire::Reply reply = withUser(code::Success, request);
    int64_t sent = 0;
    while (rows.step()) {
        pugi::xml_node row = reply.body().append_child("RECHARGE_RECORD");
        row.append_child("ID").text().set(std::to_string(rows.integer(0)).c_str());
        row.append_child("CREATE_TIME").text().set(rows.text(1).c_str());
        row.append_child("RECHARGE_MODE").text().set(rows.text(2).c_str());
        if (!rows.isNull(3))
            row.append_child("OUT_TRADE_NO").text().set(rows.text(3).c_str());
        row.append_child("AMOUNT").text().set(moneyText(rows.integer(4)).c_str());
        row.append_child("BALANCE").text().set(moneyText(rows.integer(5)).c_str());
        row.append_child("LAST_UPDATE_TIME").text().set(rows.text(6).c_str());
        ++sent;
    }
    reply.detail("LEAVE_COUNT", rowsLeft(all, page, sent));
    return reply;
}

// Builds the history backwards from the balance the account has now: it plans the charges, sums
// them, sizes the second recharge to fit and then replays everything from a balance of 0 through
// rechargeAccount and chargeAccount.
void seedAccountDemo(Service& service, const std::string& userId)
{
    Database& db = service.db;
    const MoneyUnits target = balanceOf(db, userId);
    const std::time_t now = std::time(nullptr);
    // Taking off now % 86400 drops the time of day, so the hours given do not depend on when the
    // seeding runs.
    const auto daysAgo = [now](int days, int hour, int minute) {
        return timeText(now - std::time_t(days) * 86400 - std::time_t((now % 86400)) + hour * 3600 + minute * 60);
    };
    // days is an age: the larger it is, the earlier the charge.
    struct Planned {
        int days;
        const char* type;
        const char* detail;
        MoneyUnits price;
        int64_t count;
    };
    // Four months of campaigns: mail weekly, SMS and fax now and then, the annual fee at the start.
    std::vector<Planned> plan = {{118, "3", "年度服务费", 100 * kUnit, 1}};
    const char* mailNames[] = {"新品推介邮件", "节日问候邮件", "展会邀请函", "季度促销邮件", "客户回访邮件"};
    const char* smsNames[] = {"到货通知短信", "促销短信", "会议提醒短信"};
    for (int week = 0; week < 16; ++week) {
        const int day = 112 - week * 7;
        // The counts come from a formula and not from a random generator, so every run plans the
        // same campaigns. Week 3 gives 800 + 411 = 1211 mails, and week 11 wraps around to 800 +
        // 7.
        plan.push_back({day, "2", mailNames[week % 5], 500, 800 + (week * 137) % 1500});
        if (week % 2 == 0)
            plan.push_back({day - 2, "0", smsNames[(week / 2) % 3], 1000, 120 + (week * 53) % 400});
        if (week % 4 == 1)
            plan.push_back({day - 3, "1", "产品报价传真", 3000, 40 + week * 3});
    }
    // Small arrival notices by SMS on most days.
    for (int day = 117; day >= 1; --day) {
        // Leaves out two neighbouring days in every seven, like a weekend.
        if (day % 7 != 0 && day % 7 != 6)
            plan.push_back({day, "0", "到货通知短信", 1000, 10 + (day * 7) % 40});
    }
    // Oldest first, because the replay below runs against a growing and shrinking balance and
    // places the second recharge by age. The stable sort keeps the planned order within a day.
    std::stable_sort(plan.begin(), plan.end(), [](const Planned& a, const Planned& b) { return a.days > b.days; });
    MoneyUnits spent = 0;
    for (const Planned& p : plan)
        spent += p.price * p.count;
    // Two recharges carry the account to the balance it has now, after all the charges.
    const MoneyUnits first = 1500 * kUnit;
    // From 0 + first + second - spent = target. The first recharge alone has to cover all charges
    // older than 60 days, or chargeAccount refuses one during the replay.
    const MoneyUnits second = target + spent - first;
    Transaction transaction(db);
    // The recharges add to the current balance, so the replay must start at 0. The transaction
    // keeps the balances in between from being seen outside.
    setBalance(db, userId, 0);
    rechargeAccount(db, userId, "2", "BT20260001", first, daysAgo(120, 10, 5));
    int sequence = 1;
    // A second recharge of zero or less is not written.
    bool secondDone = second <= 0;
    for (const Planned& p : plan) {
        // Made just before the first charge that is 60 days old or younger, and dated a day
        // earlier than that.
        if (!secondDone && p.days <= 60) {
            rechargeAccount(db, userId, "0", "AP20260002", second, daysAgo(61, 15, 40));
            secondDone = true;
        }
        char tradeNo[24];
        std::snprintf(tradeNo, sizeof tradeNo, "QM%06d", sequence++);
        // sequence has moved on already: the first charge is QM000001, but its time is worked out
        // with 2, giving hour 11 and minute 12. The hours stay within 9 to 16 and the minutes
        // within 10 to 49.
        Charge charge {userId, p.type, p.detail, tradeNo, p.price, p.count, daysAgo(p.days, 9 + sequence % 8, 10 + sequence % 40)};
        if (!chargeAccount(db, charge))
            throw DbFailure("demo charges exceed the recharges");
    }
    // Covers a plan without any charge from the last 60 days, where the loop never reaches the
    // second recharge.
    if (!secondDone)
        rechargeAccount(db, userId, "0", "AP20260002", second, daysAgo(1, 15, 40));
    // The records and the final balance become visible together; an exception before this point
    // leaves them uncommitted.
    transaction.commit();
}
