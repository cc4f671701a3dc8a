#pragma once
// What a search keyword means to the directory search, shared by the client (its check of
// forbidden words) and the service (its keyword index and its own check). Standard C++ only.
#include <string>
#include <string_view>

namespace rules {
// Full-width ASCII forms (U+FF01..U+FF5E) become their ASCII letters, digits and signs, and the
// ideographic space a blank: "ＫＥＪＩ" and "KEJI" are one keyword. Other text is kept as it is.
std::string foldFullWidth(std::string_view utf8);
} // namespace rules
