#pragma once
// The baseline of the storing benchmarks: the same rows inserted with prepared statements bound
// through sqlite3_bind_*, values already in UTF-8, on a connection of its own set up as the
// program sets up its databases (WAL, synchronous=NORMAL, temporary files in memory), in the
// same transactions as the path measured.
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace bench {

struct NativeValue {
    enum Kind { Null, Integer, Text } kind = Null;
    sqlite3_int64 integer = 0;
    std::string text;

    static NativeValue of(const QVariant& value)
    {
        NativeValue native;
        // As Qt's SQLite driver binds them: a null text is NULL.
        if (value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isNull()))
            return native;
        if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
            native.kind = Integer;
            native.integer = value.toLongLong();
            return native;
        }
        native.kind = Text;
        native.text = value.toString().toStdString();
        return native;
    }
};

// One INSERT and the values of each of its rows.
struct NativeInsert {
    std::string sql;
    std::vector<std::vector<NativeValue>> rows;
};

// Runs row i of every insert in turn, for every i, `perTransaction` rows a transaction. Returns
// the milliseconds taken, -1 on failure (reported on stderr).
inline double nativeInserts(const QString& databaseFile, const std::vector<NativeInsert>& inserts, size_t perTransaction)
{
    sqlite3* db = nullptr;
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "native baseline: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
        sqlite3_close(db);
        return -1.0;
    };
    if (sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return fail("open");
    sqlite3_busy_timeout(db, 10000);
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA temp_store=MEMORY"}) {
        if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(pragma);
    }
    QElapsedTimer timer;
    timer.start();
    std::vector<sqlite3_stmt*> statements;
    for (const NativeInsert& insert : inserts) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db, insert.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            return fail("prepare");
        statements.push_back(statement);
    }
    const size_t rows = inserts.empty() ? 0 : inserts.front().rows.size();
    bool ok = true;
    for (size_t first = 0; ok && first < rows; first += perTransaction) {
        ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (size_t row = first; ok && row < rows && row < first + perTransaction; ++row) {
            for (size_t s = 0; ok && s < inserts.size(); ++s) {
                sqlite3_stmt* statement = statements[s];
                const std::vector<NativeValue>& values = inserts[s].rows[row];
                for (size_t i = 0; i < values.size(); ++i) {
                    const NativeValue& value = values[i];
                    const int at = int(i) + 1;
                    if (value.kind == NativeValue::Integer)
                        sqlite3_bind_int64(statement, at, value.integer);
                    else if (value.kind == NativeValue::Text)
                        sqlite3_bind_text(statement, at, value.text.data(), int(value.text.size()), SQLITE_STATIC);
                    else
                        sqlite3_bind_null(statement, at);
                }
                ok = sqlite3_step(statement) == SQLITE_DONE;
                sqlite3_reset(statement);
            }
        }
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!ok)
        return fail("insert");
    for (sqlite3_stmt* statement : statements)
        sqlite3_finalize(statement);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_close(db);
    return ms;
}

} // namespace bench
