#pragma once
// The one GBK conversion of the system (the wire's encoding), strict both ways: a character
// without a GBK form or a byte sequence that is not GBK is refused, never replaced. Client and
// service convert, measure and count through it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rules {

// UTF-8 -> GBK. nullopt when a character has no GBK form or the text is not UTF-8; `badOffset`
// then holds the byte offset in `utf8` where conversion stopped.
std::optional<std::string> utf8ToGbk(std::string_view utf8, size_t* badOffset = nullptr);
// The same where the text lies (GBK never takes more bytes than UTF-8); false, text undefined, as above.
bool utf8ToGbkInPlace(std::string& text, size_t* badOffset = nullptr);
// GBK -> UTF-8. nullopt on an invalid or cut sequence; `badOffset` says where.
std::optional<std::string> gbkToUtf8(std::string_view gbk, size_t* badOffset = nullptr);

// Bytes the UTF-8 text takes in GBK. A character without a GBK form counts as two bytes, as
// every other non-ASCII character does (length limits stay the same whether or not the text can
// be sent; sending it is refused elsewhere).
size_t gbkLength(std::string_view utf8);

// The first character of `utf8` that has no GBK form, as UTF-8; "" when there is none.
std::string firstNonGbkCharacter(std::string_view utf8);

} // namespace rules
