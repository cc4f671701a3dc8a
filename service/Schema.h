#pragma once
// The service's schema: numbered steps (service/schema/NNNN_name[.engine].sql), each applied once
// per database in order; SCHEMA_VERSION keeps how many were.
#include <functional>
#include <string>
#include <vector>

class Database;

namespace schema {
// The synced data columns of one of the client's own tables (COMPANY_DATA, LINKMAN_LIST,
// CLIENT_BUSINESS_GROUP, COMPANY_DATA_QUOTE) as the client's schema defines them, in its order:
// without the keys and the columns the service keeps its own way (stamps, flags, journal).
const std::vector<std::string>& clientBookColumns(const std::string& table);

// Makes the named indexes again as the schema defines them (after a bulk load without them).
void createIndexes(Database& db, const std::vector<std::string>& names);

// Brings `db` to the newest step. The caller holds the database to itself (a transaction under
// PostgreSQL's lock, or SQLite's one writer).
void migrate(Database& db);
int newestVersion();

// Data an older service left that a step must move along: `prepare` runs before the step's SQL
// (it may look at what is there) and returns what to run after it. Set before any database opens.
using Upgrade = std::function<std::function<void(Database&)>(Database&)>;
void setUpgrade(int step, Upgrade upgrade);
} // namespace schema
