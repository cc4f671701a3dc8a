#include "Receipts.h"
#include "Campaigns.h"
#include "ChangeClock.h"
#include "MailDelivery.h"

#include <httplib.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

std::string receiptKey(Database& db)
{
    db.exec("CREATE TABLE IF NOT EXISTS SRV_SECRET (NAME TEXT PRIMARY KEY, VALUE BLOB NOT NULL)");
    {
        Statement known(db.handle(), "SELECT VALUE FROM SRV_SECRET WHERE NAME = 'RECEIPT_KEY'");
        if (known.step())
            return known.text(0);
    }
    std::string key(crypto_auth_KEYBYTES, '\0');
    crypto_auth_keygen(reinterpret_cast<unsigned char*>(key.data()));
    Statement insert(db.handle(), "INSERT OR IGNORE INTO SRV_SECRET (NAME, VALUE) VALUES ('RECEIPT_KEY', ?)");
    insert.bind(key);
    insert.step();
    Statement stored(db.handle(), "SELECT VALUE FROM SRV_SECRET WHERE NAME = 'RECEIPT_KEY'");
    if (!stored.step() || stored.text(0).size() != crypto_auth_KEYBYTES)
        throw DbFailure("no receipt key");
    return stored.text(0);
}

namespace {
std::string signedText(int64_t campaign, int64_t row, int option)
{
    return std::to_string(campaign) + "." + std::to_string(row) + "." + std::to_string(option);
}

bool positiveNumber(const std::string& text, int64_t& value)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return value > 0;
}

std::string page(const std::string& message)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>回执</title></head><body><p>" + escapeHtml(message)
        + "</p></body></html>";
}

// Records the answer; the text to show the person who followed the link.
std::string recordAnswer(Database& db, int64_t campaign, int64_t row, int option, const std::string& token, int& status)
{
    const std::string key = receiptKey(db);
    std::string mac(crypto_auth_BYTES, '\0');
    if (token.size() != 2 * crypto_auth_BYTES
        || sodium_hex2bin(reinterpret_cast<unsigned char*>(mac.data()), mac.size(), token.data(), token.size(), nullptr, nullptr,
               nullptr)
            != 0) {
        status = 400;
        return "链接无效";
    }
    const std::string text = signedText(campaign, row, option);
    if (crypto_auth_verify(reinterpret_cast<const unsigned char*>(mac.data()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), reinterpret_cast<const unsigned char*>(key.data()))
        != 0) {
        status = 403;
        return "链接无效";
    }
    Transaction transaction(db);
    Statement target(db.handle(),
        "SELECT l.USER_ID, IFNULL(CASE ? WHEN 1 THEN c.RETURN1_CONTENT WHEN 2 THEN c.RETURN2_CONTENT ELSE c.RETURN3_CONTENT END, '') "
        "FROM SRV_SEND_MAIL_LIST l JOIN SRV_CAMPAIGN c ON c.ID = CAST(l.SEND_MAIL_ID AS INTEGER) "
        "WHERE l.rowid = ? AND l.SEND_MAIL_ID = ? AND l.STATUS = '11'");
    target.bind(int64_t(option)).bind(row).bind(std::to_string(campaign));
    if (!target.step()) {
        status = 404;
        return "这封邮件的回执已不能提交";
    }
    const std::string user = target.text(0);
    const std::string answer = target.text(1);
    // One answer per recipient: the latest one counts. Its change time brings it down to the client.
    db.exec("UPDATE SRV_SEND_MAIL_LIST SET RETURN1_RESULT = ?, RETURN2_RESULT = ?, RETURN3_RESULT = ?, LAST_UPDATE_TIME = ? "
            "WHERE rowid = ?",
        {int64_t(option == 1), int64_t(option == 2), int64_t(option == 3), nextChangeTime(db, user), row});
    transaction.commit();
    status = 200;
    return "感谢您的回复：" + answer;
}
} // namespace

std::string receiptLink(const std::string& key, const std::string& address, int64_t campaign, int64_t row, int option)
{
    const std::string text = signedText(campaign, row, option);
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(), reinterpret_cast<const unsigned char*>(key.data()));
    char hex[2 * crypto_auth_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return "http://" + address + "/receipt?c=" + std::to_string(campaign) + "&r=" + std::to_string(row) + "&o="
        + std::to_string(option) + "&t=" + hex;
}

void serveReceipts(httplib::Server& server, const std::string& databaseFile)
{
    server.Get("/receipt", [databaseFile](const httplib::Request& req, httplib::Response& res) {
        int64_t campaign = 0;
        int64_t row = 0;
        int64_t option = 0;
        int status = 400;
        std::string message = "链接无效";
        if (positiveNumber(req.get_param_value("c"), campaign) && positiveNumber(req.get_param_value("r"), row)
            && positiveNumber(req.get_param_value("o"), option) && option <= 3) {
            try {
                Database db(databaseFile);
                ensureCampaignTables(db);
                message = recordAnswer(db, campaign, row, int(option), req.get_param_value("t"), status);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quillmarch-service: receipt: %s\n", e.what());
                status = 500;
                message = "暂时无法记录您的回复，请稍后再试";
            }
        }
        res.status = status;
        res.set_content(page(message), "text/html; charset=utf-8");
    });
}
