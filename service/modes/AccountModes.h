#pragma once
// The account's money: expense records (one per charge) and recharge records, and the
// date-range queries of them (modes 21, 22).
#include "../Service.h"

#include <cstdint>
#include <string>
#include <vector>

wire::Reply handleRechargeRecords(Service& service, const wire::Request& request); // 21
wire::Reply handleExpenseRecords(Service& service, const wire::Request& request);  // 22


// Amounts in ten-thousandths of a yuan, as the client's Money keeps them.
using MoneyUnits = int64_t;
std::string moneyText(MoneyUnits units); // "12.50", "0.045"

// EXPEND_TYPE: "0" SMS, "1" fax, "2" mail, "3" annual fee.
struct Charge {
    std::string userId;
    std::string expendType;
    std::string detail;
    std::string outTradeNo;
    MoneyUnits price = 0;
    int64_t count = 0;
    std::string createTime; // empty: now
};
// Takes price x count from the balance and records it; false (nothing changed) when the
// balance does not cover it. Runs inside the caller's transaction when there is one.
bool chargeAccount(Database& db, const Charge& charge);
// The expense records of a delivered campaign whose charge the caller has taken already: one
// per price its recipients were charged (a fax campaign has local and long-distance prices).
// A recipient charged for `segments[i]` messages (a long SMS; none given: one each) counts as
// that many at the unit price, as the sender confirmed it ("2*7=14 ... 单价 0.10").
void recordCampaignExpense(Database& db, const std::string& userId, const std::string& expendType, const std::string& detail,
    int64_t campaign, const std::vector<MoneyUnits>& charges, const std::string& when, const std::vector<int>& segments = {},
    const std::string& tradeNo = {});
// Gives back the charges of a campaign's recipients that could not be delivered: one expense
// record per price with a negative count and amount, and the balance raised by their sum.
void refundCampaignCharges(Database& db, const std::string& userId, const std::string& expendType,
    const std::string& detail, int64_t campaign, const std::vector<MoneyUnits>& charges, const std::string& when,
    const std::vector<int>& segments = {}, const std::string& tradeNo = {});
// OUT_TRADE_NO of a campaign's records ("QC" and its key); `tradeNo` above replaces it for a
// charge that is no campaign (a test send).
// RECHARGE_MODE: "0" Alipay, "1" YeePay, "2" bank transfer, "3" cash.
void rechargeAccount(Database& db, const std::string& userId, const std::string& mode, const std::string& outTradeNo,
    MoneyUnits amount, const std::string& createTime = {});

// A few months of recharges and charges for the demo account, ending at its balance.
void seedAccountDemo(Service& service, const std::string& userId);
