#pragma once
// Personal greetings in campaign texts: "{公司名称}" or "{联系人|先生/女士}" stand for the
// recipient's company or contact name, the text after "|" standing in when the value is empty.
// The client confirms and the service charges and delivers the texts this fills.
#include <string>
#include <string_view>

namespace rules {

struct GreetingValues {
    std::string companyName; // UTF-8
    std::string linkman;
};

// How a value goes into the text: as it is, or as HTML element content.
enum class GreetingEscape { Plain, Html };

// Whether the text holds a field this fills.
bool hasGreetingFields(std::string_view text);
// The text with every field replaced by its value (line breaks and other control characters in
// a value become spaces: a value never starts a header line or a new SMS line). A brace that
// opens no known field is left as it stands.
std::string fillGreetings(std::string_view text, const GreetingValues& values, GreetingEscape escape = GreetingEscape::Plain);

// The field names, as the editors offer them.
inline constexpr std::string_view kCompanyNameField = "公司名称";
inline constexpr std::string_view kLinkmanField = "联系人";

} // namespace rules
