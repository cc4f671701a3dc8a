#include "ClientImport.h"
#include "ClientFields.h"

#include "db/TempKeys.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace {
constexpr int kProgressEvery = 500;
constexpr int kExamples = 20;

QString normalised(const QString& text)
{
    QString key = text;
    key.remove(u' ').remove(u'　').remove(u':').remove(u'：');
    return key.toUpper();
}

// The duplicate check compares names without blanks and case, as the search does.
QString nameKey(const QString& name)
{
    return normalised(name);
}
} // namespace

const QList<ImportField>& importFields()
{
    static const QList<ImportField> fields = [] {
        QList<ImportField> list;
        for (const ClientField& f : clientFormFields())
            list.append({QString::fromUtf16(f.field), normalised(QString::fromUtf16(f.caption)), f.maxLength});
        return list;
    }();
    return fields;
}

QList<int> matchHeader(const QStringList& header)
{
    QList<int> mapping;
    QSet<int> used;
    const QList<ImportField>& fields = importFields();
    for (const QString& cell : header) {
        const QString key = normalised(cell);
        int found = -1;
        for (int i = 0; i < fields.size() && found < 0 && !key.isEmpty(); ++i) {
            if (!used.contains(i) && (key == fields[i].caption || key == fields[i].column))
                found = i;
        }
        // Common short forms of the name column.
        if (found < 0 && !used.contains(0)
            && (key == u"公司" || key == u"企业名称" || key == u"单位名称" || key == u"客户名称" || key == u"名称"))
            found = 0;
        if (found >= 0)
            used.insert(found);
        mapping.append(found);
    }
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
    return named > 0 && named * 2 >= filled;
}

ImportSummary importClients(const QSqlDatabase& db, const ImportPlan& plan, const std::atomic_bool* stop,
    const std::function<void(int, int)>& progress)
{
    ImportSummary summary;
    const QList<ImportField>& fields = importFields();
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
    const int emailField = [&fields] {
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].column == u"EMAIL")
                return i;
        return -1;
    }();

    const auto skip = [&summary](int line, const QString& reason) {
        ++summary.skipped;
        ++summary.reasons[reason];
        if (summary.examples.size() < kExamples)
            summary.examples.append(QStringLiteral("第 %1 行：%2").arg(line).arg(reason));
    };

    QStringList columns;
    QList<int> sourceColumns;
    for (int c = 0; c < plan.mapping.size(); ++c) {
        if (plan.mapping[c] >= 0) {
            columns.append(fields[plan.mapping[c]].column);
            sourceColumns.append(c);
        }
    }
    try {
        beginWrite(db);
        QSet<QString> names;
        {
            QSqlQuery query;
            openSql(query, db, QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA"));
            while (query.next())
                names.insert(nameKey(query.value(0).toString()));
        }
        qint64 nextKey = maxTempNumber(db, QStringLiteral("COMPANY_DATA"), QStringLiteral("HEAD_SEQ_NO")) + 1;
        QSqlQuery insertClient(db);
        insertClient.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, %1) VALUES (?%2)")
                                 .arg(columns.join(u','), QString(QStringLiteral(",?")).repeated(columns.size())));
        QSqlQuery insertQuote(db);
        insertQuote.prepare(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID) VALUES (?, ?)"));
        const int total = int(plan.rows.size());
        for (int r = 0; r < total; ++r) {
            if (stop && stop->load()) {
                rollbackWrite(db);
                summary = ImportSummary();
                summary.stopped = true;
                return summary;
            }
            if (progress && r % kProgressEvery == 0)
                progress(r, total);
            const QStringList& row = plan.rows[r];
            const int line = r + plan.firstLine;
            const QString name = row.value(nameColumn).trimmed();
            if (name.isEmpty()) {
                skip(line, QStringLiteral("公司名称为空"));
                continue;
            }
            QString tooLong;
            QString badEmail;
            for (int i = 0; i < sourceColumns.size() && tooLong.isEmpty(); ++i) {
                const ImportField& field = fields[plan.mapping[sourceColumns[i]]];
                const QString value = row.value(sourceColumns[i]).trimmed();
                if (field.maxLength > 0 && value.size() > field.maxLength)
                    tooLong = field.caption;
                if (plan.mapping[sourceColumns[i]] == emailField && !value.isEmpty() && !email.match(value).hasMatch())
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
            const QString key = nameKey(name);
            if (names.contains(key)) {
                skip(line, QStringLiteral("客户库中已有同名客户"));
                continue;
            }
            names.insert(key);
            const QString id = QStringLiteral("T%1").arg(nextKey++);
            insertClient.addBindValue(id);
            for (int c : std::as_const(sourceColumns)) {
                const QString value = row.value(c).trimmed();
                insertClient.addBindValue(value.isEmpty() ? QVariant() : QVariant(value));
            }
            if (!insertClient.exec())
                throw DbError(insertClient.lastError().text());
            insertQuote.addBindValue(plan.groupId);
            insertQuote.addBindValue(id);
            if (!insertQuote.exec())
                throw DbError(insertQuote.lastError().text());
            ++summary.imported;
        }
        commitWrite(db);
        if (progress)
            progress(total, total);
    } catch (const DbError& e) {
        rollbackWrite(db);
        const ImportSummary failed;
        summary = failed;
        summary.error = e.message();
    }
    return summary;
}
