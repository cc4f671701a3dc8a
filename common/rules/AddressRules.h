#pragma once
// The addresses a campaign may go to, checked alike by the client when a campaign is stored and
// by the service when it charges: mail addresses, mobile numbers, fax numbers and the fax local
// rule. And the check that keeps a text from adding lines to a mail header or a log.
#include <string>
#include <string_view>

namespace rules {

// One mailbox "local@domain": exactly one "@" with something on either side, and nothing that
// would make it two addresses or a header line (no blanks, control characters, ",;<>()[]\"\\").
// At most 254 bytes. A domain without a dot is accepted.
bool isValidEmail(std::string_view text);
// The mobile or fixed-line number, or "" when the text is not one: 11 digits from "1" as they
// are; 12 digits from "01" without the "0"; a number from "02" to "09" of 10 to 12 digits as it is.
std::string normalizeMobile(std::string_view text);
// The fax number with area code, or "" when it is not one: hyphens dropped, a leading "086" or
// "86" becomes "0", a "0" put in front when missing, 10 to 12 digits.
std::string normalizeFax(std::string_view text);
// A fax number in the area "020" is charged at the local price.
bool isLocalFax(std::string_view number);

// No CR, LF, NUL or other control character (tab excepted): safe inside one header line or one
// log line.
bool isSingleLine(std::string_view text);
// A file name a mail may carry: not empty, one line, no folder part, at most 255 bytes.
bool isSafeFileName(std::string_view name);

} // namespace rules
