#pragma once
// Client groups (TYPE "1") and business-opportunity groups (TYPE "2"): names, IDs, the local
// creation under a temporary "T" key and the immediate registration with the service.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QWidget;

enum class GroupType { Client, Opportunity };

QString groupTypeCode(GroupType type);          // "1" / "2"
QString fixedGroupName(GroupType type);         // "未处理客户" / "未处理商机"
inline constexpr char16_t kUnprocessedClients[] = u"未处理客户";

// ID of the live group of that type and name; "" when none. Throws DbError.
QString groupIdOfName(const QSqlDatabase& db, const QString& name, GroupType type);
// NAME of the group with that ID; "" when none. Throws DbError.
QString groupNameOfId(const QSqlDatabase& db, const QString& id);
// Names of the live groups of the type, in table order. Throws DbError.
QStringList liveGroupNames(const QSqlDatabase& db, GroupType type);
// Whether a live group has the name: of the type, or of any type when `type` is null.
bool liveGroupNameExists(const QSqlDatabase& db, const QString& name, const GroupType* type);
// "T" + one above the largest temporary group number ("T1" when there is none).
QString nextTempGroupId(const QSqlDatabase& db);
// Inserts the group under the next temporary ID; returns the ID, "" when no row was inserted.
QString insertLocalGroup(const QSqlDatabase& db, const QString& name, GroupType type);

struct NewGroup {
    QString id;
    QString name;
};
// The "新建群" dialog in create mode: the created local group, both empty when cancelled.
NewGroup askNewGroup(const QSqlDatabase& db, GroupType type, QWidget* parent = nullptr);
// The dialog in rename mode: the confirmed new name, "" when cancelled. Writes nothing.
QString askGroupRename(const QSqlDatabase& db, const QString& oldName, QWidget* parent = nullptr);

// Registers a locally created group with the service at once (gateway mode 14) and gives the
// row the service's ID. Returns that ID, or "" on any failure (logged or shown as the service's
// result text). Runs on the UI thread; the window keeps painting while it waits.
QString uploadGroup(const QSqlDatabase& db, const QString& id, const QString& name, bool clientGroup);
