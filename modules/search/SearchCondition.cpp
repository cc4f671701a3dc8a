/*
 * Checks search conditions, turns them into ordered field and value pairs, and finds or writes
 * their rows in SEARCH_CONDITION. The page runs a check first and then builds the pairs, and both
 * the lookup and the insert work from such pairs. Empty values never become pairs, and the lookup
 * relies on this: a compared field without a pair must be '0' or NULL in the stored row. Keywords
 * are compared with forbidden words by a normalised key, not as typed.
 */
#include "SearchCondition.h"

#include "notify/Notifier.h"
#include "rules/Gbk.h"
#include "rules/SearchKeywordRule.h"

#include <QSqlQuery>

int gbkLength(const QString& text)
{
    // The service measures search words by the same rule.
    return int(rules::gbkLength(text.toUtf8().toStdString()));
}

QStringList forbiddenWordList(const QString& noSearchConfig)
{
    QStringList words = noSearchConfig.split(u',');
    // Drops the empty parts that doubled or trailing commas leave: "a,,b," gives "a" and "b". An
    // empty setting gives an empty list, and then no word is forbidden.
    words.removeAll(QString());
    return words;
}

QString searchKeyOf(const QString& keyword)
{
    // As the service's keyword index reads it: full-width forms as ASCII, letters and digits
    // only (separators dropped), accents dropped, case folded.
    const std::string folded = rules::foldFullWidth(keyword.toStdString());
    // Form D splits an accented letter into its base letter and a combining mark. The mark is
    // neither letter nor digit, so the loop below drops it and "é" ends as "e".
    const QString decomposed = QString::fromStdString(folded).normalized(QString::NormalizationForm_D);
    QList<uint> kept;
    // Whole code points are tested, because a character outside the basic plane would otherwise be
    // seen as two surrogate halves, and neither half counts as a letter.
    for (const uint c : decomposed.toUcs4()) {
        // Private-use characters are kept although they are not letters. Without this a word made
        // of them would get an empty key and forbiddenWordIn would skip it.
        if (QChar::isLetterOrNumber(char32_t(c)) || QChar::category(char32_t(c)) == QChar::Other_PrivateUse)
            kept.append(c);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size()).toCaseFolded();
}

QString forbiddenWordIn(const QString& keywords, const QStringList& forbiddenWords)
{
    for (const QString& word : keywords.split(u',')) {
        const QString key = searchKeyOf(word);
        // A word of separators alone has an empty key. Without this test it would match a
        // forbidden entry whose key is empty too.
        if (key.isEmpty())
            continue;
        for (const QString& forbidden : forbiddenWords) {
            // Whole keys are compared, so a longer word that merely contains a forbidden one
            // passes. The word goes back as typed, since the message shows it to the user.
            if (key == searchKeyOf(forbidden))
                return word;
        }
    }
    return {};
}

namespace {
QString forbiddenMessage(const QString& word)
{
    return QStringLiteral("不允许对关键字“") + word + QStringLiteral("”进行搜索");
}
} // namespace

ConditionCheck checkCompanyCondition(const CompanyConditionInput& input, const QStringList& forbiddenWords)
{
    if (input.state.isEmpty() && input.city.isEmpty() && input.district.isEmpty())
        return {QStringLiteral("请选择区域"), Infor};
    const QString company = input.companyKeywords.trimmed();
    const QString product = input.productKeywords.trimmed();
    // The limit is in GBK bytes: a single Chinese character counts 2 and is refused, while "abc"
    // counts 3 and passes. Empty boxes are not measured, as neither keyword is required by itself.
    if ((!company.isEmpty() && gbkLength(company) <= 2) || (!product.isEmpty() && gbkLength(product) <= 2))
        return {QStringLiteral("关键字至少需要输入两个或以上的字符"), Infor};
    for (const QString& text : {input.companyKeywords, input.productKeywords}) {
        if (text.trimmed().isEmpty())
            continue;
        const QString word = forbiddenWordIn(text, forbiddenWords);
        if (!word.isEmpty())
            return {forbiddenMessage(word), Error};
    }
    // An area is certain at this point, so one more entry makes the two that the message asks for.
    // The tick boxes for phone, mobile, fax, address and email do not count towards it.
    if (company.isEmpty() && product.isEmpty() && input.industry.isEmpty() && input.tradeType.isEmpty())
        return {QStringLiteral("请至少输入两个搜索条件"), Infor};
    return {};
}

ConditionCheck checkOpportunityCondition(const OpportunityConditionInput& input, const QStringList& forbiddenWords)
{
    const QString keywords = input.keywords.trimmed();
    // This limit differs from the company check: two Chinese characters count 4 and pass, one
    // counts 2 and is refused. Empty keywords are allowed.
    if (!keywords.isEmpty() && gbkLength(keywords) < 4)
        return {QStringLiteral("关键字至少需要输入两个或以上的汉字"), Infor};
    if (!keywords.isEmpty()) {
        const QString word = forbiddenWordIn(input.keywords, forbiddenWords);
        if (!word.isEmpty())
            return {forbiddenMessage(word), Error};
    }
    if (input.state.isEmpty() && input.city.isEmpty())
        return {QStringLiteral("请选择区域"), Infor};
    return {};
}

namespace {
void addPair(ConditionPairs& pairs, const char* field, const QString& value)
{
    // Leaving out empty values is what makes an unset box or an unticked option vanish from the
    // condition. findStoredCondition then treats the missing field as '0' or NULL.
    if (!value.isEmpty())
        pairs.append({QString::fromLatin1(field), value});
}
} // namespace

ConditionPairs companyConditionPairs(const CompanyConditionInput& input)
{
    const QString one = QStringLiteral("1");
    ConditionPairs pairs;
    addPair(pairs, "STATE", input.state);
    addPair(pairs, "CITY", input.city);
    addPair(pairs, "DISTRICT", input.district);
    addPair(pairs, "OWN_INDUSTRY1", input.industry);
    addPair(pairs, "OWN_TRADE_TYPE1", input.tradeType);
    addPair(pairs, "COMPANY_NAME", input.companyKeywords.trimmed());
    // The value "1" goes with a ticked box, and the box asks for a phone that is filled, although
    // the field name says EMPTY. The other *_EMPTY fields work the same way.
    addPair(pairs, "PHONE_EMPTY", input.phone ? one : QString());
    addPair(pairs, "MOBILE_EMPTY", input.mobile ? one : QString());
    addPair(pairs, "FAX_EMPTY", input.fax ? one : QString());
    addPair(pairs, "ADDRESS_EMPTY", input.address ? one : QString());
    addPair(pairs, "DEAL_BRAND", input.productKeywords.trimmed());
    addPair(pairs, "EMAIL_EMPTY", input.email ? one : QString());
    if (input.smart) {
        // The box counts from 0 and the stored cycle from 1: the second item, index 1, is stored
        // as "2". cycleText turns it back.
        addPair(pairs, "SEARCH_CYCLE", QString::number(input.cycleIndex + 1));
        addPair(pairs, "TO_GROUP_ID", input.toGroupId);
        addPair(pairs, "IS_SMART_SEARCH", one);
    }
    return pairs;
}

ConditionPairs opportunityConditionPairs(const OpportunityConditionInput& input)
{
    ConditionPairs pairs;
    addPair(pairs, "KEYWORDS", input.keywords.trimmed());
    addPair(pairs, "STATE", input.state);
    addPair(pairs, "CITY", input.city);
    addPair(pairs, "DIRECTION", input.direction);
    if (input.smart) {
        addPair(pairs, "SEARCH_CYCLE", QString::number(input.cycleIndex + 1));
        addPair(pairs, "TO_GROUP_ID", input.toGroupId);
        addPair(pairs, "IS_SMART_SEARCH", QStringLiteral("1"));
        addPair(pairs, "SEND_MAIL_ID", input.mailId);
        addPair(pairs, "SEND_MSG_ID", input.msgId);
        addPair(pairs, "SEND_FAX_ID", input.faxId);
    }
    return pairs;
}

// SEARCH_CYCLE and TO_GROUP_ID belong to the comparison, so a plain company search, which has no
// pairs for them, finds only rows where both are NULL.
const QStringList& companyConditionFields()
{
    static const QStringList fields {QStringLiteral("PHONE_EMPTY"), QStringLiteral("MOBILE_EMPTY"),
        QStringLiteral("FAX_EMPTY"), QStringLiteral("ADDRESS_EMPTY"), QStringLiteral("EMAIL_EMPTY"),
        QStringLiteral("COMPANY_NAME"), QStringLiteral("DEAL_BRAND"), QStringLiteral("OWN_INDUSTRY1"),
        QStringLiteral("OWN_TRADE_TYPE1"), QStringLiteral("STATE"), QStringLiteral("CITY"), QStringLiteral("DISTRICT"),
        QStringLiteral("SEARCH_CYCLE"), QStringLiteral("TO_GROUP_ID")};
    return fields;
}

const QStringList& opportunityConditionFields()
{
    static const QStringList fields {QStringLiteral("KEYWORDS"), QStringLiteral("DIRECTION"), QStringLiteral("STATE"),
        QStringLiteral("CITY")};
    return fields;
}

StoredCondition findStoredCondition(const QSqlDatabase& db, const QString& searchType, const ConditionPairs& pairs)
{
    const bool company = searchType == u"1";
    const QStringList& compared = company ? companyConditionFields() : opportunityConditionFields();
    QStringList where;
    // The type is bound first because its mark stands first in the WHERE clause. The loop below
    // must add a clause and its value together, or the marks and values get out of step.
    QVariantList values {searchType};
    QStringList collected;
    for (const auto& [field, value] : pairs) {
        where << field + QStringLiteral("=?");
        values << value;
        collected << field;
    }
    // With STATE as the single pair of a company search, the clause holds STATE=?, CITY IS NULL,
    // PHONE_EMPTY='0' and so on. conditionInsert does not write unticked boxes, so the match needs
    // those columns to read '0' when they were not given.
    for (const QString& field : compared) {
        if (collected.contains(field))
            continue;
        if (field.endsWith(QStringLiteral("_EMPTY")))
            where << field + QStringLiteral("='0'");
        else
            where << field + QStringLiteral(" IS NULL");
    }
    QSqlQuery query(db);
    openSql(query, db,
        QStringLiteral("SELECT ID, SEARCH_TIME FROM SEARCH_CONDITION WHERE SEARCH_TYPE=? AND ") + where.join(QStringLiteral(" AND ")),
        values);
    StoredCondition stored;
    if (query.next()) {
        stored.id = query.value(0).toString();
        stored.searchTime = query.value(1).toString();
    }
    return stored;
}

SqlStatement conditionInsert(const ConditionPairs& pairs, const QString& id, const QString& searchType,
                             const QString& searchTime)
{
    QStringList columns;
    QVariantList values;
    // Columns and values grow side by side, and one mark is made per column afterwards. A column
    // added here needs its value at the same position.
    for (const auto& [field, value] : pairs) {
        if (value.isEmpty())
            continue;
        columns << field;
        values << value;
    }
    columns << QStringLiteral("ID") << QStringLiteral("SEARCH_TYPE") << QStringLiteral("SEARCH_TIME");
    values << id << searchType << searchTime;
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    return {QStringLiteral("INSERT INTO SEARCH_CONDITION(%1) VALUES(%2)").arg(columns.join(u','), marks.join(u',')), values};
}

SqlStatement conditionTimeUpdate(const QString& id, const QString& searchTime)
{
    return {QStringLiteral("UPDATE SEARCH_CONDITION SET SEARCH_TIME=? WHERE ID=?"), {searchTime, id}};
}

// The order is part of the stored data: position plus one is the SEARCH_CYCLE value, so moving a
// text would change the meaning of conditions already saved.
const QStringList& cycleTexts()
{
    static const QStringList texts {QStringLiteral("每三月一次"), QStringLiteral("每月一次"), QStringLiteral("每周一次")};
    return texts;
}

QString cycleText(const QString& cycle)
{
    bool ok = false;
    const int n = cycle.toInt(&ok);
    // The range test keeps at() inside the list. "1" gives the first text, while "0", "4" or a
    // text that is not a number gives an empty string.
    return ok && n >= 1 && n <= cycleTexts().size() ? cycleTexts().at(n - 1) : QString();
}
