#pragma once
// Lists of the condition pages, and sending a condition to the service (modes 26 and 27).
#include "SearchCondition.h"

#include "db/LoginInfo.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Values of the area, industry and business-model boxes, in the order the boxes list them
// (empty names and the fixed group names left out). Throw DbError.
QStringList provinceNames(const QSqlDatabase& db);
QStringList cityNames(const QSqlDatabase& db, const QString& province);
QStringList districtNames(const QSqlDatabase& db, const QString& city);
QStringList shortIndustryNames(const QSqlDatabase& db);
QStringList tradeTypeNames(const QSqlDatabase& db);
// Main industries; the sub-industries of one. Throw DbError.
QStringList mainIndustryNames(const QSqlDatabase& db);
QStringList subIndustryNames(const QSqlDatabase& db, const QString& mainIndustry);
// Puts the chosen industry at the head of the short list (stored once, with a new time).
// Throws DbError.
void rememberIndustry(const QSqlDatabase& db, const QString& name);

struct SubmittedSearch {
    bool ok = false;
    QString conditionId;
    QString searchLogId;
    bool conditionExisted = false;
    QString message;  // why it failed (already shown when it came from the service)
    int messageKind = 0;
};

// Sends the condition (with the stored condition's ID and time when it repeats one), stores it
// on success (a new row, or the new search time) and returns what the worker needs.
SubmittedSearch submitSearch(const QSqlDatabase& db, const LoginInfo& session, int mode, ConditionPairs pairs);
