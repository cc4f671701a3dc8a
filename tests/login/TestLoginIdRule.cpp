// The login window's and the registration's rule for a login ID: the ID becomes a folder beside
// the program, so it is a plain name and none of the program's own folders or files.
#include "RegisterDialog.h"
#include "LoginData.h"

#include <QtTest>

class TestLoginIdRule : public QObject {
    Q_OBJECT
private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "demo" << true;
        QTest::newRow("Chinese") << "海帆贸易" << true;
        QTest::newRow("with a dot inside") << "wang.hai" << true;
        QTest::newRow("template folder") << "bakdb" << false;
        QTest::newRow("template folder, other case") << "BakDB" << false;
        QTest::newRow("debug copies") << "xml" << false;
        QTest::newRow("mail files") << "Mail" << false;
        QTest::newRow("a module") << "Pane1.so" << false;
        QTest::newRow("the gateway") << "Postbridge.so" << false;
        QTest::newRow("the executable") << "quillmarch" << false;
        QTest::newRow("the settings") << "Config.ini" << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("hidden") << ".x" << false;
        QTest::newRow("path") << "a/b" << false;
        QTest::newRow("control character") << "a\tb" << false;
        QTest::newRow("the fetch library") << "QuillmarchFetch.so" << false;
        QTest::newRow("the shared core") << "QuillmarchCore.so" << false;
        QTest::newRow("the shared client units, other case") << "quillmarchclients.SO" << false;
        // Typed IDs are trimmed before they are sent: one with blanks at either end is never sent.
        QTest::newRow("leading blank") << " bakdb" << false;
        QTest::newRow("trailing blank") << "demo " << false;
        QTest::newRow("trailing ideographic space") << "海帆\u3000" << false;
        QTest::newRow("blank inside") << "wang hai" << true;
    }
    void rule()
    {
        QFETCH(QString, id);
        QFETCH(bool, usable);
        QCOMPARE(isUsableUserId(id), usable);
        // Registration says no to the same IDs.
        RegisterEntries entries;
        entries.userId = id;
        entries.state = QStringLiteral("请选择省份");
        entries.password = QStringLiteral("secret1");
        entries.confirmPassword = entries.password;
        entries.companyName = QStringLiteral("海帆");
        entries.userName = QStringLiteral("李明");
        entries.phone = QStringLiteral("0532123456");
        entries.city = QStringLiteral("请选择城市");
        entries.email = QStringLiteral("li@haifan.example");
        entries.industry = QStringLiteral("请选择所属行业大类");
        QStringList names, values, companyNames, companyValues;
        const QString message = checkRegisterEntries(entries, &names, &values, &companyNames, &companyValues);
        QCOMPARE(message.isEmpty(), usable);
    }
};

QTEST_MAIN(TestLoginIdRule)
#include "TestLoginIdRule.moc"
