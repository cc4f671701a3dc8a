/*
 * Turns the SQL texts compiled into kFiles into numbered steps and runs on a database the ones it
 * has not had yet. steps() groups the files by number and fills marker lines with columns read
 * from the client's schema, which clientBookColumns() parses. migrate() reads the stored number,
 * then for each later step runs its upgrade hook, the shared SQL, the engine's SQL and what the
 * hook returned, and stores the new number. Steps and columns are built once, on first use, and
 * then only read. The upgrade map is the one shared state that changes, so it has a lock.
 */
#include "Schema.h"
#include "Database.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace {
struct EmbeddedFile {
    const char* name;
    const char* text;
};

// The entry named "client" is the client's own schema and is never run. Files of one number and
// kind are joined in the order they stand here.
const EmbeddedFile kFiles[] = {
#include "SchemaFiles.inc"
};

// One step: the SQL both engines run, then each engine's own.
struct Step {
    std::string common;
    std::string sqlite;
    std::string postgres;
};

// Without a "client" entry this gives an empty text, and readClientColumns() then throws on the
// first table it looks for.
std::string clientText()
{
    for (const EmbeddedFile& file : kFiles) {
        if (std::string(file.name) == "client")
            return file.text;
    }
    return {};
}

// Keys, change stamps and the upload journal: the service keeps these its own way.
bool isOwnColumn(const std::string& name)
{
    static const std::set<std::string> own {"HEAD_SEQ_NO", "ID", "GROUP_ID", "COMPANY_DATA_ID", "IS_UPLOAD", "IS_DELETE",
        "BBIT", "CREATE_TIME", "LAST_UPDATE_TIME", "AUTO_ID"};
    return own.count(name) > 0;
}

// The column names of `CREATE TABLE table (` ... `);` in the client's schema: the first word of
// each line that starts with a name (constraint lines such as PRIMARY KEY (...) are left out).
std::vector<std::string> readClientColumns(const std::string& sql, const std::string& table)
{
    // The space and bracket after the name keep COMPANY_DATA from matching the line of
    // COMPANY_DATA_QUOTE.
    const std::string head = "CREATE TABLE " + table + " (";
    const size_t start = sql.find(head);
    if (start == std::string::npos)
        throw DbFailure("schema: the client's table " + table + " is missing");
    // The first ");" after the head ends the table, so no column line may contain that pair.
    const size_t end = sql.find(");", start);
    std::istringstream lines(sql.substr(start + head.size(), end - start - head.size()));
    std::vector<std::string> columns;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        std::string type;
        // A column line needs at least a name and a type; blank lines and single words fall out
        // here.
        if (!(words >> name >> type) || name == "PRIMARY" || name == "UNIQUE" || name == "--")
            continue;
        if (!std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }))
            continue;
        if (!isOwnColumn(name))
            columns.push_back(name);
    }
    if (columns.empty())
        throw DbFailure("schema: no columns read for " + table);
    return columns;
}

// "-- client columns of TABLE" lines become the table's synced columns, as TEXT.
std::string withClientColumns(std::string sql)
{
    static const std::string marker = "-- client columns of ";
    for (size_t at = sql.find(marker); at != std::string::npos; at = sql.find(marker, at)) {
        // With the marker on the first line rfind gives npos, and npos + 1 wraps to 0, the start
        // of the text.
        const size_t lineStart = sql.rfind('\n', at) + 1;
        const size_t lineEnd = sql.find('\n', at);
        // Everything after the marker up to the line's end is the table name, so a trailing space
        // or note would make clientBookColumns() throw.
        const std::string table = sql.substr(at + marker.size(), lineEnd - at - marker.size());
        std::string columns;
        for (const std::string& column : schema::clientBookColumns(table))
            columns += "  " + column + " TEXT,\n";
        // The whole line goes, its newline too. Each generated line ends in a comma, so a further
        // column or constraint has to follow the marker.
        sql.replace(lineStart, lineEnd + 1 - lineStart, columns);
        at = lineStart + columns.size();
    }
    return sql;
}

// Files named NNNN_name.sql (both engines), NNNN_name.sqlite.sql, NNNN_name.postgresql.sql;
// steps are numbered from 1 without gaps.
const std::vector<Step>& steps()
{
    static const std::vector<Step> all = [] {
        std::map<int, Step> numbered;
        for (const EmbeddedFile& file : kFiles) {
            const std::string name = file.name;
            if (name == "client")
                continue;
            // "0012_name.sql" gives 12. A name that does not begin with a number makes stoi throw,
            // and no step is then available.
            const int number = std::stoi(name.substr(0, 4));
            Step& step = numbered[number];
            const std::string text = withClientColumns(file.text);
            if (name.size() > 11 && name.compare(name.size() - 11, 11, ".sqlite.sql") == 0)
                step.sqlite += text;
            else if (name.size() > 15 && name.compare(name.size() - 15, 15, ".postgresql.sql") == 0)
                step.postgres += text;
            else
                step.common += text;
        }
        std::vector<Step> ordered;
        for (auto& [number, step] : numbered) {
            // The map hands out numbers in rising order. With files 1, 2 and 4, two steps are
            // stored when 4 arrives, 4 is not 3, and step 3 is reported missing.
            if (number != int(ordered.size()) + 1)
                throw DbFailure("schema: step " + std::to_string(ordered.size() + 1) + " is missing");
            ordered.push_back(std::move(step));
        }
        return ordered;
    }();
    return all;
}

std::mutex upgradesLock;
// Callers hold upgradesLock for as long as they use the returned map.
std::map<int, schema::Upgrade>& upgrades()
{
    static std::map<int, schema::Upgrade> all;
    return all;
}

// SQLite has no ADD COLUMN IF NOT EXISTS: such a line (one statement each, by the files' rule) is
// checked and run on its own, the text between them as scripts.
void runScript(Database& db, const std::string& sql)
{
    if (db.isPostgres()) {
        db.execScript(sql);
        return;
    }
    static const std::string clause = " ADD COLUMN IF NOT EXISTS ";
    std::string pending;
    std::istringstream lines(sql);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(clause);
        // Only a line that starts with ALTER TABLE in its first column is split off; an indented
        // one stays in the script as it is.
        if (line.rfind("ALTER TABLE ", 0) != 0 || at == std::string::npos) {
            pending += line + '\n';
            continue;
        }
        // The text before goes first, since it may create the table that the column is added to.
        if (!pending.empty())
            db.execScript(pending);
        pending.clear();
        // 12 is the length of "ALTER TABLE ". From "ALTER TABLE T ADD COLUMN IF NOT EXISTS C
        // TEXT;" come table T, column C and definition TEXT.
        const std::string table = line.substr(12, at - 12);
        std::string rest = line.substr(at + clause.size());
        while (!rest.empty() && (rest.back() == ';' || rest.back() == ' ' || rest.back() == '\r'))
            rest.pop_back();
        const size_t space = rest.find(' ');
        db.addColumn(table, rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1));
    }
    if (pending.find_first_not_of(" \n") != std::string::npos)
        db.execScript(pending);
}
} // namespace

namespace schema {
// Runs while steps() is still building its list, so nothing here may call steps(). The returned
// reference stays good for the life of the process.
const std::vector<std::string>& clientBookColumns(const std::string& table)
{
    static const std::map<std::string, std::vector<std::string>> tables = [] {
        const std::string sql = clientText();
        std::map<std::string, std::vector<std::string>> read;
        for (const char* name : {"COMPANY_DATA", "LINKMAN_LIST", "CLIENT_BUSINESS_GROUP", "COMPANY_DATA_QUOTE"})
            read[name] = readClientColumns(sql, name);
        return read;
    }();
    const auto it = tables.find(table);
    if (it == tables.end())
        throw DbFailure("schema: " + table + " is no client-book table");
    return it->second;
}

// The last step that defines an index wins, and within a step the engine's own text wins over the
// shared one. The files must write the head exactly as below, or the index counts as unknown and
// this throws.
void createIndexes(Database& db, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const std::string head = "CREATE INDEX IF NOT EXISTS " + name + " ON ";
        std::string statement;
        for (const Step& step : steps()) {
            for (const std::string* text : {&step.common, db.isPostgres() ? &step.postgres : &step.sqlite}) {
                const size_t at = text->find(head);
                if (at != std::string::npos)
                    statement = text->substr(at, text->find(';', at) - at);
            }
        }
        if (statement.empty())
            throw DbFailure("schema: no index " + name);
        db.exec(statement.c_str());
    }
}

int newestVersion()
{
    // Steps have no gaps, so their count is also the highest number.
    return int(steps().size());
}

void setUpgrade(int step, Upgrade upgrade)
{
    std::lock_guard<std::mutex> guard(upgradesLock);
    // A second upgrade for the same step replaces the first.
    upgrades()[step] = std::move(upgrade);
}

void migrate(Database& db)
{
    db.exec("CREATE TABLE IF NOT EXISTS SCHEMA_VERSION (VERSION INTEGER NOT NULL)");
    int64_t version = 0;
    {
        // The block closes the SELECT before any step runs: in SQLite an open read can block a
        // schema change such as DROP TABLE. The row with 0 must exist because the UPDATE below
        // only changes a row.
        Statement read(db, "SELECT VERSION FROM SCHEMA_VERSION");
        if (read.step())
            version = read.integer(0);
        else
            db.exec("INSERT INTO SCHEMA_VERSION (VERSION) VALUES (0)");
    }
    const std::vector<Step>& all = steps();
    // A database at 3 with five steps known runs 4 and 5; one already at or past the newest runs
    // nothing.
    for (int64_t number = version + 1; number <= int64_t(all.size()); ++number) {
        const Step& step = all[size_t(number - 1)];
        Upgrade upgrade;
        {
            // The hook is copied out so that the lock is not held while the step runs.
            std::lock_guard<std::mutex> guard(upgradesLock);
            const auto it = upgrades().find(int(number));
            if (it != upgrades().end())
                upgrade = it->second;
        }
        try {
            std::function<void(Database&)> after;
            if (upgrade)
                after = upgrade(db);
            runScript(db, step.common);
            runScript(db, db.isPostgres() ? step.postgres : step.sqlite);
            if (after)
                after(db);
        } catch (const DbFailure& e) {
            throw DbFailure("schema step " + std::to_string(number) + ": " + e.what());
        }
        // Stored after each step, so a failure leaves the number of the last finished one. No
        // transaction is opened here; the caller's makes a step and its number stand or fall
        // together.
        db.exec("UPDATE SCHEMA_VERSION SET VERSION = ?", {number});
    }
}
} // namespace schema
