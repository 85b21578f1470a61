/*
 * Checks two conversions at the edge of the program: times between text, integers and Instant, and
 * JSON text to values. Times are held to the years 1 to 9999 in microseconds, and the rows sit on
 * both sides of each end so that overflow or rounding would show. The parsing of times answers
 * with an empty optional on bad input, while the parsing of JSON throws FormatException. The field
 * readers on top of it answer none for a value of the wrong type.
 */
#include "core/errors.h"
#include "core/instant.h"
#include "core/json.h"

#include <QTest>

#include <limits>

using namespace velmorix;
using namespace std::chrono;

class TestInstantJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesIso8601_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");           // -2: rejected
        const qint64 base = 1741064767LL * 1'000'000; // 2025-03-04T05:06:07Z
        QTest::newRow("utc") << "2025-03-04T05:06:07Z" << base;
        QTest::newRow("millis") << "2025-03-04T05:06:07.123Z" << base + 123000;
        QTest::newRow("micros") << "2025-03-04T05:06:07.123456Z" << base + 123456;
        // Digits after the sixth are cut, not rounded: .123456789 stays at 123456 microseconds
        // where rounding would give 123457.
        QTest::newRow("nanos cut") << "2025-03-04T05:06:07.123456789Z" << base + 123456;
        QTest::newRow("one digit") << "2025-03-04T05:06:07.5Z" << base + 500000;
        // The offset is subtracted to reach UTC: 08:06:07 less three hours is 05:06:07, the same
        // instant as the first row.
        QTest::newRow("offset") << "2025-03-04T08:06:07+03:00" << base;
        QTest::newRow("negative offset") << "2025-03-04T00:06:07-05:00" << base;
        // Without a colon the last two digits are minutes: 08:36:07 less 3:30 is again 05:06:07.
        QTest::newRow("compact offset") << "2025-03-04T08:36:07+0330" << base;
        QTest::newRow("hour offset") << "2025-03-04T07:06:07+02" << base;
        QTest::newRow("no offset is utc") << "2025-03-04T05:06:07" << base;
        QTest::newRow("blank separator") << "2025-03-04 05:06:07z" << base;
        // Missing seconds count as zero, which is 7 seconds before the base.
        QTest::newRow("no seconds") << "2025-03-04T05:06Z" << base - 7'000'000;
        // A bare date is midnight UTC, so the base loses its 5 hours, 6 minutes and 7 seconds.
        QTest::newRow("date only") << "2025-03-04" << base - (5 * 3600 + 6 * 60 + 7) * 1'000'000LL;
        // One microsecond before the epoch is a valid -1, which is why rejection is marked with
        // -2. The sum qint64(-1) - 1 in the next rows is that same -2.
        QTest::newRow("pre-epoch") << "1969-12-31T23:59:59.999999Z" << -1LL;
        QTest::newRow("bad month") << "2025-13-04T05:06:07Z" << qint64(-1) - 1;
        // The day is checked against its month and does not roll over into March.
        QTest::newRow("bad day") << "2025-02-30T05:06:07Z" << qint64(-1) - 1;
        QTest::newRow("trailing junk") << "2025-03-04T05:06:07Zx" << qint64(-1) - 1;
        QTest::newRow("empty fraction") << "2025-03-04T05:06:07.Z" << qint64(-1) - 1;
        QTest::newRow("empty") << "" << qint64(-1) - 1;
        // The instant range: what the formatter writes, the reader reads back.
        const qint64 first = -62135596800LL * 1'000'000;    // 0001-01-01T00:00:00Z
        // One microsecond before the year 10000 begins.
        const qint64 last = 253402300800LL * 1'000'000 - 1; // 9999-12-31T23:59:59.999999Z
        QTest::newRow("first instant") << "0001-01-01T00:00:00Z" << first;
        QTest::newRow("first day") << "0001-01-01" << first;
        QTest::newRow("last instant") << "9999-12-31T23:59:59.999999Z" << last;
        // Rounding the seventh digit would carry this into the year 10000; cutting it keeps the
        // last instant.
        QTest::newRow("last, nanos cut") << "9999-12-31T23:59:59.9999999Z" << last;
        QTest::newRow("year 0") << "0000-12-31T23:59:59.999999Z" << qint64(-2);
        // 24:00 on the last day means the midnight that begins the year 10000, one microsecond
        // past the end.
        QTest::newRow("year 10000 by midnight") << "9999-12-31T24:00:00Z" << qint64(-2);
        // The range applies after the offset: 23:30 plus one hour is 00:30 in the year 10000.
        QTest::newRow("offset into year 10000") << "9999-12-31T23:30:00-01:00" << qint64(-2);
        // The same at the other end: 00:30 less one hour is 23:30 on the last day of year 0.
        QTest::newRow("offset into year 0") << "0001-01-01T00:30:00+01:00" << qint64(-2);
        // 00:30 plus one hour is 01:30 UTC, 90 minutes after the first instant.
        QTest::newRow("offset back into range")
            << "0001-01-01T00:30:00-01:00" << first + 90LL * 60 * 1'000'000;
        // In UTC this would be 23:30 on the last day of 9999 and in range, but a year of five
        // digits is refused in the text itself.
        QTest::newRow("offset down into range") << "10000-01-01T00:30:00+01:00" << qint64(-2);
        // 22:59:59.999999 plus one hour lands exactly on the last instant, so the end itself is
        // included.
        QTest::newRow("offset from the last day") << "9999-12-31T22:59:59.999999-01:00" << last;
    }
    void parsesIso8601() {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        const auto parsed = parseIso8601(text);
        if (micros == -2) {
            QVERIFY2(!parsed, qPrintable(text));
        } else {
            QVERIFY2(parsed, qPrintable(text));
            QCOMPARE(toEpochMicros(*parsed), micros);
        }
    }

    void formatsMillisAndMicrosOnlyWhenPresent_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        const qint64 base = 1741064767LL * 1'000'000;
        QTest::newRow("whole second") << base << "2025-03-04T05:06:07.000Z";
        QTest::newRow("millis") << base + 123000 << "2025-03-04T05:06:07.123Z";
        QTest::newRow("micros") << base + 123456 << "2025-03-04T05:06:07.123456Z";
        // Seven microseconds need all six digits, with the milliseconds written as zeros;
        // otherwise 7 would read as a larger fraction.
        QTest::newRow("micros only") << base + 7 << "2025-03-04T05:06:07.000007Z";
        QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
        QTest::newRow("first") << qint64(toEpochMicros(minInstant)) << "0001-01-01T00:00:00.000Z";
        QTest::newRow("last") << qint64(toEpochMicros(maxInstant)) << "9999-12-31T23:59:59.999999Z";
    }
    void formatsMillisAndMicrosOnlyWhenPresent() {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(formatIso8601(fromEpochMicros(micros)), text);
        // Reading the text back must give the same instant, so the formatter loses nothing within
        // the range.
        QCOMPARE(parseIso8601(text), std::optional<Instant>(fromEpochMicros(micros)));
    }

    // Outside the range the formatter writes the nearest end, which reads back.
    void formatsOutOfRangeAsTheNearestEnd_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("readBack");
        QTest::newRow("one before")
            << qint64(toEpochMicros(minInstant) - 1) << qint64(toEpochMicros(minInstant));
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min()
                                << qint64(toEpochMicros(minInstant));
        QTest::newRow("one after")
            << qint64(toEpochMicros(maxInstant) + 1) << qint64(toEpochMicros(maxInstant));
        QTest::newRow("highest") << std::numeric_limits<qint64>::max()
                                 << qint64(toEpochMicros(maxInstant));
    }
    void formatsOutOfRangeAsTheNearestEnd() {
        QFETCH(qint64, micros);
        QFETCH(qint64, readBack);
        // The parser refuses times outside the range, so a successful read already shows that the
        // formatter moved the value inside it.
        const auto parsed = parseIso8601(formatIso8601(fromEpochMicros(micros)));
        QVERIFY(parsed);
        QCOMPARE(toEpochMicros(*parsed), readBack);
    }

    // Stored times come as any 64-bit integer; none may overflow on the way
    // to microseconds, and only the instant range converts.
    void storedTimesAreCheckedForRange_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<bool>("millis");
        QTest::addColumn<bool>("inRange");
        const qint64 firstMs = -62135596800000LL;
        // The last whole millisecond of 9999. The last instant itself is 999 microseconds later,
        // which this unit cannot express.
        const qint64 lastMs = 253402300799999LL;
        const qint64 low = std::numeric_limits<qint64>::min();
        const qint64 high = std::numeric_limits<qint64>::max();
        // A thousand times this value does not fit 64 bits, so the range must be tested before the
        // conversion to microseconds.
        QTest::newRow("ms lowest") << low << true << false;
        QTest::newRow("ms highest") << high << true << false;
        QTest::newRow("ms first") << firstMs << true << true;
        QTest::newRow("ms before first") << firstMs - 1 << true << false;
        QTest::newRow("ms last") << lastMs << true << true;
        QTest::newRow("ms after last") << lastMs + 1 << true << false;
        QTest::newRow("ms zero") << qint64(0) << true << true;
        QTest::newRow("us lowest") << low << false << false;
        QTest::newRow("us highest") << high << false << false;
        QTest::newRow("us first") << qint64(toEpochMicros(minInstant)) << false << true;
        QTest::newRow("us before first") << qint64(toEpochMicros(minInstant) - 1) << false << false;
        QTest::newRow("us last") << qint64(toEpochMicros(maxInstant)) << false << true;
        QTest::newRow("us after last") << qint64(toEpochMicros(maxInstant) + 1) << false << false;
    }
    void storedTimesAreCheckedForRange() {
        QFETCH(qint64, stored);
        QFETCH(bool, millis);
        QFETCH(bool, inRange);
        const auto checked =
            millis ? checkedFromEpochMillis(stored) : checkedFromEpochMicros(stored);
        QCOMPARE(checked.has_value(), inRange);
        // Stored microseconds need no multiplication, so the unchecked form is compared only for
        // milliseconds.
        if (!millis)
            return;
        // The unchecked form never overflows: in range it agrees, outside it
        // gives the nearest end.
        const Instant loose = fromEpochMillis(stored);
        if (inRange) {
            QCOMPARE(toEpochMillis(*checked), stored);
            QCOMPARE(loose, *checked);
        } else {
            // The sign is enough to choose the end, as zero lies inside the range. The upper end
            // is maxInstant itself, with its 999 extra microseconds, not the last whole
            // millisecond.
            QCOMPARE(loose, stored < 0 ? minInstant : maxInstant);
        }
    }

    void jsonKeepsKeyOrderAndNumberKinds() {
        const Json parsed = parseJson(R"({"z":1,"a":1.0,"m":"ü"})");
        // The keys stay in the order z, a, m instead of being sorted, 1.0 keeps its fraction, and
        // ü is written as UTF-8, not as an escape.
        QCOMPARE(dumpJson(parsed), QByteArray(R"({"z":1,"a":1.0,"m":"ü"})"));
        QVERIFY(parsed["z"].is_number_integer());
        QVERIFY(parsed["a"].is_number_float());
    }

    void jsonRejectsMalformedInput_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("bad utf-8 in string") << QByteArray("{\"a\":\"\xff\"}");
        // These two bytes spell a slash in a longer form than needed, which UTF-8 forbids.
        QTest::newRow("overlong utf-8") << QByteArray("{\"a\":\"\xc0\xaf\"}");
        QTest::newRow("syntax") << QByteArray("{\"a\":}");
        // Blank input holds no value at all, so it is an error and not a null.
        QTest::newRow("blank") << QByteArray(" ");
    }
    void jsonRejectsMalformedInput() {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(FormatException, (void)parseJson(bytes));
    }

    // Brackets inside strings do not count towards the depth, whatever
    // escapes the strings hold; brackets after a string do.
    void jsonDepthSkipsStrings_data() {
        QTest::addColumn<QByteArray>("inside");
        QTest::addColumn<bool>("refused");
        // With the outer array, exactly as deep as allowed.
        const QByteArray deep =
            QByteArray(maxJsonDepth - 1, '[') + QByteArray(maxJsonDepth - 1, ']');
        // Inside quotes the brackets are text, so only the outer array counts and the depth is
        // one.
        QTest::newRow("brackets in a string") << "\"" + deep + "\"" << false;
        // A scan that took the escaped quote for the end of the string would count the brackets
        // after it.
        QTest::newRow("after an escaped quote") << "\"\\\"" + deep + "\"" << false;
        // Five backslashes and a quote: two escaped backslashes, then an escaped quote, so the
        // string is still open. Looking only at the character before a quote cannot tell this from
        // the next row.
        QTest::newRow("after escaped backslashes") << "\"\\\\\\\\\\\"" + deep + "\"" << false;
        // Here the two backslashes are one escaped backslash and the quote does close the string.
        // The outer array, one more bracket and maxJsonDepth - 1 levels make maxJsonDepth + 1.
        QTest::newRow("one level past, after a string ending in a backslash")
            << "\"x\\\\\"," + QByteArray("[") + deep + "]" << true;
        QTest::newRow("one level past, after strings") << "\"a\",\"\",[" + deep + "]" << true;
        // Without the extra bracket the outer array and deep make exactly maxJsonDepth, which is
        // still accepted.
        QTest::newRow("at the limit, after strings") << "\"a\",\"\\\"\"," + deep << false;
    }
    void jsonDepthSkipsStrings() {
        QFETCH(QByteArray, inside);
        QFETCH(bool, refused);
        // The outer array is one level of its own.
        QByteArray text = "[" + inside + "]";
        if (refused) {
            QVERIFY_THROWS_EXCEPTION(FormatException, (void)parseJson(text));
        } else {
            const Json parsed = parseJson(text);
            QVERIFY(parsed.is_array());
        }
    }

    void fieldReadersAnswerNoneForWrongTypes() {
        const Json o = parseJson(R"({"s":"x","i":5,"f":2.5,"b":true,"n":null,"o":{}})");
        QCOMPARE(stringField(o, "s"), std::optional<QString>(QStringLiteral("x")));
        // The readers do not convert: the number 5 is not turned into text, and 2.5 below is not
        // cut to 2.
        QCOMPARE(stringField(o, "i"), std::nullopt);
        QCOMPARE(intField(o, "i"), std::optional<std::int64_t>(5));
        QCOMPARE(intField(o, "f"), std::nullopt);
        // The one widening allowed here: an integer also answers as a number, 5 as 5.0.
        QCOMPARE(numberField(o, "i"), std::optional<double>(5.0));
        QCOMPARE(boolField(o, "b"), std::optional<bool>(true));
        QCOMPARE(stringField(o, "n"), std::nullopt);
        QVERIFY(objectField(o, "o").has_value());
        QCOMPARE(intField(o, "missing"), std::nullopt);
        // A value that is no object has no fields, so the reader answers none instead of throwing.
        QCOMPARE(stringField(Json::array(), "s"), std::nullopt);
    }

    void looseIntAcceptsTextAndIntegralFloats_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected"); // -999: none
        QTest::newRow("int") << QByteArray("42") << qint64(42);
        QTest::newRow("text") << QByteArray("\"42\"") << qint64(42);
        QTest::newRow("negative text") << QByteArray("\"-7\"") << qint64(-7);
        // A float is taken when it has no fractional part: 3.0 gives 3, while 3.5 below gives
        // none.
        QTest::newRow("integral float") << QByteArray("3.0") << qint64(3);
        QTest::newRow("fraction") << QByteArray("3.5") << qint64(-999);
        QTest::newRow("word") << QByteArray("\"abc\"") << qint64(-999);
        QTest::newRow("bool") << QByteArray("true") << qint64(-999);
        // This is 2^64 - 1, above the signed 64-bit maximum. A plain cast would wrap it to -1, so
        // it has to answer none.
        QTest::newRow("too large") << QByteArray("18446744073709551615") << qint64(-999);
    }
    void looseIntAcceptsTextAndIntegralFloats() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        const auto result = looseInt(parseJson(value));
        if (expected == -999)
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional<std::int64_t>(expected));
    }
};

QTEST_GUILESS_MAIN(TestInstantJson)
#include "test_instant_json.moc"
