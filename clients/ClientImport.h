#pragma once
// Import of clients from a spreadsheet: columns mapped to client fields, every row checked,
// the new clients added to a group under temporary keys in one transaction, so that a stop or
// a failure leaves nothing behind. No widgets: the import dialog and the benchmark drive it.
#include "db/LocalDatabase.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

struct ImportField {
    QString column;  // COMPANY_DATA column
    QString caption; // as the client form shows it, without the colon and blanks
    int maxLength;
    bool contact = false; // also stored as the client's first contact (LINKMAN_LIST)
};
// COMPANY_NAME first (required), then the other fields of the client form, then the contact's.
const QList<ImportField>& importFields();
// For each column of the header, the index into importFields() whose caption, column name or a
// common other wording of it the cell names (blanks, colons, a bracketed note and case
// ignored), or -1.
QList<int> matchHeader(const QStringList& header);
// Client names compare without blanks and case.
QString clientNameKey(const QString& name);
// True when most named cells of the row are field names: the row is a header row.
bool looksLikeHeader(const QStringList& row);

struct ImportPlan {
    QList<QStringList> rows; // without the header row
    QList<int> mapping;      // per file column: field index or -1 (not imported)
    QString groupId;
    int firstLine = 1;       // file line of rows[0], for the messages
};

// A row whose name the client book already holds: compared with the kept client afterwards.
struct ImportDuplicate {
    int line = 0;
    QHash<QString, QString> values; // column -> trimmed cell text
};

struct ImportSummary {
    int imported = 0;
    QList<ImportDuplicate> duplicates;
    int skipped = 0;
    QMap<QString, int> reasons;   // why rows were skipped, with their count
    QStringList examples;         // "第 n 行：reason" for the first skipped rows
    bool stopped = false;         // the person stopped it: nothing was imported
    QString error;                // a failure: nothing was imported
};

// Runs the import on `db` (the caller's thread). Rows naming a client already in the book (or
// an earlier row) are not added: they come back in `duplicates`. `progress` (optional) gets (rows checked,
// all rows) now and then; `stop` (optional) ends it with nothing imported.
ImportSummary importClients(const QSqlDatabase& db, const ImportPlan& plan, const std::atomic_bool* stop = nullptr,
    const std::function<void(int, int)>& progress = {});
