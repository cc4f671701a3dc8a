/*
 * Turns a page of the service's XML reply into SQL statements and works out how much of a
 * condition's result is already stored. foundPageStatements only reads the database, to tell known
 * rows from new ones; the caller runs the returned statements, so a page can be stored as one
 * batch. The field lists serve both as XML element names and as column names, which ties the reply
 * format to the tables. Before fetching, storedResultCount feeds resumePoint, which picks the page
 * a repeated search goes on from; shownResultCount gives the count once fetching is over.
 */
#include "SearchStore.h"

#include <QSet>
#include <QSqlQuery>

// Built once and shared. A name added here is looked up in the reply and written as a column, so
// SEARCH_COMPANY_DATA must have that column.
const QStringList& foundCompanyFields()
{
    static const QStringList fields = QStringLiteral(
        "HEAD_SEQ_NO,DATA_FROM,COMPANY_NAME,EMAIL,FAX,PHONE,COUNTRY,STATE,CITY,DISTRICT,ZIP,DEAL_ADDRESS,"
        "REGISTER_ADDRESS,URL1,URL2,URL3,OWN_INDUSTRY1,OWN_INDUSTRY2,OWN_INDUSTRY3,OWN_INDUSTRY4,OWN_INDUSTRY5,"
        "OWN_TRADE_TYPE1,OWN_TRADE_TYPE2,OWN_TRADE_TYPE3,OWN_TRADE_TYPE4,OWN_TRADE_TYPE5,MEMBER_LEVEL,MEMBER_MARK,"
        "CAPITAL,LEGAL_REPRESENTATIVE,FOUND_DATE,OWN_COMPANY_TYPE,ENTERPRISE_TYPE,DEAL_BRAND,TURNOVER,"
        "TARGET_CUSTOMER,TARGET_MARKET,EXPORT_SCALE,IMPORT_SCALE,BANK,BANK_ACCOUNT,SUPPORT_OEM,EMPLOYEES,"
        "BRIEF_NAME,LICENCE,LINKMAN,TITLE,SEX,DEPARTMENT,PHONE1,PHONE2,MOBILE,EMAIL1,EMAIL2,MSN,QQ,SKYPE,"
        "WANGWANG,BIRTH,IS_VALID,CREATE_TIME,LAST_UPDATE_TIME,FROM_URL,PRIORITY,ACCOUNT_ID,INTRO,DEAL_IN,"
        "IS_UPLOAD,FLD1,FLD2,FLD3")
                                          .split(u',');
    return fields;
}

// Each name must also be in foundCompanyFields(), because storeCompany collects the contact values
// while walking that list; a name found only here would never be stored.
const QStringList& foundContactFields()
{
    static const QStringList fields {QStringLiteral("LINKMAN"), QStringLiteral("TITLE"), QStringLiteral("PHONE1"),
        QStringLiteral("MOBILE"), QStringLiteral("EMAIL1"), QStringLiteral("MSN"), QStringLiteral("QQ")};
    return fields;
}

const QStringList& foundOpportunityFields()
{
    static const QStringList fields = QStringLiteral(
        "LIST_SEQ_NO,HEAD_SEQ_NO,DIRECTION,INFORMATION_TYPE,KEYWORDS,TOPIC,OWN_PRODUCT_CATEGORY,RELEASE_DATE,"
        "THRU_DATE,BRAND,MODEL,IMAGE1_PATH,IMAGE2_PATH,IMAGE3_PATH,IMAGE4_PATH,IMAGE5_PATH,IS_VALID,CREATE_TIME,"
        "IS_UPLOAD,LAST_UPDATE_TIME,FROM_URL,PRIORITY,INTRO,BBIT,FLD1,FLD2,FLD3")
                                          .split(u',');
    return fields;
}

namespace {
// pugixml returns an empty text for a missing child, so an absent element and an empty one look
// the same to the callers, which leave both out.
QString childText(pugi::xml_node element, const QString& name)
{
    return QString::fromUtf8(element.child(name.toUtf8().constData()).text().get());
}

// Placeholders for a VALUES or SELECT list: 3 gives ?,?,? and 0 gives an empty string.
QString marks(qsizetype n)
{
    QStringList list;
    for (qsizetype i = 0; i < n; ++i)
        list << QStringLiteral("?");
    return list.join(u',');
}

// Appends the statements for one company to the page. A known company gets updates, a new one
// inserts; in both cases only non-empty fields are named, so the SQL differs from one company to
// the next.
void storeCompany(StoredPage& page, pugi::xml_node element, const QString& conditionId, bool known)
{
    const QStringList& contactFields = foundContactFields();
    const QString head = childText(element, QStringLiteral("HEAD_SEQ_NO"));
    QStringList columns, contactColumns;
    QVariantList values, contactValues;
    for (const QString& field : foundCompanyFields()) {
        // For a known company the number is the search key of the update and not a value to set.
        if (known && field == u"HEAD_SEQ_NO")
            continue;
        const QString value = childText(element, field);
        if (value.isEmpty())
            continue;
        columns << field;
        values << value;
        if (contactFields.contains(field)) {
            contactColumns << field;
            contactValues << value;
        }
    }
    if (known) {
        // Fields the reply leaves out keep their values; marks and read state stay.
        if (!columns.isEmpty()) {
            // Joining with =?, leaves the last name bare and the template adds its =?, so EMAIL
            // and FAX become EMAIL=?,FAX=?. The values follow in the same order, then the
            // condition and the company number for the WHERE part.
            QVariantList bound = values;
            bound << conditionId << head;
            page.statements.append({QStringLiteral("UPDATE SEARCH_COMPANY_DATA SET %1=? WHERE SEARCH_CONDITION_ID=? AND HEAD_SEQ_NO=?")
                                        .arg(columns.join(QStringLiteral("=?,"))),
                bound});
        }
        if (!contactColumns.isEmpty()) {
            // Contact rows carry no condition, so this change shows under every condition that
            // found the company.
            QVariantList bound = contactValues;
            bound << head;
            page.statements.append({QStringLiteral("UPDATE SEARCH_LINKMAN_LIST SET %1=? WHERE HEAD_SEQ_NO=?")
                                        .arg(contactColumns.join(QStringLiteral("=?,"))),
                bound});
        }
        return;
    }
    // Added after the loop because the condition is not part of the reply. Columns and values must
    // grow together, as the placeholders are counted from the columns.
    columns << QStringLiteral("SEARCH_CONDITION_ID");
    values << conditionId;
    page.statements.append(
        {QStringLiteral("INSERT INTO SEARCH_COMPANY_DATA(%1) VALUES(%2)").arg(columns.join(u','), marks(columns.size())), values});
    if (!contactColumns.isEmpty() && !head.isEmpty()) {
        // One contact row per company, also when several conditions found it.
        contactColumns << QStringLiteral("HEAD_SEQ_NO");
        // The number is bound twice, once as the last column and once in the NOT EXISTS test. With
        // LINKMAN and QQ present there are three columns and four values.
        contactValues << head << head;
        page.statements.append({QStringLiteral("INSERT INTO SEARCH_LINKMAN_LIST(%1) SELECT %2 WHERE NOT EXISTS "
                                               "(SELECT 1 FROM SEARCH_LINKMAN_LIST WHERE HEAD_SEQ_NO=?)")
                                    .arg(contactColumns.join(u','), marks(contactColumns.size())),
            contactValues});
    }
}
} // namespace

StoredPage foundPageStatements(const QSqlDatabase& db, pugi::xml_node body, const QString& conditionId,
                               bool opportunities)
{
    StoredPage page;
    pugi::xml_node first = body.child("COMPANY_DATA");
    if (first) {
        // Company numbers already stored under this condition. The same company found by another
        // condition does not count and gets its own row here.
        QSet<QString> stored;
        QSqlQuery query(db);
        openSql(query, db, QStringLiteral("SELECT HEAD_SEQ_NO FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=?"),
            {conditionId});
        while (query.next())
            stored.insert(query.value(0).toString());
        // The first run of COMPANY_DATA elements only: it ends at the first other element.
        for (pugi::xml_node element = first; element; element = element.next_sibling()) {
            // Text or comments between the elements are passed over and do not end the run.
            if (element.type() != pugi::node_element)
                continue;
            if (QString::fromUtf8(element.name()).toUpper() != u"COMPANY_DATA")
                break;
            const QString head = childText(element, QStringLiteral("HEAD_SEQ_NO"));
            const bool known = stored.contains(head);
            storeCompany(page, element, conditionId, known);
            // A company that appears twice in one page is inserted first and updated the second
            // time, although the database does not hold it yet.
            stored.insert(head);
            ++page.companies;
        }
    }
    if (opportunities) {
        pugi::xml_node firstOpportunity = body.child("OPPORTUNITY_DATA");
        if (firstOpportunity) {
            QSet<QString> stored;
            QSqlQuery query(db);
            // Not limited to the condition: an opportunity is stored once for the whole table,
            // whichever search found it first.
            openSql(query, db, QStringLiteral("SELECT LIST_SEQ_NO FROM SEARCH_OPPORTUNITY_DATA"));
            while (query.next())
                stored.insert(query.value(0).toString());
            for (pugi::xml_node element = firstOpportunity; element; element = element.next_sibling()) {
                if (element.type() != pugi::node_element)
                    continue;
                if (QString::fromUtf8(element.name()).toUpper() != u"OPPORTUNITY_DATA")
                    break;
                const QString key = childText(element, QStringLiteral("LIST_SEQ_NO"));
                // Unlike companies, opportunities already stored are left as they are. One without
                // a number could not be recognised again and is skipped.
                if (key.isEmpty() || stored.contains(key))
                    continue;
                stored.insert(key);
                QStringList columns;
                QVariantList values;
                for (const QString& field : foundOpportunityFields()) {
                    const QString value = childText(element, field);
                    if (!value.isEmpty()) {
                        columns << field;
                        values << value;
                    }
                }
                page.statements.append({QStringLiteral("INSERT INTO SEARCH_OPPORTUNITY_DATA(%1) VALUES(%2)")
                                            .arg(columns.join(u','), marks(columns.size())),
                    values});
                ++page.opportunities;
            }
        }
    }
    return page;
}

// Only a repeated condition for which the service reports no added data can resume; otherwise the
// defaults make the worker start at page 1. With 45 of 120 rows stored and 20 to a page, pagesDone
// is 2 and progress is 4500 / 120 + 1 = 38. Page 3 is then fetched again in full, as only 5 of its
// rows were there.
ResumePoint resumePoint(bool conditionExisted, bool noAddData, qint64 stored, qint64 total, int pageMaxCount)
{
    ResumePoint point;
    // A total of 0 also has to leave here, since it is the divisor below.
    if (!conditionExisted || noAddData || total <= 0)
        return point;
    if (stored == total) {
        point.allStored = true;
        return point;
    }
    const int size = pageMaxCount > 0 ? pageMaxCount : 10;
    point.pagesDone = int(stored / size);
    point.progress = int(stored * 100 / total + 1);
    return point;
}

// Opportunities have no condition of their own; they are counted through the companies the
// condition found.
qint64 storedResultCount(const QSqlDatabase& db, const QString& conditionId, bool opportunities)
{
    QSqlQuery query(db);
    openSql(query, db,
        opportunities ? QStringLiteral("SELECT COUNT(*) FROM SEARCH_OPPORTUNITY_DATA WHERE HEAD_SEQ_NO IN "
                                       "(SELECT HEAD_SEQ_NO FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=?)")
                      : QStringLiteral("SELECT COUNT(*) FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=?"),
        {conditionId});
    return query.next() ? query.value(0).toLongLong() : 0;
}

// For companies this equals storedResultCount; for opportunities it counts the rows of the view,
// which may differ from the rows stored.
qint64 shownResultCount(const QSqlDatabase& db, const QString& conditionId, bool opportunities)
{
    QSqlQuery query(db);
    openSql(query, db,
        opportunities ? QStringLiteral("SELECT COUNT(*) FROM VIEW_BUSINESS_SEARCH WHERE SEARCH_CONDITION_ID=?")
                      : QStringLiteral("SELECT COUNT(*) FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=?"),
        {conditionId});
    return query.next() ? query.value(0).toLongLong() : 0;
}
