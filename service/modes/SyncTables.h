#pragma once
// Columns of the account's server tables as the client's tables name them.
#include <string>
#include <vector>

namespace synctables {
// Data columns of a client kept by the service (DATA_SOURCE and the upload columns without
// CREATE_TIME, LAST_UPDATE_TIME and IS_UPLOAD, which the service sets).
const std::vector<std::string>& clientColumns();
const std::vector<std::string>& contactColumns(); // without ID and HEAD_SEQ_NO
const std::vector<std::string>& groupColumns();   // without ID
const std::vector<std::string>& quoteColumns();   // without GROUP_ID and COMPANY_DATA_ID

// "yyyy-mm-dd hh:mm:ss" exactly.
bool isTimeText(const std::string& text);
// A key the service gave out: decimal digits only, no sign, not too long.
bool parseServerKey(const std::string& text, long long& key);
} // namespace synctables
