/*
 * Tests the text-to-number and number-to-text helpers that the slicer uses for durations.
 * parse_number returns an empty optional for anything that is not one plain decimal number, and
 * its value otherwise. duration_text writes a double as the shortest text that reads back to
 * exactly that value, and integer_text writes a whole number without an exponent. The duration
 * rows also feed each text back through parse_number, which ties the two directions together.
 */
#include "slicing/media/numbers.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestNumbers : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << "3" << true << 3.0;
        // Surrounding whitespace is trimmed, including the ideographic and no-break spaces below.
        // A space inside the number fails it, as the inner space row shows.
        QTest::newRow("spaces") << " 3 " << true << 3.0;
        QTest::newRow("ideographic space") << QString::fromUtf8("\u30002.5\u3000") << true << 2.5;
        QTest::newRow("no-break space") << QString::fromUtf8("\u00a04") << true << 4.0;
        QTest::newRow("exponent") << "1e1" << true << 10.0;
        QTest::newRow("leading dot") << ".5" << true << 0.5;
        QTest::newRow("trailing dot") << "5." << true << 5.0;
        QTest::newRow("plus") << "+2" << true << 2.0;
        QTest::newRow("minus") << "-2" << true << -2.0;
        // Decimal digits from any script count, even a mathematical digit outside the BMP that
        // takes a surrogate pair in a QString. The superscript two further down is not such a
        // digit and is refused.
        QTest::newRow("full-width") << QString::fromUtf8("３") << true << 3.0;
        QTest::newRow("full-width fraction") << QString::fromUtf8("２.５") << true << 2.5;
        QTest::newRow("arabic-indic") << QString::fromUtf8("\u0663") << true << 3.0;
        QTest::newRow("math digit beyond BMP") << QString::fromUtf8("\U0001D7D1") << true << 3.0;
        QTest::newRow("upper E") << "2E-1" << true << 0.2;
        // Out-of-range exponents still parse: too large gives infinity and too small gives zero.
        // The words nan and inf are refused.
        QTest::newRow("overflow") << "1e999" << true << std::numeric_limits<double>::infinity();
        QTest::newRow("underflow") << "1e-999" << true << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("blank") << "   " << false << 0.0;
        QTest::newRow("word") << "abc" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("lone dot") << "." << false << 0.0;
        // The mantissa needs at least one digit on one side of the dot, and an exponent needs
        // digits after its e.
        QTest::newRow("exponent only") << "e5" << false << 0.0;
        QTest::newRow("dangling exponent") << "1e" << false << 0.0;
        QTest::newRow("two dots") << "1.2.3" << false << 0.0;
        QTest::newRow("inner space") << "1 2" << false << 0.0;
        QTest::newRow("hex") << "0x10" << false << 0.0;
        QTest::newRow("unit") << "3s" << false << 0.0;
        QTest::newRow("superscript two") << QString::fromUtf8("\u00b2") << false << 0.0;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto got = slicer::parse_number(text);
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(*got, value);
    }

    void duration_text_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Whole values keep a ".0". Output switches to exponent form below 0.0001 and from 1e16
        // up, with a sign and at least two exponent digits, as the 1e-05 and 1e+16 rows show.
        QTest::newRow("3") << 3.0 << "3.0";
        QTest::newRow("10") << 10.0 << "10.0";
        QTest::newRow("2.5") << 2.5 << "2.5";
        QTest::newRow("0.1") << 0.1 << "0.1";
        QTest::newRow("0.0001") << 0.0001 << "0.0001";
        QTest::newRow("1e-05") << 0.00001 << "1e-05";
        QTest::newRow("1.5e-07") << 1.5e-7 << "1.5e-07";
        QTest::newRow("1e16") << 1e16 << "1e+16";
        QTest::newRow("1.2345e+20") << 1.2345e20 << "1.2345e+20";
        // 9999999999999998 is below 1e16, so it stays in fixed form with every digit written.
        QTest::newRow("just under 1e16") << 9999999999999998.0 << "9999999999999998.0";
        // Seventeen significant digits are written where fewer would not read back to the same
        // double.
        QTest::newRow("1/3") << 1.0 / 3.0 << "0.3333333333333333";
        QTest::newRow("0.1+0.2") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("123.456") << 123.456 << "123.456";
        QTest::newRow("1e300") << 1e300 << "1e+300";
    }
    void duration_text()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(slicer::duration_text(value), text);
        // Reading the text back must give the very same double, so duration_text may lose no
        // digits.
        QCOMPARE(*slicer::parse_number(text), value);
    }

    void integer_text()
    {
        QCOMPARE(slicer::integer_text(75), QString("75"));
        QCOMPARE(slicer::integer_text(0), QString("0"));
        // 2.5e17 comes out as all 18 digits, with no exponent.
        QCOMPARE(slicer::integer_text(2.5e17), QString("250000000000000000"));
    }
};

QTEST_GUILESS_MAIN(TestNumbers)
#include "test_numbers.moc"
