/*
 * Turns ticked result rows and imported duplicates into group members. Both company routes stop a
 * running upload, load the kept clients by name and the group's members, then handle one row at a
 * time: collect its SQL statements, run them as one batch, go on. A company whose name is already
 * kept goes through the comparison dialog or a choice remembered from it. New clients and contacts
 * get temporary "T" keys from counters that start at the highest number in use. Opportunities only
 * need memberships, so they go in as a single batch.
 */
#include "FoundCompanies.h"

#include "ClientCompareDialog.h"
#include "ClientImport.h"
#include "GroupChoice.h"
#include "Groups.h"
#include "db/TempKeys.h"
#include "notify/Notifier.h"
#include "sync/SyncTables.h"
#include "sync/UploadWorker.h"
#include "ui/FormRunner.h"
#include "ui/MessageDialog.h"
#include "ui/RowSetModel.h"

#include <QCoreApplication>
#include <optional>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
const QStringList kContactFields {QStringLiteral("LINKMAN"), QStringLiteral("TITLE"), QStringLiteral("PHONE1"),
    QStringLiteral("MOBILE"), QStringLiteral("EMAIL1"), QStringLiteral("MSN"), QStringLiteral("QQ")};

// Placeholders for n bound values: 3 gives "?,?,?".
QString marks(qsizetype n)
{
    QStringList list;
    for (qsizetype i = 0; i < n; ++i)
        list << QStringLiteral("?");
    return list.join(u',');
}

// Columns and values must match in number and order, since the values are bound by position. Table
// and column names go straight into the SQL text, so they have to come from the code and not from
// input.
SqlStatement insertOf(const QString& table, const QStringList& columns, const QVariantList& values)
{
    return {QStringLiteral("INSERT INTO %1(%2) VALUES(%3)").arg(table, columns.join(u','), marks(columns.size())), values};
}

// The set must not be empty, or the text would read "SET , IS_UPLOAD='0'"; callers test for that.
// IS_UPLOAD='0' queues the changed row for upload.
SqlStatement updateOf(const QString& table, const QHash<QString, QString>& set, const QString& where, const QVariantList& whereValues)
{
    QStringList assignments;
    QVariantList values;
    QStringList fields = set.keys();
    // A QHash has no fixed key order; sorting makes the same change give the same SQL text. With
    // QQ=5 and MSN=a the result is "MSN=?, QQ=?" bound to a, 5, followed by the values of the
    // WHERE clause.
    fields.sort();
    for (const QString& field : fields) {
        assignments << field + QStringLiteral("=?");
        values << set.value(field);
    }
    values << whereValues;
    return {QStringLiteral("UPDATE %1 SET %2, IS_UPLOAD='0' WHERE %3").arg(table, assignments.join(QStringLiteral(", ")), where), values};
}

// Picks the found values worth writing. An empty found value never erases a kept one, and an equal
// one causes no update. With kept PHONE1 "1" and found "2", the field is taken only when
// overwriting; with kept PHONE1 empty, "2" is taken either way.
QHash<QString, QString> takeOver(const QStringList& fields, const FieldValues& kept, const FieldValues& found, bool overwrite)
{
    QHash<QString, QString> set;
    for (const QString& field : fields) {
        const QString value = found.value(field);
        if (value.isEmpty() || value == kept.value(field))
            continue;
        if (overwrite || kept.value(field).isEmpty())
            set.insert(field, value);
    }
    return set;
}

// With keepEmpty every contact column is written; without it the empty ones are left out of the
// INSERT and get the table's defaults.
SqlStatement contactInsert(const QString& id, const QString& clientId, const FieldValues& values, bool keepEmpty)
{
    QStringList columns {QStringLiteral("ID"), QStringLiteral("HEAD_SEQ_NO")};
    QVariantList bound {id, clientId};
    for (const QString& field : kContactFields) {
        if (!keepEmpty && values.value(field).isEmpty())
            continue;
        columns << field;
        bound << values.value(field);
    }
    return insertOf(QStringLiteral("LINKMAN_LIST"), columns, bound);
}

// The query must stand on a row. A NULL column reads as an empty string, so the merge treats it as
// a field still to be filled.
FieldValues recordValues(const QSqlQuery& query)
{
    FieldValues values;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i)
        values.insert(record.fieldName(i), query.value(i).toString());
    return values;
}

FieldValues rowValues(const RowSetModel* rows, int row)
{
    FieldValues values;
    for (const QString& field : rows->fieldNames())
        values.insert(field, rows->text(row, field));
    return values;
}

bool anyContactValue(const FieldValues& values)
{
    for (const QString& field : kContactFields) {
        if (!values.value(field).isEmpty())
            return true;
    }
    return false;
}

// Merged means the caller should run the collected statements, of which there may be none; Skipped
// passes over this row only; CancelAll ends the whole run.
enum class KeptOutcome { Merged, Skipped, CancelAll };

// What becomes of a found company that has the name of `keptClient`: a choice remembered for
// all applies at once, otherwise the comparison asks. The statements that merge it are added.
KeptOutcome keptClientStatements(const QSqlDatabase& db, const FieldValues& keptClient, const FieldValues& found,
    ClientCompareDialog* compare, bool feedback, qint64& contactCounter, QList<SqlStatement>& statements)
{
    const QString keptId = keptClient.value(QStringLiteral("HEAD_SEQ_NO"));
    FieldValues keptContact;
    QSqlQuery query(db);
    // The kept contact is the undeleted one that bears the client's own LINKMAN. Without such a
    // row keptContact stays empty, which later means "insert a contact" instead of "update one".
    openSql(query, db, QStringLiteral("SELECT * FROM LINKMAN_LIST WHERE HEAD_SEQ_NO=? AND LINKMAN=? AND IS_DELETE='0'"),
        {keptId, keptClient.value(QStringLiteral("LINKMAN"))});
    if (query.next())
        keptContact = recordValues(query);
    // Only Overwrite and FillEmpty can be reused for later rows, because ticked fields belong to
    // the one comparison in which they were ticked. The feedback style asks for each kept client.
    const bool remembered = !feedback && compare && compare->applyToAll()
        && (compare->choice() == ClientCompareDialog::Overwrite || compare->choice() == ClientCompareDialog::FillEmpty);
    int choice = remembered ? compare->choice() : ClientCompareDialog::NoChoice;
    if (!remembered && compare) {
        // The dialog compares one flat record, so the contact's fields are laid over the client's.
        // When there is no kept contact they become empty, even if the client row has values in
        // columns of the same name.
        FieldValues keptView = keptClient;
        for (const QString& field : kContactFields)
            keptView.insert(field, keptContact.value(field));
        compare->fill(keptClient.value(QStringLiteral("COMPANY_NAME")), keptView, found, !keptContact.isEmpty());
        execForm(compare);
        if (compare->result() == ClientCompareDialog::CancelAll)
            return KeptOutcome::CancelAll;
        if (compare->result() == ClientCompareDialog::SkipThis)
            return KeptOutcome::Skipped;
        choice = compare->choice();
    }
    // The feedback's comparison decides by its ticked fields alone.
    if (!feedback && (choice == ClientCompareDialog::Overwrite || choice == ClientCompareDialog::FillEmpty)) {
        statements << mergeStatements(choice == ClientCompareDialog::Overwrite, keptId, keptClient, keptContact, found,
            contactCounter);
    } else if (compare) {
        // Without an overall choice only the ticked fields are written, the company's and the
        // contact's each in a statement of its own. Ticking nothing adds no statement, yet the
        // client still counts as merged and can join the group.
        const QHash<QString, QString> company = compare->tickedCompanyFields();
        if (!company.isEmpty())
            statements << updateOf(QStringLiteral("COMPANY_DATA"), company, QStringLiteral("HEAD_SEQ_NO=?"), {keptId});
        if (compare->addsContact()) {
            const FieldValues contact = compare->foundContact();
            if (anyContactValue(contact))
                statements << contactInsert(QStringLiteral("T%1").arg(++contactCounter), keptId, contact, false);
        } else {
            const QHash<QString, QString> contact = compare->tickedContactFields();
            if (!contact.isEmpty())
                statements << updateOf(QStringLiteral("LINKMAN_LIST"), contact, QStringLiteral("HEAD_SEQ_NO=? AND LINKMAN=?"),
                    {keptId, keptClient.value(QStringLiteral("LINKMAN"))});
        }
    }
    return KeptOutcome::Merged;
}

void requestUpload(const QSqlDatabase& db, const LoginInfo& session)
{
    if (session.debugMode == 0 || session.debugMode == 2)
        startUpload(db);
}

// The group the person picks, registered with the service first when it is new (rows added to a
// group the service does not know would go up under a key it never gave). "" when cancelled or
// when it cannot be registered, the reason shown (`unsaved`); `busyText` ("" for none) while it is.
QString chooseSavedGroup(const QSqlDatabase& db, GroupType type, QWidget* parent, const QString& busyText,
    const QString& unsaved)
{
    const QString groupId = askGroupChoice(db, type, parent);
    // Cancelling has its own marker and ends silently, while an empty id means no group was found
    // and is reported.
    if (groupId == QStringView(kGroupChoiceCancelled))
        return {};
    if (groupId.isEmpty()) {
        showDialog(QStringLiteral("未找到群号，添加失败"), Error);
        return {};
    }
    // A leading "T" marks a temporary id that the service has not replaced yet; other ids are used
    // as they are.
    if (!groupId.startsWith(u'T'))
        return groupId;
    std::optional<BusyScope> busy;
    if (!busyText.isEmpty())
        busy.emplace(busyText);
    const QString serverId = uploadGroup(db, groupId, groupNameOfId(db, groupId), type == GroupType::Client);
    // Getting the temporary id back counts as failure just like an empty answer. The busy notice
    // is taken down before the message is shown.
    if (serverId.isEmpty() || serverId == groupId) {
        busy.reset();
        showDialog(unsaved, Error);
        return {};
    }
    return serverId;
}
} // namespace

// The upsert needs a unique key over GROUP_ID and COMPANY_DATA_ID. Its WHERE leaves a membership
// that is still active untouched, so adding a member twice does not queue it for upload again.
SqlStatement membershipInsert(const QString& groupId, const QString& memberId)
{
    return {QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE(GROUP_ID, COMPANY_DATA_ID) VALUES(?,?) "
                           "ON CONFLICT(GROUP_ID, COMPANY_DATA_ID) DO UPDATE SET IS_DELETE='0', IS_UPLOAD='0' "
                           "WHERE IS_DELETE<>'0'"),
        {groupId, memberId}};
}

QList<SqlStatement> mergeStatements(bool overwrite, const QString& keptId, const FieldValues& kept,
                                    const FieldValues& keptContact, const FieldValues& found, qint64& contactCounter)
{
    QList<SqlStatement> statements;
    QStringList companyFields = companyDataUploadColumns();
    // updateOf sets IS_UPLOAD itself; leaving it in the list could assign the column twice in one
    // statement, with the found row's value as one of them.
    companyFields.removeAll(QStringLiteral("IS_UPLOAD"));
    const QHash<QString, QString> set = takeOver(companyFields, kept, found, overwrite);
    if (!set.isEmpty())
        statements << updateOf(QStringLiteral("COMPANY_DATA"), set, QStringLiteral("HEAD_SEQ_NO=?"), {keptId});
    // When overwriting, LINKMAN may itself be among the new values. The WHERE clause therefore
    // uses the kept name, which is what the row holds until the update has run.
    if (!keptContact.isEmpty()) {
        const QHash<QString, QString> contactSet = takeOver(kContactFields, keptContact, found, overwrite);
        if (!contactSet.isEmpty())
            statements << updateOf(QStringLiteral("LINKMAN_LIST"), contactSet, QStringLiteral("HEAD_SEQ_NO=? AND LINKMAN=?"),
                {keptId, keptContact.value(QStringLiteral("LINKMAN"))});
    } else if (anyContactValue(found)) {
        ++contactCounter;
        statements << contactInsert(QStringLiteral("T%1").arg(contactCounter), keptId, found, true);
    }
    return statements;
}

int addFoundCompaniesToGroup(const QSqlDatabase& db, const LoginInfo& session, RowSetModel* rows,
                             ClientCompareDialog* compare, QWidget* parent, FoundAddStyle style)
{
    const bool feedback = style == FoundAddStyle::Feedback;
    // Row numbers are gathered before the group is asked for, so an empty selection ends the step
    // without creating or registering a group.
    QList<int> marked;
    {
        std::optional<BusyScope> busy;
        if (!feedback)
            busy.emplace(QStringLiteral("正在筛选数据，请稍候..."));
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->checked(row))
                marked << row;
        }
    }
    if (marked.isEmpty()) {
        showDialog(QStringLiteral("请先选择数据"), Error);
        return 0;
    }
    try {
        const QString groupId = chooseSavedGroup(db, GroupType::Client, parent,
            feedback ? QString() : QStringLiteral("正在保存新建群，请稍候..."),
            feedback ? QStringLiteral("群信息还未保存到服务器，请稍候再试") : QStringLiteral("保存群失败，请稍候再试"));
        if (groupId.isEmpty())
            return 0;
        // Rows a running upload has read would otherwise go up as they were before the merge;
        // clients sent at once by the client book stay held back (IS_UPLOAD "3") meanwhile.
        stopUploadAndWait(db);
        QHash<QString, FieldValues> kept; // by exact COMPANY_NAME
        QSet<QString> members;
        qint64 companyCounter = 0;
        qint64 contactCounter = 0;
        {
            std::optional<BusyScope> busy;
            if (!feedback)
                busy.emplace(QStringLiteral("正在初始化数据..."));
            QSqlQuery query(db);
            openSql(query, db, QStringLiteral("SELECT * FROM COMPANY_DATA"));
            while (query.next()) {
                const QString name = query.value(QStringLiteral("COMPANY_NAME")).toString();
                // Of several clients with the same name the first one read is kept as the merge
                // target; the others are not considered.
                if (!kept.contains(name))
                    kept.insert(name, recordValues(query));
            }
            openSql(query, db, QStringLiteral("SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE WHERE GROUP_ID=? AND IS_DELETE='0'"),
                {groupId});
            while (query.next())
                members.insert(query.value(0).toString());
            // Read after the upload has stopped, so that it cannot exchange temporary keys in the
            // meantime. If the highest key is T7, the first new client becomes T8.
            companyCounter = maxTempNumber(db, QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO"));
            contactCounter = maxTempNumber(db, QStringLiteral("LINKMAN_LIST"), QStringLiteral("ID"));
        }
        // Forgets a choice "for all" made in an earlier run, which would otherwise merge rows here
        // without asking.
        if (compare)
            compare->resetChoice();
        const bool showErrors = session.debugMode == 1 || session.debugMode == 2;
        int added = 0;
        for (const int row : std::as_const(marked)) {
            const FieldValues found = rowValues(rows, row);
            QList<SqlStatement> statements;
            const auto keptIt = kept.constFind(found.value(QStringLiteral("COMPANY_NAME")));
            if (keptIt == kept.constEnd()) {
                const QString id = QStringLiteral("T%1").arg(++companyCounter);
                QStringList columns {QStringLiteral("HEAD_SEQ_NO")};
                QVariantList values {id};
                for (const QString& field : companyDataUploadColumns()) {
                    if (!found.value(field).isEmpty()) {
                        columns << field;
                        values << found.value(field);
                    }
                }
                // The client comes first and its membership and contact follow under the same
                // temporary id, all in one batch.
                statements << insertOf(QStringLiteral("COMPANY_DATA"), columns, values) << membershipInsert(groupId, id);
                if (anyContactValue(found))
                    statements << contactInsert(QStringLiteral("T%1").arg(++contactCounter), id, found, false);
            } else {
                const FieldValues& keptClient = keptIt.value();
                const QString keptId = keptClient.value(QStringLiteral("HEAD_SEQ_NO"));
                const KeptOutcome outcome = keptClientStatements(db, keptClient, found, compare, feedback, contactCounter, statements);
                // Rows handled before the cancel stay written, because each had its own batch.
                // This row and the later ones keep their ticks.
                if (outcome == KeptOutcome::CancelAll)
                    break;
                if (outcome == KeptOutcome::Skipped) {
                    rows->setValue(row, QStringLiteral("BBIT"), 0);
                    continue;
                }
                // A client that is already a member needs no second membership. Adding the id to
                // the set covers two found rows that lead to the same client.
                if (!members.contains(keptId)) {
                    statements << membershipInsert(groupId, keptId);
                    members.insert(keptId);
                }
            }
            rows->setValue(row, QStringLiteral("BBIT"), 0);
            // Only a batch without an error raises the count, which covers new and merged
            // companies alike. A failing row does not stop the rows after it; its error is shown
            // in debug modes 1 and 2.
            const QString error = execSqlBatch(db, statements);
            if (error.isEmpty())
                ++added;
            else if (showErrors)
                showDialog(error, Error);
            // Lets the window repaint between rows during a long run.
            QCoreApplication::processEvents();
        }
        if (added > 0) {
            requestUpload(db, session);
            showDialog(QStringLiteral("添加成功"), Infor);
        }
        return added;
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return 0;
    }
}

// Without a database exception, each duplicate ends up in either merged or skipped. A missing name
// or a skipped comparison costs one row, while a cancel or a failed batch ends the loop and counts
// the rest as skipped.
DuplicateMerge mergeImportedDuplicates(const QSqlDatabase& db, const QString& groupId,
    const QList<FieldValues>& duplicates, ClientCompareDialog* compare)
{
    DuplicateMerge outcome;
    if (duplicates.isEmpty())
        return outcome;
    try {
        // A running upload would otherwise send a kept client as it was before the merge.
        stopUploadAndWait(db);
        QHash<QString, FieldValues> kept; // by name without blanks and case, as the import compares
        QSet<QString> members;
        QSqlQuery query(db);
        // The fixed order makes the same client win each time when several names reduce to one
        // key.
        openSql(query, db, QStringLiteral("SELECT * FROM COMPANY_DATA ORDER BY HEAD_SEQ_NO"));
        while (query.next()) {
            const QString key = clientNameKey(query.value(QStringLiteral("COMPANY_NAME")).toString());
            if (!kept.contains(key))
                kept.insert(key, recordValues(query));
        }
        openSql(query, db, QStringLiteral("SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE WHERE GROUP_ID=? AND IS_DELETE='0'"),
            {groupId});
        while (query.next())
            members.insert(query.value(0).toString());
        qint64 contactCounter = maxTempNumber(db, QStringLiteral("LINKMAN_LIST"), QStringLiteral("ID"));
        if (compare)
            compare->resetChoice();
        for (qsizetype i = 0; i < duplicates.size(); ++i) {
            const FieldValues& found = duplicates[i];
            const auto keptIt = kept.constFind(clientNameKey(found.value(QStringLiteral("COMPANY_NAME"))));
            if (keptIt == kept.constEnd()) {
                ++outcome.skipped;
                continue;
            }
            QList<SqlStatement> statements;
            const KeptOutcome result = keptClientStatements(db, keptIt.value(), found, compare, false, contactCounter, statements);
            if (result == KeptOutcome::CancelAll) {
                // Counts the current row too: with 5 duplicates and a cancel at index 2, this adds
                // 3.
                outcome.skipped += int(duplicates.size() - i);
                break;
            }
            if (result == KeptOutcome::Skipped) {
                ++outcome.skipped;
                continue;
            }
            const QString keptId = keptIt.value().value(QStringLiteral("HEAD_SEQ_NO"));
            if (!members.contains(keptId)) {
                statements << membershipInsert(groupId, keptId);
                members.insert(keptId);
            }
            const QString error = execSqlBatch(db, statements);
            if (!error.isEmpty()) {
                outcome.error = error;
                outcome.skipped += int(duplicates.size() - i);
                break;
            }
            ++outcome.merged;
            // The kept client reads as merged for a later row of the same name.
            if (!statements.isEmpty()) {
                // The key is copied because the insert below changes the map that keptIt points
                // into. Rereading the row matters for FillEmpty: a field filled by this row must
                // not look empty to the next one of the same name.
                const QString key = keptIt.key();
                openSql(query, db, QStringLiteral("SELECT * FROM COMPANY_DATA WHERE HEAD_SEQ_NO=?"), {keptId});
                if (query.next())
                    kept.insert(key, recordValues(query));
            }
            QCoreApplication::processEvents();
        }
    } catch (const DbError& e) {
        outcome.error = e.message();
    }
    return outcome;
}

int addOpportunitiesToGroup(const QSqlDatabase& db, const LoginInfo& session, RowSetModel* rows, QWidget* parent)
{
    try {
        const QString groupId =
            chooseSavedGroup(db, GroupType::Opportunity, parent, QString(), QStringLiteral("正在保存群，请稍候再试"));
        if (groupId.isEmpty())
            return 0;
        // Starts with the group's active members and grows with each key queued below, so two
        // ticked rows with the same LIST_SEQ_NO give one statement.
        QSet<QString> members;
        QSqlQuery query(db);
        openSql(query, db, QStringLiteral("SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE WHERE GROUP_ID=? AND IS_DELETE='0'"),
            {groupId});
        while (query.next())
            members.insert(query.value(0).toString());
        QList<SqlStatement> statements;
        int marked = 0;
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (!rows->checked(row))
                continue;
            // Counts ticked rows, not new memberships: with 3 ticked and 1 already in the group,
            // marked is 3 and two statements are queued.
            ++marked;
            const QString key = rows->text(row, QStringLiteral("LIST_SEQ_NO"));
            if (!members.contains(key)) {
                statements << membershipInsert(groupId, key);
                members.insert(key);
            }
            rows->setValue(row, QStringLiteral("BBIT"), 0);
        }
        if (marked == 0) {
            showDialog(QStringLiteral("请先选择数据"), Error);
            return 0;
        }
        const QString error = execSqlBatch(db, statements);
        if (!error.isEmpty() && (session.debugMode == 1 || session.debugMode == 2))
            showDialog(error, Error);
        requestUpload(db, session);
        showDialog(QStringLiteral("添加成功"), Infor);
        return marked;
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return 0;
    }
}

// Fields follow the order of the label table and empty ones are dropped, so no label stands
// without a value. The company name and the blank line are there even when no field has a value.
QString opportunitySummary(const RowSetModel* rows, int row)
{
    static const QList<QPair<const char*, const char16_t*>> labels {{"DIRECTION", u"供求方向："},
        {"INFORMATION_TYPE", u"商机类型："}, {"KEYWORDS", u"商机关键字："}, {"TOPIC", u"商机名称："},
        {"OWN_PRODUCT_CATEGORY", u"产品分类："}, {"RELEASE_DATE", u"发布日期："}, {"THRU_DATE", u"截止日期："},
        {"BRAND", u"产品品牌："}, {"MODEL", u"产品型号："}};
    QStringList parts;
    for (const auto& [field, label] : labels) {
        const QString value = rows->text(row, QString::fromLatin1(field));
        if (!value.isEmpty())
            parts << QString::fromUtf16(label) + value;
    }
    return rows->text(row, QStringLiteral("COMPANY_NAME")) + QStringLiteral("\r\n\r\n") + parts.join(QStringLiteral(";  "));
}

// Values are bound in the order of their placeholders. Page 3 with size 20 binds the condition,
// the condition again, 40 rows to leave out and 20 to show; page 1 or lower binds just the
// condition and 20.
OpportunityPageSql opportunityPageSql(const QString& conditionId, int page, int size)
{
    OpportunityPageSql out;
    out.sql = QStringLiteral("SELECT * FROM VIEW_BUSINESS_SEARCH WHERE SEARCH_CONDITION_ID=?");
    out.values << conditionId;
    if (page > 1) {
        out.sql += QStringLiteral(" AND HEAD_SEQ_NO NOT IN (SELECT HEAD_SEQ_NO FROM VIEW_BUSINESS_SEARCH "
                                  "WHERE SEARCH_CONDITION_ID=? LIMIT ?)");
        // Widened to 64 bits before multiplying, so a high page number cannot overflow an int.
        out.values << conditionId << qint64(size) * (page - 1);
    }
    out.sql += QStringLiteral(" LIMIT ?");
    out.values << size;
    return out;
}
