#pragma once
// Copies a SQLite service's data into an empty PostgreSQL database and verifies the copy (row
// counts and a checksum per table, printed). Returns the process's exit status.
#include "Database.h"

#include <string>

int copyToPostgres(const std::string& sqliteFile, const std::string& uri);
