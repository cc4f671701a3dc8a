#include "Wire.h"

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iconv.h>

namespace wire {
namespace {
std::optional<std::string> convert(const char* to, const char* from, const std::string& input)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // GBK takes two bytes for what UTF-8 takes three, and one for one: half again is enough.
    std::string output(input.size() + input.size() / 2 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1))
            continue;
        if (errno == E2BIG) {
            const size_t used = size_t(out - output.data());
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = output.size() - used;
            continue;
        }
        ok = false;
        break;
    }
    if (ok && iconv(cd, nullptr, nullptr, &out, &outLeft) == size_t(-1))
        ok = false;
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    output.resize(size_t(out - output.data()));
    return output;
}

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

std::optional<std::string> gbkToUtf8(const std::string& bytes)
{
    return convert("UTF-8", "GBK", bytes);
}

bool utf8ToGbkInPlace(std::string& text)
{
    // Replies are mostly ASCII markup, the same bytes in both: only the runs of other
    // characters go through iconv (a UTF-8 sequence never holds an ASCII byte). No character
    // takes more bytes in GBK than in UTF-8, so what is written never passes what was read.
    char* const data = text.data();
    const size_t size = text.size();
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    size_t read = 0;
    size_t write = 0;
    bool ok = true;
    while (ok && read < size) {
        size_t start = read;
        while (read < size && static_cast<unsigned char>(data[read]) < 0x80)
            ++read;
        if (write != start)
            std::memmove(data + write, data + start, read - start);
        write += read - start;
        if (read == size)
            break;
        start = read;
        while (read < size && static_cast<unsigned char>(data[read]) >= 0x80)
            ++read;
        if (cd == reinterpret_cast<iconv_t>(-1))
            cd = iconv_open("GBK", "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1))
            return false;
        // Through a buffer of its own: iconv is not promised to read all input before writing.
        char* in = data + start;
        size_t inLeft = read - start;
        while (ok && inLeft > 0) {
            char converted[4096];
            char* out = converted;
            size_t outLeft = sizeof converted;
            const bool done = iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1);
            ok = done || errno == E2BIG;
            const size_t made = size_t(out - converted);
            std::memcpy(data + write, converted, made);
            write += made;
        }
    }
    if (ok && cd != reinterpret_cast<iconv_t>(-1)) {
        char* out = data + write;
        size_t outLeft = 0;
        ok = iconv(cd, nullptr, nullptr, &out, &outLeft) != size_t(-1);
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    if (!ok)
        return false;
    text.resize(write);
    return true;
}

std::optional<std::string> utf8ToGbk(const std::string& text)
{
    std::string output = text;
    if (!utf8ToGbkInPlace(output))
        return std::nullopt;
    return output;
}

std::string Request::value(const std::string& path) const
{
    const pugi::xml_node node = walk(root, path);
    return node ? node.text().get() : "";
}

bool Request::has(const std::string& path) const
{
    return bool(walk(root, path));
}

bool parseRequest(const std::string& body, Request& request)
{
    if (body.empty() || body.find('\0') != std::string::npos
        || size_t(std::count(body.begin(), body.end(), '<')) > kMaxMarkup)
        return false;
    std::optional<std::string> text = gbkToUtf8(body);
    if (!text)
        return false;
    request.text = std::move(*text);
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
    if (elements != 1)
        return false;
    request.root = request.doc.document_element();
    if (std::string(request.root.name()) != "QUILLMARCH" || !request.root.child("HEADER"))
        return false;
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
