/*
 * Turns request bytes in GBK into a UTF-8 XML tree and builds replies the other way round.
 * parseRequest() checks the raw bytes, converts and parses them, checks the tree's shape and
 * copies out the header fields; value() and has() then look up dotted paths in it. A Reply grows
 * its own tree, and serialize() writes it as UTF-8, sets ready-made rows into BODY and converts
 * the whole to GBK last. The clock functions share one offset, so both forms of the time move
 * together.
 */
#include "Wire.h"

#include "rules/Gbk.h"
#include <atomic>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace wire {
namespace {
// For "HEADER.USER_ID" the dot is at 6: HEADER is looked up first, then from 7 on USER_ID. A
// missing part gives a null node and ends the walk; of several elements with one name the first is
// taken.
pugi::xml_node walk(pugi::xml_node start, const std::string& path)
{
    pugi::xml_node node = start;
    size_t from = 0;
    while (node) {
        const size_t dot = path.find('.', from);
        node = node.child(path.substr(from, dot == std::string::npos ? std::string::npos : dot - from).c_str());
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    return node;
}

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};
} // namespace

// The conversion is the rules library's, which the client uses too.
std::optional<std::string> gbkToUtf8(const std::string& bytes)
{
    return rules::gbkToUtf8(bytes);
}

bool utf8ToGbkInPlace(std::string& text)
{
    return rules::utf8ToGbkInPlace(text);
}

std::optional<std::string> utf8ToGbk(const std::string& text)
{
    return rules::utf8ToGbk(text);
}

// XML text as the tree writer escapes it: markup characters, and control characters other than
// tab, CR and LF as two-digit references.
void appendEscaped(std::string& out, const char* text)
{
    // Marks the first character not yet copied, so plain stretches go out in one append. "a<b" is
    // written as "a", then the reference, then "b" when the closing zero is met.
    const char* run = text;
    for (const char* c = text;; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch >= 32 && ch != '&' && ch != '<' && ch != '>')
            continue;
        if (ch == '\t' || ch == '\r' || ch == '\n')
            continue;
        out.append(run, size_t(c - run));
        if (ch == 0)
            return;
        run = c + 1;
        if (ch == '&')
            out.append("&amp;", 5);
        else if (ch == '<')
            out.append("&lt;", 4);
        else if (ch == '>')
            out.append("&gt;", 4);
        else {
            // Only codes 1 to 31 get here, so two digits are enough: 7 becomes "&#07;". Bytes of
            // 128 and up were passed over above as unsigned.
            const char reference[] = {'&', '#', char('0' + ch / 10), char('0' + ch % 10), ';'};
            out.append(reference, sizeof reference);
        }
    }
}

std::string Request::value(const std::string& path) const
{
    const pugi::xml_node node = walk(root, path);
    // A missing element and an empty one both give ""; has() tells them apart.
    return node ? node.text().get() : "";
}

bool Request::has(const std::string& path) const
{
    return bool(walk(root, path));
}

bool parseRequest(const std::string& body, Request& request)
{
    // Counting "<" before parsing bounds the size of the tree that a body can produce.
    if (body.empty() || body.find('\0') != std::string::npos
        || size_t(std::count(body.begin(), body.end(), '<')) > kMaxMarkup)
        return false;
    std::optional<std::string> text = gbkToUtf8(body);
    if (!text)
        return false;
    // The parser works inside this buffer and the tree keeps pointing into it, so the text must
    // live, unchanged, as long as the tree is used.
    request.text = std::move(*text);
    // Without parse_doctype the parser would skip a DOCTYPE silently and the loop below could not
    // refuse it. Leaving out parse_eol keeps line ends as sent, and a value of spaces alone is
    // kept as well.
    const unsigned options = (pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol;
    if (!request.doc.load_buffer_inplace(request.text.data(), request.text.size(), options, pugi::encoding_utf8))
        return false;
    int elements = 0;
    for (pugi::xml_node child : request.doc.children()) {
        if (child.type() == pugi::node_doctype)
            return false; // entity definitions have no place in a request
        if (child.type() == pugi::node_element)
            ++elements;
    }
    // The parser accepts several top-level elements; a request must have exactly one.
    if (elements != 1)
        return false;
    request.root = request.doc.document_element();
    if (std::string(request.root.name()) != "QUILLMARCH" || !request.root.child("HEADER"))
        return false;
    // These may be empty here; checkSession() turns away a request without a user or session.
    request.userId = request.value("HEADER.USER_ID");
    request.sessionId = request.value("HEADER.SESSION_ID");
    request.servicesId = request.value("HEADER.SERVICES_ID");
    return true;
}

Reply::Reply(const std::string& resultFlag)
{
    pugi::xml_node decl = m_doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "gb2312";
    pugi::xml_node root = m_doc.append_child("QUILLMARCH");
    m_header = root.append_child("HEADER");
    m_body = root.append_child("BODY");
    m_detail = m_body.append_child("RESULT_DETAIL");
    m_detail.append_child("RESULT_FLAG").text().set(resultFlag.c_str());
}

void Reply::setFlag(const std::string& resultFlag)
{
    m_detail.child("RESULT_FLAG").text().set(resultFlag.c_str());
}

std::string Reply::flag() const
{
    return m_detail.child("RESULT_FLAG").text().get();
}

void Reply::header(const std::string& name, const std::string& value)
{
    // An empty value writes no element at all. A repeated name adds a second element and does not
    // replace the first; detail() works the same way.
    if (!value.empty())
        m_header.append_child(name.c_str()).text().set(value.c_str());
}

void Reply::detail(const std::string& name, const std::string& value)
{
    if (!value.empty())
        m_detail.append_child(name.c_str()).text().set(value.c_str());
}

std::optional<std::string> Reply::serialize() const
{
    StringWriter writer;
    // The flag only stops the writer from adding a declaration of its own; the one made in the
    // constructor is still written.
    m_doc.save(writer, "  ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    std::string text;
    if (m_bodyXml.empty()) {
        text = std::move(writer.text);
    } else {
        // At the start of the line that closes BODY; the rows are copied once, into place.
        size_t end = writer.text.rfind("</BODY>");
        if (end == std::string::npos)
            return std::nullopt;
        end = writer.text.rfind('\n', end);
        const size_t split = end == std::string::npos ? 0 : end + 1;
        text.reserve(writer.text.size() + m_bodyXml.size());
        text.append(writer.text, 0, split).append(m_bodyXml).append(writer.text, split, std::string::npos);
    }
    if (!utf8ToGbkInPlace(text))
        return std::nullopt;
    return text;
}

namespace {
// Moved only by tests, through a service started with --test-clock.
std::atomic<int64_t> g_clockOffsetMs {0};
} // namespace

void advanceClock(int64_t ms)
{
    g_clockOffsetMs += ms;
}

std::string nowText()
{
    // Whole seconds only: an offset of 1500 ms moves this text by one second, but nowMs() by the
    // full 1500.
    const std::time_t now = std::time(nullptr) + std::time_t(g_clockOffsetMs.load() / 1000);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + g_clockOffsetMs.load();
}

} // namespace wire
