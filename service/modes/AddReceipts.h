#pragma once
// Receipts of adds: which key an add of a local row (its copy, element and temporary key) got.
// A copy never reuses a temporary key, so the same add sent again after its reply was lost is
// answered with that key instead of creating a second record, whatever the record now carries;
// a delete of the temporary key finds the record through it; and the copy's download learns
// which of its rows a downloaded record is.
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

struct AddReceipt {
    long long serverKey = 0;
    std::string digest; // what the record carried when it was last stored through this receipt
};

// Digest of what the record carries (its elements by name and value, stamps and flags left out).
std::string recordDigest(pugi::xml_node record);
// The receipt of an earlier add of the same local row; nullopt when this is a first add (or the
// request carries no copy ID).
std::optional<AddReceipt> findAddReceipt(Database& db, const AddReceiptKey& key);
void recordAdd(Database& db, const AddReceiptKey& key, const std::string& digest, long long serverKey);
// Receipts past their keeping time go; once per upload of adds, by age through an index.
void pruneAddReceipts(Database& db);
// The subquery that names, for a downloaded row, the temporary key its add had in the asking
// copy: bind the account and the copy ID; `keyExpression` is the row's key column.
std::string copyKeySubquery(const char* element, const char* keyExpression);
