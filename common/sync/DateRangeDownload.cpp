/*
 * Downloads the rows of a date range part by part and inserts those not yet held locally. A
 * DateRangeKind describes what differs between the kinds, and the same loop in downloadBetween
 * serves them all: build a request, exchange it, store the reply, then decide from LEAVE_COUNT and
 * the row counters whether to ask again. Storing branches on campaigns(): plain records go through
 * storeDateRangeRows, campaigns through storeCampaignRows, and both use tableColumns and rowValues
 * to turn XML elements into inserts. Storage errors arrive as DbError and end the download with a
 * message, while the parts stored earlier remain.
 */
#include "DateRangeDownload.h"

#include "db/LocalDatabase.h"
#include "notify/Notifier.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"

#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// A service that keeps announcing rows without sending new ones must not keep us forever.
constexpr int kMaxParts = 10000;

QString elementName(pugi::xml_node node)
{
    return QString::fromUtf8(node.name());
}
} // namespace

const DateRangeKind& expenseRecordKind()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The values follow the field order of DateRangeKind.
    static const DateRangeKind kind{QStringLiteral("EXPEND_RECORD"), ModeExpenseRecords, QStringLiteral("EXPEND_TYPE"), true};
    return kind;
}

const DateRangeKind& rechargeRecordKind()
{
    static const DateRangeKind kind{QStringLiteral("RECHARGE_RECORD"), ModeRechargeRecords, QStringLiteral("RECHARGE_MODE"), true};
    return kind;
}

const DateRangeKind& mailCampaignKind()
{
    // The empty filterElement means no filter is sent. Naming a list table is what makes
    // campaigns() true, and with it the held keys in the request and the storing of recipients.
    static const DateRangeKind kind{QStringLiteral("SEND_MAIL"), ModeMailByDate, {}, false, QStringLiteral("SEND_MAIL_LIST"),
        QStringLiteral("SEND_MAIL_ID"), QStringLiteral("EMAIL"), 7};
    return kind;
}

const DateRangeKind& smsCampaignKind()
{
    static const DateRangeKind kind{QStringLiteral("SEND_MSG"), ModeSmsByDate, {}, false, QStringLiteral("SEND_MSG_LIST"),
        QStringLiteral("SEND_MSG_ID"), QStringLiteral("MOBILE"), 30};
    return kind;
}

const DateRangeKind& faxCampaignKind()
{
    static const DateRangeKind kind{QStringLiteral("SEND_FAX"), ModeFaxByDate, {}, false, QStringLiteral("SEND_FAX_LIST"),
        QStringLiteral("SEND_FAX_ID"), QStringLiteral("FAX_NO"), 30};
    return kind;
}

bool rangeWithinDays(const QDate& begin, const QDate& end, int days)
{
    // With 7 days and a begin on the 1st, the 8th passes and the 9th does not. downloadBetween
    // does not apply maxDays itself, so the caller has to check the range first.
    return end <= begin.addDays(days);
}

void buildDateRangeRequest(XmlMessage& xml, const DateRangeKind& kind, const QString& filter, const QDate& begin,
    const QDate& end, int page, const QStringList& heldIds)
{
    beginRequest(xml, HeaderKind::Session);
    // The two lists run in parallel, names[i] belonging to values[i], so each addition must go to
    // both. Lists also let the ID element occur many times.
    QStringList names{QStringLiteral("LAST_UPDATE_TIME"), QStringLiteral("END_TIME")};
    // The campaign kinds write the begin as a time, as that element is written everywhere else.
    QStringList values{begin.toString(kind.campaigns() ? QStringLiteral("yyyy-MM-dd 00:00:00") : QStringLiteral("yyyy-MM-dd")),
        end.toString(QStringLiteral("yyyy-MM-dd"))};
    if (!kind.filterElement.isEmpty()) {
        names.append(kind.filterElement);
        values.append(filter);
    }
    // `page` counts from 0, so the second request is the first to carry PAGE_COUNT, with the value
    // 1. Unpaged kinds ignore it.
    if (kind.paged && page > 0) {
        names.append(QStringLiteral("PAGE_COUNT"));
        values.append(QString::number(page));
    }
    for (const QString& id : heldIds) {
        names.append(QStringLiteral("ID"));
        values.append(id);
    }
    xml.createBody(names, values, kind.table);
}

QSet<QString> tableColumns(const QSqlDatabase& db, const QString& table)
{
    QSet<QString> columns;
    const QSqlRecord record = db.record(table);
    for (int i = 0; i < record.count(); ++i)
        columns.insert(record.fieldName(i).toUpper());
    // Qt gives an empty record for a table it cannot find, which would otherwise make every
    // element look unknown and be dropped.
    if (columns.isEmpty())
        throw DbError(QStringLiteral("表 %1 不可用").arg(table));
    return columns;
}

RowValues rowValues(pugi::xml_node row, const QSet<QString>& columns,
    const std::function<QString(const QString& column, pugi::xml_node field)>& value)
{
    RowValues result;
    for (pugi::xml_node field = row.first_child(); field; field = field.next_sibling()) {
        if (field.type() != pugi::node_element)
            continue;
        QString name = elementName(field).toUpper();
        // Renamed before the column check, so COUNT is kept when the table has COUNT_1, and
        // `value` is given the new name.
        if (name == u"COUNT")
            name = QStringLiteral("COUNT_1");
        // The first of a repeated element wins; a column named twice would make the INSERT fail.
        if (name == u"BBIT" || !columns.contains(name) || result.names.contains(name))
            continue;
        result.names.append(name);
        // `value` is called just for fields that are kept, so a callback with side effects, such
        // as writing a mail's body to a file, does not run for dropped ones.
        result.values.append(value ? value(name, field) : QString::fromUtf8(field.text().get()));
    }
    return result;
}

SqlStatement RowValues::insertInto(const QString& table) const
{
    // For the names ID and NAME this gives "(ID,NAME) VALUES (?,?)". At least one name is needed
    // for valid SQL; the storing functions ensure it by requiring a non-empty ID in the row.
    return {QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table, names.join(u','), QStringList(names.size(), QStringLiteral("?")).join(u',')),
        values};
}

void storeDateRangeRows(const QSqlDatabase& db, const DateRangeKind& kind, pugi::xml_node body, int* inserted,
    int* skipped)
{
    // Column names come from the table itself: an element that is no column is left out.
    const QSet<QString> columns = tableColumns(db, kind.table);
    // Recognising rows already held rests on ID, so a table without it is refused before anything
    // is read.
    if (!columns.contains(QStringLiteral("ID")))
        throw DbError(QStringLiteral("表 %1 不可用").arg(kind.table));

    QSet<QString> held;
    {
        QSqlQuery query;
        openSql(query, db, QStringLiteral("SELECT ID FROM %1").arg(kind.table));
        while (query.next())
            held.insert(query.value(0).toString());
    }
    QList<SqlStatement> batch;
    const QByteArray rowName = kind.table.toUtf8();
    // Matches the element name exactly and finds rows anywhere directly under BODY, even with
    // other elements between them.
    for (pugi::xml_node row = body.child(rowName.constData()); row; row = row.next_sibling(rowName.constData())) {
        const QString id = QString::fromUtf8(row.child("ID").text().get()).trimmed();
        if (id.isEmpty() || held.contains(id)) {
            ++*skipped;
            continue;
        }
        // Also catches an ID that comes twice in this reply, whose first row is still waiting in
        // the batch.
        held.insert(id);
        batch.append(rowValues(row, columns, [&id](const QString& column, pugi::xml_node field) {
            return column == u"ID" ? id : QString::fromUtf8(field.text().get());
        }).insertInto(kind.table));
    }
    if (batch.isEmpty())
        return;
    // The counter is raised after success only, so a failed part adds nothing to `inserted`,
    // though its skipped rows have been counted.
    const QString error = execSqlBatch(db, batch);
    if (!error.isEmpty())
        throw DbError(error);
    *inserted += int(batch.size());
}

DateRangeResult downloadBetween(const QSqlDatabase& db, const DateRangeKind& kind, const QString& filter,
    const QDate& begin, const QDate& end, const QString& progressText, bool silent, const std::atomic<bool>* stop)
{
    DateRangeResult result;
    // -1 means no part has been received yet; 0 could not serve, being a valid count of rows left.
    qint64 total = -1;
    for (int page = 0; page < kMaxParts; ++page) {
        if (stop && stop->load()) {
            result.stopped = true;
            result.message = QStringLiteral("下载已停止");
            return result;
        }
        XmlMessage xml;
        try {
            // The held keys are read afresh for each part, so they include the campaigns the
            // previous part stored; that is how an unpaged request moves forward.
            buildDateRangeRequest(xml, kind, filter, begin, end, page,
                kind.campaigns() ? heldCampaignIds(db, kind, begin, end) : QStringList());
        } catch (const DbError& e) {
            result.message = e.message();
            break;
        } catch (const XmlError& e) {
            result.message = e.message();
            break;
        }
        Exchange how;
        how.mode = kind.mode;
        how.debugArea = QStringLiteral("DownLoad");
        how.requestFile = QStringLiteral("Between") + kind.table + QStringLiteral(".xml");
        how.replyFile = QStringLiteral("Between") + kind.table + QStringLiteral("_Return.xml");
        how.replyInTestMode = false;
        how.silent = silent;
        const ExchangeResult exchange = runExchange(xml, how);
        if (!exchange.ok) {
            if (!exchange.replied)
                writeSysLogQuietly(QStringLiteral("WS 时间段下载数据返回空串"), QStringLiteral("DownLoad"));
            result.message = exchange.message;
            return result;
        }
        bool number = false;
        qint64 leave = xml.value(QStringLiteral("BODY.RESULT_DETAIL.LEAVE_COUNT")).trimmed().toLongLong(&number);
        // A missing, unreadable or negative count is taken as 0, which makes this part the last
        // one.
        if (!number || leave < 0)
            leave = 0;
        const int before = result.inserted;
        const int skippedBefore = result.skipped;
        try {
            if (kind.campaigns())
                storeCampaignRows(db, kind, xml.root().child("BODY"), &result.inserted, &result.skipped);
            else
                storeDateRangeRows(db, kind, xml.root().child("BODY"), &result.inserted, &result.skipped);
        } catch (const DbError& e) {
            result.message = e.message();
            if (!silent)
                notifyMessage(e.message(), Error);
            return result;
        }
        ++result.parts;
        // The first part's count of rows left is the total the progress counts against.
        if (total < 0)
            total = leave;
        // If the first part leaves 40 rows, it shows (0/40), and a later one leaving 15 shows
        // (25/40). Should the count grow past the total, the figure stays at 0.
        if (!progressText.isEmpty())
            notifyProgress(progressText + QStringLiteral("(%1/%2)").arg(qMax<qint64>(0, total - leave)).arg(total));
        if (leave == 0) {
            result.ok = true;
            return result;
        }
        // A page announcing rows left but holding none would be asked for forever.
        if (kind.paged && result.inserted + result.skipped == before + skippedBefore) {
            result.message = QStringLiteral("下载数据失败：服务返回的数据没有结束");
            if (!silent)
                notifyMessage(result.message, Error);
            return result;
        }
        // Unpaged kinds repeat the same request: one that brings nothing new ends the loop.
        if (!kind.paged && result.inserted == before) {
            result.ok = true;
            return result;
        }
    }
    // Reached when the limit of parts is used up, or after a request could not be built; in the
    // second case the message is already set and is kept.
    if (result.message.isEmpty())
        result.message = QStringLiteral("下载数据失败：服务返回的数据没有结束");
    return result;
}
