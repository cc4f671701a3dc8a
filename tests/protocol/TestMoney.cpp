// Amounts survive the trip text -> Money -> text digit for digit; sums are exact.
#include "protocol/Money.h"

#include <QTest>

// Each amount is checked as an integer count of ten-thousandths and as text, so rounding cannot
// hide behind formatting: "12345.67" must be 123456700 units.
class TestMoney : public QObject {
    Q_OBJECT
private slots:
    void parsesAndWritesExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qlonglong>("units");
        QTest::addColumn<QString>("exact");
        QTest::addColumn<QString>("shown");
        QTest::newRow("balance") << "12345.67" << 123456700LL << "12345.67" << "12345.67";
        QTest::newRow("one decimal") << "12345.7" << 123457000LL << "12345.70" << "12345.70";
        QTest::newRow("largest balance") << "99999999.99" << 999999999900LL << "99999999.99" << "99999999.99";
        // 450 units are 0.045. The exact text keeps the third decimal, while the display text
        // rounds a half away from zero to 0.05, just as -0.305 shows as -0.31.
        QTest::newRow("sub-cent price") << "0.045" << 450LL << "0.045" << "0.05";
        QTest::newRow("whole") << "500" << 5000000LL << "500.00" << "500.00";
        QTest::newRow("leading point") << ".5" << 5000LL << "0.50" << "0.50";
        QTest::newRow("negative refund") << "-0.305" << -3050LL << "-0.305" << "-0.31";
        QTest::newRow("blanks") << " 7.10 " << 71000LL << "7.10" << "7.10";
        QTest::newRow("zero") << "0" << 0LL << "0.00" << "0.00";
    }
    void parsesAndWritesExactly()
    {
        QFETCH(QString, text);
        QFETCH(qlonglong, units);
        QFETCH(QString, exact);
        QFETCH(QString, shown);
        const std::optional<Money> money = Money::parse(text);
        QVERIFY(money);
        QCOMPARE(money->units(), units);
        QCOMPARE(money->toText(), exact);
        QCOMPARE(money->toDisplayText(), shown);
        // Holds for input that is rewritten too: ".5" becomes "0.50", which parses to the same
        // 5000 units.
        QCOMPARE(Money::parse(money->toText()), money);
    }

    void refusesWhatIsNotAnAmount_data()
    {
        QTest::addColumn<QString>("text");
        // "1.23456" has one decimal more than a unit can hold, twenty nines exceed 64 bits, and
        // the last entry is made of full-width digits.
        for (const char* bad : {"", " ", "-", ".", "1.23456", "1e3", "1,000.00", "12a", "0x10", "1.2.3", "--1",
                                "99999999999999999999", "１２"})
            QTest::newRow(bad) << QString::fromUtf8(bad);
    }
    void refusesWhatIsNotAnAmount()
    {
        QFETCH(QString, text);
        QVERIFY(!Money::parse(text));
        // The fallback of -0.01 is a value that zero or a partly read number could not imitate.
        QCOMPARE(Money::parseOr(text, Money::fromCents(-1)), Money::fromCents(-1));
    }

    void sumsAndChargesAreExact()
    {
        // 0.1 + 0.2 is 0.3, not 0.30000000000000004.
        QCOMPARE((*Money::parse(u"0.1") + *Money::parse(u"0.2")).toText(), QStringLiteral("0.30"));
        // 10,000 mails at 0.05 from a balance of 12345.67.
        const Money balance = *Money::parse(u"12345.67");
        // 500 units times 10000 is 5000000 units, or 500.00.
        const Money charge = *Money::parse(u"0.05") * 10000;
        QCOMPARE(charge.toText(), QStringLiteral("500.00"));
        QCOMPARE((balance - charge).toText(), QStringLiteral("11845.67"));
        QVERIFY(charge < balance);
        // The sum relies on a default Money being zero.
        Money total;
        for (int i = 0; i < 1000; ++i)
            total += *Money::parse(u"0.01");
        QCOMPARE(total, Money::fromCents(1000));
    }
};

QTEST_GUILESS_MAIN(TestMoney)
#include "TestMoney.moc"
