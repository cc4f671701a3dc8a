/*
 * Reads the choice lists of the condition pages from the local database and submits a condition to
 * the service. The list functions differ only in their SQL and bound values and share names(),
 * which drops the entries no box should offer. submitSearch first looks for an equal stored
 * condition, then sends the request, takes the IDs from the reply and only then writes the
 * condition locally. A SearchWorker needs those IDs to ask for results, so submitting has to come
 * before starting one.
 */
#include "SearchRequest.h"
#include "db/ProvinceList.h"

#include "notify/Notifier.h"
#include "protocol/Exchange.h"

#include <QSqlQuery>

namespace {
// Reads only the first column and keeps the order of the SQL. The two group names are compared as
// a whole, so a longer name containing one of them stays in the list.
QStringList names(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery query(db);
    openSql(query, db, sql, values);
    QStringList list;
    while (query.next()) {
        const QString name = query.value(0).toString();
        if (!name.isEmpty() && name != u"未处理客户" && name != u"未处理商机")
            list << name;
    }
    return list;
}
} // namespace

QStringList provinceNames(const QSqlDatabase& db)
{
    return names(db, provinceListSql());
}

QStringList cityNames(const QSqlDatabase& db, const QString& province)
{
    // The view has a row per district, so without DISTINCT a city would be listed once for each of
    // its districts.
    return names(db, QStringLiteral("SELECT DISTINCT CITY_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE STATE_NAME=? ORDER BY CITY_NAME"),
        {province});
}

QStringList districtNames(const QSqlDatabase& db, const QString& city)
{
    return names(db, QStringLiteral("SELECT DISTRICT_NAME FROM VIEW_STATE_CITY_DISTRICT WHERE CITY_NAME=? ORDER BY DISTRICT_NAME"),
        {city});
}

QStringList shortIndustryNames(const QSqlDatabase& db)
{
    // Newest first, which is what brings the industry last passed to rememberIndustry to the top.
    return names(db, QStringLiteral("SELECT NAME FROM TRADE_MAIN ORDER BY CREATE_TIME DESC"));
}

QStringList tradeTypeNames(const QSqlDatabase& db)
{
    return names(db, QStringLiteral("SELECT NAME FROM BUSINESS_MODEL"));
}

QStringList mainIndustryNames(const QSqlDatabase& db)
{
    return names(db, QStringLiteral("SELECT NAME FROM TRADE WHERE PARENT_ID IS NULL ORDER BY NAME"));
}

QStringList subIndustryNames(const QSqlDatabase& db, const QString& mainIndustry)
{
    // For an unknown name the subquery is NULL, and a comparison with NULL matches no row, so the
    // list comes back empty.
    return names(db,
        QStringLiteral("SELECT NAME FROM TRADE WHERE PARENT_ID=(SELECT ID FROM TRADE WHERE NAME=?) ORDER BY NAME"),
        {mainIndustry});
}

void rememberIndustry(const QSqlDatabase& db, const QString& name)
{
    // The delete has to come first: it removes the row with the old time, and the insert then
    // leaves a single row for the name.
    const QString error = execSqlBatch(db, {{QStringLiteral("DELETE FROM TRADE_MAIN WHERE NAME=?"), {name}},
                                               {QStringLiteral("INSERT INTO TRADE_MAIN(NAME) VALUES(?)"), {name}}});
    if (!error.isEmpty())
        throw DbError(error);
}

// The pairs are taken by value because the ID and time of a stored condition may be appended below
// without touching the caller's list.
SubmittedSearch submitSearch(const QSqlDatabase& db, const LoginInfo& session, int mode, ConditionPairs pairs)
{
    SubmittedSearch out;
    const bool company = mode == 26;
    const QString type = company ? QStringLiteral("1") : QStringLiteral("2");
    const StoredCondition stored = findStoredCondition(db, type, pairs);
    // An ID among the pairs marks the request as a repeat of a stored condition; a new condition
    // is sent without one.
    if (!stored.id.isEmpty()) {
        pairs.append({QStringLiteral("ID"), stored.id});
        pairs.append({QStringLiteral("SEARCH_TIME"), stored.searchTime});
    }
    out.conditionExisted = !stored.id.isEmpty();

    XmlMessage xml;
    beginRequest(xml, HeaderKind::Session, session.userId, session.sessionId);
    // Two parallel lists: the name and the value at the same index belong together.
    QStringList fields, values;
    for (const auto& [field, value] : pairs) {
        fields << field;
        values << value;
    }
    xml.createBody(fields, values, QStringLiteral("SEARCH_CONDITION"));
    Exchange how;
    how.mode = mode;
    how.address = session.serviceAddress;
    how.busyText = QStringLiteral("正在提交搜索请求，请稍候...");
    how.debugArea = company ? QStringLiteral("ClientSearch") : QStringLiteral("BusinessSearch");
    how.requestFile = company ? QStringLiteral("ClientSearch.xml") : QStringLiteral("Search.xml");
    how.replyFile = company ? QStringLiteral("ClientSearch_Return.xml") : QStringLiteral("Search_Return.xml");
    how.replyInTestMode = false;
    how.debugMode = session.debugMode;
    // From here on xml is read as the reply, no longer as the request.
    const ExchangeResult result = runExchange(xml, how);
    if (!result.ok) {
        out.message = result.message;
        return out;
    }
    // A repeated condition keeps its local ID whatever the reply says, so results stored earlier
    // still belong to it.
    out.conditionId = stored.id.isEmpty() ? xml.value(QStringLiteral("BODY.SEARCH_CONDITION.ID")) : stored.id;
    out.searchLogId = xml.value(QStringLiteral("BODY.RESULT_DETAIL.SEARCH_LOG_ID"));
    const QString time = xml.value(QStringLiteral("BODY.SEARCH_CONDITION.SEARCH_TIME"));
    // Without both IDs no results could be asked for or assigned, so nothing is written locally.
    if (out.conditionId.isEmpty() || out.searchLogId.isEmpty()) {
        out.message = QStringLiteral("服务端返回的搜索信息不全");
        out.messageKind = Error;
        notifyMessage(out.message, Error);
        return out;
    }
    // The insert is chosen only when no stored condition was found, so the pairs it receives never
    // had ID and SEARCH_TIME appended.
    const SqlStatement statement = stored.id.isEmpty() ? conditionInsert(pairs, out.conditionId, type, time)
                                                       : conditionTimeUpdate(stored.id, time);
    const QString error = execSqlBatch(db, {statement});
    // On this path ok stays false although both IDs are filled in, so callers must test ok and not
    // the IDs.
    if (!error.isEmpty()) {
        out.message = (company ? QStringLiteral("保存搜索条件出错：") : QStringLiteral("商机数据保存出错：")) + error;
        out.messageKind = Infor;
        notifyMessage(out.message, Infor);
        return out;
    }
    out.ok = true;
    return out;
}
