/*
 * Recognises spreadsheet columns by their headings and writes the rows as new clients, group
 * entries and contacts. matchHeader yields a mapping of file columns to indexes in importFields,
 * which importClients takes back in its plan. Each row then ends in one of three ways: imported,
 * skipped with a reason, or returned as a duplicate. Header cells and client names go through the
 * same normalising, so spacing, colons, asterisks and case do not separate equal texts. All
 * inserts share one write transaction, and a stop or database error resets the summary along with
 * it.
 */
#include "ClientImport.h"
#include "ClientFields.h"

#include "db/TempKeys.h"

#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <QSqlError>
#include <QSqlQuery>

namespace {
constexpr int kProgressEvery = 500;
constexpr int kExamples = 20;

// Removes ordinary and full-width blanks, both colon forms, asterisks and tabs, so "电    话："
// becomes 电话 and " Tel: " becomes TEL.
QString normalised(const QString& text)
{
    QString key = text;
    key.remove(u' ').remove(u'　').remove(u':').remove(u'：').remove(u'*').remove(u'\t');
    return key.toUpper();
}

// A header cell without its bracketed note: "手机（必填）" names 手机.
QString headerKey(const QString& cell)
{
    // Normalising first lets a cell such as "手机（必填）：" end with its bracket, as the test below
    // requires.
    QString key = normalised(cell);
    for (const auto& [open, close] : {std::pair(u'(', u')'), std::pair(u'（', u'）'), std::pair(u'[', u']'), std::pair(u'【', u'】')}) {
        const qsizetype from = key.indexOf(open);
        // A cell that begins with a bracket is kept whole, since cutting it would leave nothing to
        // match. The brackets must also be of the same kind.
        if (from > 0 && key.endsWith(close))
            key.truncate(from);
    }
    return key;
}

struct ContactImportField {
    const char16_t* column;
    const char16_t* caption;
    int maxLength;
};

// Other wordings of the fields seen in the files people keep, by column.
const QHash<QString, QStringList>& headerAliases()
{
    // Words are compared with a normalised header cell, so they must be written in that form:
    // upper case, without blanks or colons. The blank separates the wordings of one field.
    static const QHash<QString, QStringList> aliases = [] {
        const QList<QPair<const char16_t*, const char16_t*>> table = {
            {u"COMPANY_NAME", u"公司 企业名称 单位名称 客户名称 名称 公司名 企业 单位 客户 COMPANY"},
            {u"PHONE", u"公司电话 电话号码 办公电话 TEL TELEPHONE PHONE"},
            {u"FAX", u"传真号码 传真号 FAX"},
            {u"ENTERPRISE_TYPE", u"公司类型 企业性质 公司性质"},
            {u"TURNOVER", u"营业额 年销售额"},
            {u"OWN_TRADE_TYPE1", u"经营方式"},
            {u"FOUND_DATE", u"成立日期 成立年份 注册时间 注册日期"},
            {u"OWN_INDUSTRY1", u"行业 所属行业"},
            {u"REGISTER_ADDRESS", u"地址 联系地址 通讯地址 详细地址 注册地址 公司地址 ADDRESS"},
            {u"ZIP", u"邮政编码 邮编 ZIPCODE POSTCODE"},
            {u"EMAIL", u"公司邮箱 企业邮箱 电子邮件 EMAIL E-MAIL MAIL"},
            {u"LEGAL_REPRESENTATIVE", u"法人 法定代表人"},
            {u"CAPITAL", u"注册资金"},
            {u"EMPLOYEES", u"员工人数 人数 员工数"},
            {u"DEAL_BRAND", u"产品 主要产品 主营"},
            {u"URL1", u"网址 网站 主页 公司网站 WEBSITE URL"},
            {u"LINKMAN", u"联系人姓名 姓名 联络人 CONTACT"},
            {u"TITLE", u"职位 联系人职务"},
            {u"MOBILE", u"手机 手机号 手机号码 移动电话 联系人手机 MOBILE"},
            {u"PHONE1", u"座机 联系人电话 联系电话"},
            {u"EMAIL1", u"联系人邮箱 个人邮箱"},
        };
        QHash<QString, QStringList> map;
        for (const auto& [column, words] : table)
            map.insert(QString::fromUtf16(column), QString::fromUtf16(words).split(u' ', Qt::SkipEmptyParts));
        return map;
    }();
    return aliases;
}
} // namespace

QString clientNameKey(const QString& name)
{
    return normalised(name);
}

const QList<ImportField>& importFields()
{
    // The form's fields take indexes 0 to 15 and the contact's 16 to 22. Mappings store these
    // indexes, and index 0 has to be the company name.
    static const QList<ImportField> fields = [] {
        QList<ImportField> list;
        for (const ClientField& f : clientFormFields())
            list.append({QString::fromUtf16(f.field), normalised(QString::fromUtf16(f.caption)), f.maxLength});
        // The contact as the contact form names its fields: SMS and mail reach clients through these.
        static const ContactImportField contact[] = {{u"LINKMAN", u"联系人", 20}, {u"TITLE", u"职务", 100},
            {u"MOBILE", u"手机号码", 100}, {u"PHONE1", u"固定电话", 100}, {u"EMAIL1", u"邮箱", 100}, {u"MSN", u"MSN", 100},
            {u"QQ", u"QQ", 100}};
        for (const ContactImportField& f : contact)
            list.append({QString::fromUtf16(f.column), QString::fromUtf16(f.caption), f.maxLength, true});
        return list;
    }();
    return fields;
}

QList<int> matchHeader(const QStringList& header)
{
    const QList<ImportField>& fields = importFields();
    QList<int> mapping(header.size(), -1);
    // A field is given to one column only; a second column with the same heading stays at -1
    // unless another free field fits it.
    QSet<int> used;
    // Exact captions and column names first, so that a file's own "邮箱" and "电子邮箱" columns
    // keep their meanings; other wordings then take the fields still free.
    const auto pass = [&](const std::function<bool(const QString&, const ImportField&)>& names) {
        for (int c = 0; c < header.size(); ++c) {
            const QString key = headerKey(header[c]);
            if (mapping[c] >= 0 || key.isEmpty())
                continue;
            for (int i = 0; i < fields.size(); ++i) {
                if (!used.contains(i) && names(key, fields[i])) {
                    mapping[c] = i;
                    used.insert(i);
                    break;
                }
            }
        }
    };
    // For the header 客户名称, 邮箱, 电子邮箱 this pass gives the last two to EMAIL1 and EMAIL by their
    // captions. The next pass gives the first to COMPANY_NAME through its other wordings.
    pass([](const QString& key, const ImportField& field) { return key == field.caption || key == field.column; });
    pass([](const QString& key, const ImportField& field) {
        return headerAliases().value(field.column).contains(key);
    });
    return mapping;
}

bool looksLikeHeader(const QStringList& row)
{
    int named = 0;
    int filled = 0;
    for (int field : matchHeader(row))
        named += field >= 0;
    for (const QString& cell : row)
        filled += !cell.trimmed().isEmpty();
    // At least half of the filled cells must be recognised: 3 of 5 pass, 2 of 5 do not. An empty
    // row fails because nothing in it is named.
    return named > 0 && named * 2 >= filled;
}

ImportSummary importClients(const QSqlDatabase& db, const ImportPlan& plan, const std::atomic_bool* stop,
    const std::function<void(int, int)>& progress)
{
    ImportSummary summary;
    const QList<ImportField>& fields = importFields();
    // Both plan checks come before beginWrite, so a rejected plan returns without touching the
    // database.
    const int nameColumn = int(plan.mapping.indexOf(0));
    if (nameColumn < 0) {
        summary.error = QStringLiteral("请指定哪一列是公司名称");
        return summary;
    }
    if (plan.groupId.isEmpty()) {
        summary.error = QStringLiteral("请选择要导入到的客户群");
        return summary;
    }
    static const QRegularExpression email(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));

    const auto skip = [&summary](int line, const QString& reason) {
        ++summary.skipped;
        // Rows are counted by the reason's text, so a reason names at most the field and not the
        // cell's content, which would split the counts.
        ++summary.reasons[reason];
        if (summary.examples.size() < kExamples)
            summary.examples.append(QStringLiteral("第 %1 行：%2").arg(line).arg(reason));
    };

    QStringList columns;
    QList<int> sourceColumns;
    QStringList contactColumns;
    QList<int> contactSources;
    // The SQL and the bound values are both built from these parallel lists and must keep the same
    // order. A contact column goes into both pairs, because its text is stored with the client as
    // well as in LINKMAN_LIST.
    for (int c = 0; c < plan.mapping.size(); ++c) {
        if (plan.mapping[c] >= 0) {
            columns.append(fields[plan.mapping[c]].column);
            sourceColumns.append(c);
            if (fields[plan.mapping[c]].contact) {
                contactColumns.append(fields[plan.mapping[c]].column);
                contactSources.append(c);
            }
        }
    }
    try {
        beginWrite(db);
        QSet<QString> names;
        {
            // The block ends this query before the inserts begin. The set then also collects the
            // names added below, which is how a repeated name within the file is found.
            QSqlQuery query;
            openSql(query, db, QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA"));
            while (query.next())
                names.insert(clientNameKey(query.value(0).toString()));
        }
        // The highest numbers are read once and counted on in memory: after T41 the first new
        // client is T42. Rows that are skipped or duplicates use up no number.
        qint64 nextKey = maxTempNumber(db, QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO")) + 1;
        qint64 nextContactKey = maxTempNumber(db, QStringLiteral("LINKMAN_LIST"), QStringLiteral("ID")) + 1;
        QSqlQuery insertContact(db);
        // Stays unprepared when no contact column is mapped; anyContact is then false for each
        // row, so it is not executed. With LINKMAN and MOBILE mapped there are four marks: two
        // keys and two values.
        if (!contactColumns.isEmpty())
            insertContact.prepare(QStringLiteral("INSERT INTO LINKMAN_LIST (ID, HEAD_SEQ_NO, %1) VALUES (?,?%2)")
                                  .arg(contactColumns.join(u','), QString(QStringLiteral(",?")).repeated(contactColumns.size())));
        QSqlQuery insertClient(db);
        // The column names come from importFields, not from the file, and cell texts are only ever
        // bound.
        insertClient.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, %1) VALUES (?%2)")
                                 .arg(columns.join(u','), QString(QStringLiteral(",?")).repeated(columns.size())));
        QSqlQuery insertQuote(db);
        insertQuote.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES (?, ?)"));
        const int total = int(plan.rows.size());
        for (int r = 0; r < total; ++r) {
            if (stop && stop->load()) {
                rollbackWrite(db);
                // A fresh summary drops the counts and duplicates gathered so far, as the rows
                // they describe have been rolled back.
                summary = ImportSummary();
                summary.stopped = true;
                return summary;
            }
            // With 1200 rows the calls come at 0, 500 and 1000, and the last one, 1200 of 1200,
            // follows the commit.
            if (progress && r % kProgressEvery == 0)
                progress(r, total);
            const QStringList& row = plan.rows[r];
            const int line = r + plan.firstLine;
            // value() gives an empty text past the end of a row, so a row shorter than the header
            // reads as having blank cells.
            const QString name = row.value(nameColumn).trimmed();
            if (name.isEmpty()) {
                skip(line, QStringLiteral("公司名称为空"));
                continue;
            }
            QString tooLong;
            QString badEmail;
            // Stops at the first field that is too long, and that reason wins over a malformed
            // address. A text exactly at the limit passes: a contact name may have 20 characters,
            // not 21.
            for (int i = 0; i < sourceColumns.size() && tooLong.isEmpty(); ++i) {
                const ImportField& field = fields[plan.mapping[sourceColumns[i]]];
                const QString value = row.value(sourceColumns[i]).trimmed();
                if (field.maxLength > 0 && value.size() > field.maxLength)
                    tooLong = field.caption;
                const bool isEmail = field.column == u"EMAIL" || field.column == u"EMAIL1";
                if (isEmail && !value.isEmpty() && !email.match(value).hasMatch())
                    badEmail = value;
            }
            if (!tooLong.isEmpty()) {
                skip(line, QStringLiteral("%1超过允许的长度").arg(tooLong));
                continue;
            }
            if (!badEmail.isEmpty()) {
                skip(line, QStringLiteral("电子邮箱格式不正确"));
                continue;
            }
            const QString key = clientNameKey(name);
            // Comes after the checks above, so a faulty row is skipped even when it names a known
            // client. Duplicates are not counted in `skipped`.
            if (names.contains(key)) {
                ImportDuplicate duplicate;
                duplicate.line = line;
                for (int c : std::as_const(sourceColumns))
                    duplicate.values.insert(fields[plan.mapping[c]].column, row.value(c).trimmed());
                duplicate.values.insert(QStringLiteral("COMPANY_NAME"), name);
                summary.duplicates.append(duplicate);
                continue;
            }
            names.insert(key);
            const QString id = QStringLiteral("T%1").arg(nextKey++);
            // Binding is positional and starts over after each exec, so the key goes first and the
            // values follow in the order of `columns`.
            insertClient.addBindValue(id);
            for (int c : std::as_const(sourceColumns)) {
                const QString value = row.value(c).trimmed();
                // Blank cells are stored as NULL, not as empty text.
                insertClient.addBindValue(value.isEmpty() ? QVariant() : QVariant(value));
            }
            if (!insertClient.exec())
                throw DbError(insertClient.lastError().text());
            insertQuote.addBindValue(plan.groupId);
            insertQuote.addBindValue(id);
            if (!insertQuote.exec())
                throw DbError(insertQuote.lastError().text());
            bool anyContact = false;
            // A client whose contact cells are all blank gets no LINKMAN_LIST row.
            for (int c : std::as_const(contactSources))
                anyContact = anyContact || !row.value(c).trimmed().isEmpty();
            if (anyContact) {
                insertContact.addBindValue(QStringLiteral("T%1").arg(nextContactKey++));
                insertContact.addBindValue(id);
                for (int c : std::as_const(contactSources)) {
                    const QString value = row.value(c).trimmed();
                    insertContact.addBindValue(value.isEmpty() ? QVariant() : QVariant(value));
                }
                if (!insertContact.exec())
                    throw DbError(insertContact.lastError().text());
            }
            // Reached once the client, its group entry and any contact are written, so after a
            // full run imported, skipped and duplicates add up to the number of rows.
            ++summary.imported;
        }
        commitWrite(db);
        if (progress)
            progress(total, total);
    } catch (const DbError& e) {
        rollbackWrite(db);
        const ImportSummary failed;
        // Cleared before the error is set, so that a failed import does not report clients the
        // rollback has removed.
        summary = failed;
        summary.error = e.message();
    }
    return summary;
}
