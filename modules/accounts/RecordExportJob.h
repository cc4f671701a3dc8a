#pragma once
// Writing a record list to a file beside the UI: one thread reads the lines from a connection of
// its own while another hands them to the writer, so a slow format (the workbook) costs little
// more than reading.
#include "AccountRecords.h"
#include "RecordExport.h"

#include <atomic>

struct RecordExportJob {
    QString databaseFolder;
    RecordKind kind = RecordKind::Expense;
    RecordWriter* writer = nullptr;
    const std::atomic_bool* cancel = nullptr;
    std::atomic<qint64>* done = nullptr; // lines written so far
};

// Writes and finishes the file (not committed). False with `error` set, or with it empty when
// cancelled; what was written is dropped then. Call on a worker thread.
bool runRecordExport(const RecordExportJob& job, QString* error);
