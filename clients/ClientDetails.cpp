/*
 * Places the detail panel's widgets, stores contact changes in LINKMAN_LIST, and turns them into
 * upload requests and applied replies. An add or modify has to be in the table before
 * buildContactUpload, which reads the row back and digests it; applyContactReply later needs that
 * digest together with the reply. IS_UPLOAD carries the state in between: '0' means still to be
 * uploaded, kUploadInFlight means an immediate send has the row, and markContactPending turns the
 * second into the first. Deleting only sets IS_DELETE, which hides the row from the read for an
 * add or modify.
 */
#include "ClientDetails.h"
#include "sync/InFlight.h"
#include "sync/UploadReplies.h"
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
    // Half of what the fixed label columns leave. With w = 1000, b is 360: left values span 130 to
    // 489, right labels start at 490 and right values span 620 to 979. The address, 849 wide from
    // 130, also ends at 979, one pixel inside the 980 wide panel.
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
    // Delete arrives here, and so would a value outside the enum.
    return 12;
}

namespace {
// The insert and the update both take their columns from this list, so a field added here is
// written by both. The names become SQL text, while the values are bound.
const QStringList& editedContactFields()
{
    static const QStringList fields = {QStringLiteral("LINKMAN"), QStringLiteral("TITLE"), QStringLiteral("MOBILE"),
                                       QStringLiteral("PHONE1"),  QStringLiteral("MSN"),   QStringLiteral("QQ"),
                                       QStringLiteral("EMAIL1")};
    return fields;
}

} // namespace

SqlStatement markContactPending(const QString& id)
{
    // Matching on the in-flight mark spares a row edited during the send, which updateContact has
    // already set to '0'. The statement is only returned; the caller has to run it.
    return {QStringLiteral("UPDATE LINKMAN_LIST SET IS_UPLOAD='0' WHERE ID=? AND IS_UPLOAD=?"),
            {id, QString::fromUtf16(kUploadInFlight)}};
}

QString insertContact(const QSqlDatabase& db, const QString& clientId, const QHash<QString, QString>& values,
                      bool sentAtOnce)
{
    // If T7 is the highest temporary key in the table, the new contact becomes T8.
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
        // A field missing from `values` is bound as a null string and replaces what the row held,
        // so callers pass all seven fields, not just the changed ones.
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
    // Marked deleted, it stays until the service answers for it: a contact whose add reply was
    // lost exists there under a key this copy never learnt, and the service finds it by the
    // temporary key. A delete during the add goes up after it.
    QSqlQuery query;
    openSql(query, db, QStringLiteral("UPDATE LINKMAN_LIST SET IS_DELETE='-1' WHERE ID=?"), {id});
}

bool buildContactUpload(XmlMessage& xml, const QSqlDatabase& db, const QString& id, ContactOperation operation,
                        QByteArray* digest)
{
    beginRequest(xml, HeaderKind::Session);
    if (operation != ContactOperation::Modify)
        addCopyIdentity(xml, db);
    if (operation == ContactOperation::Delete) {
        xml.createBody({QStringLiteral("ID")}, {id}, QStringLiteral("LINKMAN_LIST_UPLOAD"));
        return true;
    }
    QSqlQuery query;
    openSql(query, db, QStringLiteral("SELECT * FROM LINKMAN_LIST WHERE IS_DELETE='0' AND ID=?"), {id});
    // A row marked deleted counts as gone too. `xml` then holds a begun request without a body, so
    // the result must be checked before sending.
    if (!query.next())
        return false;
    const pugi::xml_node element = xml.createBody({}, {}, QStringLiteral("LINKMAN_LIST_UPLOAD"));
    xml.addDataSetFields(contactUploadColumns(), element, query.record());
    // Computed from the very record that filled the request, so it still describes what was sent
    // if the row is edited before the reply arrives. A delete returns earlier and leaves `digest`
    // untouched.
    if (digest)
        *digest = uploadDigest(UploadRecord::Contact, query.record());
    return true;
}

bool applyContactReply(const QSqlDatabase& db, const XmlMessage& reply, const QString& id, ContactOperation operation,
                       const QByteArray& sentDigest, QString* keyAfter)
{
    const UploadAction action = operation == ContactOperation::Add ? UploadAction::Add
        : operation == ContactOperation::Modify                    ? UploadAction::Modify
                                                                   : UploadAction::Delete;
    const UploadReplyOutcome outcome = applyUploadReply(db, UploadRecord::Contact, action, reply, {{id, sentDigest}});
    if (!outcome.error.isEmpty())
        throw DbError(outcome.error);
    // Without a new key in the reply the contact keeps `id`. This is set even when the result is
    // false, but not when an error is thrown.
    if (keyAfter)
        *keyAfter = outcome.keys.value(id, id);
    return outcome.acknowledged > 0;
}
