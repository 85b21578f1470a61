/*
 * Feeds hand-built JSON to the gazebo record readers and checks either the parsed values or the
 * text of the FormatException they throw. Builder functions return a valid object, patched()
 * changes one key in a copy, and the data rows pair the result with the expected message, where an
 * empty string means the read must succeed. failureOf() turns the exception into that string, so
 * accepted and rejected input share one comparison. Invitation messages differ: tryParse reports
 * bad input through an empty result, so their rows carry a bool. The slots after the tables check
 * values directly.
 */
#include "core/errors.h"
#include "features/gazebos/domain/gazebo_records.h"

#include <QTest>

#include <functional>

using namespace velmorix;
using namespace Qt::StringLiterals;

// Json is a column type in the tables below. The macro has to stand outside any namespace, hence
// its place before the anonymous one.
Q_DECLARE_METATYPE(velmorix::Json)

namespace {

// Runs read and returns the message of the FormatException it throws, or a null string if it
// returns normally. Other exception types pass through and fail the test, so they can't be
// mistaken for a rejection.
template<typename F> QString failureOf(F read) {
    try {
        read();
    } catch (const FormatException &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

Json invitation() {
    return Json{{"id", "i1"},        {"gazeboId", "g1"},
                {"chatId", "c1"},    {"messageId", "m1"},
                {"inviterId", "u1"}, {"recipientId", "u2"},
                {"version", 1},      {"presentation", "message"},
                {"state", "active"}, {"expiresAt", "2025-01-01T10:00:00Z"}};
}

// The inviter is a nested object, and invitationVersion belongs to the data; it is separate from
// the version argument that tryParse takes.
Json invitationData() {
    return Json{{"invitationId", "i1"},
                {"gazeboId", "g1"},
                {"gazeboTitle", "Комната"},
                {"inviter", {{"userId", "u1"}, {"displayName", "Аня"}}},
                {"expiresAt", "2025-01-01T10:00:00Z"},
                {"state", "ringing"},
                {"invitationVersion", 3}};
}

// The offsets are Json rather than strings, so a row can also pass a number where the reader wants
// decimal text.
Json speech(const Json &start, const Json &end) {
    return Json{{"id", "s"},
                {"recordingId", "r"},
                {"memberUserId", "u"},
                {"speakerDisplayName", "Аня"},
                {"sessionStartMs", start},
                {"sessionEndMs", end}};
}

// Made to suit experienceValues(): the second speech segment ends far beyond 64 bits, and the
// transcript text has blanks around it that the reader has to trim.
Json experience() {
    Json line = speech("0", "5");
    line["text"] = "  привет  ";
    return Json{
        {"sessionId", "s1"},
        {"status", "ready"},
        {"replay", {{"status", "processing"}}},
        {"speechSegments", Json::array({speech("0", "5"), speech("3", "99999999999999999999999")})},
        {"segments", Json::array({line})}};
}

// Works on its own copy, so calls can be nested to change several keys. A discarded value erases
// the key; a JSON null is stored as null.
Json patched(Json object, const char *key, const Json &value) {
    if (value.is_discarded())
        object.erase(key);
    else
        object[key] = value;
    return object;
}

// Marks a key for removal in patched(). Null can't serve for this, because one row needs replay to
// be present and null.
const Json drop = Json(Json::value_t::discarded);

} // namespace

class TestGazeboRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void invitationReader_data() {
        QTest::addColumn<Json>("object");
        QTest::addColumn<QString>("failure");
        QTest::newRow("valid") << invitation() << QString();
        // An empty string is reported under the name of its key, while text that isn't a date, in
        // the next row, fails under the general invitation message.
        QTest::newRow("expiresAt empty")
            << patched(invitation(), "expiresAt", "") << u"expiresAt"_s;
        QTest::newRow("expiresAt unparsable")
            << patched(invitation(), "expiresAt", "soon") << u"invalid Gazebo invitation"_s;
        QTest::newRow("presentation other")
            << patched(invitation(), "presentation", "popup") << u"invalid Gazebo invitation"_s;
        QTest::newRow("state other")
            << patched(invitation(), "state", "gone") << u"invalid Gazebo invitation"_s;
        QTest::newRow("version 0")
            << patched(invitation(), "version", 0) << u"invalid Gazebo invitation"_s;
        QTest::newRow("version text")
            << patched(invitation(), "version", "1") << u"invalid Gazebo invitation"_s;
        QTest::newRow("messageId empty")
            << patched(invitation(), "messageId", "") << u"messageId"_s;
        // Two faults at once: recipientId is gone and id is a number. Expecting "id" pins the
        // order in which the reader checks its fields.
        QTest::newRow("id before recipient")
            << patched(patched(invitation(), "recipientId", drop), "id", 1) << u"id"_s;
    }
    void invitationReader() {
        QFETCH(Json, object);
        QFETCH(QString, failure);
        QCOMPARE(failureOf([&] { (void)GazeboInvitation::fromJson(object); }), failure);
    }

    void invitationMessage_data() {
        QTest::addColumn<Json>("data");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("parses");
        QTest::newRow("valid") << invitationData() << u"gazebo_invitation"_s << 1 << true;
        // An empty title is acceptable here, unlike the empty expiresAt and messageId of the other
        // reader.
        QTest::newRow("empty title")
            << patched(invitationData(), "gazeboTitle", "") << u"gazebo_invitation"_s << 1 << true;
        // This row and the next have valid data, so only the version or the type argument can
        // cause the refusal.
        QTest::newRow("version 2") << invitationData() << u"gazebo_invitation"_s << 2 << false;
        QTest::newRow("other type") << invitationData() << u"text"_s << 1 << false;
        QTest::newRow("invitationVersion text")
            << patched(invitationData(), "invitationVersion", "3") << u"gazebo_invitation"_s << 1
            << false;
        QTest::newRow("inviter not an object")
            << patched(invitationData(), "inviter", "u1") << u"gazebo_invitation"_s << 1 << false;
        QTest::newRow("unknown state")
            << patched(invitationData(), "state", "lost") << u"gazebo_invitation"_s << 1 << false;
        QTest::newRow("not a date")
            << patched(invitationData(), "expiresAt", "x") << u"gazebo_invitation"_s << 1 << false;
        // Input of the wrong JSON kind must give an empty result as well; an exception would fail
        // the test.
        QTest::newRow("not an object") << Json::array() << u"gazebo_invitation"_s << 1 << false;
    }
    void invitationMessage() {
        QFETCH(Json, data);
        QFETCH(QString, type);
        QFETCH(int, version);
        QFETCH(bool, parses);
        const auto message = GazeboInvitationMessage::tryParse(data, type, version);
        QCOMPARE(bool(message), parses);
        // The message test must come first: looking up a string key in the array row would throw.
        // The empty title row parses but skips the value checks.
        if (message && type == u"gazebo_invitation" && data["gazeboTitle"] == "Комната") {
            QCOMPARE(message->inviterDisplayName, u"Аня"_s);
            QCOMPARE(message->state, GazeboInvitationState::ringing);
        }
    }

    void recordingReaders_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<Json>("object");
        QTest::addColumn<QString>("failure");
        // The end must lie after the start: 0..0 is refused, 0..1 in the next row passes.
        QTest::newRow("speech 0..0")
            << u"speech"_s << speech("0", "0") << u"recording speech segment"_s;
        QTest::newRow("speech 0..1") << u"speech"_s << speech("0", "1") << QString();
        // The end is 2^64 times 10000. Wrapped to 64 bits it would become 0 and be refused like
        // 0..0, so acceptance shows the offsets are compared at full length.
        QTest::newRow("speech end beyond 64 bits")
            << u"speech"_s << speech("0", "184467440737095516160000") << QString();
        QTest::newRow("speech start as number")
            << u"speech"_s << speech(0, "1") << u"recording speech segment"_s;
        QTest::newRow("speech negative start")
            << u"speech"_s << speech("-1", "1") << u"recording speech segment"_s;
        // The key is present but empty, which counts as missing.
        QTest::newRow("speech missing speaker")
            << u"speech"_s << patched(speech("0", "1"), "speakerDisplayName", "")
            << u"recording speech segment"_s;
        QTest::newRow("transcript blank text")
            << u"transcript"_s << patched(speech("0", "1"), "text", "   ")
            << u"recording transcript segment"_s;
        // The expected message is that of the speech segment, so a transcript line with bad
        // offsets fails under the shared speech name and not its own.
        QTest::newRow("transcript bad offsets")
            << u"transcript"_s << patched(speech("2", "1"), "text", "a")
            << u"recording speech segment"_s;
        // A path is required once the status is ready; a replay still processing, two rows below,
        // may leave out both path and duration.
        QTest::newRow("replay ready without path")
            << u"replay"_s << Json{{"status", "ready"}, {"durationMs", "10"}}
            << u"recording replay"_s;
        QTest::newRow("replay ready")
            << u"replay"_s
            << Json{{"status", "ready"}, {"durationMs", "10"}, {"playbackPath", "/v1/r"}}
            << QString();
        QTest::newRow("replay processing empty")
            << u"replay"_s << Json{{"status", "processing"}} << QString();
        // A full address is refused even while the replay is pending, when no path is needed at
        // all.
        QTest::newRow("replay full url")
            << u"replay"_s
            << Json{{"status", "pending"}, {"playbackPath", "https://example.org/v1/r"}}
            << u"recording replay"_s;
        QTest::newRow("replay duration number")
            << u"replay"_s << Json{{"status", "pending"}, {"durationMs", 10}}
            << u"recording replay"_s;
        // A replay that is null fails as "recording object", whereas a missing segments list, in
        // the next row, fails as "recording experience".
        QTest::newRow("experience replay null")
            << u"experience"_s << patched(experience(), "replay", nullptr) << u"recording object"_s;
        QTest::newRow("experience segments missing")
            << u"experience"_s << patched(experience(), "segments", drop)
            << u"recording experience"_s;
        QTest::newRow("experience speech element not object")
            << u"experience"_s << patched(experience(), "speechSegments", Json::array({1}))
            << u"recording object"_s;
        // An unfamiliar availability must not cost the whole summary; experienceValues() checks
        // that it reads as unknown.
        QTest::newRow("summary unknown availability")
            << u"summary"_s
            << Json{{"id", "s"}, {"availability", "lost"}, {"startedAt", "2025-01-01T10:00:00Z"}}
            << QString();
        // endedAt may be absent, as in the row above, but if given it must parse.
        QTest::newRow("summary bad endedAt")
            << u"summary"_s
            << Json{{"id", "s"}, {"startedAt", "2025-01-01T10:00:00Z"}, {"endedAt", "later"}}
            << u"recording session summary"_s;
        QTest::newRow("summary without start")
            << u"summary"_s << Json{{"id", "s"}} << u"recording session summary"_s;
    }
    void recordingReaders() {
        QFETCH(QString, reader);
        QFETCH(Json, object);
        QFETCH(QString, failure);
        // The last branch takes every other name, so a misspelt reader in a row would run the
        // summary reader.
        const std::function<void()> read = [&] {
            if (reader == u"speech")
                (void)RecordingSpeechSegment::fromJson(object);
            else if (reader == u"transcript")
                (void)RecordingTranscriptSegment::fromJson(object);
            else if (reader == u"replay")
                (void)RecordingReplay::fromJson(object);
            else if (reader == u"experience")
                (void)GazeboRecordingExperience::fromJson(object);
            else
                (void)GazeboRecordingSessionSummary::fromJson(object);
        };
        QCOMPARE(failureOf(read), failure);
    }

    void experienceValues() {
        const auto e = GazeboRecordingExperience::fromJson(experience());
        // The segments end at 5 and at the huge value. The latter comes back digit for digit,
        // which a 64-bit integer or a double couldn't do.
        QCOMPARE(e.speechEndMs(), u"99999999999999999999999"_s);
        QCOMPARE(e.segments.at(0).text, u"привет"_s);
        QCOMPARE(e.status, RecordingTranscriptStatus::ready);
        QCOMPARE(e.replay.status, RecordingReplayStatus::processing);
        // Without speech segments the end is "0", not an empty string.
        Json none = experience();
        none["speechSegments"] = Json::array();
        QCOMPARE(GazeboRecordingExperience::fromJson(none).speechEndMs(), u"0"_s);
        // Leading zeros are dropped, and the offsets compare as numbers: as plain text "0010"
        // sorts before "007" and the segment would be refused.
        QCOMPARE(RecordingSpeechSegment::fromJson(speech("007", "0010")).sessionStartMs, u"7"_s);
        const auto summary = GazeboRecordingSessionSummary::fromJson(
            Json{{"id", "s"}, {"availability", "lost"}, {"startedAt", "2025-01-01T10:00:00Z"}});
        QCOMPARE(summary.availability, GazeboRecordingAvailability::unknown);
    }

    void zoneLessTimesAreLocal() {
        // The zone must be set before the read, because a time without a zone is taken as local:
        // 10:00 at UTC+5 becomes 05:00 UTC.
        qputenv("TZ", "Asia/Yekaterinburg"); // UTC+5, no daylight saving
        const auto summary = GazeboRecordingSessionSummary::fromJson(
            Json{{"id", "s"}, {"startedAt", "2025-01-01T10:00:00"}});
        QCOMPARE(formatIso8601(summary.startedAt), u"2025-01-01T05:00:00.000Z"_s);
        qunsetenv("TZ");
    }

    void affirmativeState() {
        // Each of the first three states lacks one of the needed parts: a session id, a time or
        // the flag. The default instant is enough, as only its presence counts.
        const Instant t{};
        QVERIFY(!(GazeboActiveRecordingState{true, u""_s, t}.isAffirmative()));
        QVERIFY(!(GazeboActiveRecordingState{true, u"s"_s, std::nullopt}.isAffirmative()));
        QVERIFY(!(GazeboActiveRecordingState{false, u"s"_s, t}.isAffirmative()));
        QVERIFY((GazeboActiveRecordingState{true, u"s"_s, t}.isAffirmative()));
    }
};

QTEST_GUILESS_MAIN(TestGazeboRecords)
#include "test_gazebo_records.moc"
