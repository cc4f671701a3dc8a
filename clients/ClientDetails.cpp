#include "ClientDetails.h"
#include "sync/InFlight.h"
#include "ClientContactsPanel.h"
#include "ClientFields.h"

#include "db/TempKeys.h"
#include "protocol/Exchange.h"
#include "protocol/XmlMessage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QSqlRecord>

void layOutContactsPanel(ClientContactsPanel* frame, int hostWidth)
{
    const int w = hostWidth;
    const int b = (w - 280) / 2;
    // The header follows the panel's layout: a width fixed here would become the window's
    // minimum and push it wider.
    frame->detailPanel->resize(w - 20, frame->detailPanel->height());
    for (QLineEdit* edit : frame->m_leftValues)
        edit->setGeometry(130, edit->y(), b - 1, edit->height());
    if (QLineEdit* edit = frame->m_addressEdit)
        edit->setGeometry(130, edit->y(), w - 151, edit->height());
    for (QLabel* label : frame->m_rightLabels)
        label->move(b + 130, label->y());
    for (QLineEdit* edit : frame->m_rightValues)
        edit->setGeometry(b + 260, edit->y(), b - 1, edit->height());
    QPlainTextEdit* memo = frame->summaryText;
    memo->setGeometry(memo->x(), memo->y(), w - 21, memo->height());
}

QString clientSummaryText(const QString& companyName, const QString& dealIn, const QString& intro)
{
    static const QString crlf = QStringLiteral("\r\n");
    if (!dealIn.isEmpty())
        return companyName + crlf + crlf + dealIn + crlf + crlf + intro;
    return companyName + crlf + crlf + intro;
}

int contactGatewayMode(ContactOperation operation)
{
    switch (operation) {
    case ContactOperation::Add:
        return 14;
    case ContactOperation::Modify:
        return 11;
    case ContactOperation::Delete:
        break;
    }
    return 12;
}

namespace {
const QStringList& editedContactFields()
{
    static const QStringList fields = {QStringLiteral("LINKMAN"), QStringLiteral("TITLE"), QStringLiteral("MOBILE"),
                                       QStringLiteral("PHONE1"),  QStringLiteral("MSN"),   QStringLiteral("QQ"),
                                       QStringLiteral("EMAIL1")};
    return fields;
}

QVariant isoTime(const QString& text)
{
    const QDateTime time = parseDateTime(text);
    return time.isValid() ? QVariant(formatDateTime(time)) : QVariant(QMetaType(QMetaType::QString));
}
} // namespace

SqlStatement markContactPending(const QString& id)
{
    return {QStringLiteral("UPDATE LINKMAN_LIST SET IS_UPLOAD='0' WHERE ID=?"), {id}};
}

QString insertContact(const QSqlDatabase& db, const QString& clientId, const QHash<QString, QString>& values,
                      bool sentAtOnce)
{
    const QString id = QStringLiteral("T%1").arg(maxTempNumber(db, QStringLiteral("LINKMAN_LIST"), QStringLiteral("ID")) + 1);
    QStringList names = {QStringLiteral("ID"), QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("DATA_SOURCE"),
                         QStringLiteral("IS_UPLOAD")};
    QVariantList bound = {id, clientId, QStringLiteral("1"), sentAtOnce ? QString::fromUtf16(kUploadInFlight) : QStringLiteral("0")};
    for (const QString& field : editedContactFields()) {
        names.append(field);
        bound.append(values.value(field));
    }
    QStringList marks;
    for (qsizetype i = 0; i < names.size(); ++i)
        marks.append(QStringLiteral("?"));
    QSqlQuery query;
    openSql(query, db,
            QStringLiteral("INSERT INTO LINKMAN_LIST (%1) VALUES (%2)")
                .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            bound);
    return id;
}

void updateContact(const QSqlDatabase& db, const QString& id, const QHash<QString, QString>& values)
{
    QStringList sets;
    QVariantList bound;
    for (const QString& field : editedContactFields()) {
        sets.append(field + QStringLiteral("=?"));
        bound.append(values.value(field));
    }
    bound.append(id);
    QSqlQuery query;
    openSql(query, db,
            QStringLiteral("UPDATE LINKMAN_LIST SET %1, IS_UPLOAD='0' WHERE ID=?").arg(sets.join(QStringLiteral(", "))),
            bound);
}

void deleteContact(const QSqlDatabase& db, const QString& id)
{
    // A contact the service never saw (temporary key, no add under way) goes at once. Any other
    // is marked deleted and stays until the service confirms: a lost reply or an unsent request
    // must not bring it back with the next download. A delete during the add goes up after it.
    QSqlQuery query;
    openSql(query, db,
        QStringLiteral("DELETE FROM LINKMAN_LIST WHERE ID=? AND substr(ID, 1, 1)='T' AND IFNULL(IS_UPLOAD, '0')<>?"),
        {id, QString::fromUtf16(kUploadInFlight)});
    openSql(query, db, QStringLiteral("UPDATE LINKMAN_LIST SET IS_DELETE='-1' WHERE ID=?"), {id});
}

SqlStatement removeDeletedContact(const QString& id)
{
    return {QStringLiteral("DELETE FROM LINKMAN_LIST WHERE ID=? AND IS_DELETE='-1'"), {id}};
}

bool buildContactUpload(XmlMessage& xml, const QSqlDatabase& db, const QString& id, ContactOperation operation)
{
    beginRequest(xml, HeaderKind::Session);
    if (operation == ContactOperation::Add)
        addCopyIdentity(xml, db);
    if (operation == ContactOperation::Delete) {
        xml.createBody({QStringLiteral("ID")}, {id}, QStringLiteral("LINKMAN_LIST_UPLOAD"));
        return true;
    }
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT * FROM LINKMAN_LIST WHERE IS_DELETE='0' AND ID=?"), {id});
    if (!query.next())
        return false;
    const pugi::xml_node element = xml.createBody({}, {}, QStringLiteral("LINKMAN_LIST_UPLOAD"));
    xml.addDataSetFields(contactUploadColumns(), element, query.record());
    return true;
}

QList<SqlStatement> contactReplyStatements(const XmlMessage& reply, const QString& id, ContactOperation operation,
                                           QString* keyAfter)
{
    static const QString base = QStringLiteral("BODY.LINKMAN_LIST_UPLOAD.");
    const QString clientId = reply.value(base + QStringLiteral("CLIENT_ID")).trimmed();
    const QVariant time = isoTime(reply.value(base + QStringLiteral("LAST_UPDATE_TIME")));
    if (keyAfter)
        *keyAfter = id;
    switch (operation) {
    case ContactOperation::Add: {
        const QString serverId = reply.value(base + QStringLiteral("SERVER_ID")).trimmed();
        if (clientId != id || serverId.isEmpty() || serverId.startsWith(u'T'))
            return {};
        if (keyAfter)
            *keyAfter = serverId;
        // An edit made while the add was on its way left the row pending (IS_UPLOAD "0"): it
        // keeps that, and goes up as a change under the new key.
        return {{QStringLiteral("UPDATE LINKMAN_LIST SET ID=?, LAST_UPDATE_TIME=?,"
                                " IS_UPLOAD=CASE WHEN IS_UPLOAD=? THEN '1' ELSE IS_UPLOAD END WHERE ID=?"),
                 {serverId, time, QString::fromUtf16(kUploadInFlight), clientId}}};
    }
    case ContactOperation::Modify:
        if (clientId != id)
            return {};
        return {{QStringLiteral("UPDATE LINKMAN_LIST SET LAST_UPDATE_TIME=?, IS_UPLOAD='1' WHERE ID=?"), {time, clientId}}};
    case ContactOperation::Delete:
        break;
    }
    return {};
}
