#pragma once
#include <string_view>
#include <QList>
// Request and reply documents: root "QUILLMARCH", HEADER, BODY; values read by dotted path.
// Inside the program a document is UTF-8 (pugixml); GBK exists only on the wire (untCodec).
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <pugixml.hpp>
#include <stdexcept>

class QSqlRecord;

// Raised for a document that cannot be read or a value that cannot be written.
class XmlError : public std::runtime_error {
public:
    explicit XmlError(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

inline constexpr char16_t kRootName[] = u"QUILLMARCH";
// Largest reply text accepted for parsing (characters).
inline constexpr qsizetype kMaxXmlText = 48 * 1024 * 1024;
// Replies are a handful of levels deep; anything far deeper is refused when parsed.
inline constexpr int kMaxXmlDepth = 256;

// The date-time forms the program reads: "yyyy-M-d h:m[:s]" with "-" or "/", ISO with "T",
// or a date alone. Invalid (null) QDateTime when the text is none of them.
QDateTime parseDateTime(const QString& text);
// "yyyy-MM-dd hh:mm:ss"
QString formatDateTime(const QDateTime& value);

class XmlMessage {
public:
    XmlMessage();
    XmlMessage(const XmlMessage&) = delete;
    XmlMessage& operator=(const XmlMessage&) = delete;

    pugi::xml_node createRootNode(const QString& name, const QString& ns = {});
    pugi::xml_node createHeader(const QStringList& names, const QStringList& values);
    // Adds BODY and the chain of the dotted path under it; the fields go under the last element,
    // which is returned (BODY itself for an empty path).
    pugi::xml_node createBody(const QStringList& names, const QStringList& values, const QString& path = {});
    // One element per pair with a non-empty value. CREATE_TIME, FOUND_DATE and LAST_UPDATE_TIME
    // are written as "yyyy-MM-dd hh:mm:ss". Throws XmlError for a date that does not convert,
    // for lists of different length and for characters XML cannot carry (NUL, control codes).
    void addFields(const QStringList& names, const QStringList& values, pugi::xml_node parent);
    // One element per named column of the row whose text is non-empty; CREATE_TIME and
    // LAST_UPDATE_TIME as date-times. Throws XmlError for a column the row does not have.
    void addDataSetFields(const QStringList& names, pugi::xml_node parent, const QSqlRecord& row);
    // Under BODY.CLIENT_INFO, when the document has it: the path's chain, then the fields.
    void addClientInfoFields(const QStringList& names, const QStringList& values, const QString& path);

    // Writes the document as it goes on the wire (GBK, declaration included). False on failure,
    // `error` says why.
    bool saveFile(const QString& path, QString* error = nullptr) const;
    // The document's text with its declaration (encoding "gb2312").
    QString text() const;
    // The same in UTF-8, as it goes to the codec.
    QByteArray utf8Text() const;
    // Replaces the document by the parsed text and returns it. Throws XmlError for empty,
    // oversized or malformed text, a DOCTYPE, or a document without root element.
    pugi::xml_document& parse(const QString& text);
    // The same for UTF-8 text (a reply as the codec gives it), taken over without a copy.
    pugi::xml_document& parseUtf8(QByteArray text);

    pugi::xml_document& document() { return m_doc; }
    const pugi::xml_document& document() const { return m_doc; }
    pugi::xml_node root() const { return m_doc.document_element(); }
    pugi::xml_node header() const { return m_header; }
    pugi::xml_node body() const { return m_body; }

    // Value of the element reached from `start` by the dotted path: the default when an element
    // on the way is missing, the empty text when the last one has no text. Throws XmlError when
    // the element holds child elements.
    static QString singleNodeValue(pugi::xml_node start, const QString& path, const QString& defaultValue);
    static QString singleNodeAttribute(pugi::xml_node start, const QString& path, const QString& defaultValue,
        const QString& attribute);
    // singleNodeValue from the root element.
    QString value(const QString& path, const QString& defaultValue = {}) const;

    // Whether an element name is `upper` (an upper-case ASCII name) in any case.
    static bool nameIs(const char* name, std::string_view upper);
    // The run of elements under BODY named `upper` in any case: from the first such element up
    // to the first sibling element with another name, in document order.
    QList<pugi::xml_node> bodyRun(std::string_view upper) const;

private:
    static void appendDeclaration(pugi::xml_document& doc);
    void clear();
    pugi::xml_node m_root;
    pugi::xml_node m_header;
    pugi::xml_node m_body;
    QByteArray m_source; // the parsed text: the document's strings point into it
    pugi::xml_document m_doc;
};
