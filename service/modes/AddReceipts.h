#pragma once
// Receipts of adds: which key an add of a local row (its copy, element and temporary key) got,
// kept for a day, so that the same add sent again after its reply was lost is answered with
// that key instead of creating a second record.
#include "../Database.h"

#include <pugixml.hpp>

#include <optional>
#include <string>

struct AddReceiptKey {
    std::string user;
    std::string copyId; // HEADER.COPY_ID; empty: the client asks for no check
    std::string element;
    std::string clientId;
};

// Digest of what the record carries (its elements by name and value, stamps and flags left out);
// a changed record is no repeat.
std::string recordDigest(pugi::xml_node record);
// The key an earlier add of the same record got, while that row still exists in `table`
// (key column `keyColumn`); nullopt when this is a first add.
std::optional<long long> repeatedAdd(Database& db, const AddReceiptKey& key, const std::string& digest,
    const char* table, const char* keyColumn);
void recordAdd(Database& db, const AddReceiptKey& key, const std::string& digest, long long serverKey);
