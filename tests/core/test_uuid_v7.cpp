/*
 * Checks the layout, order and error handling of UUIDv7 ids, using a generator whose clock and
 * entropy are scripted. The first id takes its timestamp and counter from those two sources;
 * further ids in the same or an earlier millisecond step the counter instead, which counterOf
 * reads back from the text so that steps compare as numbers. The last tests cover the check for
 * the canonical form and the process's shared generator.
 */
#include "core/errors.h"
#include "core/identity/uuid_v7.h"

#include <QTest>

#include <deque>

using namespace velmorix;

namespace {

// A scripted clock and entropy source for one generator.
struct Script {
    // Both queues need at least one entry, because front is called unchecked. The last entry stays
    // and repeats: {1000, 999} reads 1000, then 999 from there on.
    std::deque<std::int64_t> times;
    std::deque<std::vector<int>> entropy;

    // The lambdas capture this, so the script must outlive the generator and must not be moved.
    UuidV7Generator generator() {
        return UuidV7Generator(
            [this] {
                const auto t = times.front();
                if (times.size() > 1)
                    times.pop_front();
                return t;
            },
            [this](int) {
                auto bytes = entropy.front();
                if (entropy.size() > 1)
                    entropy.pop_front();
                return bytes;
            });
    }
};

std::vector<int> bytes(int value) {
    return std::vector<int>(10, value);
}

// The 74-bit counter of an id, as hex of rand_a (12 bits) and rand_b (62 bits).
UInt128 counterOf(const QString &id) {
    // Without hyphens there are 32 digits: 12 of timestamp, the version, 3 of rand_a, then 16
    // holding the variant and rand_b.
    const QString hex = QString(id).remove(u'-');
    const auto randA = hex.mid(13, 3).toULongLong(nullptr, 16);
    // The mask drops the two variant bits at the top of the last 16 digits.
    const auto randB = hex.mid(16, 16).toULongLong(nullptr, 16) & ((1ULL << 62) - 1);
    return ((UInt128)randA << 62) | randB;
}

const UInt128 counterMask = ((UInt128)1 << 74) - 1;

} // namespace

class TestUuidV7 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodesTimestampVersionAndVariant() {
        // With zero entropy only the timestamp and the fixed bits remain: version 7, and variant
        // bits 10, which show as the digit 8.
        Script s{{0x0123456789ab}, {bytes(0)}};
        auto g = s.generator();
        QCOMPARE(g.generate(), QStringLiteral("01234567-89ab-7000-8000-000000000000"));
        Script all{{1}, {bytes(255)}};
        auto g2 = all.generator();
        // The top six bits of the first entropy byte are dropped.
        QCOMPARE(g2.generate(), QStringLiteral("00000000-0001-7fff-bfff-ffffffffffff"));
    }

    void sameMillisecondStepsTheCounter() {
        Script s{{1000}, {bytes(1)}};
        auto g = s.generator();
        const QString a = g.generate();
        const QString b = g.generate();
        // The first 13 characters are the 12 timestamp digits and one hyphen.
        QCOMPARE(a.left(13), b.left(13));
        QCOMPARE(counterOf(b), counterOf(a) + 1);
        QVERIFY(a < b);
    }

    void clockSteppingBackKeepsTheLastTimestamp() {
        // The second entropy entry differs so that a freshly drawn counter would show; the id must
        // keep 1000 (0x3e8) and step the old counter by one.
        Script s{{1000, 999}, {bytes(1), bytes(200)}};
        auto g = s.generator();
        const QString a = g.generate();
        const QString b = g.generate();
        QCOMPARE(b.left(13), QStringLiteral("00000000-03e8"));
        QCOMPARE(counterOf(b), counterOf(a) + 1);
        QVERIFY(a < b);
    }

    void counterOverflowMovesOneMillisecondAhead() {
        // 0x3f followed by 0xff…: the largest 74-bit counter.
        std::vector<int> max(10, 255);
        Script s{{5000}, {max, bytes(0)}};
        auto g = s.generator();
        const QString a = g.generate();
        QCOMPARE(counterOf(a), counterMask);
        const QString b = g.generate();
        QCOMPARE(b.left(13), QStringLiteral("00000000-1389")); // 5001
        QCOMPARE(counterOf(b), (UInt128)0);
        QVERIFY(a < b);
        // The lead carries on while the clock still reads 5000.
        const QString c = g.generate();
        QCOMPARE(c.left(13), QStringLiteral("00000000-1389"));
        QVERIFY(b < c);
    }

    void stateErrorsLeaveTheGeneratorUnchanged_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<int>("entropyCount");
        QTest::addColumn<int>("entropyValue");
        QTest::addColumn<QString>("message");
        // This is 2 to the power of 48, one more than the largest timestamp that fits.
        QTest::newRow("after 48 bits")
            << qint64(281474976710656) << 10 << 1 << "UUIDv7 timestamp is outside its 48-bit range";
        QTest::newRow("before epoch")
            << qint64(-1) << 10 << 1 << "UUIDv7 timestamp is outside its 48-bit range";
        QTest::newRow("nine bytes")
            << qint64(1) << 9 << 1 << "UUIDv7 entropy source must return exactly 10 bytes";
        // Entropy arrives as ints, so a value can lie outside 0 to 255; that gives the same
        // message as a wrong count.
        QTest::newRow("value 256")
            << qint64(1) << 10 << 256 << "UUIDv7 entropy source must return exactly 10 bytes";
        QTest::newRow("negative value")
            << qint64(1) << 10 << -1 << "UUIDv7 entropy source must return exactly 10 bytes";
    }
    void stateErrorsLeaveTheGeneratorUnchanged() {
        QFETCH(qint64, time);
        QFETCH(int, entropyCount);
        QFETCH(int, entropyValue);
        QFETCH(QString, message);
        bool faulty = true;
        std::int64_t now = time;
        // Both lambdas capture by reference, so changing now and faulty below changes what this
        // same generator reads.
        UuidV7Generator g([&] { return now; },
                          [&](int) {
                              return faulty
                                         ? std::vector<int>(std::size_t(entropyCount), entropyValue)
                                         : bytes(1);
                          });
        try {
            (void)g.generate();
            QFAIL("expected a state error");
        } catch (const StateError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        faulty = false;
        // Had the failed call kept 2 to the power of 48 as its last timestamp, 7 would look like a
        // clock stepping back and the id would not start with it.
        now = 7;
        QCOMPARE(g.generate().left(13), QStringLiteral("00000000-0007"));
    }

    void lastMillisecondIsAcceptedAndCanBeExhausted() {
        std::vector<int> max(10, 255);
        // The largest timestamp with a full counter: the second call can neither step the counter
        // nor move a millisecond ahead, so it must throw.
        Script s{{281474976710655}, {max}};
        auto g = s.generator();
        QCOMPARE(g.generate().left(13), QStringLiteral("ffffffff-ffff"));
        try {
            (void)g.generate();
            QFAIL("expected exhaustion");
        } catch (const StateError &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("UUIDv7 timestamp and entropy are exhausted"));
        }
    }

    void canonicalForm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("canonical");
        const QString id = QStringLiteral("01890a5d-ac96-774b-bcce-b302099a8057");
        QTest::newRow("v7") << id << true;
        QTest::newRow("upper case") << id.toUpper() << false;
        QTest::newRow("v4") << QStringLiteral("01890a5d-ac96-474b-bcce-b302099a8057") << false;
        // The digit c is binary 1100, so its top bits are 11 where the variant needs 10.
        QTest::newRow("variant c")
            << QStringLiteral("01890a5d-ac96-774b-ccce-b302099a8057") << false;
        // A pattern ending in $ would let a trailing line break through.
        QTest::newRow("line break") << id + u'\n' << false;
        QTest::newRow("braces") << u'{' + id + u'}' << false;
        QTest::newRow("no hyphen") << QString(id).remove(8, 1) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void canonicalForm() {
        QFETCH(QString, text);
        QFETCH(bool, canonical);
        QCOMPARE(isCanonicalUuidV7(text), canonical);
    }

    void sharedGeneratorIsCanonicalAndIncreasing() {
        QString previous;
        for (int i = 0; i < 2000; ++i) {
            const QString id = newUuidV7();
            QVERIFY2(isCanonicalUuidV7(id), qPrintable(id));
            // Strictly increasing even when many ids fall into one millisecond; the null string at
            // the start sorts before any id.
            QVERIFY(previous < id);
            previous = id;
        }
    }
};

QTEST_GUILESS_MAIN(TestUuidV7)
#include "test_uuid_v7.moc"
