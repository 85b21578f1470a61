#include "core/errors.h"
#include "core/instant.h"
#include "core/json.h"

#include <QTest>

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
        QTest::newRow("nanos cut") << "2025-03-04T05:06:07.123456789Z" << base + 123456;
        QTest::newRow("one digit") << "2025-03-04T05:06:07.5Z" << base + 500000;
        QTest::newRow("offset") << "2025-03-04T08:06:07+03:00" << base;
        QTest::newRow("negative offset") << "2025-03-04T00:06:07-05:00" << base;
        QTest::newRow("compact offset") << "2025-03-04T08:36:07+0330" << base;
        QTest::newRow("hour offset") << "2025-03-04T07:06:07+02" << base;
        QTest::newRow("no offset is utc") << "2025-03-04T05:06:07" << base;
        QTest::newRow("blank separator") << "2025-03-04 05:06:07z" << base;
        QTest::newRow("no seconds") << "2025-03-04T05:06Z" << base - 7'000'000;
        QTest::newRow("date only") << "2025-03-04" << base - (5 * 3600 + 6 * 60 + 7) * 1'000'000LL;
        QTest::newRow("pre-epoch") << "1969-12-31T23:59:59.999999Z" << -1LL;
        QTest::newRow("bad month") << "2025-13-04T05:06:07Z" << qint64(-1) - 1;
        QTest::newRow("bad day") << "2025-02-30T05:06:07Z" << qint64(-1) - 1;
        QTest::newRow("trailing junk") << "2025-03-04T05:06:07Zx" << qint64(-1) - 1;
        QTest::newRow("empty fraction") << "2025-03-04T05:06:07.Z" << qint64(-1) - 1;
        QTest::newRow("empty") << "" << qint64(-1) - 1;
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
        QTest::newRow("micros only") << base + 7 << "2025-03-04T05:06:07.000007Z";
        QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
    }
    void formatsMillisAndMicrosOnlyWhenPresent() {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(formatIso8601(fromEpochMicros(micros)), text);
        QCOMPARE(parseIso8601(text), std::optional<Instant>(fromEpochMicros(micros)));
    }

    void jsonKeepsKeyOrderAndNumberKinds() {
        const Json parsed = parseJson(R"({"z":1,"a":1.0,"m":"ü"})");
        QCOMPARE(dumpJson(parsed), QByteArray(R"({"z":1,"a":1.0,"m":"ü"})"));
        QVERIFY(parsed["z"].is_number_integer());
        QVERIFY(parsed["a"].is_number_float());
    }

    void jsonRejectsMalformedInput_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("bad utf-8 in string") << QByteArray("{\"a\":\"\xff\"}");
        QTest::newRow("overlong utf-8") << QByteArray("{\"a\":\"\xc0\xaf\"}");
        QTest::newRow("syntax") << QByteArray("{\"a\":}");
        QTest::newRow("blank") << QByteArray(" ");
    }
    void jsonRejectsMalformedInput() {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(FormatException, (void)parseJson(bytes));
    }

    void fieldReadersAnswerNoneForWrongTypes() {
        const Json o = parseJson(R"({"s":"x","i":5,"f":2.5,"b":true,"n":null,"o":{}})");
        QCOMPARE(stringField(o, "s"), std::optional<QString>(QStringLiteral("x")));
        QCOMPARE(stringField(o, "i"), std::nullopt);
        QCOMPARE(intField(o, "i"), std::optional<std::int64_t>(5));
        QCOMPARE(intField(o, "f"), std::nullopt);
        QCOMPARE(numberField(o, "i"), std::optional<double>(5.0));
        QCOMPARE(boolField(o, "b"), std::optional<bool>(true));
        QCOMPARE(stringField(o, "n"), std::nullopt);
        QVERIFY(objectField(o, "o").has_value());
        QCOMPARE(intField(o, "missing"), std::nullopt);
        QCOMPARE(stringField(Json::array(), "s"), std::nullopt);
    }

    void looseIntAcceptsTextAndIntegralFloats_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected"); // -999: none
        QTest::newRow("int") << QByteArray("42") << qint64(42);
        QTest::newRow("text") << QByteArray("\"42\"") << qint64(42);
        QTest::newRow("negative text") << QByteArray("\"-7\"") << qint64(-7);
        QTest::newRow("integral float") << QByteArray("3.0") << qint64(3);
        QTest::newRow("fraction") << QByteArray("3.5") << qint64(-999);
        QTest::newRow("word") << QByteArray("\"abc\"") << qint64(-999);
        QTest::newRow("bool") << QByteArray("true") << qint64(-999);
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
