/*
 * Runs a one-recipient test send. It charges the user's account, delivers to the address in his
 * profile and answers with the outcome. A first transaction looks for an earlier test with the
 * same keys, checks address and balance, then commits the charge together with a queued row.
 * Delivery follows, and a second transaction records sent or failed, with a refund on failure.
 * Because the queued row is committed before anything goes out, a test cut off by a stop can be
 * found and refunded by the next process, which must do so before it queues tests of its own.
 */
#include "TestSend.h"
#include "AccountModes.h"
#include "Campaigns.h"
#include "DeliveryWorker.h"
#include "ProfileModes.h"

#include "rules/AddressRules.h"
#include "rules/SmsRules.h"

#include <algorithm>
#include <mutex>

namespace {
// The expense and its refund both carry this number, so the two entries can be matched: test 42
// gives "QT42" each time.
std::string tradeNoOf(int64_t test)
{
    return "QT" + std::to_string(test);
}

std::string detailOf(const std::string& subject)
{
    return "发送测试：" + subject;
}

// Tests a stopped service left charged but undelivered (this process has sent none yet): failed
// and refunded, so a repeated request reads the outcome and the money comes back.
void settleInterrupted(Database& db)
{
    // The failed status and the refund are committed together. A row that stayed queued after its
    // refund would be refunded again at the next start, and a row marked failed without one would
    // never be picked up again.
    Transaction transaction(db);
    struct Left {
        int64_t id;
        std::string user, kind, subject, charge;
        int segments;
    };
    // The queued rows are collected first and the SELECT ends with its block, so the updates below
    // do not change the table while it is still being read.
    std::vector<Left> left;
    {
        Statement rows(db,
            "SELECT ID, USER_ID, KIND, COALESCE(SUBJECT, ''), CHARGE, SEGMENTS FROM SRV_TEST_SEND WHERE STATUS = ?");
        rows.bind(std::string(campaigns::kQueued));
        while (rows.step())
            left.push_back({rows.integer(0), rows.text(1), rows.text(2), rows.text(3), rows.text(4), int(rows.integer(5))});
    }
    const std::string now = wire::nowText();
    for (const Left& l : left) {
        db.exec("UPDATE SRV_TEST_SEND SET STATUS = ?, SEND_ERROR = ? WHERE ID = ?",
            {std::string(campaigns::kFailed), std::string("服务重新启动，测试未发出"), l.id});
        // The charge is read back from the text stored with the row, not worked out anew, so a
        // price changed in between does not alter the refund. A test that cost nothing gets no
        // refund entry.
        if (const int64_t charge = campaigns::unitsOf(l.charge); charge > 0)
            refundCampaignCharges(db, l.user, campaigns::expendType(l.kind), detailOf(l.subject), 0, {charge}, now, {l.segments},
                tradeNoOf(l.id));
    }
    transaction.commit();
}

// Once per process, before its first test send.
void settleOnce(Database& db)
{
    // Other threads wait here until the first has finished settling. If settling throws, the flag
    // stays unset and the next request tries again.
    static std::once_flag once;
    std::call_once(once, [&db] { settleInterrupted(db); });
}

// The user's own address of the channel, from the profile this service keeps.
std::string profileAddress(Database& db, const std::string& user, const std::string& kind)
{
    // The column name is pasted into the SQL, since a name cannot be bound. It is one of three
    // fixed words, while the user id is bound as a value.
    const char* column = kind == "MAIL" ? "EMAIL" : kind == "MSG" ? "MOBILE" : "FAX";
    Statement profile(db, (std::string("SELECT COALESCE(") + column + ", '') FROM USER_PROFILE WHERE USER_ID = ?").c_str());
    profile.bind(user);
    return profile.step() ? campaigns::normalizedAddress(kind, profile.text(0)) : std::string();
}

struct TestRow {
    int64_t id = 0;
    std::string address;
    std::string charge;
    std::string status;
    std::string error;
};

// Serves both a new test and a repeated one. AMOUNT appears twice with different meanings: in the
// body it is what this test was charged, in the detail it is the account balance at the time of
// answering, so a repeat may show a newer balance.
wire::Reply answer(Database& db, const wire::Request& request, const TestRow& row)
{
    wire::Reply reply(code::Success);
    reply.header("USER_ID", request.userId);
    pugi::xml_node test = reply.body().append_child("TEST_SEND");
    test.append_child("ADDRESS").text().set(row.address.c_str());
    test.append_child("AMOUNT").text().set(row.charge.c_str());
    test.append_child("STATUS").text().set(row.status.c_str());
    if (!row.error.empty())
        test.append_child("SEND_ERROR").text().set(row.error.c_str());
    reply.detail("AMOUNT", wire::Money::fromUnits(campaigns::readAccount(db, request.userId).balance).toText());
    return reply;
}

} // namespace

wire::Reply handleTestSend(Service& service, const wire::Request& request)
{
    Database& db = service.db;
    settleOnce(db);
    // The first element under BODY names the campaign type; text and comment nodes are passed
    // over. A missing BODY gives a null record, which matches no channel and ends as an incomplete
    // request.
    pugi::xml_node record = request.root.child("BODY").find_child([](pugi::xml_node node) {
        return node.type() == pugi::node_element;
    });
    const campaigns::Channel* channel = nullptr;
    for (const campaigns::Channel& c : campaigns::kChannels) {
        if (record && std::string(record.name()) == c.campaign)
            channel = &c;
    }
    if (!channel)
        return wire::Reply(code::IncompleteRequest);
    const std::string kind = channel->kind;
    const std::string clientId = record.child("ID").text().get();
    const std::string copyId = record.child("COPY_ID").text().get();
    const std::string subject = record.child("SUBJECT").text().get();
    const std::string asked = campaigns::normalizedAddress(kind, record.child(channel->address).text().get());
    std::vector<campaigns::DecodedFile> files;
    if (clientId.empty() || copyId.empty() || !rules::isSingleLine(subject) || !campaigns::decodeFiles(*channel, record, files))
        return wire::Reply(code::IncompleteRequest);
    const bool hasDocument = std::any_of(files.begin(), files.end(), [](const auto& f) { return f.field == "FILE_PATH"; });
    // Filled as the first recipient's copy would be, with the fields the request names.
    const rules::GreetingValues values {record.child("COMPANY_NAME").text().get(), record.child("LINKMAN").text().get()};
    const campaigns::MessageCounter counter(kind, record.child("CONTENT").text().get());
    // Only MSG can go without a document, as its text comes from CONTENT.
    if (kind != "MSG" && !hasDocument)
        return wire::Reply(code::IncompleteRequest);

    ensureProfileRow(db, request.userId);
    TestRow row;
    int segments = 1;
    {
        // Lookup, balance check, charge and insert share one transaction. The early returns below
        // leave without a commit, and nothing has been written by then.
        Transaction transaction(db);
        Statement repeated(db,
            "SELECT ID, ADDRESS, CHARGE, STATUS, COALESCE(SEND_ERROR, '') FROM SRV_TEST_SEND "
            "WHERE USER_ID = ? AND KIND = ? AND COPY_ID = ? AND CLIENT_ID = ?");
        repeated.bind(request.userId).bind(kind).bind(copyId).bind(clientId);
        if (repeated.step()) {
            // Asked again after a lost reply: the first answer, nothing charged again.
            row = {repeated.integer(0), repeated.text(1), repeated.text(2), repeated.text(3), repeated.text(4)};
            // If the first request is still handing its mail to the relay, the repeat finds the
            // row committed but unfinished and answers with the queued status.
            return answer(db, request, row);
        }
        // Only ever to the user's own address, and only to the one he confirmed.
        const std::string own = profileAddress(db, request.userId, kind);
        if (own.empty() || campaigns::lowerAscii(own) != campaigns::lowerAscii(asked)) {
            wire::Reply refused(code::NoTestAddress);
            refused.header("USER_ID", request.userId);
            return refused;
        }
        // Counted on the text with the greeting fields filled in, since a long company name can
        // push a message into another segment.
        segments = counter.segmentsFor(values);
        const campaigns::Account account = campaigns::readAccount(db, request.userId);
        const int64_t charge = campaigns::chargeOf(account, kind, own, segments);
        // A balance equal to the charge is enough: 100 units with a charge of 100 leave 0.
        if (account.balance < charge) {
            wire::Reply refused(code::NotEnoughAmount);
            refused.header("USER_ID", request.userId);
            return refused;
        }
        const std::string now = wire::nowText();
        db.exec("UPDATE ACCOUNT SET AMOUNT = ? WHERE USER_ID = ?",
            {wire::Money::fromUnits(account.balance - charge).toText(), request.userId});
        row.address = own;
        row.charge = wire::Money::fromUnits(charge).toShortText();
        row.status = campaigns::kQueued;
        row.id = db.insertKey("INSERT INTO SRV_TEST_SEND (USER_ID, KIND, COPY_ID, CLIENT_ID, ADDRESS, SUBJECT, CHARGE, SEGMENTS,"
                              " STATUS, CREATE_TIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {request.userId, kind, copyId, clientId, own, subject, row.charge, int64_t(segments), row.status, now}, "ID");
        recordCampaignExpense(db, request.userId, campaigns::expendType(kind), detailOf(subject), 0, {charge}, now, {segments},
            tradeNoOf(row.id));
        // Committed before delivery, so the charge and its queued row outlive a stop from here on.
        transaction.commit();
    }

    // Delivered at once: the person waits for it. A mail goes out of its transaction, since a
    // relay may take seconds; SMS and faxes go to the outbox in the commit of their outcome.
    std::string failure;
    if (kind == "MAIL") {
        // Only the document has its greetings filled with HTML escaping; the subject below is
        // filled without it. Other files go out as they came.
        for (campaigns::DecodedFile& f : files) {
            if (f.field == "FILE_PATH")
                f.file.bytes = rules::fillGreetings(f.file.bytes, values, rules::GreetingEscape::Html);
        }
        failure = deliverTestMail(db, service.settings, request.userId, row.id, rules::fillGreetings(subject, values), files,
            row.address);
    }
    // The outbox row, the final status and any refund are committed together, so an SMS or fax is
    // never queued for sending while its test still counts as interrupted.
    Transaction transaction(db);
    const std::string now = wire::nowText();
    if (kind != "MAIL") {
        std::string fileName;
        for (const campaigns::DecodedFile& f : files) {
            if (f.field == "FILE_PATH")
                fileName = f.file.name;
        }
        db.exec("INSERT INTO SRV_OUTBOX (USER_ID, CAMPAIGN_ID, TEST_ID, KIND, ADDRESS, CONTENT, FILE_NAME, CREATE_TIME) "
                "VALUES (?, 0, ?, ?, ?, ?, ?, ?)",
            {request.userId, row.id, kind, row.address,
                kind == "MSG" ? DbValue(counter.textFor(values)) : DbValue(std::monostate()),
                fileName.empty() ? DbValue(std::monostate()) : DbValue(fileName), now});
    }
    // Only the mail branch can set a failure. For SMS and fax, sent therefore means handed to the
    // outbox.
    row.status = failure.empty() ? campaigns::kSent : campaigns::kFailed;
    row.error = failure;
    db.exec("UPDATE SRV_TEST_SEND SET STATUS = ?, SEND_ERROR = ? WHERE ID = ?",
        {row.status, failure.empty() ? DbValue(std::monostate()) : DbValue(failure), row.id});
    if (!failure.empty()) {
        // Refunded like any recipient that could not be delivered.
        const int64_t charge = campaigns::unitsOf(row.charge);
        if (charge > 0)
            refundCampaignCharges(db, request.userId, campaigns::expendType(kind), detailOf(subject), 0, {charge}, now,
                {segments}, tradeNoOf(row.id));
    }
    transaction.commit();
    return answer(db, request, row);
}
