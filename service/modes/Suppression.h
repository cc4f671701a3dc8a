#pragma once
// An account's suppression list: addresses its campaigns leave out before charging, one list per
// kind ("MAIL", "MSG", "FAX"). Recipients add themselves through a mail's unsubscribe link; the
// account holder sees and edits the lists (mode 29).
#include "../Service.h"

#include <set>
#include <string>

wire::Reply handleSuppression(Service& service, const wire::Request& request); // 29

// The list of a kind, addresses in lower case.
std::set<std::string> suppressedAddresses(Database& db, const std::string& user, const std::string& kind);
// Puts an address on a list (case does not matter); within the caller's transaction if any.
void suppressAddress(Database& db, const std::string& user, const std::string& kind, const std::string& address);
// SEND_ERROR of a recipient left out for that reason (uncharged).
inline constexpr const char* kSuppressedText = "已退订";
