#pragma once
// What an SMS text counts and costs. The client's confirmation and the service's charge both
// come from here, on the text as it is stored and sent (blanks and line breaks at either end
// trimmed).
#include <string>
#include <string_view>

namespace rules {

inline constexpr int kSmsSegmentChars = 70;

// The text as stored and sent: spaces, tabs, CR and LF trimmed from both ends.
std::string smsText(std::string_view utf8);
// Characters the text counts, on its GBK bytes: two bytes above 126 count one; printable ASCII,
// spaces, CR and LF one each; tabs and other control characters nothing. A character without a
// GBK form counts one (it cannot be sent; see firstNonGbkCharacter).
int smsCharCount(std::string_view utf8);
// Messages one recipient receives: 70 characters each, at least one.
int smsSegments(int charCount);
// Messages per recipient for a text as the person typed it (trimmed first).
int smsSegmentsOf(std::string_view utf8);

} // namespace rules
