#pragma once
// A search condition: the checks before it is sent, its (field, value) pairs, the stored
// condition it repeats, and the statements that keep it in SEARCH_CONDITION.
#include "db/LocalDatabase.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

using ConditionPairs = QList<QPair<QString, QString>>;

// What the company condition page holds. Empty texts stand for a box left at its placeholder
// or hint.
struct CompanyConditionInput {
    QString state, city, district, industry, tradeType;
    QString companyKeywords, productKeywords;
    bool phone = false, mobile = false, fax = false, address = false, email = false;
    bool smart = false;
    int cycleIndex = 0;   // item of the cycle box
    QString toGroupId;    // ID of the smart search's target group
};

struct OpportunityConditionInput {
    QString keywords, state, city, direction;
    bool smart = false;
    int cycleIndex = 0;
    QString toGroupId;
    QString mailId, msgId, faxId;
};

struct ConditionCheck {
    QString message; // "" when the condition may be sent
    int kind = 0;    // DialogKind of the message
};

// Length of the text in GBK bytes (a Chinese character counts 2).
int gbkLength(const QString& text);
// A keyword as the directory search compares it: full-width letters as ASCII, separators and
// accents dropped, case folded ("科 技", "科-技" -> "科技"; "ＫｅＪＩ" -> "keji").
QString searchKeyOf(const QString& keyword);
// The first comma-separated word (not trimmed) that is a forbidden word once both are read as
// the search reads them (searchKeyOf); "" when none.
QString forbiddenWordIn(const QString& keywords, const QStringList& forbiddenWords);
// The session's forbidden words (comma-separated).
QStringList forbiddenWordList(const QString& noSearchConfig);

ConditionCheck checkCompanyCondition(const CompanyConditionInput& input, const QStringList& forbiddenWords);
ConditionCheck checkOpportunityCondition(const OpportunityConditionInput& input, const QStringList& forbiddenWords);

// The pairs in the order of the condition page; smart-search pairs last.
ConditionPairs companyConditionPairs(const CompanyConditionInput& input);
ConditionPairs opportunityConditionPairs(const OpportunityConditionInput& input);

// The fields a stored condition is compared on.
const QStringList& companyConditionFields();
const QStringList& opportunityConditionFields();

struct StoredCondition {
    QString id;         // "" when no stored condition matches
    QString searchTime; // "yyyy-MM-dd hh:mm:ss"
};
// The stored condition of the type ("1" company, "2" opportunity) with these pairs: the
// collected fields equal, the other compared fields "0" (the *_EMPTY boxes) or NULL.
// Throws DbError.
StoredCondition findStoredCondition(const QSqlDatabase& db, const QString& searchType, const ConditionPairs& pairs);

// The row of a new condition, or the new search time of a repeated one.
SqlStatement conditionInsert(const ConditionPairs& pairs, const QString& id, const QString& searchType,
                             const QString& searchTime);
SqlStatement conditionTimeUpdate(const QString& id, const QString& searchTime);

// "每三月一次", "每月一次", "每周一次" for "1" to "3"; "" otherwise.
QString cycleText(const QString& cycle);
const QStringList& cycleTexts();
