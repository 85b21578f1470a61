/*
 * Checks which message events turn into a sound, and how clips are loaded, shared, started and
 * released. Rig sends received() and sent() calls through real settings, foreground state and a
 * manual clock into an output; with FakeOutput behind it, the played list shows which requests got
 * past the filters. FakeFactory instead feeds fake clips to a real AudioSoundOutput, and its gate
 * holds a load open so that a test can act in the meantime. The last class covers the foreground
 * tracker and the scope lookups. main() runs the test classes in turn under one application object
 * and merges their results.
 */
#include "features/notifications/app_in_front.h"
#include "features/notifications/audio_sound_output.h"
#include "features/notifications/message_sounds.h"
#include "features/notifications/message_sounds_scope.h"
#include "features/notifications/sound_settings.h"
#include "features/notifications/sound_settings_scope.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/manual_clock.h"

#include <QCoroSignal>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <deque>
#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Answers each play at once: a success, or the next scripted failure.
class FakeOutput final : public SoundOutput {
public:
    // The request is logged before its outcome is looked at, so played also counts plays that
    // fail. started gets an entry only when the play succeeds and admitted() still answers true.
    // With no outcomes scripted, a play succeeds.
    QCoro::Task<void> play(MessageSound sound, Admitted admitted) override {
        played.push_back(sound);
        const bool fail = !outcomes.empty() && !outcomes.front();
        if (!outcomes.empty())
            outcomes.pop_front();
        if (fail)
            throw std::runtime_error("device busy");
        if (admitted())
            started.push_back(sound);
        co_return;
    }
    QCoro::Task<void> dispose() override {
        disposed = true;
        co_return;
    }

    std::vector<MessageSound> played;
    std::vector<MessageSound> started;
    std::deque<bool> outcomes; // false: that play fails
    bool disposed = false;
};

// A latch that opens once. The signal reaches only coroutines already waiting, so a load has to
// look at isOpen first or it would wait for a signal that has already gone by.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() {
        // Set before the signal, so that code resumed by it already finds the gate open.
        isOpen = true;
        Q_EMIT opened();
    }
    bool isOpen = false;
Q_SIGNALS:
    void opened();
};

// Shared by a factory and the clips it makes, so the counts add up over both sounds and can still
// be read after a clip is gone.
struct ClipLog {
    int loads = 0;
    int rewinds = 0;
    int resumes = 0;
    int disposals = 0;
};

class FakeClip final : public SoundClip {
public:
    explicit FakeClip(std::shared_ptr<ClipLog> log)
        : m_log(std::move(log)) {}
    QCoro::Task<void> rewind() override {
        ++m_log->rewinds;
        co_return;
    }
    QCoro::Task<void> resume() override {
        ++m_log->resumes;
        co_return;
    }
    QCoro::Task<void> dispose() override {
        ++m_log->disposals;
        co_return;
    }

private:
    std::shared_ptr<ClipLog> m_log;
};

// A clip factory whose loads wait for a gate and may be told to fail.
struct FakeFactory {
    // These are shared pointers because factory() copies them into its lambda: a test that opens
    // the gate or sets failuresLeft later still reaches the loads made by the output.
    std::shared_ptr<ClipLog> log = std::make_shared<ClipLog>();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<int> failuresLeft = std::make_shared<int>(0);

    // A static coroutine taking its arguments by value: they live in the coroutine frame, so the
    // load can stay suspended at the gate without relying on the lambda or the FakeFactory still
    // existing.
    static QCoro::Task<std::shared_ptr<SoundClip>> load(std::shared_ptr<ClipLog> log,
                                                        std::shared_ptr<Gate> gate,
                                                        std::shared_ptr<int> failuresLeft) {
        // Counted before the wait, so a test can see that a load has begun while the gate is still
        // closed.
        ++log->loads;
        if (!gate->isOpen)
            co_await qCoro(gate.get(), &Gate::opened);
        // Checked after the gate and used up one at a time: with failuresLeft at 1 the first load
        // throws and the next one yields a clip.
        if (*failuresLeft > 0) {
            --*failuresLeft;
            throw std::runtime_error("cannot open the file");
        }
        co_return std::make_shared<FakeClip>(log);
    }

    // The sound argument is ignored, so loads of either sound count in the same log.
    AudioSoundOutput::ClipFactory factory() const {
        return [log = log, gate = gate, failuresLeft = failuresLeft](MessageSound) {
            return load(log, gate, failuresLeft);
        };
    }
};

// done turns true only if the play finishes without throwing. Both pointers are used after a
// suspension, so what they point to must outlive the task.
QCoro::Task<void> playAndMark(AudioSoundOutput *output, bool *done) {
    co_await output->play(MessageSound::sent, [] { return true; });
    *done = true;
}

// The order of the members matters: sounds is built from the ones above it, and is destroyed
// before them because it comes last.
struct Rig {
    explicit Rig(std::shared_ptr<SoundOutput> output = std::make_shared<FakeOutput>())
        : output(std::move(output)) {}

    test::ManualClock clock;
    AppInFront inFront;
    SoundSettings settings{[] { return QString(); }, std::shared_ptr<SoundPreferenceStore>()};
    std::shared_ptr<SoundOutput> output;
    MessageSounds sounds{&settings, output, &inFront, clock.clock()};

    // The cast is unchecked. It holds only for a Rig built with the default output, so a test that
    // passes in an AudioSoundOutput must not call this.
    FakeOutput &fake() { return static_cast<FakeOutput &>(*output); }
};

} // namespace

// Each test builds its own Rig, so remembered ids, gaps and the muted state do not carry over from
// one test or data row to the next.
class TestMessageSounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The one second step is longer than the gap between equal sounds, so the repeat is stopped by
    // its id. The sent() call shows that both kinds of message share one memory of ids.
    void playsOncePerMessageId() {
        Rig rig;
        rig.sounds.received(u"m1"_s);
        rig.clock.advance(1s);
        rig.sounds.received(u"m1"_s);
        rig.sounds.sent(u"m1"_s);
        test::drainEvents();
        QCOMPARE(rig.fake().played, std::vector{MessageSound::received});
    }

    // The loop runs one past the limit: ids 0 to 256 make 257 plays, and storing 256 pushes out 0.
    // Asking for 256 again is therefore silent, while 0 counts as new and brings the total to 258.
    void forgetsTheOldestIdBeyondTheLimit() {
        Rig rig;
        for (int i = 0; i <= MessageSounds::rememberedIdLimit; ++i) {
            rig.sounds.received(QString::number(i));
            rig.clock.advance(1s);
        }
        QCOMPARE(rig.fake().played.size(), std::size_t(257));
        rig.sounds.received(u"256"_s);
        rig.clock.advance(1s);
        rig.sounds.received(u"0"_s);
        QCOMPARE(rig.fake().played.size(), std::size_t(258));
    }

    // The gap ends exactly at 400 ms: 399 is still silent, 400 plays. It is kept for each sound
    // separately, so a sent sound 100 ms after a received one is heard.
    void keepsAGapPerSound_data() {
        QTest::addColumn<bool>("secondIsSent");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("plays");
        QTest::newRow("same sound 300 ms apart") << false << 300 << 1;
        QTest::newRow("same sound 399 ms apart") << false << 399 << 1;
        QTest::newRow("same sound 400 ms apart") << false << 400 << 2;
        QTest::newRow("other sound 100 ms apart") << true << 100 << 2;
        // The second message comes at a time 60 s before the first. A negative distance must not
        // count as being inside the gap, or sounds would stay off until the clock had caught up.
        QTest::newRow("clock set back") << false << -60'000 << 2;
    }
    void keepsAGapPerSound() {
        QFETCH(bool, secondIsSent);
        QFETCH(int, gapMs);
        QFETCH(int, plays);
        Rig rig;
        rig.sounds.received(u"m1"_s);
        rig.clock.advance(std::chrono::milliseconds(gapMs));
        if (secondIsSent)
            rig.sounds.sent(u"m2"_s);
        else
            rig.sounds.received(u"m2"_s);
        QCOMPARE(int(rig.fake().played.size()), plays);
    }

    // The id is remembered even though nothing played, so m1 stays silent when it is delivered
    // again after the return to the front. m2 shows that new messages do sound again.
    void aMessageFromTheBackgroundNeverSounds() {
        Rig rig;
        rig.inFront.didChangeAppLifecycleState(Qt::ApplicationInactive);
        rig.sounds.received(u"m1"_s);
        rig.inFront.didChangeAppLifecycleState(Qt::ApplicationActive);
        rig.sounds.received(u"m1"_s);
        QVERIFY(rig.fake().played.empty());
        rig.sounds.received(u"m2"_s);
        QCOMPARE(rig.fake().played.size(), std::size_t(1));
    }

    // The reverse of the background case: the switch is checked before the id is stored, so the
    // same message may still sound once sounds are back on.
    void aRequestWhileSwitchedOffIsNotRemembered() {
        Rig rig;
        test::awaitTask(rig.settings.setEnabled(false));
        rig.sounds.received(u"m1"_s);
        QVERIFY(rig.fake().played.empty());
        test::awaitTask(rig.settings.setEnabled(true));
        rig.sounds.received(u"m1"_s);
        QCOMPARE(rig.fake().played.size(), std::size_t(1));
    }

    // "f" a failed play, "s" a successful one; each is a new message.
    void mutesAfterTwoFailuresInARow_data() {
        // A success in between resets the count, which is why "fsf" has two failures and yet does
        // not mute.
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<bool>("muted");
        QTest::newRow("two failures") << u"ff"_s << true;
        QTest::newRow("failure, success, failure") << u"fsf"_s << false;
        QTest::newRow("success, failure") << u"sf"_s << false;
    }
    void mutesAfterTwoFailuresInARow() {
        QFETCH(QString, outcomes);
        QFETCH(bool, muted);
        Rig rig;
        for (const QChar c : outcomes) {
            // Turns the letter into FakeOutput's flag: 's' pushes true, 'f' pushes false and so a
            // throw. The ignored messages are also expectations, since QTest fails a test whose
            // ignored message never arrives.
            rig.fake().outcomes.push_back(c == u's');
            if (c == u'f')
                QTest::ignoreMessage(QtInfoMsg, "[sounds] received failed: device busy");
        }
        if (muted)
            QTest::ignoreMessage(QtInfoMsg,
                                 "[sounds] muted for this session after repeated failures");
        int id = 0;
        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            rig.sounds.received(QString::number(++id));
            rig.clock.advance(1s);
        }
        // received() returns no task to await, so the result of the last play is polled for.
        QTRY_COMPARE(rig.sounds.isMuted(), muted);
        // The new id comes a second after the last one and no scripted outcome is left, so only
        // muting can keep the count from rising by one.
        const std::size_t before = rig.fake().played.size();
        rig.sounds.received(QString::number(++id));
        QCOMPARE(rig.fake().played.size(), before + (muted ? 0 : 1));
    }

    // A clip still loading when the app leaves the front or the sounds are
    // switched off is rewound but never started.
    void aClipReadyTooLateStaysSilent_data() {
        // Coming back does not revive a request: once the app has left the front, the pending play
        // has lost its admission for good.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("resumes");
        QTest::newRow("nothing") << u"nothing"_s << 1;
        QTest::newRow("left the front") << u"leave"_s << 0;
        QTest::newRow("left and came back") << u"leave and return"_s << 0;
        QTest::newRow("switched off") << u"off"_s << 0;
    }
    void aClipReadyTooLateStaysSilent() {
        QFETCH(QString, meanwhile);
        QFETCH(int, resumes);
        FakeFactory factory;
        Rig rig(std::make_shared<AudioSoundOutput>(factory.factory()));
        rig.sounds.received(u"m1"_s);
        // The load starts within received() itself, and the closed gate now holds it while the
        // state changes below.
        QCOMPARE(factory.log->loads, 1);
        if (meanwhile.startsWith(u"leave"))
            rig.inFront.didChangeAppLifecycleState(Qt::ApplicationHidden);
        if (meanwhile == u"leave and return")
            rig.inFront.didChangeAppLifecycleState(Qt::ApplicationActive);
        if (meanwhile == u"off")
            test::awaitTask(rig.settings.setEnabled(false));
        factory.gate->open();
        // Each row has to reach the rewind. Without this wait, a resumes count of 0 could just
        // mean that the clip had not loaded yet.
        QTRY_COMPARE(factory.log->rewinds, 1);
        QCOMPARE(factory.log->resumes, resumes);
    }

    void disposeStopsFollowingAndReleasesTheOutput() {
        Rig rig;
        test::awaitTask(rig.sounds.dispose());
        QVERIFY(rig.fake().disposed);
        rig.sounds.received(u"m1"_s);
        QVERIFY(rig.fake().played.empty());
    }
};

class TestAudioSoundOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Both plays start while the gate is closed, so the second has to join the load in progress.
    // The third reuses the finished clip, giving 3 resumes from 1 load; the other sound then needs
    // a load of its own.
    void loadsEachClipOnceAndShares() {
        FakeFactory factory;
        AudioSoundOutput output(factory.factory());
        bool firstDone = false;
        bool secondDone = false;
        auto first = playAndMark(&output, &firstDone);
        auto second = playAndMark(&output, &secondDone);
        QCOMPARE(factory.log->loads, 1);
        factory.gate->open();
        test::awaitTask(std::move(first));
        test::awaitTask(std::move(second));
        QVERIFY(firstDone && secondDone);
        test::awaitTask(output.play(MessageSound::sent, [] { return true; }));
        QCOMPARE(factory.log->loads, 1);
        QCOMPARE(factory.log->resumes, 3);
        test::awaitTask(output.play(MessageSound::received, [] { return true; }));
        QCOMPARE(factory.log->loads, 2);
    }

    // If the failed load were kept, the second play would fail with the same error. Two loads and
    // one resume show that it starts afresh.
    void aFailedLoadIsForgotten() {
        FakeFactory factory;
        factory.gate->open();
        *factory.failuresLeft = 1;
        AudioSoundOutput output(factory.factory());
        const auto error = test::awaitFailure<std::runtime_error>(
            output.play(MessageSound::received, [] { return true; }));
        QCOMPARE(QString::fromUtf8(error.what()), u"cannot open the file"_s);
        test::awaitTask(output.play(MessageSound::received, [] { return true; }));
        QCOMPARE(factory.log->loads, 2);
        QCOMPARE(factory.log->resumes, 1);
    }

    // The first play is refused admission, so its clip is loaded but not started. The second
    // leaves no clip behind, hence one disposal and no resumes.
    void disposeClosesLoadedClipsAndSkipsFailedOnes() {
        FakeFactory factory;
        factory.gate->open();
        AudioSoundOutput output(factory.factory());
        test::awaitTask(output.play(MessageSound::received, [] { return false; }));
        *factory.failuresLeft = 1;
        (void)test::awaitFailure<std::runtime_error>(
            output.play(MessageSound::sent, [] { return true; }));
        test::awaitTask(output.dispose());
        QCOMPARE(factory.log->disposals, 1);
        QCOMPARE(factory.log->resumes, 0);
    }

    void bundlesShortPcmSounds_data() {
        QTest::addColumn<MessageSound>("sound");
        QTest::addColumn<QString>("path");
        QTest::newRow("received") << MessageSound::received
                                  << u"assets/sounds/message_received.wav"_s;
        QTest::newRow("sent") << MessageSound::sent << u"assets/sounds/message_sent.wav"_s;
    }
    void bundlesShortPcmSounds() {
        QFETCH(MessageSound, sound);
        QFETCH(QString, path);
        QCOMPARE(assetPath(sound), path);
        QCOMPARE(u"assets/"_s + assetKey(sound), path);
        QFile file(u":/"_s + assetPath(sound));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        // 44 bytes is the size of a plain PCM WAV header. The check also keeps the reads at
        // offsets 20 and 28 inside the data.
        QVERIFY(data.size() > 44);
        QCOMPARE(data.first(4), QByteArray("RIFF"));
        QCOMPARE(data.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint16>(data.constData() + 20), quint16(1)); // PCM
        // The length is the sample bytes divided by the bytes per second: 26,460 bytes at 88,200
        // per second last 0.3 s. A byte rate of zero gives infinity, which the upper bound
        // rejects.
        const auto byteRate = qFromLittleEndian<quint32>(data.constData() + 28);
        const double seconds = double(data.size() - 44) / byteRate;
        QVERIFY2(seconds > 0.05 && seconds < 1.0, qPrintable(QString::number(seconds)));
    }
};

class TestAppInFrontAndScopes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An unknown state counts as being in front. The column is an int so that -1 can stand for "no
    // state", which the test turns into nullopt.
    void followsTheApplicationState_data() {
        QTest::addColumn<int>("initial"); // -1: unknown
        QTest::addColumn<bool>("value");
        QTest::newRow("unknown") << -1 << true;
        QTest::newRow("active") << int(Qt::ApplicationActive) << true;
        QTest::newRow("inactive") << int(Qt::ApplicationInactive) << false;
        QTest::newRow("hidden") << int(Qt::ApplicationHidden) << false;
        QTest::newRow("suspended") << int(Qt::ApplicationSuspended) << false;
    }
    void followsTheApplicationState() {
        QFETCH(int, initial);
        QFETCH(bool, value);
        AppInFront inFront(initial < 0 ? std::nullopt
                                       : std::optional(Qt::ApplicationState(initial)));
        QCOMPARE(inFront.value(), value);
        QSignalSpy spy(&inFront, &AppInFront::valueChanged);
        inFront.didChangeAppLifecycleState(Qt::ApplicationInactive);
        inFront.didChangeAppLifecycleState(Qt::ApplicationHidden);
        inFront.didChangeAppLifecycleState(Qt::ApplicationActive);
        // Starting in front, the value goes to false, stays false for hidden, then returns to
        // true: 2 signals. Starting behind, only the last step changes it: 1 signal.
        QCOMPARE(spy.count(), value ? 2 : 1);
        inFront.dispose();
        inFront.didChangeAppLifecycleState(Qt::ApplicationInactive);
        // The value was true at dispose(), and the inactive state reported afterwards no longer
        // changes it.
        QVERIFY(inFront.value());
    }

    void scopesHandOutTheNearestService() {
        SoundSettings settings([] { return QString(); }, {});
        SoundSettings otherSettings([] { return QString(); }, {});
        // The scopes are parented stack objects, so each must be declared after its parent: it is
        // then destroyed first and detaches itself before the parent deletes its children.
        SoundSettingsScope outer(&settings);
        SoundSettingsScope inner(&otherSettings, &outer);
        QObject leaf(&inner);
        QCOMPARE(SoundSettingsScope::maybeOf(&leaf), &otherSettings);
        QCOMPARE(SoundSettingsScope::maybeOf(&outer), &settings);
        QObject stranger;
        QCOMPARE(SoundSettingsScope::maybeOf(&stranger), nullptr);

        // The settings scope rebuilds on every change of the settings.
        QSignalSpy settingsSpy(&outer, &SoundSettingsScope::dependentsChanged);
        test::awaitTask(settings.setEnabled(false));
        QCOMPARE(settingsSpy.count(), 1);

        // The player scope only when it is given another player.
        AppInFront inFront;
        MessageSounds sounds(&settings, std::make_shared<FakeOutput>(), &inFront);
        MessageSounds otherSounds(&settings, std::make_shared<FakeOutput>(), &inFront);
        // A sibling of leaf, not its ancestor, which is why the lookup from leaf at the end finds
        // no player.
        MessageSoundsScope soundsScope(&sounds, &inner);
        QSignalSpy soundsSpy(&soundsScope, &MessageSoundsScope::dependentsChanged);
        soundsScope.setSounds(&sounds);
        QCOMPARE(soundsSpy.count(), 0);
        soundsScope.setSounds(&otherSounds);
        QCOMPARE(soundsSpy.count(), 1);
        QCOMPARE(MessageSoundsScope::maybeOf(&soundsScope), &otherSounds);
        QCOMPARE(MessageSoundsScope::maybeOf(&leaf), nullptr);
    }
};

// Results are combined with a bitwise or, so a later class that passes cannot hide an earlier
// failure. The sum is not a count: 1 and 3 failures give 3.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestMessageSounds t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestAudioSoundOutput t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestAppInFrontAndScopes t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "test_message_sounds.moc"
