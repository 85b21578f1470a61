// The recording player over a fake media controller: lanes, geometry, the end
// of speech and bounded recovery.
#include "features/gazebos/presentation/gazebo_recording_player_state.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/manual_clock.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// A controller without real media: tests set the public fields or call advanceTo() and fail(), and
// the player learns of it through changed(). No operation suspends, so each one is finished when
// its call returns.
class FakeMediaController final : public RecordingMediaController {
public:
    std::chrono::milliseconds at{0};
    bool isPlaying = false;
    std::optional<QString> error;
    // Read once, in initialise(), so it has to be set before the controller is handed to the
    // player. noSound is read on each play() and can be switched on a live controller.
    bool failInitialise = false;
    bool noSound = false;

    // The co_return makes this a coroutine, so the exception is kept in the task and reaches
    // whoever awaits it, not the plain caller.
    QCoro::Task<void> initialise() override {
        if (failInitialise)
            throw std::runtime_error("no media");
        co_return;
    }
    std::chrono::milliseconds position() const override { return at; }
    bool playing() const override { return isPlaying; }
    std::optional<QString> errorDescription() const override { return error; }
    QCoro::Task<void> seekTo(std::chrono::milliseconds position) override {
        at = position;
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<void> play() override {
        // Thrown before isPlaying changes and before changed() is emitted, so a failed play leaves
        // the controller paused.
        if (noSound)
            throw RecordingSoundUnavailable();
        isPlaying = true;
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<void> pause() override {
        isPlaying = false;
        Q_EMIT changed();
        co_return;
    }
    // Moves the position as running media would, without a seek from the player.
    void advanceTo(std::chrono::milliseconds position) {
        at = position;
        Q_EMIT changed();
    }
    // The error is never cleared, so this controller stays failed and playback can recover only on
    // a new one.
    void fail() {
        error = u"expired"_s;
        Q_EMIT changed();
    }
};

// Start and end are decimal strings, the form in which the experience parser takes its
// milliseconds.
Json speech(const char *id, const char *member, const char *name, const char *start,
            const char *end) {
    return Json{{"id", id},
                {"recordingId", "r"},
                {"memberUserId", member},
                {"speakerDisplayName", name},
                {"sessionStartMs", start},
                {"sessionEndMs", end}};
}

// Gives each speech segment a transcript line with the same times, so row i of the transcript
// matches segment i. The replay lasts 60000 ms, often longer than the speech. With ready false
// only the replay is still processing and has no path; the transcript stays ready.
GazeboRecordingExperience experienceWith(Json speechSegments, bool ready = true) {
    Json transcript = Json::array();
    for (const Json &s : speechSegments)
        transcript.push_back(Json{{"id", s["id"].get<std::string>() + "-t"},
                                  {"recordingId", "r"},
                                  {"memberUserId", s["memberUserId"]},
                                  {"speakerDisplayName", s["speakerDisplayName"]},
                                  {"text", "Привет"},
                                  {"sessionStartMs", s["sessionStartMs"]},
                                  {"sessionEndMs", s["sessionEndMs"]}});
    Json replay =
        ready ? Json{{"status", "ready"}, {"durationMs", "60000"}, {"playbackPath", "/v1/replay/x"}}
              : Json{{"status", "processing"}};
    return GazeboRecordingExperience::fromJson(Json{{"sessionId", "s1"},
                                                    {"status", "ready"},
                                                    {"replay", replay},
                                                    {"speechSegments", speechSegments},
                                                    {"segments", transcript}});
}

} // namespace

class TestGazeboRecordingPlayerState : public QObject {
    Q_OBJECT

    ManualClock m_clock;
    // Borrowed pointers: the player owns the controllers. After a recovery an earlier entry may no
    // longer be alive, so tests then use back().
    QList<FakeMediaController *> m_made;
    // Counts requests for a playback address, and so tells a reused controller from a reload.
    int m_urls = 0;
    // What the next controllers are made with.
    bool m_noSound = false;
    // Unlike m_noSound this is not reset by player(), so a test that sets it has to clear it
    // again.
    bool m_failInitialise = false;

    // Flags must be set after this call, not before: it resets m_noSound, and the factory reads
    // both flags only when the first press or seek makes a controller.
    std::unique_ptr<GazeboRecordingPlayerState> player(GazeboRecordingExperience experience) {
        m_made.clear();
        m_urls = 0;
        m_noSound = false;
        auto state = std::make_unique<GazeboRecordingPlayerState>(
            [this]() -> QCoro::Task<QUrl> {
                ++m_urls;
                co_return QUrl(u"https://media.example/a.wav?sig=%1"_s.arg(m_urls));
            },
            [this](QUrl) {
                auto made = std::make_unique<FakeMediaController>();
                made->noSound = m_noSound;
                made->failInitialise = m_failInitialise;
                // The raw pointer is noted before ownership passes to the player with the return.
                m_made << made.get();
                return made;
            },
            m_clock.clock());
        state->setExperience(std::move(experience));
        return state;
    }

private Q_SLOTS:
    void rules() {
        QCOMPARE(recordingTimeText(7'000), u"0:07"_s);
        // 4503999 ms is 4503 whole seconds, or 75 minutes and 3 seconds: the rest is cut off, not
        // rounded, and minutes do not carry into hours.
        QCOMPARE(recordingTimeText(4'503'999), u"75:03"_s);
        QCOMPARE(recordingSpeakerColor(u"u1"_s), recordingSpeakerColor(u"u1"_s));
        // A decimal too large for 64 bits is held at the maximum instead of wrapping or failing.
        QCOMPARE(recordingMillis(u"99999999999999999999999"_s),
                 std::numeric_limits<std::int64_t>::max());
        // Blocks at least 2 px wide; the playhead 1 px inside at the end.
        RecordingSpeechSegment tiny{u"a"_s, u"r"_s, u"u1"_s, u"A"_s, u"1000"_s, u"1001"_s};
        // The lane keeps a pointer to the segment, so the segment must outlive it.
        const RecordingLane lane{u"u1"_s, u"A"_s, {&tiny}};
        // One millisecond of 100000 on 200 px would be 0.002 px wide, so the width is raised to 2.
        // The left edge is 1000 / 100000 * 200 = 2.
        const auto blocks = laneBlocks(lane, 100'000, 200);
        QCOMPARE(blocks.front().width, 2.0);
        QCOMPARE(blocks.front().x, 2.0);
        QCOMPARE(playheadX(100'000, 100'000, 200), 199.0);
        // A zero duration gives 0 rather than a division by zero.
        QCOMPARE(playheadX(0, 0, 200), 0.0);
        // 950 lies between the end of row 0 at 900 and the start of row 1 at 1000, so no row is
        // active. A start belongs to its row, so 1000 gives row 1.
        QCOMPARE(activeTranscriptRow({0, 1000, 5000}, {900, 4000, 6000}, 950), -1);
        QCOMPARE(activeTranscriptRow({0, 1000, 5000}, {900, 4000, 6000}, 1000), 1);
        QCOMPARE(activeTranscriptRow({0, 1000, 5000}, {900, 4000, 6000}, -5), -1);
    }

    // What QML asks to seek to: a segment's start, saturated from the
    // server's decimal. Past the int64 range it is no position at all.
    void seekPositions_data() {
        QTest::addColumn<QString>("start"); // the segment's decimal start
        QTest::addColumn<QString>("position");
        QTest::newRow("8 s") << u"8000"_s << u"8000"_s;
        // 2^63 - 1 has no exact double and rounds up to 2^63, one past the range. Casting that
        // back to int64 would be undefined, so it has to be refused first.
        QTest::newRow("int64 max: its double is 2^63") << u"9223372036854775807"_s << u"none"_s;
        QTest::newRow("a huge decimal") << u"99999999999999999999999"_s << u"none"_s;
        // Doubles just below 2^63 are 1024 apart, so 2^63 - 1024 is the last one that still fits,
        // and it must come back unchanged.
        QTest::newRow("the largest double below 2^63")
            << u"9223372036854774784"_s << u"9223372036854774784"_s;
        QTest::newRow("negative") << u"-1"_s << u"none"_s;
    }
    void seekPositions() {
        QFETCH(QString, start);
        QFETCH(QString, position);
        // GazeboRecordingPlayerModel::segmentStart hands QML this double.
        const auto seek = recordingSeekPosition(double(recordingMillis(start)));
        // "none" stands for an empty optional, so refused and accepted positions fit in one text
        // column.
        QCOMPARE(seek ? QString::number(*seek) : u"none"_s, position);
        // Infinity and NaN have no integer value and must be refused before any cast.
        QCOMPARE(recordingSeekPosition(qInf()), std::nullopt);
        QCOMPARE(recordingSeekPosition(qQNaN()), std::nullopt);
    }

    void lanesByMemberId() {
        auto state = player(experienceWith(Json::array(
            {speech("a", "u1", "Анна", "0", "1000"), speech("b", "u2", "Анна", "1000", "2000"),
             speech("c", "u1", "Анна", "3000", "4000")})));
        // Both members are called Анна, yet they get a lane each. Segment c joins a in the u1 lane
        // although b lies between them, and the speech ends at the last segment's end, 4000.
        QCOMPARE(state->lanes().size(), std::size_t(2));
        QCOMPARE(state->lanes()[0].memberUserId, u"u1"_s);
        QCOMPARE(state->lanes()[0].segments.size(), std::size_t(2));
        QCOMPARE(state->speechEnd(), 4000);
    }

    void playsToTheEndOfSpeechAndRestarts() {
        auto state = player(experienceWith(Json::array({speech("a", "u1", "Анна", "0", "10000")})));
        QVERIFY(!state->controller()); // nothing loads before the first press
        state->toggle();
        QVERIFY(runUntil([&] { return state->playing(); }));
        QCOMPARE(m_urls, 1);
        FakeMediaController *media = m_made.front();
        media->advanceTo(4000ms);
        QCOMPARE(state->activeRow(), 0);
        // More sound after the speech: the player pauses and the time stops.
        media->advanceTo(12000ms);
        QVERIFY(runUntil([&] { return !state->playing(); }));
        // The media went on to 12000, but the shown position is held at the end of speech.
        QCOMPARE(state->position(), 10000);
        // Play at the end starts from zero.
        state->toggle();
        QVERIFY(runUntil([&] { return state->playing(); }));
        QCOMPARE(media->at, 0ms);
    }

    void withoutSpeechNothingStopsItself() {
        auto state = player(experienceWith(Json::array()));
        // Zero here means that there is no speech limit. Taken as a real end, it would pause the
        // player at once.
        QCOMPARE(state->speechEnd(), 0);
        QVERIFY(state->lanes().empty());
        state->toggle();
        QVERIFY(runUntil([&] { return state->playing(); }));
        m_made.front()->advanceTo(50000ms);
        // Lets a wrongly queued pause take effect before the check that playback goes on.
        drainEvents();
        QVERIFY(state->playing());
        QCOMPARE(state->position(), 50000);
    }

    // Nothing to play the sound on: the failure line says so, and no pause
    // button stands over a position that never moves; loading failures keep
    // their own text. A later press with a device plays and clears it.
    void withoutASoundDeviceTheFailureIsShown() {
        auto state = player(experienceWith(Json::array({speech("a", "u1", "Анна", "0", "9000")})));
        QVERIFY(state->mediaErrorText().isEmpty());
        // Has to follow player(), which resets the flag; the controller is made only by the press
        // below.
        m_noSound = true;
        state->toggle();
        QTRY_VERIFY(state->mediaError());
        QVERIFY(!state->playing());
        QCOMPARE(state->mediaErrorText(),
                 u"Не найдено устройство для воспроизведения звука. Подключите наушники или "
                 "динамики и попробуйте снова."_s);
        // A seek still moves the controller, but it neither starts playback nor clears the
        // failure: only a successful play does that.
        state->seek(1000);
        QTRY_COMPARE(m_made.front()->at, 1000ms);
        QVERIFY(!state->playing());
        QVERIFY(state->mediaError());

        m_made.front()->noSound = false;
        state->toggle();
        QTRY_VERIFY(state->playing());
        QVERIFY(!state->mediaError());
        // A missing sound device does not cost the loaded controller: the second press played on
        // the same one.
        QCOMPARE(m_made.size(), 1);

        auto broken = player(experienceWith(Json::array({speech("a", "u1", "Анна", "0", "9000")})));
        m_failInitialise = true;
        broken->toggle();
        QTRY_VERIFY(broken->mediaError());
        QCOMPARE(broken->mediaErrorText(), u"Не удалось загрузить запись"_s);
        m_failInitialise = false;
    }

    void anUnavailableReplayDoesNothing() {
        auto state =
            player(experienceWith(Json::array({speech("a", "u1", "Анна", "0", "1000")}), false));
        state->toggle();
        state->seek(500);
        drainEvents();
        QCOMPARE(m_urls, 0);
        QVERIFY(!state->controller());
    }

    void recoveryIsBoundedAndKeepsThePosition() {
        auto state = player(experienceWith(Json::array({speech("a", "u1", "Анна", "0", "60000")})));
        // The first seek loads the recording and plays from there, without a press on the button.
        state->seek(5000);
        QVERIFY(runUntil([&] { return state->playing(); }));
        for (int i = 1; i <= GazeboRecordingPlayerState::maxRecoveries; ++i) {
            m_made.back()->fail();
            // Both parts are needed: before the recovery has run the player may still report
            // playing, and the new controller exists before it plays.
            QVERIFY(runUntil([&] { return m_made.size() == i + 1 && state->playing(); }));
            QCOMPARE(m_made.back()->at, 5000ms);
            QVERIFY(!state->mediaError());
        }
        // A fourth error within the minute: the failure line, no new address.
        m_made.back()->fail();
        QVERIFY(runUntil([&] { return state->mediaError(); }));
        // One address for the first load and one for each of the three recoveries.
        QCOMPARE(m_urls, 4);
        QVERIFY(!state->controller());
        // The next press starts afresh.
        state->toggle();
        QVERIFY(runUntil([&] { return state->playing(); }));
        QCOMPARE(m_urls, 5);
        // The position is kept across recoveries but not after the failure line: the new press
        // starts from zero.
        QCOMPARE(m_made.back()->at, 0ms);
        // A minute later recoveries are allowed again.
        m_clock.advance(61s);
        m_made.back()->fail();
        QVERIFY(runUntil([&] { return m_urls == 6 && state->playing(); }));
    }
};

QTEST_MAIN(TestGazeboRecordingPlayerState)
#include "test_gazebo_recording_player_state.moc"
