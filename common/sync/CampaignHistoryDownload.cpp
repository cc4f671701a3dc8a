// The campaign kinds of the date-range download: campaigns with their recipient rows, a mail's
// body as a file in the mail store, and its attachments fetched when the person opens it.
#include "DateRangeDownload.h"
#include "Download.h"

#include "db/LocalDatabase.h"
#include "notify/Notifier.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlQuery>

namespace {
// The run of `name` under BODY: from its first element up to the first element of another name.
QList<pugi::xml_node> runOf(pugi::xml_node body, const QString& name)
{
    // `name` must be given in upper case, since only the element's own name is folded. Names are
    // compared whole, so SEND_MAIL, SEND_MAIL, SEND_MAIL_LIST, SEND_MAIL gives the first two nodes
    // and the last one is not reached.
    QList<pugi::xml_node> run;
    pugi::xml_node node = body.first_child();
    while (node && (node.type() != pugi::node_element || QString::fromUtf8(node.name()).toUpper() != name))
        node = node.next_sibling();
    for (; node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        if (QString::fromUtf8(node.name()).toUpper() != name)
            break;
        run.append(node);
    }
    return run;
}

QString text(pugi::xml_node node)
{
    // A missing child is a null node in pugixml and reads as an empty string, so callers need test
    // only for emptiness.
    return QString::fromUtf8(node.text().get());
}

// A file named by the service is kept by its bare name: a path from outside never points at a
// file of this computer (a forwarded mail would attach it).
QString bareName(const QString& path)
{
    // Backslashes are turned first because Qt takes them as separators only on Windows:
    // "C:\docs\a.pdf" becomes "a.pdf" everywhere. A path ending in a separator gives an empty
    // name.
    return QFileInfo(QString(path).replace(u'\\', u'/')).fileName();
}

} // namespace

QStringList heldCampaignIds(const QSqlDatabase& db, const DateRangeKind& kind, const QDate& begin, const QDate& end)
{
    QStringList ids;
    QSqlQuery query;
    // The bounds are compared as text and the upper one is exclusive: for a begin on the 10th and
    // an end on the 12th, times from the 9th through the 13th match. Temporary keys (T...) are
    // left out, as the service does not know them.
    openSql(query, db,
        QStringLiteral("SELECT ID FROM %1 WHERE ID NOT LIKE 'T%' AND LAST_UPDATE_TIME >= ? AND LAST_UPDATE_TIME < ? "
                       "ORDER BY ID")
            .arg(kind.table),
        {begin.addDays(-1).toString(QStringLiteral("yyyy-MM-dd")), end.addDays(2).toString(QStringLiteral("yyyy-MM-dd"))});
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

// Two passes, campaigns and then recipients, collect statements into one batch that is run at the
// end; mail bodies are already written to files during the first pass.
void storeCampaignRows(const QSqlDatabase& db, const DateRangeKind& kind, pugi::xml_node body, int* inserted, int* skipped)
{
    QSet<QString> columns = tableColumns(db, kind.table);
    columns.remove(QStringLiteral("IS_HISTORY_DOWNLOAD")); // set below, whatever the reply says
    QSet<QString> listColumns = tableColumns(db, kind.listTable);
    // The reply's AUTO_ID is dropped, so the local table fills that column itself.
    listColumns.remove(QStringLiteral("AUTO_ID"));
    const bool mail = kind.table == u"SEND_MAIL";
    QList<SqlStatement> batch;

    QSet<QString> held;
    {
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT ID FROM %1 WHERE ID NOT LIKE 'T%'").arg(kind.table));
        while (query.next())
            held.insert(query.value(0).toString());
    }
    for (pugi::xml_node row : runOf(body, kind.table)) {
        const QString id = text(row.child("ID")).trimmed();
        // A temporary key is never the service's: such a row would take a local draft's place.
        if (id.isEmpty() || id.startsWith(u'T') || held.contains(id)) {
            ++*skipped;
            continue;
        }
        // Noted at once, because the batch has not run yet: a campaign repeated in the same reply
        // is then skipped.
        held.insert(id);
        RowValues campaign = rowValues(row, columns, [&](const QString& name, pugi::xml_node field) {
            // The trimmed key is stored, the same form that was checked against `held`.
            const QString value = name == u"ID" ? id : text(field);
            if (mail && name == u"FILE_PATH") {
                QString why;
                // The element carries the body as Base64 and its name in FILENAME; the column
                // receives the path of the written file. If saving fails, the reason is logged and
                // the campaign is still inserted with an empty path.
                const QString stored =
                    saveMailFile(value, QString::fromUtf8(field.attribute("FILENAME").value()), id, false, &why);
                if (!why.isEmpty())
                    writeSysLogQuietly(QStringLiteral("时间段下载邮件正文失败：") + id + u' ' + why, QStringLiteral("DownLoad"));
                return stored;
            }
            // For a mail's attachments the bare name is a placeholder: attachmentsPending sees a
            // path that is not absolute and reports the file as still to be fetched.
            if (name == u"FILE_PATH" || name.startsWith(u"ATTACHMENT"))
                return bareName(value);
            return value;
        });
        // Marks the row as downloaded. attachmentsPending answers false for a mail without this
        // "1".
        campaign.names.append(QStringLiteral("IS_HISTORY_DOWNLOAD"));
        campaign.values.append(QStringLiteral("1"));
        batch.append(campaign.insertInto(kind.table));
    }

    // Recipients held, per campaign key met in this reply.
    QHash<QString, QSet<QString>> heldAddresses;
    const QByteArray keyName = kind.listKey.toUtf8();
    const QByteArray addressName = kind.listAddress.toUtf8();
    // Recipients are judged by their own key and address, whether or not their campaign was
    // inserted above, so a new recipient of a campaign already held is still added.
    for (pugi::xml_node row : runOf(body, kind.listTable)) {
        const QString key = text(row.child(keyName.constData())).trimmed();
        const QString address = text(row.child(addressName.constData())).trimmed();
        if (key.isEmpty() || key.startsWith(u'T') || address.isEmpty()) {
            ++*skipped;
            continue;
        }
        auto known = heldAddresses.find(key);
        if (known == heldAddresses.end()) {
            QSet<QString> addresses;
            QSqlQuery query;
            // Queried once per campaign key and then kept, so a thousand recipients of one
            // campaign cost a single SELECT.
            openSql(query, db, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(kind.listAddress, kind.listTable, kind.listKey),
                {key});
            while (query.next())
                addresses.insert(query.value(0).toString());
            known = heldAddresses.insert(key, addresses);
        }
        if (known->contains(address)) {
            ++*skipped;
            continue;
        }
        // The table does not show this reply's rows until the batch runs, so the set must record
        // them to catch an address sent twice.
        known->insert(address);
        batch.append(rowValues(row, listColumns, [&](const QString& name, pugi::xml_node field) {
            return name == kind.listKey ? key : name == kind.listAddress ? address : text(field);
        }).insertInto(kind.listTable));
    }
    if (batch.isEmpty())
        return;
    // `inserted` grows only after the batch succeeded, and it counts campaigns and recipients
    // together: 2 campaigns with 30 new recipients add 32.
    const QString error = execSqlBatch(db, batch);
    if (!error.isEmpty())
        throw DbError(error);
    *inserted += int(batch.size());
}

bool attachmentsPending(const QSqlDatabase& db, const QString& mailId)
{
    QSqlQuery query;
    openSql(query, db,
        QStringLiteral("SELECT IS_HISTORY_DOWNLOAD, ATTACHMENT1_PATH, ATTACHMENT2_PATH, ATTACHMENT3_PATH FROM SEND_MAIL WHERE ID = ?"),
        {mailId});
    // An unknown mail, or one not marked as downloaded, has nothing to wait for, whatever its
    // paths say.
    if (!query.next() || query.value(0).toString() != u"1")
        return false;
    for (int n = 1; n <= 3; ++n) {
        const QString path = query.value(n).toString();
        // An empty path means no attachment in that slot. "a.pdf" is pending, and so is an
        // absolute path whose file has since been removed.
        if (!path.isEmpty() && !(QFileInfo(path).isAbsolute() && QFileInfo::exists(path)))
            return true;
    }
    return false;
}

// Returns true when the exchange succeeded and no attachment failed to be saved or recorded.
// `message` is written only on failure.
bool downloadAttachments(const QSqlDatabase& db, const QString& mailId, QString* message, bool silent)
{
    QString why;
    try {
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session);
        xml.createBody({QStringLiteral("ID")}, {mailId}, QStringLiteral("SEND_MAIL"));
        Exchange how;
        how.mode = ModeDownloadAttachments;
        how.debugArea = QStringLiteral("DownLoad");
        how.requestFile = QStringLiteral("AttachmentSEND_MAIL.xml");
        how.replyFile = QStringLiteral("AttachmentSEND_MAIL_Return.xml");
        how.replyInTestMode = false;
        how.silent = silent;
        const ExchangeResult exchange = runExchange(xml, how);
        if (!exchange.ok) {
            if (!exchange.replied)
                writeSysLogQuietly(QStringLiteral("WS 下载附件返回空串"), QStringLiteral("DownLoad"));
            if (message)
                *message = exchange.message;
            return false;
        }
        QList<SqlStatement> batch;
        const pugi::xml_node mail = xml.root().child("BODY").child("SEND_MAIL");
        for (int n = 1; n <= 3; ++n) {
            const QByteArray element = QStringLiteral("ATTACHMENT%1_PATH").arg(n).toLatin1();
            const pugi::xml_node content = mail.child(element.constData()).child("CONTENT");
            const QString base64 = text(content);
            // A slot without content is passed over and keeps the path it had in the table.
            if (base64.trimmed().isEmpty())
                continue;
            QString error;
            const QString path = saveMailFile(base64, QString::fromUtf8(content.attribute("FILENAME").value()), mailId, true, &error);
            if (path.isEmpty()) {
                // One bad attachment does not stop the others: those saved are still recorded
                // below, but the call returns false. With several failures the last reason is the
                // one reported.
                why = error;
                continue;
            }
            // The column name is built from the loop counter, not taken from the reply; the path
            // and the mail key are bound as values.
            batch.append({QStringLiteral("UPDATE SEND_MAIL SET %1 = ? WHERE ID = ?").arg(QString::fromLatin1(element)), {path, mailId}});
        }
        if (!batch.isEmpty()) {
            const QString error = execSqlBatch(db, batch);
            if (!error.isEmpty())
                throw DbError(error);
        }
    } catch (const DbError& e) {
        why = e.message();
    } catch (const XmlError& e) {
        why = e.message();
    }
    if (why.isEmpty())
        return true;
    why = QStringLiteral("下载数据失败：") + why;
    if (message)
        *message = why;
    // The failure goes either to the person or, when silent, to the log; `message` has received it
    // in both cases.
    if (!silent)
        notifyMessage(why, Error);
    else
        writeSysLogQuietly(QStringLiteral("下载邮件附件失败：") + why, QStringLiteral("DownLoad"));
    return false;
}
