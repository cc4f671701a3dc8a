#pragma once
// Import of clients from a spreadsheet: columns mapped to client fields, every row checked,
// the new clients added to a group under temporary keys in one transaction, so that a stop or
// a failure leaves nothing behind. No widgets: the import dialog and the benchmark drive it.
#include "db/LocalDatabase.h"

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
};
// COMPANY_NAME first (required), then the other fields of the client form.
const QList<ImportField>& importFields();
// For each column of the header, the index into importFields() whose caption or column name it
// names (blanks, colons and case ignored), or -1.
QList<int> matchHeader(const QStringList& header);
// True when most named cells of the row are field names: the row is a header row.
bool looksLikeHeader(const QStringList& row);

struct ImportPlan {
    QList<QStringList> rows; // without the header row
    QList<int> mapping;      // per file column: field index or -1 (not imported)
    QString groupId;
    int firstLine = 1;       // file line of rows[0], for the messages
};

struct ImportSummary {
    int imported = 0;
    int skipped = 0;
    QMap<QString, int> reasons;   // why rows were skipped, with their count
    QStringList examples;         // "第 n 行：reason" for the first skipped rows
    bool stopped = false;         // the person stopped it: nothing was imported
    QString error;                // a failure: nothing was imported
};

// Runs the import on `db` (the caller's thread). `progress` (optional) gets (rows checked,
// all rows) now and then; `stop` (optional) ends it with nothing imported.
ImportSummary importClients(const QSqlDatabase& db, const ImportPlan& plan, const std::atomic_bool* stop = nullptr,
    const std::function<void(int, int)>& progress = {});
