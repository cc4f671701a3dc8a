/*
 * Turns an HTML draft into a MIME mail that can be sent to many recipients. MailMessage::build has
 * prepareHtml parse the HTML once, which yields cleaned HTML, a plain-text reading and the
 * embedded pictures, and stores the assembled body as text. personalCopy then makes a head from
 * headersFor and a tail with the recipient's links; head, body and tail joined in that order are
 * one complete mail, so the body is not rendered again. Failures return an empty result or false
 * with the reason in error. A GMime container takes its own reference to an added part, so the
 * local one is released right after.
 */
#include "MailDelivery.h"

#include "rules/AddressRules.h"

#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include <cstring>
#include <mutex>

namespace {
// prepareHtml and build both call this because either may be the first entry. Threads arriving
// together wait until the one setup has finished.
void initLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        xmlInitParser();
    });
}

// Releases one GObject reference when the scope ends, on early returns too. It must not be copied,
// since each copy would release the same reference.
template<typename T>
struct Unref {
    T* object;
    ~Unref()
    {
        if (object)
            g_object_unref(object);
    }
};

// The length is passed along, so a zero byte inside the text counts as invalid. Text that passes
// can therefore go to functions that stop at a zero byte without being cut short.
bool validUtf8(const std::string& text)
{
    return g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}

// Finds an attribute whatever its letter case; null when it is missing or has no value. The
// pointer leads into the document tree and is good only until that attribute is changed or its
// node freed.
const char* attribute(xmlNode* node, const char* name)
{
    for (xmlAttr* a = node->properties; a; a = a->next) {
        if (a->name && g_ascii_strcasecmp(reinterpret_cast<const char*>(a->name), name) == 0 && a->children
            && a->children->content)
            return reinterpret_cast<const char*>(a->children->content);
    }
    return nullptr;
}

// The type is tested first because libxml2 gives text and comment nodes names too.
bool named(xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->name
        && g_ascii_strcasecmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Accepts 1 to 64 ASCII letters, digits, dots, plus signs and hyphens. "svg+xml" passes; a blank,
// quote or line break, which could disturb a Content-Type header, does not.
bool token(const std::string& text)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (unsigned char c : text) {
        if (!g_ascii_isalnum(c) && c != '.' && c != '+' && c != '-')
            return false;
    }
    return true;
}

// "data:image/png;base64,...." -> type, subtype, bytes; false for anything else.
bool decodeDataUri(const char* uri, PreparedHtml::Picture& picture)
{
    if (g_ascii_strncasecmp(uri, "data:", 5) != 0)
        return false;
    const char* comma = std::strchr(uri, ',');
    if (!comma)
        return false;
    const std::string head(uri + 5, comma);
    const size_t slash = head.find('/');
    const size_t semicolon = head.find(';');
    // The last parameter must be "base64", while others may stand before it. A slash after the
    // first semicolon belongs to a parameter and does not count.
    if (slash == std::string::npos || semicolon == std::string::npos || slash > semicolon
        || g_ascii_strcasecmp(head.c_str() + head.rfind(';') + 1, "base64") != 0)
        return false;
    picture.type = head.substr(0, slash);
    // In "image/png;base64" the slash is at 5 and the semicolon at 9, so the subtype is the 3
    // characters from position 6.
    picture.subtype = head.substr(slash + 1, semicolon - slash - 1);
    for (char& c : picture.type)
        c = g_ascii_tolower(c);
    for (char& c : picture.subtype)
        c = g_ascii_tolower(c);
    if (picture.type != "image" || !token(picture.subtype))
        return false;
    gsize length = 0;
    guchar* bytes = g_base64_decode(comma + 1, &length); // skips blanks and line breaks
    if (!bytes)
        return false;
    picture.bytes.assign(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    // Data that decodes to nothing is refused. The picture may be partly filled when this function
    // returns false, so callers use it only on true.
    return !picture.bytes.empty();
}

// Drops the editor's own declarations (-qt-block-indent, -qt-paragraph-type ...) from a style.
std::string withoutPrivateStyles(const char* style)
{
    std::string kept;
    const std::string text = style;
    size_t start = 0;
    // The loop ends by moving start one past the length, which also covers an empty text and one
    // ending in a semicolon.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string declaration = text.substr(start, end - start);
        const size_t first = declaration.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            declaration.erase(0, first);
            // "-qt-block-indent:0; color:red" comes out as "color:red;". If nothing else was
            // declared the result is empty, and visitElement then removes the attribute.
            if (g_ascii_strncasecmp(declaration.c_str(), "-qt-", 4) != 0)
                kept += (kept.empty() ? "" : " ") + declaration + ";";
        }
        start = end + 1;
    }
    return kept;
}

// Elements that begin and end a line in the plain-text reading. Others, such as links and bold
// text, run on within their line.
bool blockElement(xmlNode* node)
{
    static const char* const blocks[] = {"p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "table",
        "ul", "ol", "blockquote", "pre", "hr"};
    for (const char* name : blocks) {
        if (named(node, name))
            return true;
    }
    return false;
}

// Goes through the document once, changing the HTML in place while collecting text and pictures in
// out. Elements to remove are only noted in dropped, and prepareHtml frees them after the walk.
// Nothing below a dropped element is visited, so no noted node lies inside another and each is
// freed once.
struct Walker {
    PreparedHtml& out;
    std::vector<xmlNode*> dropped;

    // Ends the current line at most once: nested blocks that close together give one line break,
    // and there is none at the very start.
    void lineBreak()
    {
        while (!out.text.empty() && out.text.back() == ' ')
            out.text.pop_back();
        if (!out.text.empty() && out.text.back() != '\n')
            out.text += '\n';
    }

    // Looks at the end of the text collected so far, so blanks also merge across elements: "Hello
    // " followed by a bold " world" reads "Hello world".
    void addText(const char* content)
    {
        // Runs of blanks and line breaks read as one blank, as a browser shows them.
        for (const char* p = content; *p; ++p) {
            const char c = *p;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                if (!out.text.empty() && out.text.back() != ' ' && out.text.back() != '\n')
                    out.text += ' ';
            } else {
                out.text += c;
            }
        }
    }

    // Iterative: nesting as deep as the input likes does not grow the stack.
    void walk(xmlNode* root)
    {
        // An element is put on the stack twice, once to enter it and once, with leaving set, for
        // what must follow its children.
        struct Step {
            xmlNode* node;
            bool leaving;
            bool hidden; // inside head, style, script: kept in the HTML, not read as text
        };
        std::vector<Step> stack {{root, false, false}};
        while (!stack.empty()) {
            const Step step = stack.back();
            stack.pop_back();
            xmlNode* node = step.node;
            if (step.leaving) {
                if (step.hidden)
                    continue;
                if (blockElement(node))
                    lineBreak();
                if (named(node, "a")) {
                    const char* href = attribute(node, "href");
                    // A link's target is added after its words, so that plain-text readers can use
                    // it. It is left out for mail addresses and when the target already stands
                    // somewhere in the text, as when the words are the target itself.
                    if (href && std::strncmp(href, "mailto:", 7) != 0 && out.text.find(href) == std::string::npos)
                        out.text += std::string(" <") + href + ">";
                }
                continue;
            }
            if (node->type == XML_TEXT_NODE && node->content) {
                if (!step.hidden)
                    addText(reinterpret_cast<const char*>(node->content));
                continue;
            }
            // Comments, document types and CDATA nodes add no text and have nothing to adjust;
            // they stay in the HTML.
            if (node->type != XML_ELEMENT_NODE && node->type != XML_HTML_DOCUMENT_NODE && node->type != XML_DOCUMENT_NODE)
                continue;
            // Runs for hidden elements too, since the editor's meta element normally stands inside
            // the head.
            if (node->type == XML_ELEMENT_NODE && !visitElement(node))
                continue;
            const bool hidden = step.hidden || named(node, "head") || named(node, "style") || named(node, "script")
                || named(node, "title");
            if (!hidden && blockElement(node))
                lineBreak();
            // Pushed before the children, so it is popped after the last of them.
            stack.push_back({node, true, hidden});
            std::vector<xmlNode*> children;
            for (xmlNode* child = node->children; child; child = child->next)
                children.push_back(child);
            // The stack gives back the last one pushed first; pushing in reverse visits the
            // children in document order.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back({*it, false, hidden});
        }
    }

    // False when the element goes (its subtree with it).
    bool visitElement(xmlNode* node)
    {
        if (named(node, "meta")) {
            const char* name = attribute(node, "name");
            if (name && g_ascii_strcasecmp(name, "qrichtext") == 0) {
                dropped.push_back(node);
                return false;
            }
        }
        if (const char* style = attribute(node, "style")) {
            // A copy, because the style pointer is no longer good once the attribute is set or
            // removed.
            const std::string kept = withoutPrivateStyles(style);
            if (kept.empty())
                xmlUnsetProp(node, BAD_CAST "style");
            else
                xmlSetProp(node, BAD_CAST "style", BAD_CAST kept.c_str());
        }
        if (named(node, "img")) {
            const char* src = attribute(node, "src");
            PreparedHtml::Picture picture;
            // Only pictures embedded as data become parts of the mail; a source of another kind is
            // left as it stands. The cid written here must equal the Content-ID that build gives
            // the part. Numbers start at 1, and a picture used twice becomes two parts.
            if (src && decodeDataUri(src, picture)) {
                picture.cid = "picture" + std::to_string(out.pictures.size() + 1) + "@quillmarch";
                xmlSetProp(node, BAD_CAST "src", BAD_CAST("cid:" + picture.cid).c_str());
                out.pictures.push_back(std::move(picture));
            }
        }
        return true;
    }
};

// Returns a new part whose one reference belongs to the caller. The bytes go in raw, which the
// default encoding on the wrapper says; Base64 is applied when the part is written.
GMimePart* binaryPart(const std::string& type, const std::string& subtype, const std::string& bytes)
{
    GMimePart* part = g_mime_part_new_with_type(type.c_str(), subtype.c_str());
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    g_object_unref(stream);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

// Quoted-printable keeps every line within the 78 characters mail servers expect.
GMimeObject* textPart(const char* subtype, const std::string& text)
{
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text.c_str());
    g_mime_text_part_set_charset(part, "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return GMIME_OBJECT(part);
}

// Writes an object with CRLF line ends, as mail needs, on any platform. The whole form begins with
// the object's own Content-Type header, so it can directly follow a boundary line. An empty result
// means that writing failed.
std::string toCrlfString(GMimeObject* object, bool headersOnly)
{
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    char* text = headersOnly ? g_mime_header_list_to_string(g_mime_object_get_header_list(object), options)
                             : g_mime_object_to_string(object, options);
    g_mime_format_options_free(options);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}
} // namespace

// Gives the HTML, text and pictures a mail is built from. A blank body is no error: it returns
// empty fields. Text that is not UTF-8 or cannot be parsed returns nothing, with the reason in
// error.
std::optional<PreparedHtml> prepareHtml(const std::string& html, std::string& error)
{
    initLibraries();
    if (!validUtf8(html)) {
        error = "the mail body is not UTF-8 text";
        return std::nullopt;
    }
    PreparedHtml out;
    if (html.find_first_not_of(" \t\r\n") == std::string::npos)
        return out;
    // NONET keeps the parser from fetching anything over the network, and HUGE lifts its size
    // limits, which large embedded pictures could exceed.
    htmlDocPtr doc = htmlReadMemory(html.data(), int(html.size()), nullptr, "UTF-8",
        HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | XML_PARSE_HUGE);
    if (!doc) {
        error = "the mail body cannot be read as HTML";
        return std::nullopt;
    }
    Walker walker {out, {}};
    // A libxml2 document begins with the same fields as a node. The walk reads only its type and
    // children, so the cast holds.
    walker.walk(reinterpret_cast<xmlNode*>(doc));
    for (xmlNode* node : walker.dropped) {
        // Freeing a node does not detach it; without this step its parent and neighbours would
        // still point to it.
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
    // Written as UTF-8 text, not as character references: the part says its charset.
    if (doc->encoding)
        xmlFree(const_cast<xmlChar*>(doc->encoding));
    // The document frees this string itself, so it needs a copy from libxml2's allocator and not a
    // literal.
    doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
    // Format 0 adds no indentation, since extra blanks could show up between inline elements.
    htmlDocContentDumpFormatOutput(buffer, doc, "UTF-8", 0);
    xmlOutputBufferFlush(buffer);
    // Copied out before the buffer that owns these bytes is closed.
    out.html.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)), xmlOutputBufferGetSize(buffer));
    xmlOutputBufferClose(buffer);
    xmlFreeDoc(doc);
    // Trailing blanks and line breaks give way to a single line break, so even a mail of pictures
    // alone has a text of one line.
    while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == ' '))
        out.text.pop_back();
    out.text += '\n';
    return out;
}

// Builds the part that the copies share. From the inside out: the HTML, joined with its pictures
// if there are any; plain text and HTML as alternatives; and around these a mixed part if there
// are attachments. The variables html and top hold the outermost object so far, with one reference
// of ours.
std::optional<MailMessage> MailMessage::build(const MailDraft& draft, std::string& error)
{
    initLibraries();
    // The subject and sender name go into header lines, where a line break would begin another
    // header.
    if (!validUtf8(draft.subject) || !rules::isSingleLine(draft.subject) || !rules::isSingleLine(draft.fromName)) {
        error = "the subject or sender is not one line of UTF-8 text";
        return std::nullopt;
    }
    std::optional<PreparedHtml> prepared = prepareHtml(draft.html, error);
    if (!prepared)
        return std::nullopt;

    GMimeObject* html = textPart("html", prepared->html);
    if (!prepared->pictures.empty()) {
        GMimeMultipart* related = g_mime_multipart_new_with_subtype("related");
        // The HTML goes in first, because readers take the first part of a related group as the
        // page that the others belong to.
        g_mime_multipart_add(related, html);
        g_object_unref(html);
        for (const PreparedHtml::Picture& picture : prepared->pictures) {
            GMimePart* part = binaryPart(picture.type, picture.subtype, picture.bytes);
            g_mime_object_set_content_id(GMIME_OBJECT(part), picture.cid.c_str());
            g_mime_object_set_disposition(GMIME_OBJECT(part), "inline");
            g_mime_multipart_add(related, GMIME_OBJECT(part));
            g_object_unref(part);
        }
        html = GMIME_OBJECT(related);
    }
    GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
    GMimeObject* text = textPart("plain", prepared->text);
    // Plain text comes before HTML: in an alternative group the last form a reader can show is the
    // preferred one.
    g_mime_multipart_add(alternative, text);
    g_object_unref(text);
    g_mime_multipart_add(alternative, html);
    g_object_unref(html);
    GMimeObject* top = GMIME_OBJECT(alternative);
    if (!draft.attachments.empty()) {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, top);
        g_object_unref(top);
        for (const MailFile& file : draft.attachments) {
            if (!rules::isSafeFileName(file.name) || !validUtf8(file.name)) {
                // By now mixed holds the only remaining reference to the tree, so releasing it
                // frees the parts built so far.
                g_object_unref(mixed);
                error = "an attachment's name is not a plain file name";
                return std::nullopt;
            }
            GMimePart* part = binaryPart("application", "octet-stream", file.bytes);
            g_mime_part_set_filename(part, file.name.c_str()); // RFC 2231 encoded when needed
            g_mime_multipart_add(mixed, GMIME_OBJECT(part));
            g_object_unref(part);
        }
        top = GMIME_OBJECT(mixed);
    }
    MailMessage message;
    message.m_draft = draft;
    // The stored body already contains the HTML and attachments; headersFor needs only the subject
    // and sender, so the large fields are not kept twice.
    message.m_draft.html.clear();
    message.m_draft.attachments.clear();
    message.m_body = toCrlfString(top, false);
    g_object_unref(top);
    if (message.m_body.empty()) {
        error = "the message could not be written";
        return std::nullopt;
    }
    return message;
}

// Fits element text and values in double quotes, which is how personalCopy uses it. Bytes of UTF-8
// characters pass through unchanged.
std::string escapeHtml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Makes what is particular to one recipient. On failure it returns false with the reason in error,
// and tail is left untouched. The message ID also names the boundary.
bool MailMessage::personalCopy(const std::string& to, const std::string& messageId, const std::vector<ReceiptOption>& options,
    const std::string& unsubscribe, std::string& head, std::string& tail, std::string& error) const
{
    head = headersFor(to, messageId, error, unsubscribe);
    if (head.empty())
        return false;
    // No "=" can stand in quoted-printable text, and Base64 has no "-": no part holds this line.
    const std::string boundary = "=-copy-" + messageId.substr(0, messageId.find('@'));
    // The head ends with an opened boundary line because the shared body, which starts with its
    // own Content-Type header, follows at once. The boundary uses the message ID up to its at
    // sign: "c5r17" there gives "=-copy-c5r17".
    head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n";
    std::string html = "<html><body>";
    std::string text;
    if (!options.empty()) {
        html += "<p>请点击一项回复发件人：</p><ul>";
        text += "请打开一项链接回复发件人：\n";
        for (const ReceiptOption& option : options) {
            // Link and label are escaped for HTML; the plain-text line below takes them as they
            // are.
            html += "<li><a href=\"" + escapeHtml(option.link) + "\">" + escapeHtml(option.text) + "</a></li>";
            text += option.text + " <" + option.link + ">\n";
        }
        html += "</ul>";
    }
    if (!unsubscribe.empty()) {
        html += "<p style=\"color:#888888;font-size:12px\">不想再收到这类邮件？<a href=\"" + escapeHtml(unsubscribe)
            + "\">退订</a></p>";
        text += "不想再收到这类邮件？退订：<" + unsubscribe + ">\n";
    }
    html += "</body></html>";
    GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
    GMimeObject* plain = textPart("plain", text);
    GMimeObject* rich = textPart("html", html);
    g_mime_multipart_add(alternative, plain);
    g_mime_multipart_add(alternative, rich);
    g_object_unref(plain);
    g_object_unref(rich);
    // Asks mail programs to show the links below the message and not to list them as an
    // attachment.
    g_mime_object_set_disposition(GMIME_OBJECT(alternative), "inline");
    const std::string part = toCrlfString(GMIME_OBJECT(alternative), false);
    g_object_unref(alternative);
    // The CRLF before each boundary line counts as part of the boundary, not of the content before
    // it. The two hyphens after the last one close the group opened in the head.
    tail = "\r\n--" + boundary + "\r\n" + part + "\r\n--" + boundary + "--\r\n";
    return true;
}

// Returns one recipient's header lines, ending in CRLF but without the blank line that ends a
// header block, so personalCopy can still add its Content-Type. An empty result means failure,
// with the reason in error.
std::string MailMessage::headersFor(const std::string& to, const std::string& messageId, std::string& error,
    const std::string& unsubscribe) const
{
    if (!rules::isValidEmail(to)) {
        error = "not a single mailbox";
        return {};
    }
    InternetAddressList* recipients = internet_address_list_parse(nullptr, to.c_str());
    // GMime's own reading must agree that this is one mailbox; a list or a named group is refused,
    // so a copy is addressed to one recipient.
    const bool one = recipients && internet_address_list_length(recipients) == 1
        && INTERNET_ADDRESS_IS_MAILBOX(internet_address_list_get_address(recipients, 0));
    if (!one) {
        if (recipients)
            g_object_unref(recipients);
        error = "not a single mailbox";
        return {};
    }
    // This message gets no body. It exists so that GMime encodes and folds the headers, and only
    // those are written out.
    Unref<GMimeMessage> message {g_mime_message_new(FALSE)};
    g_mime_message_add_mailbox(message.object, GMIME_ADDRESS_TYPE_FROM, m_draft.fromName.c_str(), m_draft.fromAddress.c_str());
    internet_address_list_append(g_mime_message_get_addresses(message.object, GMIME_ADDRESS_TYPE_TO), recipients);
    g_object_unref(recipients);
    g_mime_message_set_subject(message.object, m_draft.subject.c_str(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.object, now);
    g_date_time_unref(now);
    g_mime_message_set_message_id(message.object, messageId.c_str());
    // Set by hand because only the header list is written, and the MIME structure is added as text
    // in personalCopy.
    g_mime_object_set_header(GMIME_OBJECT(message.object), "MIME-Version", "1.0", nullptr);
    if (!unsubscribe.empty()) {
        // One click from the mail program (a POST to the same link) unsubscribes.
        g_mime_object_set_header(GMIME_OBJECT(message.object), "List-Unsubscribe", ("<" + unsubscribe + ">").c_str(), nullptr);
        g_mime_object_set_header(GMIME_OBJECT(message.object), "List-Unsubscribe-Post", "List-Unsubscribe=One-Click", nullptr);
    }
    std::string headers = toCrlfString(GMIME_OBJECT(message.object), true);
    // A blank line among the headers would end them early and turn the rest, the Content-Type
    // included, into body text.
    if (headers.empty() || headers.find("\r\n\r\n") != std::string::npos) {
        error = "the headers could not be written";
        return {};
    }
    // Without a closing line break, the Content-Type that personalCopy appends would run into the
    // last header. The size test keeps the subtraction from going below zero.
    if (headers.size() < 2 || headers.compare(headers.size() - 2, 2, "\r\n") != 0)
        headers += "\r\n";
    return headers;
}
