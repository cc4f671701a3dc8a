#pragma once
// Found companies become clients of a group (new clients, or merged into the client of the same
// name), found opportunities members of a business group.
#include "db/LocalDatabase.h"
#include "db/LoginInfo.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>

class ClientCompareDialog;
class QWidget;
class RowSetModel;

using FieldValues = QHash<QString, QString>;

// The statements that merge a found company into a kept client: with `overwrite` every
// non-empty found value that differs replaces the kept one, otherwise only empty kept fields are
// filled; the kept contact (same LINKMAN) likewise, or the found contact is added under the next
// temporary contact key (`contactCounter` is advanced). `keptContact` is empty when there is none.
QList<SqlStatement> mergeStatements(bool overwrite, const QString& keptId, const FieldValues& kept,
                                    const FieldValues& keptContact, const FieldValues& found, qint64& contactCounter);

// The membership of a client (or opportunity) in a group; a removed one is revived.
SqlStatement membershipInsert(const QString& groupId, const QString& memberId);

// How a run treats duplicates: the search's (remembered choice, "apply to all", busy notices)
// or the feedback's (the comparison for every kept client, its ticked fields decide).
enum class FoundAddStyle { Search, Feedback };

// Runs the whole step on the marked rows of a result page. Returns the rows added. A running
// background upload is stopped first, as before the client book's immediate adds, so that it
// does not send a kept client from a picture taken before the merge.
int addFoundCompaniesToGroup(const QSqlDatabase& db, const LoginInfo& session, RowSetModel* rows,
                             ClientCompareDialog* compare, QWidget* parent, FoundAddStyle style = FoundAddStyle::Search);
// Imported rows whose names the client book holds (without blanks and case), each taken into
// its kept client as the comparison decides (a choice for all applies to the rest); a merged
// client joins `groupId`. Runs on the caller's thread; the upload is stopped first.
struct DuplicateMerge {
    int merged = 0;
    int skipped = 0;
    QString error;
};
DuplicateMerge mergeImportedDuplicates(const QSqlDatabase& db, const QString& groupId,
    const QList<FieldValues>& duplicates, ClientCompareDialog* compare);

int addOpportunitiesToGroup(const QSqlDatabase& db, const LoginInfo& session, RowSetModel* rows, QWidget* parent);

// The opportunity result page: rows of VIEW_BUSINESS_SEARCH for the condition, leaving out every
// company that earlier pages showed.
struct OpportunityPageSql {
    QString sql;
    QVariantList values;
};
OpportunityPageSql opportunityPageSql(const QString& conditionId, int page, int size);

// The memo of an opportunity row: company name, a blank line, the labelled fields.
QString opportunitySummary(const RowSetModel* rows, int row);
