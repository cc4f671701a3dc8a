#pragma once
// The statements and look-ups behind the client list: memberships, the side bar's groups,
// new clients and the exact search of a loaded page.
#include "db/LocalDatabase.h"

#include <QHash>
#include <QSqlDatabase>
#include <QStringList>

#include <atomic>

class RowSetModel;

inline constexpr char16_t kClientGroupView[] = u"VIEW_CLIENT_GROUP";

// Names of the live client groups for the side bar, "未处理客户" left out (it always comes first).
QStringList sideBarGroupNames(const QSqlDatabase& db);

// Marks the memberships of the clients in the group as removed; the upload carries it.
QList<SqlStatement> removeFromGroupStatements(const QString& groupId, const QStringList& clientIds);

// Memberships for the clients the group holds in no form yet (removed ones count as held).
// Clients that the service does not know yet ("T" keys) are left out. Throws DbError.
QList<SqlStatement> addToGroupStatements(const QSqlDatabase& db, const QString& groupId, const QStringList& clientIds);

// The membership of one client in a group.
SqlStatement insertMembership(const QString& groupId, const QString& clientId);

// 1-based position of the client among the group's clients (by AUTO_ID); 0 when it is not a
// member. Throws DbError.
qint64 clientPositionInGroup(const QSqlDatabase& db, const QString& groupId, const QString& clientId);

// The page the list shows, for paging on from it by key; page 0 when none is shown.
struct ShownPage {
    int page = 0;
    qint64 firstKey = 0; // AUTO_ID of its first and last row
    qint64 lastKey = 0;
};

// Where the pages of a group begin: its rows and the AUTO_ID of every `stride`-th of them
// (keys[i] is that of row i * stride, 0-based), so any page is read from a key near it.
struct GroupPositions {
    QString groupId;
    qint64 rows = -1;
    int stride = 0;
    QList<qint64> keys;
};

// The group's clients, counted up to `limit`: limit + 1 means more. Throws DbError.
qint64 countGroupClients(const QSqlDatabase& db, const QString& groupId, qint64 limit);

// Counts the group's clients and notes where its pages begin, in one pass over the group.
// Gives up (rows -1) once `stop` is set. Throws DbError.
GroupPositions readGroupPositions(const QSqlDatabase& db, const QString& groupId, int stride,
                                  const std::atomic_bool* stop = nullptr);

// The statement for page `page` of the group's clients, `size` rows a page by AUTO_ID, the same
// rows offset paging gives. The page after or before the shown one and the first and last pages
// are read by key; any other page from the nearest key of `positions` when they are given for
// the group, else skipped to from the nearer end of the `rows` counted (-1: not counted, from the
// start). Its rows come in AUTO_ID order.
SqlStatement groupPageStatement(const QString& groupId, int page, int size, qint64 rows, const ShownPage& shown,
                                const GroupPositions* positions = nullptr);

// Marks a client as not yet sent, for the background upload.
SqlStatement markClientPending(const QString& clientId);

// The values of a client entered by hand under the next temporary key. Throws DbError.
QHash<QString, QVariant> newClientRow(const QSqlDatabase& db, const QHash<QString, QString>& formValues);

// The first row of the page whose value in a shown column (the check column left out, columns
// in order) begins with `text`, ignoring case; -1 when none.
int exactSearchRow(const RowSetModel* page, const QString& text);

// Starts the background upload of the local changes.
void requestUpload(const QSqlDatabase& db);
// Stops a running background upload and waits for it, so that a row sent at once is not sent
// by the upload as well.
void pauseUpload(const QSqlDatabase& db);
