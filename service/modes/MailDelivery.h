#pragma once
// Turns a stored mail campaign into MIME (GMime), once per campaign: the HTML body cleaned of
// the editor's private markup with a plain-text alternative beside it, its pictures as related
// parts, the attachments. Each recipient's copy is that one body under headers of its own.
#include <optional>
#include <string>
#include <vector>

struct MailFile {
    std::string name; // file name without folder
    std::string bytes;
};

struct MailDraft {
    std::string fromName;
    std::string fromAddress;
    std::string subject; // UTF-8
    std::string html;    // UTF-8; pictures as "data:" URIs become related parts
    std::vector<MailFile> attachments;
};

// The HTML as it goes out, and what was taken from it.
struct PreparedHtml {
    struct Picture {
        std::string cid;
        std::string type;    // "image"
        std::string subtype; // "png"
        std::string bytes;
    };
    std::string html; // pictures referenced by "cid:", no editor markup
    std::string text; // the plain-text alternative
    std::vector<Picture> pictures;
};
// Text as HTML element content or attribute value (<, >, & and double quotes escaped).
std::string escapeHtml(const std::string& text);

// Parses the body with libxml2's HTML parser (linear in its size, whatever its pictures weigh).
// nullopt when the text is not UTF-8 HTML; `error` says why.
std::optional<PreparedHtml> prepareHtml(const std::string& html, std::string& error);

class MailMessage {
public:
    // nullopt when the campaign cannot become a message; `error` says why.
    static std::optional<MailMessage> build(const MailDraft& draft, std::string& error);

    // The MIME entity every copy shares: its Content-Type header, a blank line, the content.
    const std::string& body() const { return m_body; }
    // The header lines of one recipient's copy (From, To, Subject, Date, Message-ID,
    // MIME-Version), each ending in CRLF; the copy is these followed by body(). "" when the
    // address is not one mailbox; `error` says why.
    std::string headersFor(const std::string& to, const std::string& messageId, std::string& error,
        const std::string& unsubscribe = {}) const;

    // A recipient's own copy: the recipient's headers (with List-Unsubscribe naming
    // `unsubscribe`) open a multipart/mixed around body() and a part of its own holding one link
    // per receipt option (none: no answer asked) and the unsubscribe link. `head` is written
    // before body(), `tail` after it. False when the address is not one mailbox; `error` says why.
    struct ReceiptOption {
        std::string text;
        std::string link;
    };
    bool personalCopy(const std::string& to, const std::string& messageId, const std::vector<ReceiptOption>& options,
        const std::string& unsubscribe, std::string& head, std::string& tail, std::string& error) const;

private:
    MailDraft m_draft;
    std::string m_body;
};
