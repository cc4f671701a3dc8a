/*
 * Lays out the client panel, composes its memo text and holds the SQL and messages for contacts.
 * The insert, update and delete functions change LINKMAN_LIST locally; BuildContactUpload then
 * turns the contact into a request, and ContactReplyStatements turns the reply into updates that
 * the caller runs. IS_UPLOAD ties these steps together: '0' marks a contact still to be sent, '1'
 * one that was sent or is being sent at once.
 */
#include "untViewClientInfo.h"
#include "fmeSearchClientInfo.h"
#include "untClientFields.h"

#include "db/untPub.h"
#include "protocol/untExchange.h"
#include "protocol/untXml.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QSqlRecord>

// Places the children by the prefix of their object names, in columns derived from the host width.
// With 880, b is 300: RzEdit_1_ fields run from 130 to 429, RzEdit_2_ fields move to 430, and
// RzEdit_3_ fields run from 560 to 859. The address, 729 wide, ends at 859 too. Vertical positions
// and heights stay as they are.
void LayoutClientInfoPanel(TFrameSearchClientInfo* frame, int hostWidth)
{
    const int w = hostWidth;
    const int b = (w - 280) / 2;
    frame->RzPanel4->resize(w - 20, frame->RzPanel4->height());
    // A host narrower than 21 would give a negative width; it is held at 0.
    frame->RzPanel1->setFixedWidth(qMax(w - 21, 0));
    // Direct children only, so that widgets nested inside the editors are not moved.
    const QList<QWidget*> children = frame->RzPanel4->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QString name = child->objectName();
        // Has to be tested before the general RzEdit_1_ prefix, which it also matches and which
        // would give it the width of one column.
        if (name == u"RzEdit_1_REGISTER_ADDRESS") {
            child->setGeometry(130, child->y(), w - 151, child->height());
        } else if (name.startsWith(u"RzEdit_1_")) {
            child->setGeometry(130, child->y(), b - 1, child->height());
        } else if (name.startsWith(u"RzEdit_2_")) {
            child->move(b + 130, child->y());
        } else if (name.startsWith(u"RzEdit_3_")) {
            child->setGeometry(b + 260, child->y(), b - 1, child->height());
        } else if (name.startsWith(u"RzMemo")) {
            child->setGeometry(child->x(), child->y(), w - 21, child->height());
        }
    }
}

QString ClientMemoText(const QString& companyName, const QString& dealIn, const QString& intro)
{
    static const QString crlf = QStringLiteral("\r\n");
    // An empty dealIn drops out together with its blank line, leaving one blank line between name
    // and intro instead of two gaps.
    if (!dealIn.isEmpty())
        return companyName + crlf + crlf + dealIn + crlf + crlf + intro;
    return companyName + crlf + crlf + intro;
}

int ContactGatewayMode(TContactOperation operation)
{
    // Delete falls out to the final return, which also gives the function a result for a value
    // outside the enum.
    switch (operation) {
    case TContactOperation::Add:
        return 14;
    case TContactOperation::Modify:
        return 11;
    case TContactOperation::Delete:
        break;
    }
    return 12;
}

namespace {
const QStringList& editedContactFields()
{
    // InsertContact and UpdateContact both walk this list, so they cover the same columns. The
    // names go into the SQL text unbound and must therefore remain fixed column names, never
    // input.
    static const QStringList fields = {QStringLiteral("LINKMAN"), QStringLiteral("TITLE"), QStringLiteral("MOBILE"),
                                       QStringLiteral("PHONE1"),  QStringLiteral("MSN"),   QStringLiteral("QQ"),
                                       QStringLiteral("EMAIL1")};
    return fields;
}

QVariant isoTime(const QString& text)
{
    const QDateTime time = ParseDateTime(text);
    return time.isValid() ? QVariant(FormatDateTime(time)) : QVariant(QMetaType(QMetaType::QString));
}
} // namespace

SqlStatement MarkContactPending(const QString& id)
{
    return {QStringLiteral("UPDATE LINKMAN_LIST SET IS_UPLOAD='0' WHERE ID=?"), {id}};
}

QString InsertContact(const QSqlDatabase& db, const QString& clientId, const QHash<QString, QString>& values,
                      bool sentAtOnce)
{
    const QString id = QStringLiteral("T%1").arg(MaxTempNumber(db, QStringLiteral("LINKMAN_LIST"), QStringLiteral("ID")) + 1);
    QStringList names = {QStringLiteral("ID"), QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("DATA_SOURCE"),
                         QStringLiteral("IS_UPLOAD")};
    // '1' keeps a contact that is sent at once from counting as pending meanwhile; TUpLoadData
    // sets it back through MarkContactPending if that upload fails.
    QVariantList bound = {id, clientId, QStringLiteral("1"), sentAtOnce ? QStringLiteral("1") : QStringLiteral("0")};
    for (const QString& field : editedContactFields()) {
        names.append(field);
        bound.append(values.value(field));
    }
    // One mark for each name. Names and values are appended in step above, since binding goes by
    // position.
    QStringList marks;
    for (qsizetype i = 0; i < names.size(); ++i)
        marks.append(QStringLiteral("?"));
    QSqlQuery query;
    OpenSql(query, db,
            QStringLiteral("INSERT INTO LINKMAN_LIST (%1) VALUES (%2)")
                .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            bound);
    return id;
}

void UpdateContact(const QSqlDatabase& db, const QString& id, const QHash<QString, QString>& values)
{
    QStringList sets;
    QVariantList bound;
    for (const QString& field : editedContactFields()) {
        sets.append(field + QStringLiteral("=?"));
        // A field missing from values is not left alone: it is overwritten with an empty value, so
        // callers pass the full set.
        bound.append(values.value(field));
    }
    // Goes last because the mark in the WHERE clause is the last one; IS_UPLOAD is written into
    // the text and takes no value.
    bound.append(id);
    QSqlQuery query;
    OpenSql(query, db,
            QStringLiteral("UPDATE LINKMAN_LIST SET %1, IS_UPLOAD='0' WHERE ID=?").arg(sets.join(QStringLiteral(", "))),
            bound);
}

void DeleteContact(const QSqlDatabase& db, const QString& id)
{
    QSqlQuery query;
    OpenSql(query, db, QStringLiteral("DELETE FROM LINKMAN_LIST WHERE ID=?"), {id});
}

bool BuildContactUpload(TXMLBuild& xml, const QSqlDatabase& db, const QString& id, TContactOperation operation)
{
    BeginRequest(xml, THeaderKind::Session);
    // A delete sends just the ID and does not read the row, so it also works once DeleteContact
    // has removed it.
    if (operation == TContactOperation::Delete) {
        xml.CreateBody({QStringLiteral("ID")}, {id}, QStringLiteral("LINKMAN_LIST_UPLOAD"));
        return true;
    }
    QSqlQuery query;
    OpenSql(query, db, QStringLiteral("SELECT * FROM LINKMAN_LIST WHERE IS_DELETE='0' AND ID=?"), {id});
    // The header is already in xml at this point; on false the caller must discard the document.
    if (!query.next())
        return false;
    const pugi::xml_node element = xml.CreateBody({}, {}, QStringLiteral("LINKMAN_LIST_UPLOAD"));
    xml.AddDataSetFields(LinkmanUploadColumns(), element, query.record());
    return true;
}

// Turns a reply into the updates to run, without touching the database. If contact T5 was sent and
// the reply names client T5 and server 8812, row T5 becomes 8812 and keyAfter is 8812. An empty
// list means that the reply does not fit the contact, or that the operation was Delete.
QList<SqlStatement> ContactReplyStatements(const TXMLBuild& reply, const QString& id, TContactOperation operation,
                                           QString* keyAfter)
{
    static const QString base = QStringLiteral("BODY.LINKMAN_LIST_UPLOAD.");
    const QString clientId = reply.Value(base + QStringLiteral("CLIENT_ID")).trimmed();
    const QVariant time = isoTime(reply.Value(base + QStringLiteral("LAST_UPDATE_TIME")));
    // Set before any check, so keyAfter names the old key even when the reply is refused.
    if (keyAfter)
        *keyAfter = id;
    switch (operation) {
    case TContactOperation::Add: {
        const QString serverId = reply.Value(base + QStringLiteral("SERVER_ID")).trimmed();
        // The reply must answer for this very contact and bring a key that is not a local T key.
        if (clientId != id || serverId.isEmpty() || serverId.startsWith(u'T'))
            return {};
        if (keyAfter)
            *keyAfter = serverId;
        return {{QStringLiteral("UPDATE LINKMAN_LIST SET ID=?, LAST_UPDATE_TIME=?, IS_UPLOAD='1' WHERE ID=?"),
                 {serverId, time, clientId}}};
    }
    case TContactOperation::Modify:
        if (clientId != id)
            return {};
        return {{QStringLiteral("UPDATE LINKMAN_LIST SET LAST_UPDATE_TIME=?, IS_UPLOAD='1' WHERE ID=?"), {time, clientId}}};
    case TContactOperation::Delete:
        break;
    }
    return {};
}
