/*
 * Builds the signed links that go into campaign mails and serves the two pages those links open. A
 * link names a campaign, a recipient row and, for a receipt, an option; its token is a keyed hash
 * of those values under a key kept in SRV_SECRET. A request first has its numbers parsed, then
 * gets its own database connection, then has its signature checked, and only after that is the
 * recipient's row looked up. A GET ends in a form that carries the same values, so the POST it
 * sends passes through the same checks again before it writes.
 */
#include "Receipts.h"
#include "Campaigns.h"
#include "ChangeClock.h"
#include "DeliveryWorker.h"
#include "MailDelivery.h"
#include "Suppression.h"
#include "../Wire.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// Looks for the stored key first and makes one only when the table has none. The inner block ends
// the lookup statement before the insert runs.
std::string receiptKey(Database& db)
{
    {
        Statement known(db, "SELECT VALUE FROM SRV_SECRET WHERE NAME = 'RECEIPT_KEY'");
        if (known.step())
            return known.blob(0);
    }
    std::string key(crypto_auth_KEYBYTES, '\0');
    crypto_auth_keygen(reinterpret_cast<unsigned char*>(key.data()));
    // If another connection stored a key since the lookup, its row stays and this new key is
    // dropped.
    Statement insert(db, "INSERT INTO SRV_SECRET (NAME, VALUE) VALUES ('RECEIPT_KEY', ?) ON CONFLICT DO NOTHING");
    insert.bind(DbBlob {key});
    insert.step();
    // The stored key is read back rather than returning the one just made: a link signed with a
    // key that lost the insert would never verify.
    Statement stored(db, "SELECT VALUE FROM SRV_SECRET WHERE NAME = 'RECEIPT_KEY'");
    if (!stored.step() || stored.blob(0).size() != crypto_auth_KEYBYTES)
        throw DbFailure("no receipt key");
    return stored.blob(0);
}

namespace {
// The dots keep the numbers apart: campaign 1, row 23 gives "1.23.2" and campaign 12, row 3 gives
// "12.3.2", so a token for one does not fit the other.
std::string signedText(int64_t campaign, int64_t row, int option)
{
    return std::to_string(campaign) + "." + std::to_string(row) + "." + std::to_string(option);
}

// An unsubscribe link signs its own text, never one an answer link signs.
std::string unsubscribeText(int64_t campaign, int64_t row)
{
    return std::to_string(campaign) + "." + std::to_string(row) + ".u";
}

// The token is the hash in hex, two characters per byte; the buffer has one more for the
// terminator that sodium_bin2hex writes. checkSignature reverses this, so both must agree on the
// form.
std::string sign(const std::string& key, const std::string& text)
{
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(), reinterpret_cast<const unsigned char*>(key.data()));
    char hex[2 * crypto_auth_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}

// Takes plain digits only: an empty text, a sign, a space or a zero is refused. A 64-bit number
// holds any 18 digits, so the conversion cannot overflow. A missing parameter arrives as an empty
// text and fails here too.
bool positiveNumber(const std::string& text, int64_t& value)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return value > 0;
}

// The message is escaped here, so callers pass option texts and addresses as they are; escaping
// them earlier would show the entities on the page.
std::string page(const std::string& message)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>回执</title></head><body><p>" + escapeHtml(message)
        + "</p></body></html>";
}

// What a receipt link claims. The values come straight from the request and mean nothing until
// checkSignature has returned 200 for them.
struct Answer {
    int64_t campaign = 0;
    int64_t row = 0;
    int option = 0;
    std::string token;
};

// A link's signature over `text`; the status to answer with when it does not hold.
int checkSignature(Database& db, const std::string& token, const std::string& text)
{
    const std::string key = receiptKey(db);
    std::string mac(crypto_auth_BYTES, '\0');
    // The length is checked first because sodium_hex2bin accepts a shorter text and would leave
    // the rest of the buffer zero. With no end pointer given it also fails on any character that
    // is not hex. Malformed tokens get 400, well-formed ones that do not match get 403.
    if (token.size() != 2 * crypto_auth_BYTES
        || sodium_hex2bin(reinterpret_cast<unsigned char*>(mac.data()), mac.size(), token.data(), token.size(), nullptr, nullptr,
               nullptr)
            != 0)
        return 400;
    if (crypto_auth_verify(reinterpret_cast<const unsigned char*>(mac.data()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), reinterpret_cast<const unsigned char*>(key.data()))
        != 0)
        return 403;
    return 200;
}

// The recipient's row and the option's text, when the answer can still be given.
bool findTarget(Database& db, const Answer& answer, std::string& user, std::string& text, std::string& address)
{
    // The row must belong to the campaign named in the link as well as have the right rowid.
    // SEND_MAIL_ID is kept as text, hence the cast for the join and the number bound as a string.
    Statement target(db,
        "SELECT l.USER_ID, l.EMAIL, c.RETURN1_CONTENT, c.RETURN2_CONTENT, c.RETURN3_CONTENT "
        "FROM SRV_SEND_MAIL_LIST l JOIN SRV_CAMPAIGN c ON c.ID = CAST(l.SEND_MAIL_ID AS BIGINT) "
        "WHERE l.rowid = ? AND l.SEND_MAIL_ID = ? AND l.STATUS = '11'");
    target.bind(answer.row).bind(std::to_string(answer.campaign));
    if (!target.step())
        return false;
    user = target.text(0);
    address = target.text(1);
    // The option texts are columns 2 to 4, so option 1 reads column 2 and option 3 reads column 4;
    // the clamp keeps the index inside them.
    text = target.text(1 + std::clamp(answer.option, 1, 3));
    return true;
}

// Following the link only shows the choice: mail scanners and previews open links on their
// own, so the answer is recorded when the person sends the form.
std::string confirmPage(const Answer& answer, const std::string& text)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>回执</title></head><body><p>您的回复："
        + escapeHtml(text) + "</p><form method=\"post\" action=\"/receipt\">"
        + "<input type=\"hidden\" name=\"c\" value=\"" + std::to_string(answer.campaign) + "\">"
        + "<input type=\"hidden\" name=\"r\" value=\"" + std::to_string(answer.row) + "\">"
        + "<input type=\"hidden\" name=\"o\" value=\"" + std::to_string(answer.option) + "\">"
        + "<input type=\"hidden\" name=\"t\" value=\"" + escapeHtml(answer.token) + "\">"
        + "<button type=\"submit\">提交回执</button></form></body></html>";
}

// Shows (GET) or records (POST) the answer a link names; the page to show and its status.
std::string handleAnswer(Database& db, const Answer& answer, bool record, int& status)
{
    // The signature covers the option too, so changing o=1 to o=2 in a link makes it fail.
    status = checkSignature(db, answer.token, signedText(answer.campaign, answer.row, answer.option));
    if (status != 200)
        return page("链接无效");
    Transaction transaction(db);
    std::string user;
    std::string text;
    std::string address;
    if (!findTarget(db, answer, user, text, address)) {
        status = 404;
        return page("这封邮件的回执已不能提交");
    }
    // A GET leaves here, before the recipient's row is changed.
    if (!record)
        return confirmPage(answer, text);
    // One answer per recipient: the latest one counts. Its change time brings it down to the client.
    const std::string now = nextChangeTime(db, user);
    // All three flags are written each time: option 2 stores 0, 1, 0. That clears whatever an
    // earlier answer had set.
    db.exec("UPDATE SRV_SEND_MAIL_LIST SET RETURN1_RESULT = ?, RETURN2_RESULT = ?, RETURN3_RESULT = ?, LAST_UPDATE_TIME = ? "
            "WHERE rowid = ?",
        {int64_t(answer.option == 1), int64_t(answer.option == 2), int64_t(answer.option == 3), now, answer.row});
    // The automatic reply is queued in the same transaction as the answer, so neither is kept
    // without the other.
    const bool replying = campaigns::queueAutoReply(db, user, answer.campaign, answer.option, address, now);
    transaction.commit();
    // Woken only after the commit, since before it the worker's own connection could not see the
    // queued reply.
    if (replying)
        wakeDeliveries();
    return page("感谢您的回复：" + text);
}
// Shows (GET) or carries out (POST) the unsubscribe a link names.
std::string handleUnsubscribe(Database& db, int64_t campaign, int64_t row, const std::string& token, bool record, int& status)
{
    status = checkSignature(db, token, unsubscribeText(campaign, row));
    if (status != 200)
        return page("链接无效");
    Transaction transaction(db);
    // Unlike findTarget this asks for no status and joins no campaign, so the link works as long
    // as the recipient's row exists.
    Statement target(db,
        "SELECT USER_ID, EMAIL FROM SRV_SEND_MAIL_LIST WHERE rowid = ? AND SEND_MAIL_ID = ?");
    target.bind(row).bind(std::to_string(campaign));
    if (!target.step()) {
        status = 404;
        return page("链接无效");
    }
    const std::string user = target.text(0);
    const std::string address = target.text(1);
    if (!record) {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>退订</title></head><body><p>"
            + escapeHtml(address) + " 将不再收到此发件人的群发邮件。</p><form method=\"post\" action=\"/unsubscribe\">"
            + "<input type=\"hidden\" name=\"c\" value=\"" + std::to_string(campaign) + "\">"
            + "<input type=\"hidden\" name=\"r\" value=\"" + std::to_string(row) + "\">"
            + "<input type=\"hidden\" name=\"t\" value=\"" + escapeHtml(token) + "\">"
            + "<button type=\"submit\">退订</button></form></body></html>";
    }
    // The address and the sender's account come from the stored row, not from the request.
    suppressAddress(db, user, "MAIL", address);
    transaction.commit();
    return page("已退订：" + address + " 不会再收到此发件人的群发邮件。");
}
} // namespace

// The token is hex and the other values are numbers, so nothing in the query needs URL encoding.
std::string unsubscribeLink(const std::string& key, const std::string& address, int64_t campaign, int64_t row)
{
    return "http://" + address + "/unsubscribe?c=" + std::to_string(campaign) + "&r=" + std::to_string(row)
        + "&t=" + sign(key, unsubscribeText(campaign, row));
}

// The option has to be 1 to 3, as serveReceipts answers 400 to any other.
std::string receiptLink(const std::string& key, const std::string& address, int64_t campaign, int64_t row, int option)
{
    return "http://" + address + "/receipt?c=" + std::to_string(campaign) + "&r=" + std::to_string(row) + "&o="
        + std::to_string(option) + "&t=" + sign(key, signedText(campaign, row, option));
}

namespace {
// Answers a link's request with the page `handle` makes over the database; a failure of the
// database is a page too.
template <typename Handle>
void answerWithPage(httplib::Response& res, const std::string& databaseFile, const char* what, const std::string& sorry,
    Handle handle)
{
    // The defaults stand until handle sets its own status. A database that cannot be opened ends
    // in the catch like any later failure: the detail goes to the log, the reader sees only the
    // apology.
    int status = 400;
    std::string html = page("链接无效");
    try {
        Database db(databaseFile);
        html = handle(db, status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillmarch-service: %s: %s\n", what, e.what());
        status = 500;
        html = page(sorry);
    }
    res.status = status;
    res.set_content(html, "text/html; charset=utf-8");
}
} // namespace

void serveReceipts(httplib::Server& server, const std::string& databaseFile)
{
    // Makes the handler for one method. Both lambdas copy what they capture, because the server
    // keeps the handlers after serveReceipts has returned.
    auto serve = [databaseFile](bool record) {
        return [databaseFile, record](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            int64_t option = 0;
            if (!positiveNumber(req.get_param_value("c"), answer.campaign) || !positiveNumber(req.get_param_value("r"), answer.row)
                || !positiveNumber(req.get_param_value("o"), option) || option > 3) {
                res.status = 400;
                res.set_content(page("链接无效"), "text/html; charset=utf-8");
                return;
            }
            // Narrowed only after the check against 3, so the value fits an int.
            answer.option = int(option);
            answer.token = req.get_param_value("t");
            // Capturing by reference is enough here: answerWithPage calls the lambda before it
            // returns.
            answerWithPage(res, databaseFile, "receipt", "暂时无法记录您的回复，请稍后再试",
                [&](Database& db, int& status) { return handleAnswer(db, answer, record, status); });
        };
    };
    server.Get("/receipt", serve(false));
    server.Post("/receipt", serve(true));
    auto unsubscribe = [databaseFile](bool record) {
        return [databaseFile, record](const httplib::Request& req, httplib::Response& res) {
            int64_t campaign = 0;
            int64_t row = 0;
            if (!positiveNumber(req.get_param_value("c"), campaign) || !positiveNumber(req.get_param_value("r"), row)) {
                res.status = 400;
                res.set_content(page("链接无效"), "text/html; charset=utf-8");
                return;
            }
            answerWithPage(res, databaseFile, "unsubscribe", "暂时无法退订，请稍后再试", [&](Database& db, int& status) {
                return handleUnsubscribe(db, campaign, row, req.get_param_value("t"), record, status);
            });
        };
    };
    // Both methods read c, r and t as request parameters, which httplib fills from the query and
    // from a posted form alike. A one-click POST to the link itself therefore works without the
    // page's form.
    server.Get("/unsubscribe", unsubscribe(false));
    server.Post("/unsubscribe", unsubscribe(true));
}
