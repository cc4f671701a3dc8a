// XmlMessage and the GBK codec: element building, the path walk, date conversion, hostile text.
#include "protocol/GbkCodec.h"
#include "protocol/XmlMessage.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Joins the child names in document order, so one string comparison covers presence, order and the
// lack of extra elements. A text child has an empty name in pugixml and would show as an empty
// entry; a null node gives an empty string.
QString childNames(pugi::xml_node node)
{
    QStringList names;
    for (pugi::xml_node child : node.children())
        names.append(QString::fromUtf8(child.name()));
    return names.join(u',');
}
} // namespace

// Messages are built with createRootNode, createHeader and createBody, then read back by dotted
// path, either directly or after a trip through text() and parse(). The refusal cases expect an
// XmlError instead of a silently altered message. The codec is tested by itself and also between
// saveFile() and parse(), since the file holds GBK bytes while parse() takes a QString.
class TestXml : public QObject {
    Q_OBJECT
private slots:
    void createBodyPaths_data();
    void createBodyPaths();
    void emptyValuesLeaveNoElement();
    void dateFields_data();
    void dateFields();
    void badDateRaises();
    void dataSetFields();
    void clientInfoFields();
    void pathWalk();
    void valueOfElementWithChildrenRaises();
    void controlCharactersAreRefused();
    void wireTextAndRoundTrip();
    void hostileText_data();
    void hostileText();
    void codecIsStrict();
};

void TestXml::createBodyPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("chain"); // element names from BODY down to the field's parent
    QTest::newRow("empty path") << QString() << QStringLiteral("BODY");
    QTest::newRow("one part") << QStringLiteral("CONDITION") << QStringLiteral("BODY/CONDITION");
    QTest::newRow("two parts") << QStringLiteral("A.B") << QStringLiteral("BODY/A/B");
}

void TestXml::createBodyPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, chain);
    XmlMessage xml;
    xml.createRootNode(QStringLiteral("QUILLMARCH"));
    xml.createHeader({QStringLiteral("USER_ID")}, {QStringLiteral("u1")});
    // The returned node is the one that holds the fields: BODY itself for an empty path, otherwise
    // the element of the last path part. body() must give the same node.
    const pugi::xml_node body = xml.createBody({QStringLiteral("F1"), QStringLiteral("F2")},
        {QStringLiteral("v1"), QStringLiteral("v2")}, path);
    QCOMPARE(body, xml.body());
    QCOMPARE(childNames(body), QStringLiteral("F1,F2"));
    QStringList names;
    // Climbs from the field's parent to the root and puts each name in front, so "A.B" collects B,
    // A, BODY and compares as "BODY/A/B". The loop ends only if the returned node lies below the
    // root.
    for (pugi::xml_node node = body; node != xml.root(); node = node.parent())
        names.prepend(QString::fromUtf8(node.name()));
    QCOMPARE(names.join(u'/'), chain);
    QCOMPARE(childNames(xml.root()), QStringLiteral("HEADER,BODY"));
    // Nothing else hangs under BODY.
    QCOMPARE(childNames(xml.root().child("BODY")), chain.section(u'/', 1, 1).isEmpty() ? QStringLiteral("F1,F2")
                                                                                        : chain.section(u'/', 1, 1));
}

void TestXml::emptyValuesLeaveNoElement()
{
    XmlMessage xml;
    xml.createRootNode(QStringLiteral("QUILLMARCH"));
    // B and LAST_UPDATE_TIME get empty values and are dropped, while the single blank in C is
    // kept. An empty date field is therefore left out and does not raise as the malformed dates in
    // badDateRaises do.
    xml.createBody({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("LAST_UPDATE_TIME")},
        {QStringLiteral("1"), QString(), QStringLiteral(" "), QString()});
    QCOMPARE(childNames(xml.body()), QStringLiteral("A,C"));
    // Both spellings of an empty B are ruled out. The search for "<B>" does not hit "<BODY>",
    // because the bracket must follow the B directly.
    QVERIFY(!xml.text().contains(QStringLiteral("<B>")) && !xml.text().contains(QStringLiteral("<B />")));
    // A blank is a value and survives the trip through the text.
    XmlMessage back;
    // pugixml drops text made only of white space unless a parse option keeps it, so reading C
    // back also checks how parse() is set up.
    back.parse(xml.text());
    QCOMPARE(back.value(QStringLiteral("BODY.C"), QStringLiteral("default")), QStringLiteral(" "));
}

void TestXml::dateFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written");
    // Month and hour are padded to two digits; the result always has the form yyyy-MM-dd hh:mm:ss.
    QTest::newRow("short parts") << QStringLiteral("LAST_UPDATE_TIME") << QStringLiteral("2010-6-17 9:05:00")
                                 << QStringLiteral("2010-06-17 09:05:00");
    QTest::newRow("ISO with T") << QStringLiteral("CREATE_TIME") << QStringLiteral("2010-06-17T21:05:09")
                                << QStringLiteral("2010-06-17 21:05:09");
    QTest::newRow("slashes, no seconds") << QStringLiteral("CREATE_TIME") << QStringLiteral("2010/6/7 9:05")
                                         << QStringLiteral("2010-06-07 09:05:00");
    // A date without a time is written as midnight.
    QTest::newRow("date only") << QStringLiteral("FOUND_DATE") << QStringLiteral("1998-3-1")
                               << QStringLiteral("1998-03-01 00:00:00");
    // Conversion goes by field name: SEND_TIME keeps its unpadded text although LAST_UPDATE_TIME
    // with the same input is rewritten.
    QTest::newRow("other field unchanged") << QStringLiteral("SEND_TIME") << QStringLiteral("2010-6-17 9:05:00")
                                           << QStringLiteral("2010-6-17 9:05:00");
}

void TestXml::dateFields()
{
    QFETCH(QString, name);
    QFETCH(QString, input);
    QFETCH(QString, written);
    XmlMessage xml;
    xml.createRootNode(QStringLiteral("QUILLMARCH"));
    xml.createBody({name}, {input});
    QCOMPARE(xml.value(QStringLiteral("BODY.") + name), written);
}

void TestXml::badDateRaises()
{
    // Month 13, 30 February, a word and hour 25: a value that looks like a date but names no real
    // day or time is refused along with plain text. Each input gets a fresh message, so an earlier
    // failure cannot influence the next one.
    for (const QString& bad : {QStringLiteral("2010-13-01 00:00:00"), QStringLiteral("2010-02-30"),
             QStringLiteral("yesterday"), QStringLiteral("2010-6-17 25:00:00")}) {
        XmlMessage xml;
        xml.createRootNode(QStringLiteral("QUILLMARCH"));
        QVERIFY_THROWS_EXCEPTION(XmlError, xml.createBody({QStringLiteral("LAST_UPDATE_TIME")}, {bad}));
    }
}

void TestXml::dataSetFields()
{
    QSqlRecord row;
    const QStringList columns {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("REMARK"),
        QStringLiteral("LAST_UPDATE_TIME"), QStringLiteral("CREATE_TIME"), QStringLiteral("FOUND_DATE")};
    // The record is assembled by hand, so no database is needed. Its column order is also the
    // expected element order.
    for (const QString& column : columns)
        row.append(QSqlField(column, QMetaType(QMetaType::QString)));
    row.setValue(0, QStringLiteral("T7"));
    row.setValue(1, QStringLiteral("未处理客户"));
    row.setValue(2, QString()); // empty: no element
    row.setValue(3, QStringLiteral("2010-6-17 9:05:00"));
    // CREATE_TIME arrives as a QDateTime and LAST_UPDATE_TIME as text; both must leave in the same
    // written form.
    row.setValue(4, QDateTime(QDate(2011, 1, 2), QTime(3, 4, 5)));
    row.setValue(5, QStringLiteral("1998-3-1")); // goes out as its text here

    XmlMessage xml;
    xml.createRootNode(QStringLiteral("QUILLMARCH"));
    // createBody with no fields still makes BODY and returns it, which gives the record element a
    // parent.
    const pugi::xml_node record = xml.createBody({}, {}).append_child("CLIENT_BUSINESS_GROUP_UPLOAD");
    xml.addDataSetFields(columns, record, row);
    // REMARK is missing because its value is empty, the same rule createBody follows.
    QCOMPARE(childNames(record), QStringLiteral("ID,NAME,LAST_UPDATE_TIME,CREATE_TIME,FOUND_DATE"));
    const QString base = QStringLiteral("BODY.CLIENT_BUSINESS_GROUP_UPLOAD.");
    QCOMPARE(xml.value(base + QStringLiteral("NAME")), QStringLiteral("未处理客户"));
    QCOMPARE(xml.value(base + QStringLiteral("LAST_UPDATE_TIME")), QStringLiteral("2010-06-17 09:05:00"));
    QCOMPARE(xml.value(base + QStringLiteral("CREATE_TIME")), QStringLiteral("2011-01-02 03:04:05"));
    // Differs from createBody, which pads FOUND_DATE and adds a time; addDataSetFields passes this
    // column through as "1998-3-1".
    QCOMPARE(xml.value(base + QStringLiteral("FOUND_DATE")), QStringLiteral("1998-3-1"));

    // A requested column that the record lacks raises, so a misspelt name does not quietly lose a
    // field.
    QVERIFY_THROWS_EXCEPTION(XmlError, xml.addDataSetFields({QStringLiteral("NO_SUCH_COLUMN")}, record, row));
}

void TestXml::clientInfoFields()
{
    // Without BODY.CLIENT_INFO: nothing added, nothing raised.
    XmlMessage plain;
    plain.createRootNode(QStringLiteral("QUILLMARCH"));
    plain.createBody({QStringLiteral("A")}, {QStringLiteral("1")}, QStringLiteral("USER_INFO"));
    const QString before = plain.text();
    // The body was built under USER_INFO, so there is no CLIENT_INFO to attach to. Comparing the
    // whole text before and after catches even an empty X or Y element.
    plain.addClientInfoFields({QStringLiteral("COMPANY_NAME")}, {QStringLiteral("海帆")}, QStringLiteral("X.Y"));
    QCOMPARE(plain.text(), before);

    XmlMessage xml;
    xml.createRootNode(QStringLiteral("QUILLMARCH"));
    xml.createBody({QStringLiteral("CI_SEQ_NO")}, {QStringLiteral("9")}, QStringLiteral("CLIENT_INFO"));
    // The path "X.Y" is created below CLIENT_INFO when it does not exist yet, and the empty second
    // value again leaves no element.
    xml.addClientInfoFields({QStringLiteral("COMPANY_NAME"), QStringLiteral("EMPTY")}, {QStringLiteral("海帆"), QString()},
        QStringLiteral("X.Y"));
    QCOMPARE(xml.value(QStringLiteral("BODY.CLIENT_INFO.X.Y.COMPANY_NAME")), QStringLiteral("海帆"));
    QCOMPARE(childNames(xml.root().child("BODY").child("CLIENT_INFO").child("X").child("Y")), QStringLiteral("COMPANY_NAME"));
}

void TestXml::pathWalk()
{
    XmlMessage xml;
    xml.parse(QStringLiteral(
        "<QUILLMARCH><HEADER><SESSION_ID>abc</SESSION_ID></HEADER><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG>"
        "<EMPTY></EMPTY><SELF/><FILE FILENAME=\"报表.doc\" SIZE=\"\">x</FILE></RESULT_DETAIL></BODY></QUILLMARCH>"));
    const pugi::xml_node root = xml.root();
    const QString def = QStringLiteral("DEF");
    QCOMPARE(XmlMessage::singleNodeValue(root, QStringLiteral("HEADER.SESSION_ID"), def), QStringLiteral("abc"));
    QCOMPARE(XmlMessage::singleNodeValue(root, QStringLiteral("BODY.RESULT_DETAIL.RESULT_FLAG"), def), QStringLiteral("SUCCESS"));
    // Missing middle or last part: the default. Present but without text: the empty text.
    QCOMPARE(XmlMessage::singleNodeValue(root, QStringLiteral("BODY.MISSING.RESULT_FLAG"), def), def);
    QCOMPARE(XmlMessage::singleNodeValue(root, QStringLiteral("BODY.RESULT_DETAIL.MISSING"), def), def);
    QCOMPARE(XmlMessage::singleNodeValue(root, QStringLiteral("BODY.RESULT_DETAIL.EMPTY"), def), QStringLiteral(""));
    // Qt treats a null and an empty QString as equal, so the comparison alone could not tell them
    // apart; this check makes sure a present element gives an empty text that is not null.
    QVERIFY(!XmlMessage::singleNodeValue(root, QStringLiteral("BODY.RESULT_DETAIL.SELF"), def).isNull());
    QCOMPARE(XmlMessage::singleNodeValue(root, QStringLiteral("BODY.RESULT_DETAIL.SELF"), def), QStringLiteral(""));
    // Exact, case-sensitive names; empty parts find nothing.
    QCOMPARE(XmlMessage::singleNodeValue(root, QStringLiteral("body.result_detail.result_flag"), def), def);
    QCOMPARE(XmlMessage::singleNodeValue(root, QStringLiteral("BODY..RESULT_FLAG"), def), def);
    QCOMPARE(XmlMessage::singleNodeValue(root, QString(), def), def);
    // A null start node counts as a missing element and gives the default.
    QCOMPARE(XmlMessage::singleNodeValue(pugi::xml_node(), QStringLiteral("HEADER"), def), def);
    // Attributes: the value, the empty text for a missing attribute, the default for a missing element.
    const QString file = QStringLiteral("BODY.RESULT_DETAIL.FILE");
    QCOMPARE(XmlMessage::singleNodeAttribute(root, file, def, QStringLiteral("FILENAME")), QStringLiteral("报表.doc"));
    QCOMPARE(XmlMessage::singleNodeAttribute(root, file, def, QStringLiteral("SIZE")), QStringLiteral(""));
    QCOMPARE(XmlMessage::singleNodeAttribute(root, file, def, QStringLiteral("NONE")), QStringLiteral(""));
    QCOMPARE(XmlMessage::singleNodeAttribute(root, QStringLiteral("BODY.NOFILE"), def, QStringLiteral("FILENAME")), def);
}

void TestXml::valueOfElementWithChildrenRaises()
{
    XmlMessage xml;
    // RESULT_DETAIL holds an element, not text. Asking for its value is an error, which keeps a
    // wrong path from passing as an empty answer.
    xml.parse(QStringLiteral("<QUILLMARCH><BODY><RESULT_DETAIL><A>1</A></RESULT_DETAIL></BODY></QUILLMARCH>"));
    QVERIFY_THROWS_EXCEPTION(XmlError, xml.value(QStringLiteral("BODY.RESULT_DETAIL")));
}

void TestXml::controlCharactersAreRefused()
{
    // NUL and 0x01 are not allowed in XML 1.0, so they must be stopped while the message is built
    // and not first at the receiver.
    for (const QString& value : QStringList {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("x\x01y")}) {
        XmlMessage xml;
        xml.createRootNode(QStringLiteral("QUILLMARCH"));
        QVERIFY_THROWS_EXCEPTION(XmlError, xml.createBody({QStringLiteral("INTRO")}, {value}));
    }
    // Tabs and line breaks are text, CR LF included.
    XmlMessage xml;
    xml.createRootNode(QStringLiteral("QUILLMARCH"));
    // An XML parser normalises a literal CR LF to a single LF, so getting the pair back unchanged
    // is not a matter of course.
    xml.createBody({QStringLiteral("INTRO")}, {QStringLiteral("a\tb\r\nc\nd")});
    XmlMessage back;
    back.parse(xml.text());
    QCOMPARE(back.value(QStringLiteral("BODY.INTRO")), QStringLiteral("a\tb\r\nc\nd"));
}

void TestXml::wireTextAndRoundTrip()
{
    XmlMessage xml;
    xml.createRootNode(QStringLiteral("QUILLMARCH"));
    xml.createHeader({QStringLiteral("USER_ID")}, {QStringLiteral("张三")});
    // The note contains an ampersand, quotes and angle brackets, which have to be escaped on the
    // way out and restored on the way in.
    xml.createBody({QStringLiteral("COMPANY_NAME"), QStringLiteral("NOTE")},
        {QStringLiteral("青岛海帆贸易有限公司"), QStringLiteral("O'Neil & \"Co\" <x>")}, QStringLiteral("CONDITION"));
    const QString text = xml.text();
    QVERIFY(text.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>")));
    // Guards against a second declaration being put in front of the first.
    QCOMPARE(text.count(QStringLiteral("<?xml")), 1);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("request.xml"));
    QVERIFY(xml.saveFile(file));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // Looks at the raw bytes, since a file written in UTF-8 would still carry the gb2312
    // declaration.
    QVERIFY(bytes.contains("\xc7\xe0\xb5\xba\xba\xa3\xb7\xab")); // 青岛海帆 in GBK
    QString decoded;
    QVERIFY(fromGbk(bytes, decoded));

    XmlMessage back;
    back.parse(decoded);
    QCOMPARE(back.value(QStringLiteral("HEADER.USER_ID")), QStringLiteral("张三"));
    QCOMPARE(back.value(QStringLiteral("BODY.CONDITION.COMPANY_NAME")), QStringLiteral("青岛海帆贸易有限公司"));
    QCOMPARE(back.value(QStringLiteral("BODY.CONDITION.NOTE")), QStringLiteral("O'Neil & \"Co\" <x>"));
    // A parsed document already brings its own declaration; writing it again must still begin with
    // this one.
    QVERIFY(back.text().startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>")));
}

void TestXml::hostileText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral("  \r\n");
    QTest::newRow("not XML") << QStringLiteral("Internal Server Error");
    QTest::newRow("truncated") << QStringLiteral("<QUILLMARCH><BODY><RESULT_DETAIL><RESULT_FLAG>SUC");
    QTest::newRow("two roots") << QStringLiteral("<A/><B/>");
    QTest::newRow("only a declaration") << QStringLiteral("<?xml version=\"1.0\"?>");
    // b expands to eight copies of a ten-character a, the small form of an entity bomb. The
    // document must be refused, not expanded.
    QTest::newRow("DOCTYPE entities") << QStringLiteral(
        "<!DOCTYPE QUILLMARCH [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><QUILLMARCH>&b;</QUILLMARCH>");
    QTest::newRow("DOCTYPE external") << QStringLiteral(
        "<!DOCTYPE QUILLMARCH SYSTEM \"file:///etc/passwd\"><QUILLMARCH/>");
    QTest::newRow("NUL inside") << (QStringLiteral("<QUILLMARCH>a") + QChar(0) + QStringLiteral("</QUILLMARCH>"));
    // The text content alone has kMaxXmlText characters, so the tags push the whole over the
    // limit.
    QTest::newRow("oversized") << (QStringLiteral("<QUILLMARCH>") + QString(kMaxXmlText, u'a') + QStringLiteral("</QUILLMARCH>"));
}

void TestXml::hostileText()
{
    QFETCH(QString, text);
    XmlMessage xml;
    // The exception is caught by hand because its message is examined too. QFAIL leaves the
    // function, so the checks further down run only after a refusal.
    try {
        xml.parse(text);
        QFAIL("accepted");
    } catch (const XmlError& e) {
        QVERIFY(!e.message().isEmpty());
    }
    // The object is usable and empty afterwards.
    QVERIFY(!xml.root());
    QCOMPARE(xml.value(QStringLiteral("BODY.RESULT_DETAIL.RESULT_FLAG"), QStringLiteral("D")), QStringLiteral("D"));
}

void TestXml::codecIsStrict()
{
    QByteArray gbk;
    QVERIFY(toGbk(QStringLiteral("密码abc"), gbk));
    // The literal is split because a hex escape takes in all hex digits that follow, and "abc"
    // consists of hex digits.
    QCOMPARE(gbk, QByteArray("\xc3\xdc\xc2\xeb" "abc"));
    QString text;
    QVERIFY(fromGbk(gbk, text));
    QCOMPARE(text, QStringLiteral("密码abc"));

    QString error;
    QVERIFY(!fromGbk(QByteArray("ab\x81\x20"), text, &error)); // bad trail byte
    // text still held the result of the earlier success, so this shows that a failed decode clears
    // its output.
    QVERIFY(text.isEmpty());
    // Positions are counted in bytes from 1: after "a" and "b" the bad pair starts at byte 3.
    QVERIFY(error.contains(u'3'));
    // Second bytes in the ASCII range belong to their character; an error is placed past valid runs.
    QVERIFY(fromGbk(QByteArray("<a>\xac\x40\x81\x40@</a>\xc3\xdc"), text));
    QCOMPARE(text, QStringLiteral("<a>珸丂@</a>密"));
    // Bytes 1 to 3 are the tag, 4 and 5 one character, 6 to 9 the closing tag and 10 the x, so the
    // error sits at byte 11. Counting characters instead would give 10.
    QVERIFY(!fromGbk(QByteArray("<a>\xc3\xdc</a>x\x81\x20\xc3\xdc"), text, &error));
    QVERIFY2(error.contains(QStringLiteral("第11字节")), qPrintable(error));
    QVERIFY(fromGbk(QByteArray("\x80\xc3\x40\x80<"), text)); // a lone 0x80 is the euro sign
    QCOMPARE(text, QStringLiteral("€\u807E€<"));
    QVERIFY(!fromGbk(QByteArray("\xc3\xdc\xc3"), text));
    QVERIFY(!fromGbk(QByteArray("ab\xc3"), text)); // cut in the middle of a character
    QVERIFY(!fromGbk(QByteArray("\xff\xfe"), text));
    // The emoji has no GBK code. The conversion fails as a whole and names the character, with no
    // substitute written.
    QVERIFY(!toGbk(QStringLiteral("smile 😀"), gbk, &error));
    QVERIFY(gbk.isEmpty());
    QVERIFY(error.contains(QStringLiteral("😀")));
}

QTEST_GUILESS_MAIN(TestXml)
#include "TestXml.moc"
