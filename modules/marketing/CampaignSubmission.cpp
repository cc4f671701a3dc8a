/*
 * Sends stored mail, SMS and fax campaigns to the service and writes its answers back to the local
 * rows. submitCampaign sends the campaign row first, swaps its temporary key for the service's ID,
 * then lets submitList send the recipient rows under that new ID. For mail, submitReplyMails has
 * to run before it, since the campaign request carries the reply mail IDs found in the row.
 * Digests and identities in SYS_VAR let a repeated send be recognised, and the balance in
 * loginInfo() is charged locally, then replaced by the service's figure when an answer brings one.
 */
#include "CampaignSubmission.h"

#include "CampaignStore.h"
#include "SentCampaigns.h"
#include "db/LocalDatabase.h"
#include "db/LoginInfo.h"
#include "notify/Notifier.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSqlQuery>
#include <QSqlField>
#include <QSqlRecord>
#include <optional>

namespace {
const QString kArea = QStringLiteral("Market");

// The text is picked by int(channel), so the array has to keep the enum's order: mail, SMS, fax.
// The other arrays indexed by channel below follow the same rule and must grow with the enum.
QString failureText(Channel channel)
{
    static const QString texts[] = {QStringLiteral("发送邮件失败"), QStringLiteral("发送短信失败"),
        QStringLiteral("发送传真失败")};
    return texts[int(channel)];
}

QString busyText(Channel channel)
{
    static const QString texts[] = {QStringLiteral("邮件正在发送，请稍候..."), QStringLiteral("短信正在发送，请稍候..."),
        QStringLiteral("传真正在发送，请稍候...")};
    return texts[int(channel)];
}

QString replyFileOf(const QString& requestFile)
{
    // replace() changes the string in place, hence the copy. TestSend.xml gives
    // TestSend_Return.xml.
    QString name = requestFile;
    return name.replace(QStringLiteral(".xml"), QStringLiteral("_Return.xml"));
}

// Appends one element per non-empty column value of the row.
void addColumns(XmlMessage& xml, pugi::xml_node parent, const QSqlRecord& row, const QStringList& columns)
{
    QStringList names;
    QStringList values;
    // Columns the record lacks are passed over, which lets submitTestSend hand in a record of a
    // few fields built by hand.
    for (const QString& column : columns) {
        const int index = row.indexOf(column);
        if (index < 0)
            continue;
        const QVariant value = row.value(index);
        QString text = value.toString();
        // POST_TIME is brought to the form formatDateTime writes; a text that does not parse goes
        // out as stored.
        if (column == QLatin1String("POST_TIME") && !text.isEmpty()) {
            const QDateTime time = parseDateTime(text);
            if (time.isValid())
                text = formatDateTime(time);
        }
        names.append(column);
        values.append(text);
    }
    xml.addFields(names, values, parent);
}

// Reads the file before touching the tree, so a failed read returns false and leaves no half-made
// element behind. The element carries the bare file name, not the local folder.
bool addFile(pugi::xml_node parent, const QString& element, const QString& path)
{
    QString base64;
    if (!fileToBase64(path, base64))
        return false;
    pugi::xml_node node = parent.append_child(element.toUtf8().constData());
    node.append_attribute("FILENAME").set_value(QFileInfo(path).fileName().toUtf8().constData());
    node.text().set(base64.toLatin1().constData());
    return true;
}

// Runs one exchange of mode 3. Stopped: test mode wrote the request. Failed: shown already.
// `silent` (worker threads): nothing is shown; the failure text lands in `message`.
SendOutcome exchange(XmlMessage& xml, const QString& requestFile, const QString& busy, bool silent = false,
    QString* message = nullptr, int mode = ModeSubmitCampaign)
{
    // Modes 0 and 2 go on to the service. Any other value, 1 for instance, writes the request copy
    // and gives Stopped; there is then no reply in the message for a caller to apply.
    const int debugMode = loginInfo().debugMode;
    if (debugMode != 0 && debugMode != 2) {
        saveDebugCopy(xml, kArea, requestFile);
        return SendOutcome::Stopped;
    }
    Exchange how;
    how.mode = mode;
    how.busyText = busy;
    how.debugArea = kArea;
    how.requestFile = requestFile;
    how.replyFile = replyFileOf(requestFile);
    how.replyInTestMode = false;
    how.silent = silent;
    // A silent call may run on a worker thread, so pending events are handled here for the other
    // calls alone.
    if (!silent)
        QCoreApplication::processEvents();
    const ExchangeResult result = runExchange(xml, how);
    if (message)
        *message = result.message;
    return result.ok ? SendOutcome::Sent : SendOutcome::Failed;
}

// The campaign record's elements as the campaign request carries them, files in Base64.
void addCampaignFields(XmlMessage& xml, pugi::xml_node node, Channel channel, const QSqlRecord& record)
{
    auto fileOf = [&](const char* column) { return record.value(QLatin1String(column)).toString(); };
    // An empty path adds no element, but a path that cannot be read throws, so a campaign does not
    // go out with its document or an attachment missing.
    auto attach = [&](const QString& element, const QString& path) {
        if (!path.isEmpty() && !addFile(node, element, path))
            throw XmlError(QStringLiteral("无法读取文件：") + path);
    };
    // contentDigest prints the elements in the order they are added here. Moving or adding one can
    // change the digest, and a campaign waiting to be sent again under a temporary key would then
    // count as changed.
    switch (channel) {
    case Channel::Mail:
        addColumns(xml, node, record, {QStringLiteral("ID"), QStringLiteral("SUBJECT"), QStringLiteral("TO_GROUP_ID"),
            QStringLiteral("CONDITION")});
        attach(QStringLiteral("FILE_PATH"), fileOf("FILE_PATH"));
        for (int n = 1; n <= kMaxAttachments; ++n)
            attach(QStringLiteral("ATTACHMENT%1_PATH").arg(n), fileOf(QStringLiteral("ATTACHMENT%1_PATH").arg(n).toLatin1()));
        // The reply mail IDs go out as the row holds them, so temporary ones must have been
        // replaced by submitReplyMails before this point.
        addColumns(xml, node, record, {QStringLiteral("RETURN_COUNT"), QStringLiteral("RETURN1_CONTENT"),
            QStringLiteral("RETURN2_CONTENT"), QStringLiteral("RETURN3_CONTENT"), QStringLiteral("RETURN1_MAIL_ID"),
            QStringLiteral("RETURN2_MAIL_ID"), QStringLiteral("RETURN3_MAIL_ID"), QStringLiteral("TIMING"),
            QStringLiteral("STATUS"), QStringLiteral("SAVE_POSITION"), QStringLiteral("POST_TIME")});
        break;
    case Channel::Sms:
        addColumns(xml, node, record, {QStringLiteral("ID"), QStringLiteral("SUBJECT"), QStringLiteral("CONTENT"),
            QStringLiteral("TO_GROUP_ID"), QStringLiteral("CONDITION"), QStringLiteral("TIMING"),
            QStringLiteral("FLD1"), QStringLiteral("FLD2"), QStringLiteral("FLD3")});
        break;
    case Channel::Fax:
        addColumns(xml, node, record, {QStringLiteral("ID"), QStringLiteral("SUBJECT"), QStringLiteral("TO_GROUP_ID"),
            QStringLiteral("CONDITION"), QStringLiteral("TIMING"), QStringLiteral("FLD1"), QStringLiteral("FLD2"),
            QStringLiteral("FLD3")});
        attach(QStringLiteral("FILE_PATH"), fileOf("FILE_PATH"));
        break;
    }
}

// A missing child is a null node in pugixml and its text is empty, so an absent element reads as
// an empty string and needs no check of its own.
QString childText(pugi::xml_node node, const char* name)
{
    return QString::fromUtf8(node.child(name).text().get());
}

// Key of the SYS_VAR row with the digest of the last request built for a temporary key: SEND_MAIL
// and T3 give SEND_CONTENT_SEND_MAIL_T3. The table name keeps equal keys of different tables
// apart.
QString sendingContentVar(const QString& table, const QString& tempId)
{
    return QStringLiteral("SEND_CONTENT_") + table + u'_' + tempId;
}

// Identity and digest describe one pending send, so they leave together. Rows that are not there
// are no error for the DELETE.
SqlStatement dropIdentity(const QString& table, const QString& tempId)
{
    return {QStringLiteral("DELETE FROM SYS_VAR WHERE VAR_NAME IN (?, ?)"),
        {sendingIdentityVar(table, tempId), sendingContentVar(table, tempId)}};
}

// Digest of a campaign request's record: its fields and files as they go to the service.
QString contentDigest(pugi::xml_node record)
{
    // pugixml hands the printed record over in pieces that go straight into the hash, so a record
    // with Base64 files is not built up once more as one long text.
    struct Writer : pugi::xml_writer {
        QCryptographicHash hash {QCryptographicHash::Sha256};
        void write(const void* data, size_t size) override { hash.addData(QByteArrayView(static_cast<const char*>(data), qsizetype(size))); }
    } writer;
    // Raw format without indent keeps layout out of the digest. It has to be taken before COPY_ID
    // is added to the record, or it would cover the very identity it decides on.
    record.print(writer, "", pugi::format_raw);
    return QString::fromLatin1(writer.hash.result().toHex());
}

// A campaign under a temporary key whose earlier send got no answer may be stored on the
// service already. Sent again unchanged it keeps its identity (the service answers with the
// stored one); changed, it gets a new one, so it is stored as the new campaign it is.
void renewIdentityWhenChanged(const QSqlDatabase& db, const QString& table, const QString& tempId, const QString& digest)
{
    const QString var = sendingContentVar(table, tempId);
    const QString before = readSysVar(db, var);
    // An equal digest leaves both rows alone, so the identity of the earlier try is still there
    // for COPY_ID.
    if (before == digest)
        return;
    QList<SqlStatement> batch;
    // With digest A stored and B now, identity and digest both go and B is stored. With no earlier
    // digest nothing shows a change, so the digest row alone is cleared and an existing identity
    // stays.
    if (!before.isEmpty())
        batch.append(dropIdentity(table, tempId));
    else
        batch.append({QStringLiteral("DELETE FROM SYS_VAR WHERE VAR_NAME = ?"), {var}});
    // Both branches above delete this name first, so the variable keeps a single row even if an
    // empty value had been stored under it.
    batch.append({QStringLiteral("INSERT INTO SYS_VAR (VAR_NAME, VAR_VALUE, IS_VALID) VALUES (?, ?, 1)"), {var, digest}});
    // An error stops the send: without its digest stored, this request could not be compared with
    // the next try.
    const QString error = execSqlBatch(db, batch);
    if (!error.isEmpty())
        throw DbError(error);
}


struct ListResult {
    // Keeps this default when the work throws or does not start, so submitList needs no separate
    // flag for those cases.
    SendOutcome outcome = SendOutcome::Failed;
    QString message;            // the exchange's failure text ("" for an expired session)
    QString storeError;         // the reply could not be applied to the local rows
    std::optional<Money> balance; // the service's balance after its charge
};

// Builds the recipient request, sends it and applies the reply: on a worker thread with its own
// connection, since for a large group each step takes longer than a frame.
ListResult submitListOn(const QSqlDatabase& db, Channel channel, const QString& campaignId)
{
    const ChannelTables& t = channelTables(channel);
    XmlMessage xml;
    beginRequest(xml, HeaderKind::Session);
    pugi::xml_node body = xml.createBody({}, {});
    // The list serves both as the SELECT's columns and as the element names, and values are
    // matched to it by position. A further column is therefore added here and nowhere else.
    QStringList columns {t.keyColumn, t.addressColumn, QStringLiteral("COMPANY_DATA_ID"), QStringLiteral("DATA_FROM"),
        QStringLiteral("FLD1"), QStringLiteral("FLD2"), QStringLiteral("FLD3")};
    if (channel == Channel::Sms)
        columns.append(QStringLiteral("AMOUNT"));
    // The names fill each copy's greetings; a campaign without greetings does without them.
    if (channel == Channel::Fax || campaignHasGreetings(db, channel, campaignId))
        columns << QStringLiteral("COMPANY_NAME") << QStringLiteral("LINKMAN");
    // Forward only, the named columns by position: a large group's rows are read once, not
    // cached and counted first.
    QSqlQuery rows(db);
    readSql(rows, db, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(columns.join(u','), t.listTable, t.keyColumn),
        {campaignId});
    const QByteArray element = t.listTable.toLatin1();
    QStringList values;
    while (rows.next()) {
        values.clear();
        for (int i = 0; i < columns.size(); ++i)
            values.append(rows.value(i).toString());
        xml.addFields(columns, values, body.append_child(element.constData()));
    }
    // Ends the SELECT before the exchange, so this connection holds no open read while it waits
    // for the service and then updates the same table.
    rows.finish();

    ListResult result;
    // Silent, since this runs on a worker thread: the failure text travels back in the result and
    // submitList shows it.
    result.outcome = exchange(xml, t.listFile, QString(), true, &result.message);
    if (result.outcome != SendOutcome::Sent)
        return result;
    // One statement per answered change time (a list is answered with one): the addresses
    // go in as a JSON array, matched as the per-row statement would, in one pass.
    QMap<QString, QJsonArray> answered;
    const QByteArray key = t.keyColumn.toLatin1();
    const QByteArray address = t.addressColumn.toLatin1();
    for (pugi::xml_node child : xml.bodyRun(t.listTable.toStdString())) {
        // Answers naming another campaign are skipped, because the update below binds this ID for
        // the addresses gathered here.
        if (childText(child, key.constData()) != campaignId)
            continue;
        // Addresses are grouped by their time: three answers of which two share a time give two
        // map entries, and so two UPDATE statements.
        answered[childText(child, "LAST_UPDATE_TIME")].append(childText(child, address.constData()));
    }
    // The answered time fills SEND_TIME and LAST_UPDATE_TIME alike, which is why the map key is
    // bound twice. json_each is SQLite's table function that turns the bound array into rows.
    const QString update = QStringLiteral("UPDATE %1 SET STATUS = '10', SEND_TIME = ?, LAST_UPDATE_TIME = ?, IS_UPLOAD = '1' "
                                          "WHERE %2 = ? AND %3 IN (SELECT value FROM json_each(?))")
                               .arg(t.listTable, t.keyColumn, t.addressColumn);
    QList<SqlStatement> batch;
    for (auto it = answered.cbegin(); it != answered.cend(); ++it) {
        const QString addresses = QString::fromUtf8(QJsonDocument(it.value()).toJson(QJsonDocument::Compact));
        batch.append({update, {it.key(), it.key(), campaignId, addresses}});
    }
    // Set independently of the store error, so the balance reaches submitList even when the local
    // update fails.
    result.balance = Money::parse(xml.value(QStringLiteral("BODY.RESULT_DETAIL.AMOUNT")));
    result.storeError = execSqlBatch(db, batch);
    return result;
}

// Runs submitListOn on a worker thread under a busy notice and reports its outcome from the
// calling thread. False means that the list was not sent or its answer could not be stored; true
// also covers a request merely written in test mode.
bool submitList(const QSqlDatabase& db, Channel channel, const QString& campaignId)
{
    BusyScope busy(busyText(channel));
    ListResult result;
    const QString openError = runWithOwnConnection(db, QStringLiteral("campaign-list"), [&](const QSqlDatabase& own) {
        // Both error types become text here, so neither leaves the work function on the worker
        // thread. The assignment does not happen then, and the outcome stays Failed.
        try {
            result = submitListOn(own, channel, campaignId);
        } catch (const DbError& e) {
            result.message = e.message();
        } catch (const XmlError& e) {
            result.message = e.message();
        }
    });
    // Ended by hand, so the notice is gone before one of the messages below appears; the end of
    // the scope would come after them.
    busy.end();
    if (!openError.isEmpty()) {
        notifyMessage(openError, Error);
        return false;
    }
    // The service's balance after its own charge settles what the local check assumed.
    if (result.balance)
        storeBalance(db, *result.balance);
    if (result.outcome == SendOutcome::Stopped)
        return true;
    if (result.outcome != SendOutcome::Sent) {
        if (!result.message.isEmpty())
            notifyMessage(result.message, Error);
        return false;
    }
    // The service has taken the list here, but the local rows do not show it yet. Debug mode 2
    // shows the database error, the other modes log it, and the caller hears of a failure either
    // way.
    if (!result.storeError.isEmpty()) {
        static const QString prefixes[] = {QStringLiteral("处理SendMailList数据返回结果出错："),
            QStringLiteral("处理SendMsgList数据返回结果出错："), QStringLiteral("处理SendFaxList数据返回结果出错：")};
        if (loginInfo().debugMode == 2)
            notifyMessage(result.storeError, Error);
        else
            writeSysLogQuietly(prefixes[int(channel)] + result.storeError, QStringLiteral("Pane5"));
        return false;
    }
    return true;
}
} // namespace

// Hands the statement out instead of running it, so the caller can put it into a batch with its
// own changes.
QList<SqlStatement> forgetSending(const QString& table, const QString& tempId)
{
    return {dropIdentity(table, tempId)};
}

// Reads the copy in loginInfo(), which storeBalance keeps in step with the stored Amount variable,
// so no query is needed.
Money currentBalance(const QSqlDatabase&)
{
    return loginInfo().amount;
}

// Writes the balance to the Amount variable and to loginInfo(). Changes have to go through here,
// because currentBalance reads the copy in memory and setting one alone would let the two drift
// apart.
void storeBalance(const QSqlDatabase& db, Money balance)
{
    writeSysVar(db, QStringLiteral("Amount"), amountText(balance));
    loginInfo().amount = balance;
}

// Sums the stored recipient rows and takes the sum off the balance through coverCharge. `charge`
// is set even when the result is false; after true it is the amount to hand to refundCharge if the
// charge has to be given back.
bool checkBalance(const QSqlDatabase& db, Channel channel, const QString& campaignId, Money& charge)
{
    charge = campaignCharge(db, channel, campaignId);
    return coverCharge(db, charge);
}

bool coverCharge(const QSqlDatabase& db, Money charge)
{
    const Money balance = currentBalance(db);
    // A balance of 5 covers a charge of 5 and leaves 0; a charge of 6 would leave -1, so it is
    // refused and the balance stays untouched.
    if (balance - charge < Money()) {
        notifyMessage(QStringLiteral("您帐户的余额不足以支付本次操作所产生的费用，请充值"), Infor);
        return false;
    }
    storeBalance(db, balance - charge);
    return true;
}

// Adds to the balance as it is now, not to one remembered from before the charge, so changes made
// in between are kept. The amount has to be the one coverCharge took off.
void refundCharge(const QSqlDatabase& db, Money charge)
{
    storeBalance(db, currentBalance(db) + charge);
}

// Works in two exchanges, the campaign row and then its recipients. `campaignId` becomes the
// service's ID once the local rows are re-keyed, so it has changed even when the recipient list
// then fails, and a further try must use the new value.
SendOutcome submitCampaign(const QSqlDatabase& db, Channel channel, QString& campaignId)
{
    const ChannelTables& t = channelTables(channel);
    try {
        QSqlQuery row(db);
        openSql(row, db, QStringLiteral("SELECT * FROM %1 WHERE ID = ?").arg(t.campaignTable), {campaignId});
        if (!row.next())
            throw DbError(QStringLiteral("没有找到要发送的记录 ") + campaignId);
        const QSqlRecord record = row.record();

        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        pugi::xml_node node = xml.createBody({}, {}, t.campaignTable);
        addCampaignFields(xml, node, channel, record);
        // A row the service has already keyed has no T prefix and skips this. The order matters:
        // digest of the record without COPY_ID, identity renewed if the content changed, then
        // COPY_ID added.
        if (campaignId.startsWith(u'T'))
            renewIdentityWhenChanged(db, t.campaignTable, campaignId, contentDigest(node));
        xml.addFields({QStringLiteral("COPY_ID")}, {sendingIdentity(db, t.campaignTable, campaignId)}, node);

        const SendOutcome outcome = exchange(xml, t.requestFile, busyText(channel));
        if (outcome == SendOutcome::Stopped)
            return outcome;
        if (outcome == SendOutcome::Failed) {
            notifyMessage(failureText(channel), Error);
            return outcome;
        }
        const QString path = QStringLiteral("BODY.") + t.campaignTable + u'.';
        const QString serverId = xml.value(path + QStringLiteral("SERVER_ID"));
        const QString clientId = xml.value(path + QStringLiteral("CLIENT_ID"));
        const QString time = xml.value(path + QStringLiteral("LAST_UPDATE_TIME"));
        // Checked before the local rows are touched: the answer has to echo the ID that was sent
        // and name a new one, since the echoed ID selects the rows to re-key.
        if (serverId.isEmpty() || clientId != campaignId)
            throw XmlError(QStringLiteral("服务器返回的数据不完整"));
        // Re-keying every recipient row of a large group takes longer than a frame.
        QString error;
        // Recipient rows refer to the campaign by its ID, so both tables change keys in one batch,
        // and the answered send's identity goes with them. T5 answered with 812 becomes 812 in the
        // campaign table and in the list's key column. Mail rows also get their STATUS set.
        const QList<SqlStatement> rekey {{QStringLiteral("UPDATE %1 SET ID = ?, SAVE_POSITION = '1', POST_TIME = ?, LAST_UPDATE_TIME = ?, "
                             "IS_UPLOAD = '1'%2 WHERE ID = ?")
                    .arg(t.campaignTable, channel == Channel::Mail ? QStringLiteral(", STATUS = '1'") : QString()),
                 {serverId, time, time, clientId}},
                {QStringLiteral("UPDATE %1 SET %2 = ? WHERE %2 = ?").arg(t.listTable, t.keyColumn), {serverId, clientId}},
                dropIdentity(t.campaignTable, clientId)};
        const QString openError = runWithOwnConnection(db, QStringLiteral("campaign-keys"),
            [&](const QSqlDatabase& own) { error = execSqlBatch(own, rekey); });
        // When the connection could not be opened the batch did not run and `error` is still
        // empty, so the opener's text takes its place.
        if (!openError.isEmpty())
            error = openError;
        if (!error.isEmpty()) {
            notifyMessage(error, Error);
            notifyMessage(failureText(channel), Error);
            return SendOutcome::Failed;
        }
        // Has to come before submitList, which selects the recipient rows and matches the answers
        // by the new key.
        campaignId = serverId;
        if (!submitList(db, channel, campaignId)) {
            notifyMessage(failureText(channel), Error);
            return SendOutcome::Failed;
        }
        return loginInfo().debugMode == 0 || loginInfo().debugMode == 2 ? SendOutcome::Sent : SendOutcome::Stopped;
    } catch (const XmlError& e) {
        notifyMessage(e.message(), Error);
    } catch (const DbError& e) {
        notifyMessage(e.message(), Error);
    }
    return SendOutcome::Failed;
}

// A failed query and a missing user row both give an empty string without a message. An address
// that is found passes through applyAddressRule, so it has the channel's form.
QString profileAddress(const QSqlDatabase& db, Channel channel)
{
    static const char* const columns[] = {"EMAIL", "MOBILE", "FAX"};
    QSqlQuery row(db);
    try {
        openSql(row, db, QStringLiteral("SELECT IFNULL(%1, '') FROM USER_INFO WHERE USER_ID = ?").arg(QLatin1String(columns[int(channel)])),
            {loginInfo().userId});
    } catch (const DbError&) {
        return {};
    }
    return row.next() ? applyAddressRule(channel, row.value(0).toString()) : QString();
}

// Returns the first obstacle found, or an empty text when the test may go: first the check
// belonging to the channel, then the characters of subject and content.
QString testSendProblem(const Composition& c)
{
    if (c.channel == Channel::Sms && c.content.trimmed().isEmpty())
        return QStringLiteral("请输入短信内容");
    if (c.channel == Channel::Fax && (c.filePath.isEmpty() || !QFileInfo(c.filePath).isFile()))
        return QStringLiteral("请选择有效的传真文件");
    if (c.channel == Channel::Mail && !attachmentsAcceptable(c.attachments))
        return QStringLiteral("附件内容大小累计不能超过 5M，文件个数不能超过 3 个");
    for (const QString& text : {c.subject, c.content}) {
        const QString bad = unsendableCharacter(text);
        if (!bad.isEmpty())
            return QStringLiteral("内容中含有无法发送的字符“%1”，请删除或替换后再保存").arg(bad);
    }
    return {};
}

// Sends one copy of a composition to one address in a single request, without needing a saved
// campaign row. Failures come back as text in the result instead of being shown, and a balance in
// the answer is stored even when the test failed.
TestSendResult submitTestSend(const QSqlDatabase& db, const Composition& c, const QString& address, const Greeting& greeting)
{
    const ChannelTables& t = channelTables(c.channel);
    // One test in hand per channel: its identity lives until the service answers for it.
    const QString identityTable = QStringLiteral("TEST_") + t.campaignTable;
    const QString key = QStringLiteral("T1");
    TestSendResult result;
    try {
        QSqlRecord record;
        // Dresses the composition as a database record, so addCampaignFields serves tests and
        // stored campaigns alike. Columns not set here, such as TIMING, are skipped there.
        auto field = [&](const QString& name, const QString& value) {
            QSqlField f(name, QMetaType(QMetaType::QString));
            f.setValue(value);
            record.append(f);
        };
        field(QStringLiteral("ID"), key);
        field(QStringLiteral("SUBJECT"), c.subject);
        field(QStringLiteral("CONTENT"), c.channel == Channel::Sms ? c.content.trimmed() : QString());
        field(QStringLiteral("FILE_PATH"), c.filePath);
        // value(n - 1) gives an empty string past the end of the list, and an empty path adds no
        // element: two attachments fill numbers 1 and 2 and leave 3 out.
        for (int n = 1; n <= kMaxAttachments; ++n)
            field(QStringLiteral("ATTACHMENT%1_PATH").arg(n), c.channel == Channel::Mail ? c.attachments.value(n - 1) : QString());

        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        pugi::xml_node node = xml.createBody({}, {}, t.campaignTable);
        addCampaignFields(xml, node, c.channel, record);
        xml.addFields({t.addressColumn}, {address}, node);
        if (c.channel != Channel::Fax)
            xml.addFields({QStringLiteral("COMPANY_NAME"), QStringLiteral("LINKMAN")}, {greeting.companyName, greeting.linkman}, node);
        // Address and names are already in the node and so count in the digest: the same text
        // tested with another address gets a new identity instead of passing for a repeat.
        renewIdentityWhenChanged(db, identityTable, key, contentDigest(node));
        xml.addFields({QStringLiteral("COPY_ID")}, {sendingIdentity(db, identityTable, key)}, node);

        const int debugMode = loginInfo().debugMode;
        if (debugMode != 0 && debugMode != 2) {
            saveDebugCopy(xml, kArea, QStringLiteral("TestSend.xml"));
            result.message = QStringLiteral("测试模式下不连接服务器");
            return result;
        }
        Exchange how;
        how.mode = ModeTestSend;
        how.busyText = QStringLiteral("正在发送测试，请稍候...");
        how.debugArea = kArea;
        how.requestFile = QStringLiteral("TestSend.xml");
        how.replyFile = replyFileOf(how.requestFile);
        how.silent = true;
        const ExchangeResult exchanged = runExchange(xml, how);
        // Read before the outcome is judged, so a failed answer that carries a balance still
        // updates the local one.
        const std::optional<Money> balance = Money::parse(xml.value(QStringLiteral("BODY.RESULT_DETAIL.AMOUNT")));
        if (balance)
            storeBalance(db, *balance);
        // Refused needs an answer that is not ok and brings no balance. Without a reply it stays
        // false, as it is then unknown whether the service took the request.
        result.refused = exchanged.replied && !exchanged.ok && !balance;
        // With no answer, or after a cancel, the identity is kept, so the same test sent again
        // goes out under it.
        if (exchanged.replied && !exchanged.cancelled) {
            // Answered, either way: the next test is a new one.
            const QString error = execSqlBatch(db, {dropIdentity(identityTable, key)});
            if (!error.isEmpty())
                writeSysLogQuietly(error, QStringLiteral("Pane5"));
        }
        if (!exchanged.ok) {
            result.message = exchanged.message;
            return result;
        }
        result.answered = true;
        result.address = xml.value(QStringLiteral("BODY.TEST_SEND.ADDRESS"));
        result.charge = Money::parseOr(xml.value(QStringLiteral("BODY.TEST_SEND.AMOUNT")));
        const QString status = xml.value(QStringLiteral("BODY.TEST_SEND.STATUS"));
        result.delivered = status == QLatin1String("11");
        // Asked again while the first request is still delivering it.
        result.pending = status == QLatin1String("10");
        result.error = xml.value(QStringLiteral("BODY.TEST_SEND.SEND_ERROR"));
        // Covers an answer that is neither delivered nor pending and gives no reason, so the
        // caller has a text for that case too.
        if (!result.delivered && !result.pending && result.error.isEmpty())
            result.error = QStringLiteral("服务器未能发送");
    } catch (const XmlError& e) {
        result.message = e.message();
    } catch (const DbError& e) {
        result.message = e.message();
    }
    return result;
}

// Sends the campaign's reply mails that still have temporary keys in one request, then replaces
// those keys in their own rows and in the campaign row. `mailId` must be the ID the campaign row
// has at that moment. Having nothing to send counts as true, a request stopped in test mode as
// false.
bool submitReplyMails(const QSqlDatabase& db, const QString& mailId)
{
    try {
        QSqlQuery campaign(db);
        openSql(campaign, db,
            QStringLiteral("SELECT RETURN1_MAIL_ID, RETURN2_MAIL_ID, RETURN3_MAIL_ID FROM SEND_MAIL WHERE ID = ?"), {mailId});
        if (!campaign.next())
            return true;
        QStringList ids;
        for (int n = 0; n < 3; ++n) {
            const QString id = campaign.value(n).toString();
            // IDs without the T prefix, empty ones included, are left out, so mails already
            // re-keyed are not sent again on a further try.
            if (id.startsWith(u'T'))
                ids.append(id);
        }
        if (ids.isEmpty())
            return true;
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        pugi::xml_node body = xml.createBody({}, {});
        int count = 0;
        for (const QString& id : ids) {
            QSqlQuery row(db);
            openSql(row, db, QStringLiteral("SELECT ID, SUBJECT, FILE_PATH, STATUS, SAVE_POSITION FROM SEND_MAIL WHERE ID = ?"),
                {id});
            // A mail whose row is gone is skipped; `count` then tells whether the body holds
            // anything worth sending.
            if (!row.next())
                continue;
            pugi::xml_node node = body.append_child("SEND_MAIL");
            addColumns(xml, node, row.record(), {QStringLiteral("ID"), QStringLiteral("SUBJECT"), QStringLiteral("STATUS"),
                QStringLiteral("SAVE_POSITION")});
            const QString file = row.value(2).toString();
            if (!file.isEmpty() && !addFile(node, QStringLiteral("FILE_PATH"), file))
                throw XmlError(QStringLiteral("无法读取文件：") + file);
            xml.addFields({QStringLiteral("COPY_ID")}, {sendingIdentity(db, QStringLiteral("SEND_MAIL"), id)}, node);
            ++count;
        }
        if (count == 0)
            return true;
        const SendOutcome outcome = exchange(xml, QStringLiteral("SendMailReturn.xml"), QString());
        if (outcome != SendOutcome::Sent)
            return false;
        QList<SqlStatement> batch;
        for (pugi::xml_node child : xml.bodyRun("SEND_MAIL")) {
            const QString serverId = childText(child, "SERVER_ID");
            const QString clientId = childText(child, "CLIENT_ID");
            const QString time = childText(child, "LAST_UPDATE_TIME");
            batch.append({QStringLiteral("UPDATE SEND_MAIL SET ID = ?, STATUS = '1', POST_TIME = ?, LAST_UPDATE_TIME = ?, "
                                         "IS_UPLOAD = '1' WHERE ID = ?"),
                {serverId, time, time, clientId}});
            batch.append(dropIdentity(QStringLiteral("SEND_MAIL"), clientId));
            // If T7 stands in RETURN2_MAIL_ID and is answered with 501, the statement for n = 2
            // writes 501, while those for 1 and 3 match no row because their columns do not hold
            // T7.
            for (int n = 1; n <= 3; ++n)
                batch.append({QStringLiteral("UPDATE SEND_MAIL SET RETURN%1_MAIL_ID = ? WHERE ID = ? AND RETURN%1_MAIL_ID = ?").arg(n),
                    {serverId, mailId, clientId}});
        }
        // An answer without a SEND_MAIL element leaves the temporary keys in place, so it counts
        // as a failure.
        if (batch.isEmpty())
            return false;
        const QString error = execSqlBatch(db, batch);
        if (!error.isEmpty()) {
            notifyMessage(error, Error);
            return false;
        }
        return true;
    } catch (const XmlError& e) {
        notifyMessage(e.message(), Error);
    } catch (const DbError& e) {
        notifyMessage(e.message(), Error);
    }
    return false;
}

// Asks the service to call off a timed campaign and, after a successful answer, marks the waiting
// recipients locally. False leaves the recipient rows as they were; in test mode it comes without
// a message.
bool cancelTimedCampaign(const QSqlDatabase& db, Channel channel, const QString& id)
{
    const ChannelTables& t = channelTables(channel);
    try {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        xml.createBody({QStringLiteral("ID")}, {id}, t.campaignTable);
        QString message;
        const SendOutcome outcome = exchange(xml, QStringLiteral("CancelCampaign.xml"), QStringLiteral("正在取消定时发送，请稍候..."),
            true, &message, ModeCancelCampaign);
        if (outcome == SendOutcome::Stopped)
            return false;
        // Taken before the outcome is checked, so a failed answer that carries a balance still
        // corrects the local one.
        if (const std::optional<Money> balance = Money::parse(xml.value(QStringLiteral("BODY.RESULT_DETAIL.AMOUNT"))))
            storeBalance(db, *balance);
        if (outcome != SendOutcome::Sent) {
            if (!message.isEmpty())
                notifyMessage(message, Error);
            return false;
        }
        // The service answered for every waiting recipient; the download brings the same.
        const bool keepsErrors = recipientsKeepErrors(db, t.listTable);
        // Recipients with status 10 change and the others stay: 10, 11, 10 become 12, 11, 12. The
        // optional SEND_ERROR placeholder stands before the WHERE, so its text has to be bound
        // ahead of the ID.
        const QString error = execSqlBatch(db,
            {{QStringLiteral("UPDATE %1 SET STATUS = '12'%3 WHERE %2 = ? AND STATUS = '10'")
                    .arg(t.listTable, t.keyColumn, keepsErrors ? QStringLiteral(", SEND_ERROR = ?") : QString()),
                keepsErrors ? QVariantList {QString::fromUtf8(kCancelledTimingText), id} : QVariantList {id}}});
        if (!error.isEmpty()) {
            notifyMessage(error, Error);
            return false;
        }
        return true;
    } catch (const XmlError& e) {
        notifyMessage(e.message(), Error);
    }
    return false;
}

// Sends one action on the channel's suppression list and returns the entries of the answer. An
// empty list is a valid answer while nullopt means failure or test mode, so callers have to test
// the optional itself. `message` may be null and is written on failure alone.
std::optional<QList<SuppressionEntry>> exchangeSuppression(Channel channel, SuppressionAction action,
    const QStringList& addresses, QString* message)
{
    static const char* const kinds[] = {"MAIL", "MSG", "FAX"};
    // Indexed by int(action), so the words have to keep the order of the SuppressionAction enum.
    static const char* const actions[] = {"LIST", "ADD", "REMOVE"};
    try {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        pugi::xml_node query = xml.createBody({QStringLiteral("KIND"), QStringLiteral("ACTION")},
            {QString::fromLatin1(kinds[int(channel)]), QString::fromLatin1(actions[int(action)])}, QStringLiteral("SUPPRESSION"));
        // Adds one ADDRESS element per address; with an empty list the request consists of kind
        // and action.
        for (const QString& address : addresses)
            xml.addFields({QStringLiteral("ADDRESS")}, {address}, query);
        QString why;
        const SendOutcome outcome = exchange(xml, QStringLiteral("Suppression.xml"), QStringLiteral("正在读取退订名单，请稍候..."), true,
            &why, ModeSuppression);
        if (outcome != SendOutcome::Sent) {
            if (message)
                *message = outcome == SendOutcome::Stopped ? QStringLiteral("测试模式下不连接服务器") : why;
            return std::nullopt;
        }
        QList<SuppressionEntry> entries;
        for (pugi::xml_node row : xml.bodyRun("SUPPRESSION"))
            entries.append({childText(row, "ADDRESS"), childText(row, "CREATE_TIME")});
        return entries;
    } catch (const XmlError& e) {
        if (message)
            *message = e.message();
    }
    return std::nullopt;
}
