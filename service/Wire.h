#pragma once
// What the service reads and writes on the wire: GBK documents with the root "QUILLMARCH".
#include <pugixml.hpp>

#include <optional>
#include <string>

namespace wire {

// Strict GBK <-> UTF-8; std::nullopt for anything that does not convert.
std::optional<std::string> gbkToUtf8(const std::string& bytes);
std::optional<std::string> utf8ToGbk(const std::string& text);
// The same, converting the text where it lies; false (text then undefined) as above.
bool utf8ToGbkInPlace(std::string& text);

// A request as the service understood it.
struct Request {
    int mode = -1;
    std::string text; // the UTF-8 text the document is parsed in place from
    pugi::xml_document doc;
    pugi::xml_node root;
    std::string userId;
    std::string sessionId;
    std::string servicesId;
    std::string peer; // the sender's address, as the connection gave it

    // Text of the element at the dotted path below the root; "" when missing.
    std::string value(const std::string& path) const;
    bool has(const std::string& path) const;
};

// Parses the GBK body; false for anything that is not a well-formed request document (bad
// GBK, not XML, a DOCTYPE, another root, no HEADER, more markup than kMaxMarkup).
inline constexpr size_t kMaxMarkup = 300000; // '<' characters: bounds the nodes, and so the memory, of a document
bool parseRequest(const std::string& body, Request& request);

// A reply document: HEADER and BODY.RESULT_DETAIL.RESULT_FLAG.
class Reply {
public:
    explicit Reply(const std::string& resultFlag);
    void setFlag(const std::string& resultFlag);
    std::string flag() const;
    void header(const std::string& name, const std::string& value);
    // A field under RESULT_DETAIL; an empty value leaves no element.
    void detail(const std::string& name, const std::string& value);
    pugi::xml_node body() const { return m_body; }
    // Elements already written as XML (UTF-8, escaped, indented as under BODY), placed after
    // BODY's own: a reply of thousands of rows is written once instead of built as a tree.
    void appendBodyXml(std::string xml)
    {
        if (m_bodyXml.empty())
            m_bodyXml = std::move(xml);
        else
            m_bodyXml += xml;
    }
    // The GBK bytes with the "gb2312" declaration; nullopt when a text has no GBK form.
    std::optional<std::string> serialize() const;

private:
    pugi::xml_document m_doc;
    pugi::xml_node m_header;
    pugi::xml_node m_body;
    pugi::xml_node m_detail;
    std::string m_bodyXml;
};

std::string nowText();              // local "yyyy-mm-dd hh:mm:ss"
int64_t nowMs();
// Moves the service's clock forward (tests: sessions expire, days pass, without waiting).
void advanceClock(int64_t ms);

// Appends XML text as the tree writer escapes it (for replies written as text).
void appendEscaped(std::string& out, const char* text);

} // namespace wire
