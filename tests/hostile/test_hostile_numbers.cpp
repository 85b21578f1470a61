// Numbers a hostile server or chat member sends where durations, sizes and
// sequences are read: each is read as the record's own "no value" or refusal,
// never overflowed. UBSan turns any overflow here into a failure.
#include "core/checked_number.h"
#include "core/json.h"
#include "features/attachments/domain/attachment.h"
#include "features/chats/domain/chat_attachments.h"

#include <QTest>

#include <climits>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
// The most milliseconds a microsecond duration holds.
constexpr std::int64_t longestMillis = int64Max / 1000;

// The attachment map of a message's content with `durationMs` as written.
Json videoContent(const char *durationMs) {
    return parseJson(QByteArray(R"({"attachmentId":"a1","fileName":"v.mp4","mimeType":"video/mp4",)"
                                R"("byteSize":1,"url":"/d","durationMs":)") +
                     durationMs + "}");
}

// A catalogue entry of the chat's attachment pane.
Json paneEntry(const char *member, const QByteArray &value) {
    Json entry = parseJson(R"({"attachmentId":"a1","messageId":"m1","fileName":"v.mp4",)"
                           R"("mimeType":"video/mp4","byteSize":1,"downloadUrl":"/d",)"
                           R"("messageCreatedAt":"2025-01-01T00:00:00Z"})");
    entry[member] = parseJson(value);
    return entry;
}

// "none", or the duration in microseconds.
QString describe(const std::optional<Micros> &duration) {
    return duration ? QString::number(duration->count()) : u"none"_s;
}

} // namespace

class TestHostileNumbers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checkedConversions() {
        QCOMPARE(checkedAdd(int64Max - 1, 1), std::optional(int64Max));
        QCOMPARE(checkedAdd(int64Max, 1), std::nullopt);
        QCOMPARE(checkedAdd(int64Min, -1), std::nullopt);
        QCOMPARE(checkedMultiply(int64Min, -1), std::nullopt);
        QCOMPARE(checkedMillis(longestMillis), std::optional(Micros(longestMillis * 1000)));
        QCOMPARE(checkedMillis(longestMillis + 1), std::nullopt);
        QCOMPARE(checkedMillis(-longestMillis - 1), std::nullopt);
        QCOMPARE(checkedSeconds(int64Max / 1'000'000 + 1), std::nullopt);
        QCOMPARE(checkedNarrow<int>(std::int64_t(INT_MAX) + 1), std::nullopt);
        QCOMPARE(checkedNarrow<int>(-5), std::optional(-5));
    }

    void doublesOutsideInt64AreRefused_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("2^63") << 9223372036854775808.0 << u"none"_s;
        QTest::newRow("int64 max as a double") << double(int64Max) << u"none"_s;
        QTest::newRow("1e300") << 1e300 << u"none"_s;
        QTest::newRow("infinity") << qInf() << u"none"_s;
        QTest::newRow("NaN") << qQNaN() << u"none"_s;
        QTest::newRow("-2^63") << -9223372036854775808.0 << QString::number(int64Min);
        QTest::newRow("below -2^63") << -9223372036854777856.0 << u"none"_s;
        QTest::newRow("largest double below 2^63")
            << 9223372036854774784.0 << u"9223372036854774784"_s;
        QTest::newRow("fraction truncated") << -2.75 << u"-2"_s;
    }
    void doublesOutsideInt64AreRefused() {
        QFETCH(double, value);
        QFETCH(QString, expected);
        const auto truncated = checkedTruncate(value);
        QCOMPARE(truncated ? QString::number(*truncated) : u"none"_s, expected);
    }

    // History pages, recovery pages, realtime frames and cached rows all
    // reach the video caption and the album mosaic through duration().
    void attachmentDurations_data() {
        QTest::addColumn<QByteArray>("durationMs");
        QTest::addColumn<QString>("duration");
        QTest::newRow("65 s") << QByteArray("65000") << u"65000000"_s;
        QTest::newRow("0") << QByteArray("0") << u"none"_s;
        QTest::newRow("the longest duration")
            << QByteArray::number(longestMillis) << QString::number(longestMillis * 1000);
        QTest::newRow("one past the longest") << QByteArray::number(longestMillis + 1) << u"none"_s;
        QTest::newRow("1e16") << QByteArray("10000000000000000") << u"none"_s;
        QTest::newRow("int64 max") << QByteArray::number(int64Max) << u"none"_s;
        QTest::newRow("int64 min") << QByteArray::number(int64Min) << u"none"_s;
    }
    void attachmentDurations() {
        QFETCH(QByteArray, durationMs);
        QFETCH(QString, duration);
        const Json content = videoContent(durationMs.constData());
        const auto attachment = Attachment::tryFrom(content);
        QVERIFY(attachment);
        QCOMPARE(describe(attachment->duration()), duration);
        // The backend's object and the stored form read the same.
        const Attachment stored = Attachment::fromJson(attachment->toJson());
        QCOMPARE(describe(stored.duration()), duration);
        if (const auto length = attachment->duration())
            QVERIFY(!readableDuration(*length).isEmpty());

        const auto entry = ChatAttachmentEntry::tryFrom(paneEntry("durationMs", durationMs));
        QVERIFY(entry);
        QCOMPARE(describe(entry->duration), duration);
    }

    // Beyond int64 is as unreadable as another type: the attachment reader
    // calls it a type error, the pane leaves the entry out.
    void numbersBeyondInt64() {
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 (void)Attachment::tryFrom(videoContent("18446744073709551615")));
        QVERIFY(!ChatAttachmentEntry::tryFrom(paneEntry("durationMs", "18446744073709551615"))
                     ->duration);
        QVERIFY(!ChatAttachmentEntry::tryFrom(paneEntry("byteSize", "18446744073709551615")));
        QVERIFY(!ChatAttachmentEntry::tryFrom(paneEntry("byteSize", "1e300")));
        QCOMPARE(
            ChatAttachmentEntry::tryFrom(paneEntry("byteSize", "9223372036854775807"))->byteSize,
            int64Max);
        QVERIFY(!readableByteSize(int64Max).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHostileNumbers)
#include "test_hostile_numbers.moc"
