/*
 * Builds request documents on pugixml and reads replies back by dotted path. A request grows from
 * the root down: createRootNode has to come before createHeader and createBody, and field values
 * reach the tree through addElement, which refuses characters XML cannot carry. Parsing replaces
 * the whole document, checks size, depth, DOCTYPE and root, and only then sets the cached HEADER
 * and BODY nodes. Trouble with a document or value surfaces as XmlError, while saveFile reports a
 * failed conversion or write by returning false.
 */
#include "XmlMessage.h"
#include "GbkCodec.h"

#include <QRegularExpression>
#include <algorithm>
#include <QSaveFile>
#include <QSqlField>
#include <QSqlRecord>

XmlError::XmlError(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

namespace {
std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString qstr(const char* text)
{
    return QString::fromUtf8(text);
}

// XML 1.0 cannot carry NUL or most control codes; the service would read something else.
void checkCharacters(const QString& name, const QString& value)
{
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')
            throw XmlError(QStringLiteral("字段%1中含有不允许的控制字符").arg(name));
        if (u == 0xFFFE || u == 0xFFFF)
            throw XmlError(QStringLiteral("字段%1中含有不允许的字符").arg(name));
    }
}

// Deepest element level below `top`, counted without recursion; stops counting past `limit`.
int elementDepth(pugi::xml_node top, int limit)
{
    // Children of `top` are level 0, and text counts as a level like an element: for a root A
    // holding B holding text, the walk steps into B (1), then into the text (2), and returns 2.
    int depth = 0;
    int deepest = 0;
    pugi::xml_node node = top.first_child();
    while (node && deepest <= limit) {
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            deepest = std::max(deepest, ++depth);
            continue;
        }
        // With nothing below, climb until a node has a next sibling. Reaching `top` ends the walk.
        while (node != top && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        node = node == top ? pugi::xml_node() : node.next_sibling();
    }
    return deepest;
}

bool isDateField(const QString& name, bool withFoundDate)
{
    // Names are compared exactly. FOUND_DATE counts as a date for addFields only; addDataSetFields
    // passes false, so that column goes out as its plain text.
    return name == u"CREATE_TIME" || name == u"LAST_UPDATE_TIME" || (withFoundDate && name == u"FOUND_DATE");
}

QString convertDate(const QString& name, const QString& value)
{
    // Reading and writing again brings the accepted forms to one: "2024/3/5 9:07" becomes
    // "2024-03-05 09:07:00".
    const QDateTime when = parseDateTime(value);
    if (!when.isValid())
        throw XmlError(QStringLiteral("“%1”不是有效的日期时间（字段%2）").arg(value, name));
    return formatDateTime(when);
}

void addElement(pugi::xml_node parent, const QString& name, const QString& value)
{
    // Checked before the element is appended, so a refused value leaves no empty element behind.
    checkCharacters(name, value);
    pugi::xml_node node = parent.append_child(utf8(name).c_str());
    node.text().set(utf8(value).c_str());
}

QStringList splitPath(const QString& path)
{
    // Empty parts are dropped: an empty path yields no parts, so createBody stays at BODY itself,
    // and "A..B" reads as A, B.
    QStringList parts = path.split(u'.');
    parts.removeAll(QString());
    return parts;
}

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Walks the dotted path from `start`; a null node when a part is missing.
pugi::xml_node walk(pugi::xml_node start, const QString& path)
{
    pugi::xml_node current = start;
    // Unlike splitPath this keeps empty parts, so an empty path finds nothing in a parsed
    // document. child() takes the first match, exact in case; a later sibling of the same name is
    // not tried.
    const QStringList parts = path.split(u'.');
    for (const QString& part : parts) {
        if (!current)
            return {};
        current = current.child(utf8(part).c_str());
    }
    return current;
}
} // namespace

QDateTime parseDateTime(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*(\d{4})[-/](\d{1,2})[-/](\d{1,2})(?:[ T]+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.\d{1,9})?)?)?\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Groups that took no part in the match are empty and toInt() makes them 0, so a date alone
    // means midnight. The pattern admits 2024-13-45; QDate and QTime reject such values.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

QString formatDateTime(const QDateTime& value)
{
    return value.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

XmlMessage::XmlMessage()
{
    appendDeclaration(m_doc);
}

void XmlMessage::appendDeclaration(pugi::xml_document& doc)
{
    pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "gb2312";
}

pugi::xml_node XmlMessage::createRootNode(const QString& name, const QString& ns)
{
    // Call this once per document: another call appends a second top-level element and moves
    // m_root to it, while root() goes on returning the first.
    m_root = m_doc.append_child(utf8(name).c_str());
    if (!ns.isEmpty())
        m_root.append_attribute("xmlns") = utf8(ns).c_str();
    return m_root;
}

pugi::xml_node XmlMessage::createHeader(const QStringList& names, const QStringList& values)
{
    if (!m_root)
        throw XmlError(QStringLiteral("请求文档没有根元素"));
    m_header = m_root.append_child("HEADER");
    addFields(names, values, m_header);
    return m_header;
}

pugi::xml_node XmlMessage::createBody(const QStringList& names, const QStringList& values, const QString& path)
{
    if (!m_root)
        throw XmlError(QStringLiteral("请求文档没有根元素"));
    pugi::xml_node node = m_root.append_child("BODY");
    for (const QString& part : splitPath(path))
        node = node.append_child(utf8(part).c_str());
    // After building, body() is the last element of the path; after parseUtf8 it is BODY itself.
    m_body = node;
    addFields(names, values, m_body);
    return m_body;
}

void XmlMessage::addFields(const QStringList& names, const QStringList& values, pugi::xml_node parent)
{
    if (names.size() != values.size())
        throw XmlError(QStringLiteral("字段名和字段值的个数不一致"));
    // A pair that throws leaves the earlier ones in the tree, so the document is then only partly
    // filled.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& value = values.at(i);
        if (value.isEmpty())
            continue;
        const QString& name = names.at(i);
        addElement(parent, name, isDateField(name, true) ? convertDate(name, value) : value);
    }
}

void XmlMessage::addDataSetFields(const QStringList& names, pugi::xml_node parent, const QSqlRecord& row)
{
    for (const QString& name : names) {
        const int index = row.indexOf(name);
        if (index < 0)
            throw XmlError(QStringLiteral("数据中没有字段%1").arg(name));
        const QVariant value = row.value(index);
        if (value.isNull())
            continue;
        QString text;
        // A real date-time is formatted directly; another type becomes text first and goes through
        // convertDate below. The empty test stands between the two because convertDate would throw
        // on empty text.
        if (isDateField(name, false) && value.metaType().id() == QMetaType::QDateTime)
            text = formatDateTime(value.toDateTime());
        else
            text = value.toString();
        if (text.isEmpty())
            continue;
        if (isDateField(name, false) && value.metaType().id() != QMetaType::QDateTime)
            text = convertDate(name, text);
        addElement(parent, name, text);
    }
}

void XmlMessage::addClientInfoFields(const QStringList& names, const QStringList& values, const QString& path)
{
    pugi::xml_node node = root().child("BODY").child("CLIENT_INFO");
    if (!node)
        return;
    // append_child makes new elements each time: a second call with the same path adds a second
    // chain beside the first.
    for (const QString& part : splitPath(path))
        node = node.append_child(utf8(part).c_str());
    addFields(names, values, node);
}

bool XmlMessage::saveFile(const QString& path, QString* error) const
{
    QByteArray bytes;
    QString why;
    // Converted in full before the file is opened, so text that does not convert leaves an
    // existing file untouched.
    if (!toGbk(text(), bytes, &why)) {
        if (error)
            *error = why;
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place at commit(). A failed or short
    // write skips commit(), and the earlier file of this name stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QString XmlMessage::text() const
{
    return QString::fromUtf8(utf8Text());
}

QByteArray XmlMessage::utf8Text() const
{
    StringWriter writer;
    // The text stays UTF-8 inside the program although the declaration names gb2312: the
    // codec turns it into GBK before it leaves.
    m_doc.save(writer, "  ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    std::string text = std::move(writer.text);
    // format_no_declaration only stops pugixml from adding its own default; a declaration node in
    // the tree is still written. After clear() there is no such node, hence the line inserted
    // here.
    if (m_doc.first_child().type() != pugi::node_declaration)
        text.insert(0, "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n");
    return QByteArray(text.data(), qsizetype(text.size()));
}

pugi::xml_document& XmlMessage::parse(const QString& text)
{
    // Without trimmed(): a reply page is megabytes, and a copy of it costs fresh memory.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); })) {
        clear();
        throw XmlError(QStringLiteral("服务端没有返回数据"));
    }
    if (text.size() > kMaxXmlText) {
        clear();
        throw XmlError(QStringLiteral("服务端返回的数据过大"));
    }
    return parseUtf8(text.toUtf8());
}

void XmlMessage::clear()
{
    // The tree goes before the buffer its strings point into. Nodes handed out earlier, including
    // those from bodyRun, are invalid from here on, so the cached ones are nulled.
    m_doc.reset();
    m_root = m_header = m_body = pugi::xml_node();
    m_source.clear();
}

pugi::xml_document& XmlMessage::parseUtf8(QByteArray text)
{
    // Cleared first, and reset again on the later failures: after a throw root(), header() and
    // body() are null, and no earlier reply can be read by mistake.
    clear();
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        throw XmlError(QStringLiteral("服务端没有返回数据"));
    // UTF-8 takes at most three bytes for a character the UTF-16 limit counts once.
    if (text.size() > 3 * kMaxXmlText)
        throw XmlError(QStringLiteral("服务端返回的数据过大"));
    if (text.contains('\0'))
        throw XmlError(QStringLiteral("服务端返回的数据中含有空字符"));
    // pugixml parses inside this buffer and leaves the node strings there, so m_source must stay
    // unchanged while the document lives. The non-const data() below detaches a buffer that is
    // still shared, which costs a copy; callers avoid it with std::move.
    m_source = std::move(text);
    // DOCTYPE is parsed only to be refused: a reply has no business defining entities. Line
    // ends stay as sent (CR LF in multi-line texts).
    const unsigned options = (pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol;
    // parse_ws_pcdata_single keeps blanks that are an element's only content. The encoding is
    // given outright because the bytes are UTF-8 even when the declaration says gb2312.
    const pugi::xml_parse_result result = m_doc.load_buffer_inplace(m_source.data(), size_t(m_source.size()), options, pugi::encoding_utf8);
    if (!result) {
        // pugixml keeps what it parsed up to the error, so the partial tree is dropped. The
        // reported offset counts UTF-8 bytes, not characters.
        m_doc.reset();
        throw XmlError(QStringLiteral("服务端返回的数据不是有效的XML：%1（位置%2）")
                           .arg(qstr(result.description()))
                           .arg(result.offset));
    }
    if (elementDepth(m_doc, kMaxXmlDepth) > kMaxXmlDepth) {
        m_doc.reset();
        throw XmlError(QStringLiteral("服务端返回的数据嵌套过深"));
    }
    // A DOCTYPE can stand only at document level, so checking the top-level nodes is enough.
    // reset() destroys the nodes this loop iterates over, so the throw has to follow at once.
    int elements = 0;
    for (pugi::xml_node child : m_doc.children()) {
        if (child.type() == pugi::node_doctype) {
            m_doc.reset();
            throw XmlError(QStringLiteral("服务端返回的数据含有DOCTYPE定义，已拒绝"));
        }
        if (child.type() == pugi::node_element)
            ++elements;
    }
    if (elements > 1) {
        m_doc.reset();
        throw XmlError(QStringLiteral("服务端返回的数据不是有效的XML：有多个根元素"));
    }
    m_root = m_doc.document_element();
    if (!m_root) {
        m_doc.reset();
        throw XmlError(QStringLiteral("服务端返回的数据没有根元素"));
    }
    // The parse options drop the reply's own declaration; this puts the fixed one in its place.
    appendDeclaration(m_doc);
    m_header = m_root.child("HEADER");
    m_body = m_root.child("BODY");
    return m_doc;
}

QString XmlMessage::singleNodeValue(pugi::xml_node start, const QString& path, const QString& defaultValue)
{
    const pugi::xml_node node = walk(start, path);
    if (!node)
        return defaultValue;
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element)
            throw XmlError(QStringLiteral("元素%1不是文本元素").arg(path));
    }
    return qstr(node.text().get());
}

QString XmlMessage::singleNodeAttribute(pugi::xml_node start, const QString& path, const QString& defaultValue,
    const QString& attribute)
{
    const pugi::xml_node node = walk(start, path);
    if (!node)
        return defaultValue;
    // The default covers a missing element only; an element without the attribute gives empty
    // text.
    return qstr(node.attribute(utf8(attribute).c_str()).value());
}

QString XmlMessage::value(const QString& path, const QString& defaultValue) const
{
    return singleNodeValue(root(), path, defaultValue);
}

bool XmlMessage::nameIs(const char* name, std::string_view upper)
{
    // `upper` is not folded, so it must come in upper case. Against "ROW", "row" matches, "ROWS"
    // fails the size test at i = 3, and "RO" ends at i = 2, not 3.
    size_t i = 0;
    for (; name[i]; ++i) {
        char ch = name[i];
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
        if (i >= upper.size() || ch != upper[i])
            return false;
    }
    return i == upper.size();
}

QList<pugi::xml_node> XmlMessage::bodyRun(std::string_view upper) const
{
    QList<pugi::xml_node> run;
    // For "ROW", the children COUNT, ROW, row, PAGE, ROW give the second and third: PAGE ends the
    // run. Text between elements does not end it.
    pugi::xml_node node = root().child("BODY").first_child();
    while (node && !(node.type() == pugi::node_element && nameIs(node.name(), upper)))
        node = node.next_sibling();
    for (; node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        if (!nameIs(node.name(), upper))
            break;
        run.append(node);
    }
    return run;
}
