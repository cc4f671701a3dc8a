#pragma once
// The one place where the service's answers to uploads of the client book are applied: the
// background upload and every immediate send (a client, contact or group saved in a dialog)
// go through it, so that a key handed over, an edit made while a request was under way or a
// record deleted elsewhere are handled alike whichever path sent the record.
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

class XmlMessage;

enum class UploadRecord { Client, Contact, Group, Membership };
enum class UploadAction { Add, Modify, Delete };

// The table and the request element of a kind of record.
QString uploadTable(UploadRecord record);
QString uploadElement(UploadRecord record);
// The columns a record of the kind carries when it goes up.
QStringList uploadColumns(UploadRecord record);
// The key a sent record is known by: its key column, or "group<US>client" for memberships.
QString membershipKey(const QString& group, const QString& client);
QString sentKeyOf(UploadRecord record, const QSqlRecord& row);
// The condition (and its values) that finds the row a sent key names, for "WHERE ...".
struct SentRowCondition {
    QString where;
    QVariantList values;
};
SentRowCondition sentRowCondition(UploadRecord record, const QString& sentKey);
// What a record carried when it was sent: the sent columns except keys, flags and times, which
// the reply itself changes. A row that differs when the reply comes was changed meanwhile.
QByteArray uploadDigest(UploadRecord record, const QSqlRecord& row);

struct UploadReplyOutcome {
    QString flag;                 // RESULT_FLAG of the reply
    int acknowledged = 0;         // records the reply answered for and that were applied
    int setAside = 0;             // records whose answer could not be applied: set aside, logged
    int dropped = 0;              // records deleted on the service meanwhile: removed here
    QSet<QString> answered;       // sent keys the reply names, applied or not
    QHash<QString, QString> keys; // sent key -> the key the row has now (adds: the service's)
    QString error;                // the database refused the whole reply; nothing applied
    bool success() const { return flag == u"SUCCESS" && error.isEmpty(); }
};

// Applies the parsed reply to an upload of `sent` (sent key -> digest when it was sent; empty
// for deletions). Records the reply names that were not sent are ignored. An add answered with
// a key the book already holds merges the two rows; an edit made while the request was on its
// way stays pending; one record that cannot be applied is set aside (IS_UPLOAD "2", logged with
// the reason) and the rest still commit. Nothing is applied unless RESULT_FLAG is "SUCCESS".
// Runs its own write transaction on `db`.
UploadReplyOutcome applyUploadReply(const QSqlDatabase& db, UploadRecord record, UploadAction action,
    const XmlMessage& reply, const QHash<QString, QByteArray>& sent);
