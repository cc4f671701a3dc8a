// quillmarch-service --data DIR --copy-to postgresql://...: a SQLite service's data copied into an
// empty PostgreSQL database, every table, then verified by row counts and a checksum per table.
#include "CopyTo.h"
#include "modes/Search.h"
#include "modes/Sync.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {
// Row keys SQLite gives implicitly and PostgreSQL keeps as a column (the recipient lists').
const std::set<std::string> kRowKeyTables = {"SRV_SEND_MAIL_LIST", "SRV_SEND_MSG_LIST", "SRV_SEND_FAX_LIST"};
// The keyword index is rebuilt in PostgreSQL's form from the directory itself.
bool isKeywordIndex(const std::string& table)
{
    // A match at position 0 means "starts with", so further tables whose names merely continue one
    // of these prefixes are left out of the copy too.
    return table.rfind("SRV_DIRECTORY_FTS", 0) == 0 || table.rfind("SRV_OPPORTUNITY_FTS", 0) == 0;
}

// PostgreSQL folds unquoted names to lower case but keeps quoted ones as written. The queries here
// use unquoted names, so a table created with quoted capitals would not be found by them.
std::string withoutQuotes(std::string sql)
{
    std::string out;
    for (char c : sql) {
        if (c != '"')
            out += c;
    }
    return out;
}

// One value as both engines give it back, whatever type each keeps it as.
void addToHash(crypto_generichash_state& state, const DbValue& value)
{
    // Integers, reals and text share the tag T and are hashed as text, so the integer 5 in one
    // engine equals the text "5" in the other. NULL gets its own tag, which keeps it apart from an
    // empty string.
    std::string text;
    char tag = 'T';
    if (std::holds_alternative<std::monostate>(value)) {
        tag = 'N';
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
        text = std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        // Seventeen significant digits tell any two different doubles apart, and a whole value
        // such as 3.0 prints as "3", just like the integer 3.
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        text = buffer;
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
    } else {
        tag = 'B';
        text = std::get<DbBlob>(value).bytes;
    }
    // The length goes in before the bytes so that neighbouring columns cannot run together: "ab",
    // "c" and "a", "bc" give different hashes.
    const uint64_t size = text.size();
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&tag), 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

struct Summary {
    int64_t rows = 0;
    uint64_t checksum = 0; // sum of the rows' hashes: the same whatever order they are read in
};

// Hashes each row on its own, column by column, and adds the results, wrapping at 64 bits. Both
// engines must be given the same column order, since order matters within a row though not between
// rows.
Summary summarise(Database& db, const std::string& select)
{
    Summary summary;
    Statement rows(db, select);
    while (rows.step()) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, 8);
        for (int c = 0; c < rows.columnCount(); ++c)
            addToHash(state, rows.value(c));
        uint64_t hash = 0;
        crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(&hash), sizeof hash);
        summary.checksum += hash;
        ++summary.rows;
    }
    return summary;
}

std::vector<std::string> columnsOf(Database& sqlite, const std::string& table)
{
    std::vector<std::string> columns;
    Statement info(sqlite, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
    info.bind(table);
    while (info.step())
        columns.push_back(info.text(0));
    return columns;
}
} // namespace

// Works in a fixed order: read the source schema, refuse a filled target, create tables it lacks,
// copy and compare table by table, then build the keyword index. Returns 0 only when every table
// compared equal, and 1 otherwise.
int copyToPostgres(const std::string& sqliteFile, const std::string& uri)
{
    // Checked before opening, because SQLite normally creates a missing file and an empty new
    // database would then be copied as if it were the real one.
    if (!std::filesystem::exists(sqliteFile)) {
        std::fprintf(stderr, "quillmarch-service: no service database in %s to copy\n", sqliteFile.c_str());
        return 1;
    }
    try {
        // Opening runs the schema steps on both sides, so the source file may itself be brought up
        // to the current schema before it is read.
        Database sqlite(sqliteFile);
        Database postgres(uri);
        struct Table {
            std::string name;
            std::string definition;
        };
        std::vector<Table> tables;
        std::vector<Table> indexes; // of a table, its definition
        {
            Statement schema(sqlite,
                "SELECT type, name, COALESCE(sql, ''), tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid");
            while (schema.step()) {
                const std::string name = schema.text(1);
                // The target keeps the SCHEMA_VERSION it got on opening. Entries without SQL, such
                // as the indexes SQLite makes for itself, have no definition to replay.
                if (isKeywordIndex(name) || name == "SCHEMA_VERSION" || schema.text(2).empty())
                    continue;
                if (schema.text(0) == "table")
                    tables.push_back({name, withoutQuotes(schema.text(2))});
                else if (schema.text(0) == "index")
                    indexes.push_back({schema.text(3), withoutQuotes(schema.text(2))});
            }
        }
        // Opening it made the schema: a database that holds anything is not the empty one asked for.
        for (const Table& table : tables) {
            // The first column stands in for a table-exists test. A table the target lacks cannot
            // hold rows, so it needs no count.
            if (!postgres.hasColumn(table.name, columnsOf(sqlite, table.name).front()))
                continue;
            Statement rows(postgres, "SELECT COUNT(*) FROM " + table.name);
            if (!rows.step() || rows.integer(0) != 0) {
                std::fprintf(stderr, "quillmarch-service: the PostgreSQL database is not empty: the copy goes into an empty"
                                     " database only\n");
                return 1;
            }
        }
        // Every table refers to the accounts: they go first.
        std::stable_partition(tables.begin(), tables.end(), [](const Table& table) { return table.name == "ACCOUNT"; });
        // Tables the schema does not know (none a current service makes) as SQLite defines them.
        std::set<std::string> made;
        // These definitions run as SQLite wrote them apart from the quotes, so one that PostgreSQL
        // does not accept throws and ends the copy with status 1.
        for (const Table& table : tables) {
            if (!postgres.hasColumn(table.name, columnsOf(sqlite, table.name).front())) {
                postgres.execScript(table.definition);
                made.insert(table.name);
            }
        }
        for (const Table& index : indexes) {
            // Here index.name holds the table the index belongs to, not the index's own name, so
            // this picks the indexes of tables created just above.
            if (made.count(index.name))
                postgres.execScript(index.definition);
        }

        bool same = true;
        for (const Table& table : tables) {
            std::vector<std::string> columns = columnsOf(sqlite, table.name);
            // The column list of a SQLite table does not show its implicit ROWID, so it is added
            // by hand and is then copied and checksummed like the others.
            if (kRowKeyTables.count(table.name))
                columns.push_back("ROWID");
            std::string list;
            std::string marks;
            // Columns ID and NAME give the list "ID, NAME" and the marks "?, ?", so each bound
            // value lines up with its column.
            for (const std::string& column : columns) {
                list += (list.empty() ? "" : ", ") + column;
                marks += marks.empty() ? "?" : ", ?";
            }
            {
                // Each table commits on its own. A failure further on leaves the earlier tables
                // filled, and another run then refuses the target until it is emptied.
                Transaction transaction(postgres);
                // SESSION and ACCOUNT are there already, empty.
                Statement rows(sqlite, "SELECT " + list + " FROM " + table.name);
                Statement insert(postgres, "INSERT INTO " + table.name + " (" + list + ") VALUES (" + marks + ")");
                while (rows.step()) {
                    // Clears the last row's values and starts binding at parameter 1 again;
                    // without it the second row would bind past the end of the list.
                    insert.reset();
                    for (int c = 0; c < int(columns.size()); ++c)
                        insert.bind(rows.value(c));
                    insert.step();
                }
                transaction.commit();
            }
            // Identity keys go on after the highest copied.
            for (const std::string& column : columns) {
                // Catalogue names are compared in upper case because PostgreSQL stores unquoted
                // names in lower case. Columns that are not identity keys give no row and are left
                // alone.
                Statement identity(postgres,
                    "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
                    " AND upper(table_name) = upper(?) AND upper(column_name) = upper(?) AND is_identity = 'YES'");
                identity.bind(table.name).bind(column);
                // Inserting explicit keys does not move the sequence, so new rows would collide
                // with copied ones. With a highest key of 41, setval(42, false) makes the next key
                // 42; an empty table gives 0 + 1, so its first key is 1.
                if (identity.step())
                    postgres.exec(("SELECT setval(pg_get_serial_sequence(lower(?), lower(?)), COALESCE(MAX(" + column
                                      + "), 0) + 1, false) FROM " + table.name)
                                      .c_str(),
                        {table.name, column});
            }
            // Both sides are read afresh after the commit, with the same column list. The source
            // must stay unchanged during the run, or later writes can show up as a difference.
            const Summary from = summarise(sqlite, "SELECT " + list + " FROM " + table.name);
            const Summary to = summarise(postgres, "SELECT " + list + " FROM " + table.name);
            const bool ok = from.rows == to.rows && from.checksum == to.checksum;
            // One mismatch keeps this false, but the loop goes on so that every table gets its
            // line in the report.
            same = same && ok;
            std::printf("%-32s %10lld rows  checksum %016llx  %s\n", table.name.c_str(), (long long)to.rows,
                (unsigned long long)to.checksum, ok ? "same" : "DIFFERENT");
        }
        // The keyword index in PostgreSQL's form, from the copied directory.
        {
            // Both indexes are filled in one transaction, so a failure leaves neither half built.
            Transaction transaction(postgres);
            Statement companies(postgres, "SELECT HEAD_SEQ_NO, COMPANY_NAME, DEAL_BRAND FROM SRV_DIRECTORY_COMPANY");
            Statement insert(postgres, "INSERT INTO SRV_DIRECTORY_FTS (ROWID, NAME_CHARS, BRAND_CHARS) VALUES (?, ?, ?)");
            while (companies.step()) {
                insert.reset();
                // The company's key becomes the ROWID, which lets a keyword hit lead back to its
                // company. A NULL name or brand reads as empty text.
                insert.bind(companies.integer(0))
                    .bind(keywordIndexText(postgres, companies.text(1)))
                    .bind(keywordIndexText(postgres, companies.text(2)));
                insert.step();
            }
            Statement opportunities(postgres, "SELECT LIST_SEQ_NO, KEYWORDS, TOPIC FROM SRV_DIRECTORY_OPPORTUNITY");
            Statement index(postgres, "INSERT INTO SRV_OPPORTUNITY_FTS (ROWID, KEYWORD_CHARS) VALUES (?, ?)");
            while (opportunities.step()) {
                index.reset();
                // The space keeps the last keyword from running into the first word of the topic.
                index.bind(opportunities.integer(0))
                    .bind(keywordIndexText(postgres, opportunities.text(1) + " " + opportunities.text(2)));
                index.step();
            }
            transaction.commit();
        }
        // Rows already committed stay in the target after a mismatch; only the exit status and the
        // report tell of it.
        if (!same) {
            std::fprintf(stderr, "quillmarch-service: the copy differs from the original\n");
            return 1;
        }
        std::printf("copied %zu tables; every count and checksum is the same\n", tables.size());
        return 0;
    } catch (const std::exception& e) {
        // Any transaction open when the exception was thrown has been rolled back by its
        // destructor before this runs.
        std::fprintf(stderr, "quillmarch-service: copy: %s\n", e.what());
        return 1;
    }
}
