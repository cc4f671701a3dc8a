// The search: condition checks, stored-condition matching, page storage, the resume point, the
// opportunity page statement, merging duplicates, and whole searches against the reference service.
#include "ClientCompareDialog.h"
#include "ClientFixture.h"
#include "ClientContactsPanel.h"
#include "ClientInfoDialog.h"
#include "FoundCompanies.h"
#include "MailEditorPanel.h"
#include "PreparedMessageDialogs.h"
#include "SearchCondition.h"
#include "SearchPage.h"
#include "SearchRequest.h"
#include "SearchStore.h"
#include "SearchWorker.h"
#include "ServiceProcess.h"
#include "WaitUntil.h"
#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"
#include "protocol/XmlMessage.h"
#include "ui/DataGrid.h"
#include "ui/PagingBar.h"
#include "ui/RowSetModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QtTest>

namespace {
// Builds a condition that has nothing set but the province. The tests add keywords, a business
// model or ticked boxes to it one at a time, so a result can be traced to the field just added. An
// empty string stands for no area chosen.
CompanyConditionInput province(const QString& state)
{
    CompanyConditionInput input;
    input.state = state;
    return input;
}

// Logs in to the test service with the demo account and publishes the answer as the session record
// that searches read through loginInfo(). Where QVERIFY2 fails it returns from this helper and not
// from the calling test: the failure is recorded, loginInfo() keeps its former value and the
// caller goes on.
void login(const ServiceProcess& service)
{
    LoginInfo record;
    const LoginResult result = loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false);
    QVERIFY2(result.ok, qPrintable(result.message));
    // The reply is completed in a local record first, so the shared session record is replaced in
    // one assignment and only after a successful login.
    record.debugMode = 0;
    loginInfo() = record;
}
} // namespace

// QtTest runs the private slots in order of declaration, except that companyChecks_data supplies
// the rows for companyChecks. The tests set up their own ClientFixture where they need a database;
// loginInfo() is the state that outlives a single test.
class TestSearch : public QObject {
    Q_OBJECT
private slots:
    // One row per case. An empty message means the condition is accepted; otherwise the exact text
    // shown to the user is expected. The column names must match the QFETCH names in
    // companyChecks, because QtTest links them by name at run time.
    void companyChecks_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("tradeType");
        QTest::addColumn<QString>("message");
        const QString region = QStringLiteral("山东省");
        const QString model = QStringLiteral("生产加工");
        // Company and model are both valid here, so the missing area alone can cause the refusal.
        QTest::newRow("no area") << QString() << QStringLiteral("印刷厂") << QString() << model << QStringLiteral("请选择区域");
        // The length rows fix the limit between two and three bytes, with two bytes counted for a
        // Chinese character: "印" and "ab" have 2 and are refused, "abd" has 3 and passes, "印刷" has
        // 4. A count in UTF-8 would give "印" three bytes and could not tell it from "abd".
        QTest::newRow("one Chinese character") << region << QStringLiteral("印") << QString() << model
                                               << QStringLiteral("关键字至少需要输入两个或以上的字符");
        QTest::newRow("two Latin letters") << region << QString() << QStringLiteral("ab") << model
                                           << QStringLiteral("关键字至少需要输入两个或以上的字符");
        // Also shows that a province and a company keyword are enough: the business model may stay
        // empty.
        QTest::newRow("two Chinese characters") << region << QStringLiteral("印刷") << QString() << QString() << QString();
        QTest::newRow("three bytes") << region << QStringLiteral("abd") << QString() << QString() << QString();
        // The comma separates keywords and each part is compared by itself. "印刷厂" passes, "有限公司"
        // is on the list, and the message quotes just the refused part.
        QTest::newRow("forbidden second word") << region << QStringLiteral("印刷厂,有限公司") << QString() << QString()
                                               << QStringLiteral("不允许对关键字“有限公司”进行搜索");
        // The list below holds "abc" in small letters, so the comparison ignores case, while the
        // message quotes the word as it was typed.
        QTest::newRow("forbidden, other case") << region << QString() << QStringLiteral("油漆,ABC") << QString()
                                               << QStringLiteral("不允许对关键字“ABC”进行搜索");
        // Read as the search reads them: separators, full-width letters and case do not hide a word.
        QTest::newRow("forbidden, spaced") << region << QStringLiteral("有 限 公 司") << QString() << QString()
                                           << QStringLiteral("不允许对关键字“有 限 公 司”进行搜索");
        QTest::newRow("forbidden, with signs") << region << QStringLiteral("有-限.公·司") << QString() << QString()
                                               << QStringLiteral("不允许对关键字“有-限.公·司”进行搜索");
        // Full-width letters and an ideographic space: after folding the width, dropping the space
        // and ignoring case this equals "abc". The message still has to show the typed form, so
        // the folded text must not replace the original.
        QTest::newRow("forbidden, full width") << region << QString() << QStringLiteral("Ａ　ｂＣ") << QString()
                                               << QStringLiteral("不允许对关键字“Ａ　ｂＣ”进行搜索");
        // "公司" is forbidden and is part of "公司债", yet the keyword is accepted. The comparison is
        // for the whole keyword; a substring test would refuse this row.
        QTest::newRow("containing a forbidden word") << region << QStringLiteral("公司债") << QString() << QString() << QString();
        // The province counts as one condition and at least two are needed. The next row adds a
        // business model, which makes two, and is accepted without any keyword.
        QTest::newRow("province only") << region << QString() << QString() << QString()
                                       << QStringLiteral("请至少输入两个搜索条件");
        QTest::newRow("province and model") << region << QString() << QString() << model << QString();
    }
    // Runs once for each row above and compares the message alone, so both the decision and its
    // wording are covered.
    void companyChecks()
    {
        QFETCH(QString, state);
        QFETCH(QString, company);
        QFETCH(QString, product);
        QFETCH(QString, tradeType);
        QFETCH(QString, message);
        CompanyConditionInput input = province(state);
        input.companyKeywords = company;
        input.productKeywords = product;
        input.tradeType = tradeType;
        // The list arrives as one comma-separated text, like the keywords themselves, and is split
        // before it is passed to the check.
        const QStringList forbidden = forbiddenWordList(QStringLiteral("公司,有限公司,abc"));
        QCOMPARE(checkCompanyCondition(input, forbidden).message, message);
    }

    // The opportunity check has its own rules and wording. The forbidden list is left empty, so a
    // refusal can only come from the length rule.
    void opportunityChecks()
    {
        OpportunityConditionInput input;
        input.state = QStringLiteral("广东省");
        input.keywords = QStringLiteral("油");
        QCOMPARE(checkOpportunityCondition(input, {}).message, QStringLiteral("关键字至少需要输入两个或以上的汉字"));
        input.keywords = QStringLiteral("机油");
        QCOMPARE(checkOpportunityCondition(input, {}).message, QString());
        // Unlike the company search, a province with nothing else is accepted here.
        input.keywords.clear();
        QCOMPARE(checkOpportunityCondition(input, {}).message, QString());
        // The direction is added after the keywords were cleared, so the pairs below show that an
        // empty field yields no pair instead of a pair with an empty value.
        input.direction = QStringLiteral("求购");
        const ConditionPairs pairs = opportunityConditionPairs(input);
        QCOMPARE(pairs.size(), 2); // STATE and DIRECTION only
    }

    // Unticked boxes match stored "0", missing texts match NULL only.
    void storedConditionMatching()
    {
        // Two stored conditions that differ in COMPANY_NAME: row 11 leaves it NULL, row 12 holds
        // an empty string. The lookup without a company keyword must find 11, although 12 is the
        // later one.
        ClientFixture f;
        f.exec(QStringLiteral("INSERT INTO SEARCH_CONDITION(ID, SEARCH_TYPE, SEARCH_TIME, STATE, OWN_TRADE_TYPE1) "
                              "VALUES('11', '1', '2026-01-01 10:00:00', '山东省', '生产加工')"));
        f.exec(QStringLiteral("INSERT INTO SEARCH_CONDITION(ID, SEARCH_TYPE, SEARCH_TIME, STATE, OWN_TRADE_TYPE1, COMPANY_NAME) "
                              "VALUES('12', '1', '2026-01-02 10:00:00', '山东省', '生产加工', '')"));
        CompanyConditionInput input = province(QStringLiteral("山东省"));
        input.tradeType = QStringLiteral("生产加工");
        StoredCondition stored = findStoredCondition(f.db(), QStringLiteral("1"), companyConditionPairs(input));
        QCOMPARE(stored.id, QStringLiteral("11"));
        QCOMPARE(stored.searchTime, QStringLiteral("2026-01-01 10:00:00"));
        // Ticking the phone box makes the lookup ask for PHONE_EMPTY='1', which row 11 does not
        // have yet. Despite the column's name, '1' goes with a ticked box, as the update and the
        // repeated lookup show.
        input.phone = true;
        QVERIFY(findStoredCondition(f.db(), QStringLiteral("1"), companyConditionPairs(input)).id.isEmpty());
        f.exec(QStringLiteral("UPDATE SEARCH_CONDITION SET PHONE_EMPTY='1' WHERE ID='11'"));
        QCOMPARE(findStoredCondition(f.db(), QStringLiteral("1"), companyConditionPairs(input)).id, QStringLiteral("11"));
        // A quote in a keyword is a value, not SQL.
        input.companyKeywords = QStringLiteral("O'Neil印刷");
        QVERIFY(findStoredCondition(f.db(), QStringLiteral("1"), companyConditionPairs(input)).id.isEmpty());
    }

    // With 23 of 30 rows stored and 10 to a page, two pages are complete. Page 3 is asked for
    // again although three of its rows are stored, because a partly stored page cannot be
    // continued in its middle. The progress is 23/30 = 76.7, shown as 77.
    void resumeStart()
    {
        const ResumePoint resumed = resumePoint(true, false, 23, 30, 10);
        QVERIFY(!resumed.allStored);
        QCOMPARE(resumed.pagesDone + 1, 3); // the first request asks for page 3
        QCOMPARE(resumed.progress, 77);
        // With 30 of 30 stored nothing is left to fetch, which is reported by a flag of its own
        // and not by a page number.
        QVERIFY(resumePoint(true, false, 30, 30, 10).allStored);
        // The same counts start from the first page once the second flag is set, and likewise in
        // the next line when the first flag is clear. Of the combinations tried here, just the
        // first set and the second clear continues an earlier search.
        QCOMPARE(resumePoint(true, true, 23, 30, 10).pagesDone, 0);
        QCOMPARE(resumePoint(false, false, 23, 30, 10).pagesDone, 0);
    }

    // Only the first run of COMPANY_DATA elements is stored; a company found again for the same
    // condition keeps the fields the reply leaves out.
    void pageStorage()
    {
        // The first reply has two companies, a foreign element and a third company. The third is
        // well formed, so it is left out solely because the run of COMPANY_DATA was interrupted.
        // The second name holds a single and a double quote, which must reach the table unchanged.
        ClientFixture f;
        XmlMessage xml;
        xml.parse(QStringLiteral(
            "<QUILLMARCH><HEADER/><BODY><RESULT_DETAIL><RESULT_FLAG>SUCCESS</RESULT_FLAG></RESULT_DETAIL>"
            "<COMPANY_DATA><HEAD_SEQ_NO>1</HEAD_SEQ_NO><COMPANY_NAME>甲印刷厂</COMPANY_NAME><PHONE>0532-1</PHONE>"
            "<LINKMAN>王伟</LINKMAN></COMPANY_DATA>"
            "<COMPANY_DATA><HEAD_SEQ_NO>2</HEAD_SEQ_NO><COMPANY_NAME>乙'印刷\"厂</COMPANY_NAME></COMPANY_DATA>"
            "<OTHER/>"
            "<COMPANY_DATA><HEAD_SEQ_NO>3</HEAD_SEQ_NO><COMPANY_NAME>丙</COMPANY_NAME></COMPANY_DATA></BODY></QUILLMARCH>"));
        // foundPageStatements only prepares the statements and counts the companies; nothing is
        // written until execSqlBatch runs them. The batch returns an error text, and an empty one
        // means success.
        StoredPage page = foundPageStatements(f.db(), xml.body(), QStringLiteral("C1"), false);
        QCOMPARE(page.companies, 2);
        QCOMPARE(execSqlBatch(f.db(), page.statements), QString());
        QCOMPARE(f.column(QStringLiteral("SELECT COMPANY_NAME FROM SEARCH_COMPANY_DATA ORDER BY ID")),
            QStringList({QStringLiteral("甲印刷厂"), QStringLiteral("乙'印刷\"厂")}));
        // The contact in the reply goes to a table of its own, linked to the company by
        // HEAD_SEQ_NO.
        QCOMPARE(f.scalar(QStringLiteral("SELECT LINKMAN FROM SEARCH_LINKMAN_LIST WHERE HEAD_SEQ_NO='1'")), QStringLiteral("王伟"));

        // The read mark is set locally and never comes from the reply, so it shows whether storing
        // the company again updates the row or replaces it.
        f.exec(QStringLiteral("UPDATE SEARCH_COMPANY_DATA SET IS_READ='1' WHERE HEAD_SEQ_NO='1'"));
        xml.parse(QStringLiteral("<QUILLMARCH><HEADER/><BODY><COMPANY_DATA><HEAD_SEQ_NO>1</HEAD_SEQ_NO>"
                                 "<FAX>0532-9</FAX></COMPANY_DATA></BODY></QUILLMARCH>"));
        page = foundPageStatements(f.db(), xml.body(), QStringLiteral("C1"), false);
        QCOMPARE(execSqlBatch(f.db(), page.statements), QString());
        // Still two rows: the same company under the same condition is updated in place.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEARCH_COMPANY_DATA")), QStringLiteral("2"));
        // In SQL, joining text with NULL gives NULL, so losing any one of the three fields would
        // spoil the whole string. The old phone, the new fax and the read mark have to be there
        // together.
        QCOMPARE(f.scalar(QStringLiteral("SELECT PHONE || '/' || FAX || '/' || IS_READ FROM SEARCH_COMPANY_DATA WHERE HEAD_SEQ_NO='1'")),
            QStringLiteral("0532-1/0532-9/1"));
        // Another condition stores the company again, its contact once.
        page = foundPageStatements(f.db(), xml.body(), QStringLiteral("C2"), false);
        QCOMPARE(execSqlBatch(f.db(), page.statements), QString());
        // A found company is stored per condition, so C1 and C2 have a row each for number 1,
        // whereas the contact row is shared by company number.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEARCH_COMPANY_DATA WHERE HEAD_SEQ_NO='1'")), QStringLiteral("2"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEARCH_LINKMAN_LIST WHERE HEAD_SEQ_NO='1'")), QStringLiteral("1"));
    }

    // Page 2 leaves out every company shown on page 1, with all its opportunities.
    void opportunityPages()
    {
        // Four companies with three opportunities each, 12 rows in all. With four rows to a page,
        // the page border falls inside company 2.
        ClientFixture f;
        for (int company = 1; company <= 4; ++company) {
            f.exec(QStringLiteral("INSERT INTO SEARCH_COMPANY_DATA(SEARCH_CONDITION_ID, HEAD_SEQ_NO, COMPANY_NAME) VALUES('B', ?, ?)"),
                {QString::number(company), QStringLiteral("公司%1").arg(company)});
            for (int n = 1; n <= 3; ++n)
                f.exec(QStringLiteral("INSERT INTO SEARCH_OPPORTUNITY_DATA(LIST_SEQ_NO, HEAD_SEQ_NO, TOPIC) VALUES(?, ?, 'x')"),
                    {QStringLiteral("%1-%2").arg(company).arg(n), QString::number(company)});
        }
        // Runs the statement for one page and returns the company number of every row, repeats
        // included, so that the border between pages becomes visible.
        auto heads = [&](int page) {
            const OpportunityPageSql sql = opportunityPageSql(QStringLiteral("B"), page, 4);
            QSqlQuery query(f.db());
            openSql(query, f.db(), sql.sql, sql.values);
            QStringList list;
            while (query.next())
                list << query.value(QStringLiteral("HEAD_SEQ_NO")).toString();
            return list;
        };
        const QStringList first = heads(1);
        // Page 1 takes three rows of company 1 and the first of company 2. A plain offset of four
        // would begin page 2 with company 2 again; the statement must skip its remaining two rows
        // as well.
        QCOMPARE(first, QStringList({QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("2")}));
        const QStringList second = heads(2);
        // Without this check an empty second page would pass the loop below unnoticed.
        QVERIFY(!second.isEmpty());
        for (const QString& head : second)
            QVERIFY2(!first.contains(head), qPrintable(head));
    }

    void mergeRules()
    {
        // The kept client has a phone but no fax, the found company has other values for both and
        // a contact. This separates filling empty fields from overwriting.
        const FieldValues kept {{QStringLiteral("PHONE"), QStringLiteral("1")}, {QStringLiteral("FAX"), QString()}};
        const FieldValues found {{QStringLiteral("PHONE"), QStringLiteral("2")}, {QStringLiteral("FAX"), QStringLiteral("3")},
            {QStringLiteral("LINKMAN"), QStringLiteral("李")}};
        // The highest contact number in use. The new contact gets the next one, so 4 leads to the
        // key "T5" checked below.
        qint64 contacts = 4;
        // First argument false: only empty fields are filled. FAX is taken and PHONE stays. As no
        // known contacts are passed, a second statement inserts the contact.
        QList<SqlStatement> fill = mergeStatements(false, QStringLiteral("K"), kept, {}, found, contacts);
        QCOMPARE(fill.size(), 2);
        QVERIFY(fill[0].sql.contains(QStringLiteral("FAX=?")));
        QVERIFY(!fill[0].sql.contains(QStringLiteral("PHONE=?")));
        QVERIFY(fill[1].sql.startsWith(QStringLiteral("INSERT INTO LINKMAN_LIST")));
        QCOMPARE(fill[1].values.first().toString(), QStringLiteral("T5"));
        // First argument true: filled fields are replaced too, so PHONE now appears. The contact
        // is already among the known ones and is not inserted again, which leaves a single
        // statement.
        QList<SqlStatement> overwrite = mergeStatements(true, QStringLiteral("K"), kept,
            {{QStringLiteral("LINKMAN"), QStringLiteral("李")}}, found, contacts);
        QCOMPARE(overwrite.size(), 1);
        QVERIFY(overwrite[0].sql.contains(QStringLiteral("PHONE=?")));
    }

    // Found companies become clients; an exact duplicate name opens the comparison, a name
    // that differs by a blank does not.
    void addFoundToGroup()
    {
        // K1 is already a client in G1 and shares its name with the first found company. The other
        // two found names have no exact match among the clients.
        ClientFixture f(1);
        f.addGroup(QStringLiteral("G1"), QStringLiteral("重点客户"));
        f.addClient(QStringLiteral("K1"), QStringLiteral("甲印刷厂"), QStringLiteral("G1"));
        // The phone is emptied so that the choice to fill empty fields has something to do; the
        // value expected at the end can only come from the found row.
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET PHONE='' WHERE HEAD_SEQ_NO='K1'"));
        // The key is the trimmed name followed by the untrimmed length: "甲印刷厂" gives 甲印刷厂4 and the
        // name with the blank gives 甲印刷厂5. The two stay different companies although their trimmed
        // names are equal.
        for (const QString& name : {QStringLiteral("甲印刷厂"), QStringLiteral("甲印刷厂 "), QStringLiteral("乙包装")})
            f.exec(QStringLiteral("INSERT INTO SEARCH_COMPANY_DATA(SEARCH_CONDITION_ID, HEAD_SEQ_NO, COMPANY_NAME, PHONE, LINKMAN) "
                                  "VALUES('C', ?, ?, '0532-7', '张')"),
                QVariantList {QString(name.trimmed() + QString::number(name.size())), name});
        RowSetModel rows;
        rows.setTable(QStringLiteral("SEARCH_COMPANY_DATA"), {QStringLiteral("ID")});
        rows.setColumns({{QStringLiteral("BBIT"), QString(), true, {}}, {QStringLiteral("COMPANY_NAME"), QString(), false, {}}});
        rows.open(f.db(), QStringLiteral("SELECT * FROM SEARCH_COMPANY_DATA ORDER BY ID"));
        // Only marked rows are added, so the whole set is marked before the call.
        rows.setAllChecked(true);
        ClientCompareDialog compare;
        // Handlers are queued before the call that opens the dialogs and are used up in order of
        // opening: the group choice first, then the comparison.
        f.forms.then([](QDialog* form) { // the group choice
            auto* combo = form->findChild<QComboBox*>(QStringLiteral("groupCombo"));
            combo->setCurrentText(QStringLiteral("重点客户"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        // Counts the comparisons. The expected 1 shows that the name with the trailing blank was
        // treated as a new client.
        int compared = 0;
        f.forms.then([&](QDialog* form) {
            ++compared;
            QCOMPARE(form->findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("甲印刷厂"));
            // The way of handling and the contact handling are separate choices.
            QVERIFY(form->findChild<QRadioButton*>(QStringLiteral("oneByOneButton"))->isChecked());
            QVERIFY(form->findChild<QRadioButton*>(QStringLiteral("changeContactButton"))->isChecked()
                || form->findChild<QRadioButton*>(QStringLiteral("addContactButton"))->isChecked());
            form->findChild<QRadioButton*>(QStringLiteral("fillEmptyButton"))->setChecked(true);
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        // The merged duplicate counts as added too: one merged and two new make 3.
        QCOMPARE(addFoundCompaniesToGroup(f.db(), loginInfo(), &rows, &compare, nullptr), 3);
        QCOMPARE(compared, 1);
        QCOMPARE(f.scalar(QStringLiteral("SELECT PHONE FROM COMPANY_DATA WHERE HEAD_SEQ_NO='K1'")), QStringLiteral("0532-7"));
        // K1 plus two new clients. The duplicate was merged into K1 and got no row of its own.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA")), QStringLiteral("3"));
        // K1 belonged to the group beforehand, so adding it again must not create a second link.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID='G1' AND COMPANY_DATA_ID='K1'")),
            QStringLiteral("1"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID='G1'")), QStringLiteral("3"));
        QCOMPARE(f.dialogs.messages().last(), QStringLiteral("添加成功"));
    }

    // "结果" of a stored condition opens the client-information dialog on its stored rows: paged,
    // select-all marks the loaded page only, marked rows become clients of the chosen group, a
    // click marks a row read. Opportunities open in their own mode.
    void clientInfoFromHistory()
    {
        ClientFixture f(1);
        f.addGroup(QStringLiteral("G1"), QStringLiteral("重点客户"));
        // The third argument makes this a group for opportunities, as opposed to the client group
        // above.
        f.addGroup(QStringLiteral("B1"), QStringLiteral("采购商机"), QStringLiteral("2"));
        f.exec(QStringLiteral("INSERT INTO SEARCH_CONDITION(ID, SEARCH_TYPE, SEARCH_TIME, STATE) VALUES('C', '1', '2026-03-01 08:00:00', '山东省')"));
        f.exec(QStringLiteral("INSERT INTO SEARCH_CONDITION(ID, SEARCH_TYPE, SEARCH_TIME, STATE) VALUES('B', '2', '2026-03-01 09:00:00', '山东省')"));
        // Twelve rows at ten to a page leave exactly two for the second page, 公司11 and 公司12, which
        // makes the effect of select-all easy to tell from marking everything.
        for (int n = 1; n <= 12; ++n)
            f.exec(QStringLiteral("INSERT INTO SEARCH_COMPANY_DATA(SEARCH_CONDITION_ID, HEAD_SEQ_NO, COMPANY_NAME, IS_READ) VALUES('C', ?, ?, '0')"),
                {QStringLiteral("H%1").arg(n), QStringLiteral("公司%1").arg(n)});
        f.exec(QStringLiteral("INSERT INTO SEARCH_COMPANY_DATA(SEARCH_CONDITION_ID, HEAD_SEQ_NO, COMPANY_NAME) VALUES('B', 'P1', '商机公司')"));
        f.exec(QStringLiteral("INSERT INTO SEARCH_OPPORTUNITY_DATA(LIST_SEQ_NO, HEAD_SEQ_NO, TOPIC, DIRECTION) VALUES('L1', 'P1', '求购钢板', '求购')"));
        SearchPage page;
        page.showHistoryPage();
        // Two conditions are stored, but this list shows the company search alone; the opportunity
        // search has its own history page.
        QCOMPARE(page.historyRows->rowCount(), 1);
        // The dialog is modal, so its checks have to run inside this handler while
        // openHistoryResults below is still waiting.
        f.forms.then([&](QDialog* form) {
            auto* dialog = qobject_cast<ClientInfoDialog*>(form);
            QVERIFY(dialog);
            QVERIFY(!dialog->companyGrid->isHidden());
            QVERIFY(dialog->opportunityGrid->isHidden());
            QCOMPARE(dialog->companyRows->rowCount(), 10);
            QCOMPARE(dialog->pagingBar->pageCount(), 2);
            // Emits the paging bar's signal directly, with the same effect as following the link
            // to page 2.
            dialog->pagingBar->linkClicked(2);
            QCOMPARE(dialog->companyRows->rowCount(), 2);
            QCOMPARE(dialog->companyRows->text(0, QStringLiteral("COMPANY_NAME")), QStringLiteral("公司11"));
            // click() is used because setChecked() would not emit clicked().
            dialog->selectAllBox->click();
            QVERIFY(dialog->companyRows->checked(0) && dialog->companyRows->checked(1));
            // A click on the first row of page 2, which is H11. The read marks compared afterwards
            // must change for this row and not for its neighbour H12.
            dialog->companyGrid->clicked(dialog->companyRows->index(0, 1));
            // The group choice opens from within the dialog, so its handler must be queued before
            // the button is pressed.
            f.forms.then([](QDialog* choice) {
                choice->findChild<QComboBox*>(QStringLiteral("groupCombo"))->setCurrentText(QStringLiteral("重点客户"));
                ScriptedForms::press(choice, QStringLiteral("okButton"));
            });
            dialog->addToGroupButton->click();
            form->accept();
        });
        page.openHistoryResults(0);
        // An empty queue proves that both dialogs really opened. Checks inside a handler that
        // never ran would otherwise be missed without a failure.
        QCOMPARE(f.forms.pending(), 0);
        QCOMPARE(f.column(QStringLiteral("SELECT COMPANY_NAME FROM COMPANY_DATA ORDER BY COMPANY_NAME")),
            QStringList({QStringLiteral("公司11"), QStringLiteral("公司12")}));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID='G1'")), QStringLiteral("2"));
        // The marks are stored in the rows themselves and must be gone afterwards, or these
        // companies would be marked again the next time the rows are read.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEARCH_COMPANY_DATA WHERE BBIT<>0")), QStringLiteral("0"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT IS_READ FROM SEARCH_COMPANY_DATA WHERE HEAD_SEQ_NO='H11'")), QStringLiteral("1"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT IS_READ FROM SEARCH_COMPANY_DATA WHERE HEAD_SEQ_NO='H12'")), QStringLiteral("0"));
        QCOMPARE(f.dialogs.messages().last(), QStringLiteral("添加成功"));

        // The same path for opportunities: the dialog shows the other grid, another button text
        // and a detail panel already filled for the first row without a click.
        page.showOpportunityHistoryPage();
        QCOMPARE(page.opportunityHistoryRows->rowCount(), 1);
        f.forms.then([&](QDialog* form) {
            auto* dialog = qobject_cast<ClientInfoDialog*>(form);
            QVERIFY(dialog);
            QVERIFY(dialog->companyGrid->isHidden());
            QCOMPARE(dialog->addToGroupButton->text(), QStringLiteral("添加到商机群"));
            QCOMPARE(dialog->opportunityRows->rowCount(), 1);
            QVERIFY(dialog->detailPanel->summaryText->toPlainText().contains(QStringLiteral("商机名称：求购钢板")));
            dialog->selectAllBox->click();
            f.forms.then([](QDialog* choice) {
                choice->findChild<QComboBox*>(QStringLiteral("groupCombo"))->setCurrentText(QStringLiteral("采购商机"));
                ScriptedForms::press(choice, QStringLiteral("okButton"));
            });
            dialog->addToGroupButton->click();
            form->accept();
        });
        // Here the dialog is opened by a click on the last column of the history grid, where the
        // company half called openHistoryResults directly.
        page.opportunityHistoryGrid->clicked(page.opportunityHistoryRows->index(0, page.opportunityHistoryRows->columnCount() - 1));
        QCOMPARE(f.forms.pending(), 0);
        // For an opportunity the group link holds the opportunity's own number L1, not the
        // company's P1, even though the column is called COMPANY_DATA_ID.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COMPANY_DATA_ID FROM COMPANY_DATA_QUOTE WHERE GROUP_ID='B1'")), QStringLiteral("L1"));
    }

    // The feedback's way with duplicates: the comparison for every kept client, even after
    // "apply to all" with a remembered choice, and only its ticked fields are taken.
    void feedbackDuplicates()
    {
        // Both clients exist without a group and with empty phone and fax, so everything found in
        // those fields later was taken over from the comparison.
        ClientFixture f(1);
        f.addGroup(QStringLiteral("G1"), QStringLiteral("重点客户"));
        f.addClient(QStringLiteral("K1"), QStringLiteral("甲公司"), QString());
        f.addClient(QStringLiteral("K2"), QStringLiteral("乙公司"), QString());
        f.exec(QStringLiteral("UPDATE COMPANY_DATA SET PHONE='', FAX=''"));
        RowSetModel rows;
        rows.setColumns({{QStringLiteral("BBIT"), QString(), true, {}}, {QStringLiteral("COMPANY_NAME"), QString(), false, {}}});
        // The found rows are read from the client table itself, which makes every name an exact
        // duplicate. Phone and fax are constants, so it is plain which of them was copied.
        rows.open(f.db(), QStringLiteral("SELECT HEAD_SEQ_NO, COMPANY_NAME, '0532-1' AS PHONE, '0532-2' AS FAX, 0 AS BBIT "
                                         "FROM COMPANY_DATA ORDER BY HEAD_SEQ_NO"));
        rows.setAllChecked(true);
        ClientCompareDialog compare;
        f.forms.then([](QDialog* choice) {
            choice->findChild<QComboBox*>(QStringLiteral("groupCombo"))->setCurrentText(QStringLiteral("重点客户"));
            ScriptedForms::press(choice, QStringLiteral("okButton"));
        });
        int compared = 0;
        // One handler for each client. The first one ticks "apply to all", and the second is used
        // only if the comparison opens again in spite of that.
        for (int n = 0; n < 2; ++n) {
            f.forms.then([&](QDialog* form) {
                ++compared;
                auto* dialog = qobject_cast<ClientCompareDialog*>(form);
                dialog->overwriteButton->setChecked(true);
                dialog->applyToAllBox->setChecked(true);
                dialog->allFieldsBox->setChecked(false);
                // Some fields have no box, hence the test for null. Only PHONE stays ticked, so
                // the fax number must not be taken even though overwriting is chosen.
                for (const auto& field : ClientCompareDialog::companyFields()) {
                    if (dialog->fieldBox(field.first))
                        dialog->fieldBox(field.first)->setChecked(field.first == u"PHONE");
                }
                ScriptedForms::press(form, QStringLiteral("okButton"));
            });
        }
        // The last argument selects the feedback's handling of duplicates; addFoundToGroup leaves
        // it at its default.
        QCOMPARE(addFoundCompaniesToGroup(f.db(), loginInfo(), &rows, &compare, nullptr, FoundAddStyle::Feedback), 2);
        QCOMPARE(compared, 2);
        // IFNULL is needed because a NULL fax would turn the joined text into NULL. The empty part
        // after the slash shows that the unticked fax was left alone.
        QCOMPARE(f.column(QStringLiteral("SELECT IFNULL(PHONE,'') || '/' || IFNULL(FAX,'') FROM COMPANY_DATA ORDER BY HEAD_SEQ_NO")),
            QStringList({QStringLiteral("0532-1/"), QStringLiteral("0532-1/")}));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM COMPANY_DATA_QUOTE WHERE GROUP_ID='G1'")), QStringLiteral("2"));
    }

    // The prepared messages' dialogs: what each stores, their refusals, the SMS byte counter.
    void preparedMessageDialogs()
    {
        ClientFixture f;
        // An older draft with number 4 makes the next local key T5. Its different SAVE_POSITION
        // keeps it out of the count of prepared mails further down.
        f.exec(QStringLiteral("INSERT INTO SEND_MAIL (ID, SUBJECT, SAVE_POSITION) VALUES ('T4', '旧草稿', '0')"));
        // An empty key means a new message. The dialogs here are never shown; their fields and
        // buttons are used directly.
        PreparedMailDialog mail(f.db(), QString());
        mail.subjectEdit->setText(QStringLiteral(" 新品 "));
        mail.editor->setHtml(QStringLiteral("<p>您好</p>"));
        mail.saveButton->click();
        QVERIFY(mail.saved());
        QCOMPARE(mail.messageId(), QStringLiteral("T5"));
        // The blanks around the subject are trimmed before saving. The other columns mark the row
        // as a prepared message that has not been uploaded.
        QCOMPARE(f.scalar(QStringLiteral("SELECT SUBJECT || '|' || SAVE_POSITION || '|' || STATUS || '|' || IS_UPLOAD FROM SEND_MAIL WHERE ID='T5'")),
            QStringLiteral("新品|8|0|0"));
        // The mail's text is kept in a file and the row holds just its path, so the file has to be
        // read to check the content.
        QFile body(f.scalar(QStringLiteral("SELECT FILE_PATH FROM SEND_MAIL WHERE ID='T5'")));
        QVERIFY(body.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(body.readAll()).contains(QStringLiteral("您好")));
        // Opened again, the same row and file are saved.
        PreparedMailDialog again(f.db(), QStringLiteral("T5"));
        QCOMPARE(again.subjectEdit->text(), QStringLiteral("新品"));
        again.subjectEdit->setText(QStringLiteral("新品二"));
        again.saveButton->click();
        QCOMPARE(again.messageId(), QStringLiteral("T5"));
        QCOMPARE(again.filePath(), body.fileName());
        // Count and subject in one value: "1新品二" means that there is one prepared mail and that it
        // carries the changed subject.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) || SUBJECT FROM SEND_MAIL WHERE SAVE_POSITION='8'")), QStringLiteral("1新品二"));

        PreparedSmsDialog sms(f.db(), QString());
        // A refused save shows its message and leaves saved() false, so the caller can tell it
        // from a successful one.
        sms.saveButton->click();
        QVERIFY(!sms.saved());
        QCOMPARE(f.dialogs.messages().last(), QStringLiteral("短信内容不能为空"));
        // The limit is 255 bytes, and 255 Latin letters use it up exactly.
        sms.contentEdit->setPlainText(QString(255, u'a'));
        QCOMPARE(sms.wordCountLabel->text(), QStringLiteral("您还可以输入 0 个字"));
        // After 254 letters one byte is left, too little for a Chinese character. The character is
        // dropped whole instead of being cut in half, and the counter still reports 1.
        sms.contentEdit->setPlainText(QString(254, u'a') + QStringLiteral("价"));
        QCOMPARE(sms.contentEdit->toPlainText(), QString(254, u'a'));
        QCOMPARE(sms.wordCountLabel->text(), QStringLiteral("您还可以输入 1 个字"));
        sms.saveButton->click();
        QCOMPARE(f.scalar(QStringLiteral("SELECT LENGTH(CONTENT) || IS_UPLOAD || SAVE_POSITION FROM SEND_MSG WHERE ID=?"), {sms.messageId()}),
            QStringLiteral("254--"));

        // The fax dialog works with a file on disk, so a real one is written and closed before it
        // is chosen. The temporary folder removes it at the end of the test.
        QTemporaryDir folder;
        const QString document = folder.filePath(QStringLiteral("报价.pdf"));
        QFile file(document);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
        file.close();
        PreparedFaxDialog fax(f.db(), QString());
        fax.saveButton->click();
        QCOMPARE(f.dialogs.messages().last(), QStringLiteral("请选择传真文件"));
        fax.setFaxFile(document);
        fax.saveButton->click();
        QVERIFY(fax.saved());
        // Renaming the file simulates a document that was moved after saving. The dialog opened
        // again lists no file and refuses to save, instead of keeping a path that leads nowhere.
        QVERIFY(QFile::rename(document, document + QStringLiteral(".moved")));
        PreparedFaxDialog moved(f.db(), fax.messageId());
        QCOMPARE(moved.faxList->count(), 0);
        moved.saveButton->click();
        QVERIFY(!moved.saved());
    }

    // A smart opportunity search against the service: the prepared mail goes up first and takes
    // the service's key, which the stored condition names; a double click restores the smart
    // settings and leaves a message the condition does not name unticked and disabled.
    void smartOpportunitySearch()
    {
        // The directory size is set before the service starts, and the login follows once it is
        // running.
        ServiceProcess service;
        service.setDirectorySize(20000);
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        login(service);
        SearchPage page;
        page.setPollInterval(100);
        page.showOpportunityPage();
        // The mail box depends on the smart search: it cannot be used until the smart box is
        // ticked, and ticking it in turn enables its edit button. The fax button stays disabled
        // because its own box is not ticked.
        QVERIFY(!page.sendMailBox->isEnabled());
        page.opportunitySmartBox->setChecked(true);
        page.sendMailBox->setChecked(true);
        QVERIFY(page.editMailButton->isEnabled());
        QVERIFY(!page.editFaxButton->isEnabled());
        // Fills in and saves the mail dialog that the edit button opens.
        f.forms.then([](QDialog* form) {
            auto* dialog = qobject_cast<PreparedMailDialog*>(form);
            QVERIFY(dialog);
            dialog->subjectEdit->setText(QStringLiteral("供货报价"));
            dialog->editor->setHtml(QStringLiteral("<p>价格表见附件</p>"));
            dialog->saveButton->click();
        });
        page.editMailButton->click();
        // "T1" is a local key, the first in an empty table. It is replaced during the search, when
        // the service assigns its own.
        QCOMPARE(page.mailIdEdit->text(), QStringLiteral("T1"));
        page.opportunityStateCombo->setCurrentText(QStringLiteral("广东省"));
        page.keywordsEdit->setText(QStringLiteral("钢材"));
        page.opportunitySearchButton->click();
        // Waits for the page to be idle and also for its thread, if there is one, to finish. The
        // search talks to a separate process, hence the generous limit.
        QVERIFY(waitUntil([&] { return page.isIdle() && (!page.worker() || page.worker()->isFinished()); }, 60000));
        const QString serverId = page.mailIdEdit->text();
        // Local keys begin with "T", so a key without it shows that the page took over the one
        // from the service.
        QVERIFY2(!serverId.isEmpty() && !serverId.startsWith(u'T'), qPrintable(serverId));
        // The row is looked up by the new key, which proves that the stored mail was renumbered as
        // well and not merely the field on the page.
        QCOMPARE(f.scalar(QStringLiteral("SELECT STATUS || IS_UPLOAD FROM SEND_MAIL WHERE ID=?"), {serverId}), QStringLiteral("11"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT SEND_MAIL_ID FROM SEARCH_CONDITION WHERE SEARCH_TYPE='2' AND IS_SMART_SEARCH='1'")),
            serverId);

        // The page is brought into the opposite state first: smart search and mail off, fax on.
        // Otherwise the refill could pass without changing anything.
        page.opportunitySmartBox->setChecked(false);
        page.sendMailBox->setChecked(false);
        page.sendFaxBox->setChecked(true);
        page.showOpportunityHistoryPage();
        QCOMPARE(page.opportunityHistoryRows->rowCount(), 1);
        page.refillOpportunityFromHistory(0);
        QVERIFY(page.opportunitySmartBox->isChecked());
        QVERIFY(page.sendMailBox->isChecked() && page.editMailButton->isEnabled());
        QCOMPARE(page.mailIdEdit->text(), serverId);
        // The stored condition names no fax message, so the box ticked above must be cleared. That
        // differs from the filled-field boxes in historyRefill, which keep their tick.
        QVERIFY(!page.sendFaxBox->isChecked() && !page.sendFaxBox->isEnabled() && !page.editFaxButton->isEnabled());
        QCOMPARE(page.opportunitySaveToCombo->currentText(), QStringLiteral("未处理商机"));
    }

    // A double click on a stored condition puts it back on the condition page; boxes are only
    // ticked, never cleared.
    void historyRefill()
    {
        ClientFixture f;
        f.addGroup(QStringLiteral("G0"), QStringLiteral("未处理客户"));
        f.addGroup(QStringLiteral("G7"), QStringLiteral("展会客户"));
        // The stored condition has a city but no district and a ticked phone but no fax. It names
        // its group by key, so the page has to find the group's name.
        f.exec(QStringLiteral("INSERT INTO SEARCH_CONDITION(ID, SEARCH_TYPE, SEARCH_TIME, STATE, CITY, PHONE_EMPTY, COMPANY_NAME, "
                              "IS_SMART_SEARCH, SEARCH_CYCLE, TO_GROUP_ID) VALUES('21', '1', '2026-02-01 09:00:00', '山东省', "
                              "'青岛市', '1', '印刷厂', '1', '2', 'G7')"));
        SearchPage page;
        // Ticked by hand and absent from the stored condition: it must still be ticked after the
        // refill, while the phone box gets ticked by it.
        page.faxFilledBox->setChecked(true);
        page.showHistoryPage();
        QCOMPARE(page.historyRows->rowCount(), 1);
        page.refillFromHistory(0);
        QCOMPARE(page.pageStack->currentIndex(), int(SearchPage::ConditionPage));
        QCOMPARE(page.stateCombo->currentText(), QStringLiteral("山东省"));
        QCOMPARE(page.cityCombo->currentText(), QStringLiteral("青岛市"));
        // Without a stored district the list stays at its first entry.
        QCOMPARE(page.districtCombo->currentIndex(), 0);
        QCOMPARE(page.companyNameEdit->text(), QStringLiteral("印刷厂"));
        QVERIFY(page.phoneFilledBox->isChecked());
        QVERIFY(page.faxFilledBox->isChecked());
        QVERIFY(!page.mobileFilledBox->isChecked());
        QVERIFY(page.smartSearchBox->isChecked());
        // The cycle is stored as a code; '2' has to select "每月一次".
        QCOMPARE(page.cycleCombo->currentText(), QStringLiteral("每月一次"));
        QCOMPARE(page.saveToCombo->currentText(), QStringLiteral("展会客户"));
        // The fixed group is offered once, first.
        QCOMPARE(page.saveToCombo->itemText(0), QStringLiteral("未处理客户"));
        QCOMPARE(page.saveToCombo->findText(QStringLiteral("未处理客户"), Qt::MatchExactly), 0);
        QCOMPARE(page.saveToCombo->count(), 2);
    }

    // "更多行业...": the main industry when no sub-industry is chosen, stored once at the head of
    // the short list and chosen on the page.
    void industryChoice()
    {
        ClientFixture f;
        SearchPage page;
        // First round: only the main industry is chosen, so its own name is taken. The list of
        // sub-industries must have been filled by that choice, with entry 0 meaning none.
        f.forms.then([](QDialog* form) {
            form->findChild<QComboBox*>(QStringLiteral("mainCombo"))->setCurrentText(QStringLiteral("化工"));
            QCOMPARE(form->findChild<QComboBox*>(QStringLiteral("subCombo"))->currentIndex(), 0);
            QVERIFY(form->findChild<QComboBox*>(QStringLiteral("subCombo"))->count() > 1);
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        page.moreIndustriesButton->click();
        QCOMPARE(page.industryCombo->currentText(), QStringLiteral("化工"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM TRADE_MAIN WHERE NAME='化工'")), QStringLiteral("1"));
        // Second round: the same main industry with a sub-industry. Now the sub-industry's name is
        // stored and chosen instead.
        f.forms.then([](QDialog* form) {
            form->findChild<QComboBox*>(QStringLiteral("mainCombo"))->setCurrentText(QStringLiteral("化工"));
            form->findChild<QComboBox*>(QStringLiteral("subCombo"))->setCurrentText(QStringLiteral("涂料油漆"));
            ScriptedForms::press(form, QStringLiteral("okButton"));
        });
        page.moreIndustriesButton->click();
        // Index 1 is the head of the stored industries, right behind the entry at 0, so the latest
        // choice comes before "化工" from the first round.
        QCOMPARE(page.industryCombo->currentIndex(), 1);
        QCOMPARE(page.industryCombo->currentText(), QStringLiteral("涂料油漆"));
        // Two choices made quickly can share the same CREATE_TIME, so rowid decides which is the
        // later one.
        QCOMPARE(f.scalar(QStringLiteral("SELECT NAME FROM TRADE_MAIN ORDER BY CREATE_TIME DESC, rowid DESC LIMIT 1")),
            QStringLiteral("涂料油漆"));
    }

    // A keyword search by the service: comma means "or", GBK text on the wire, a keyword found
    // in the middle of a name.
    void serviceKeywordSearch()
    {
        ServiceProcess service;
        service.setDirectorySize(20000);
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        login(service);
        // Runs one whole search without the page: submits the condition, lets a worker fetch the
        // result pages into the database and returns the company names stored for that condition.
        auto search = [&](const QString& keywords, const QString& state) {
            ConditionPairs pairs {{QStringLiteral("STATE"), state}, {QStringLiteral("COMPANY_NAME"), keywords}};
            const SubmittedSearch submitted = submitSearch(f.db(), loginInfo(), 26, pairs);
            // QVERIFY2 contains a plain return, which does not compile in a lambda that returns a
            // list. The inner lambda returns nothing and makes it usable; a failure is recorded,
            // but the search goes on.
            [&] { QVERIFY2(submitted.ok, qPrintable(submitted.message)); }();
            SearchJob job;
            job.conditionId = submitted.conditionId;
            job.searchLogId = submitted.searchLogId;
            job.conditionExisted = submitted.conditionExisted;
            job.databaseFolder = f.home.path() + QStringLiteral("demo");
            job.session = loginInfo();
            job.pollIntervalMs = 100;
            // The flag is shared with the worker's thread, so it is atomic and held by a shared
            // pointer.
            auto idle = std::make_shared<std::atomic<bool>>(false);
            SearchWorker worker(job, idle);
            worker.start();
            // The thread must have ended before its object is destroyed at the end of the lambda,
            // and the rows are complete only then.
            [&] { QVERIFY(worker.wait(60000)); }();
            return f.column(QStringLiteral("SELECT COMPANY_NAME FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=?"),
                {submitted.conditionId});
        };
        const QString state = QStringLiteral("广东省");
        const QStringList printing = search(QStringLiteral("印刷"), state);
        const QStringList packing = search(QStringLiteral("包装"), state);
        const QStringList either = search(QStringLiteral("印刷,包装"), state);
        QVERIFY(!printing.isEmpty());
        QVERIFY(!packing.isEmpty());
        // Looks for at least one name with the keyword neither at its start nor at its end, which
        // a prefix or suffix search could not have found.
        bool middle = false;
        for (const QString& name : printing) {
            QVERIFY2(name.contains(QStringLiteral("印刷")), qPrintable(name));
            middle = middle || (!name.startsWith(QStringLiteral("印刷")) && !name.endsWith(QStringLiteral("印刷")));
        }
        QVERIFY(middle);
        // "印刷,包装" must give the union of the two single searches. Sets are compared because the
        // order may differ and a name with both words occurs in both lists.
        QCOMPARE(QSet<QString>(either.begin(), either.end()),
            QSet<QString>(printing.begin(), printing.end()) + QSet<QString>(packing.begin(), packing.end()));
        // A forbidden word is refused by the service too.
        ConditionPairs forbidden {{QStringLiteral("STATE"), state}, {QStringLiteral("COMPANY_NAME"), QStringLiteral("有限公司")}};
        // The pairs go straight to submitSearch without checkCompanyCondition, so this refusal
        // does not come from the client's own check.
        QVERIFY(!submitSearch(f.db(), loginInfo(), 26, forbidden).ok);
    }

    // The page against the service: first results while more arrive, a repeated search resumes,
    // stop ends it at once.
    void pageSearchesAndResumes()
    {
        ServiceProcess service;
        service.setDirectorySize(20000);
        QVERIFY2(service.start(), qPrintable(service.output()));
        ClientFixture f(0);
        login(service);
        // Must come after login(), which replaces the whole session record. With 50 rows to a
        // request, more than 50 results need at least two requests.
        loginInfo().pageMaxCount = 50;
        SearchPage page;
        page.setPollInterval(100);
        page.stateCombo->setCurrentText(QStringLiteral("广东省"));
        page.tradeTypeCombo->setCurrentText(QStringLiteral("生产加工"));
        page.searchButton->click();
        // The page is busy as soon as the click returns, so the wait below cannot end before the
        // search has begun.
        QVERIFY(!page.isIdle());
        QVERIFY(waitUntil([&] { return page.isIdle() && page.worker() && page.worker()->isFinished(); }, 60000));
        // Signals from the worker's thread are queued for the page's thread. This delivers those
        // still waiting, so the rows and messages checked next are final.
        QCoreApplication::processEvents();
        const QString condition = page.conditionId();
        const qint64 total = f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=?"),
                                 {condition})
                                 .toLongLong();
        QVERIFY2(total > 50, qPrintable(QString::number(total))); // more than one page
        QVERIFY(page.worker()->pagesRequested() >= 2);
        // The grid shows 10 rows a page, independently of the 50 fetched with each request.
        QCOMPARE(page.resultRows->rowCount(), 10);
        QCOMPARE(page.pageStack->currentIndex(), int(SearchPage::ResultPage));
        QVERIFY(f.dialogs.messages().contains(QStringLiteral("搜索完成")));
        // Rows are numbered through the pages.
        QCOMPARE(page.resultRows->headerData(0, Qt::Vertical).toInt(), 1);
        page.pagingBar->nextPageLink->click();
        QCOMPARE(page.pagingBar->page(), 2);
        // Row numbers continue over the pages: ten rows on page 1, so page 2 begins with 11.
        QCOMPARE(page.resultRows->headerData(0, Qt::Vertical).toInt(), 11);

        // Drop the last stored rows and search again: the stored condition is repeated.
        f.exec(QStringLiteral("DELETE FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=? AND ID IN "
                              "(SELECT ID FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=? ORDER BY ID DESC LIMIT 7)"),
            {condition, condition});
        // The province and business model are still chosen on the condition page, so this search
        // has the same condition as the first while seven of its stored rows are missing.
        page.showConditionPage();
        page.searchButton->click();
        QVERIFY(waitUntil([&] { return page.isIdle() && page.worker() && page.worker()->isFinished(); }, 60000));
        // The same condition ID means that the stored condition was found and used again.
        QCOMPARE(page.conditionId(), condition);
        // Nothing was added to the directory meanwhile (SEARCH_NO_ADD_DATA): fetched again from
        // page 1, the missing rows come back and no row is stored twice.
        QCOMPARE(page.worker()->firstPageRequested(), 1);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEARCH_COMPANY_DATA WHERE SEARCH_CONDITION_ID=?"), {condition})
                     .toLongLong(),
            total);
        // The repeated search must not leave a second condition in the history.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SEARCH_CONDITION WHERE SEARCH_TYPE='1'")), QStringLiteral("1"));

        // Stop: at once idle, the progress hidden.
        page.showConditionPage();
        // Another business model makes this a new condition, so the search starts from nothing and
        // cannot end early because its rows are already stored.
        page.tradeTypeCombo->setCurrentText(QStringLiteral("经销批发"));
        page.searchButton->click();
        // Stopping makes the page idle at once, without waiting for the worker, whose thread may
        // still be busy with a request.
        page.stopSearchButton->click();
        QVERIFY(page.isIdle());
        QVERIFY(!page.progressGroup->isVisible());
        // The thread ends later than the page becomes idle. It has to be finished before its
        // closing message can be checked and before the page is destroyed.
        QVERIFY(waitUntil([&] { return page.worker()->isFinished(); }, 30000));
        // The search ends saying it was stopped, not that nothing was found.
        QCoreApplication::processEvents();
        QCOMPARE(f.dialogs.messages().constLast(), QStringLiteral("搜索已停止"));
    }
};

// Supplies main() with the application object that the widgets in these tests need. The moc output
// is included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestSearch)
#include "TestSearch.moc"
