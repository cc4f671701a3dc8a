/*
 * Finds greeting fields in a text and swaps them for the recipient's values in one left-to-right
 * pass. hasGreetingFields and fillGreetings walk the '{' positions and ask fieldAt whether a field
 * opens there; it reports where the field ends, which value it names and the fallback text. One
 * Closer lives for the whole walk and remembers the next '}'. A value with nothing visible gives
 * way to the fallback, copied as written, while a real value goes through appendValue, which trims
 * it and escapes it for HTML if asked.
 */
#include "Greetings.h"

namespace rules {
namespace {
struct Field {
    size_t end = 0;             // one past the closing brace
    const std::string* value = nullptr;
    std::string_view fallback;
};

// The next '}' at or after a position, remembered: a text of many unmatched braces is still
// read once.
class Closer {
public:
    explicit Closer(std::string_view text)
        : m_text(text)
    {
    }
    // Positions must not go backwards between calls: the remembered '}' is reused while it lies at
    // or after the new position. Once none is found, npos is the answer for the rest of the text.
    size_t after(size_t position)
    {
        if (!m_known || (m_close != std::string_view::npos && m_close < position)) {
            m_close = m_text.find('}', position);
            m_known = true;
        }
        return m_close;
    }

private:
    std::string_view m_text;
    size_t m_close = std::string_view::npos;
    bool m_known = false;
};

// The field opening at `open` (a '{'), or none.
bool fieldAt(std::string_view text, size_t open, Closer& closer, const GreetingValues& values, Field& field)
{
    const std::string_view rest = text.substr(open + 1);
    size_t nameSize = 0;
    if (rest.starts_with(kCompanyNameField)) {
        field.value = &values.companyName;
        nameSize = kCompanyNameField.size();
    } else if (rest.starts_with(kLinkmanField)) {
        field.value = &values.linkman;
        nameSize = kLinkmanField.size();
    } else {
        return false;
    }
    const size_t after = open + 1 + nameSize;
    if (after >= text.size())
        return false;
    if (text[after] == '}') {
        // The callers reuse one Field, so the fallback of an earlier field has to be cleared here.
        field.fallback = {};
        field.end = after + 1;
        return true;
    }
    if (text[after] != '|')
        return false;
    const size_t close = closer.after(after + 1);
    if (close == std::string_view::npos)
        return false;
    // The fallback runs to the first '}', so it cannot contain one. In UTF-8 "A{联系人|B}C" has '{'
    // at 1, '|' at 11 and '}' at 13: the fallback is one byte, "B", and end is 14.
    field.fallback = text.substr(after + 1, close - after - 1);
    field.end = close + 1;
    return true;
}

// Spaces and control characters only: nothing a reader would see.
bool blank(std::string_view value)
{
    for (const char c : value) {
        // The cast matters: where char is signed, UTF-8 bytes above 0x7f are negative and a
        // Chinese name would count as blank.
        if (static_cast<unsigned char>(c) > ' ' && c != 0x7f)
            return false;
    }
    return true;
}

void appendValue(std::string& out, std::string_view value, GreetingEscape escape)
{
    std::string_view trimmed = value;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= ' ')
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= ' ')
        trimmed.remove_suffix(1);
    for (const char c : trimmed) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < ' ' || u == 0x7f) {
            out += ' ';
        } else if (escape == GreetingEscape::Html && (c == '<' || c == '>' || c == '&' || c == '"')) {
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : "&quot;";
        } else {
            out += c;
        }
    }
}
} // namespace

bool hasGreetingFields(std::string_view text)
{
    const GreetingValues none;
    Field field;
    Closer closer(text);
    for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        if (fieldAt(text, open, closer, none, field))
            return true;
    }
    return false;
}

std::string fillGreetings(std::string_view text, const GreetingValues& values, GreetingEscape escape)
{
    std::string out;
    out.reserve(text.size() + 32);
    size_t from = 0;
    Field field;
    Closer closer(text);
    for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        // `from` stays put, so the unmatched brace is copied along with the next stretch of text.
        if (!fieldAt(text, open, closer, values, field))
            continue;
        out.append(text.substr(from, open - from));
        if (blank(*field.value))
            out.append(field.fallback); // the author's own text, already in the text's form
        else
            appendValue(out, *field.value, escape);
        from = field.end;
        // The loop searches from open + 1, which is now field.end. Braces inside a fallback or an
        // inserted value are therefore not taken for fields.
        open = field.end - 1;
    }
    out.append(text.substr(from));
    return out;
}

} // namespace rules
