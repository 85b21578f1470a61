/*
 * Runs LiveKit rooms against a FakeMediaServer and checks what the room reports, what the server
 * records and what sound and pictures come out. A test starts a server, builds Members whose rooms
 * come from the factory with GStreamer test sources in place of devices, joins them with signed
 * tokens and polls until the expected state arrives. Sound is judged by analysing raw samples the
 * speaker pipeline wrote to a file, pictures by frames reaching a QVideoSink. Waiting must keep
 * the Qt event loop turning, and rooms are disposed before their server goes out of scope.
 */
#include "core/errors.h"
#include "fakes/media/fake_media_server.h"
#include "fakes/media_access_token.h"
#include "features/gazebos/call/livekit/livekit_media_client.h"
#include "features/gazebos/call/livekit/livekit_media_room_factory.h"
#include "features/gazebos/call/livekit/livekit_rtp_formats.h"
#include "support/await_task.h"

#include <livekit_signal.pb.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>

#include <cmath>
#include <functional>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
// Default signing key for tokenFor; refusedTokens signs with another one to get a signature
// mismatch.
const QByteArray secret = "devsecret-devsecret-devsecret-00";

// A negative lifetime makes a token that has already expired: with -5s it was valid from ten
// seconds ago until five seconds ago, so its start still precedes its end.
QString tokenFor(const QString &identity, const QString &name, std::chrono::seconds lifetime = 600s,
                 const QByteArray &key = secret) {
    const Instant now = systemClock()();
    // The start is set ten seconds back so that the token is already valid when the server checks
    // it.
    return signMediaToken(
        MediaGrant{u"devkey"_s, key, identity, name, u"gazebo-1"_s, now - 10s, now + lifetime});
}

// Baseline for the members here; tests that record sound, share a screen or need other tones
// change the returned copy before building the room.
media::MediaClientOptions clientOptions() {
    media::MediaClientOptions options;
    // The sink discards sound, so no audio device is needed. With sync=false it does not pace
    // itself by the clock, and with async=false a state change does not wait for a first buffer.
    options.speakerBin = u"fakesink sync=false async=false"_s;
    // A steady 440 Hz tone stands in for the microphone; the listening tests recognise it as 22
    // after dividing by 20 and rounding.
    options.testInputs = {{u"tone-440"_s, u"audiotestsrc wave=sine freq=440 is-live=true"_s}};
    // Short delays, 650 ms in sum, leave a rejoin room to finish within the five seconds
    // QTRY_VERIFY waits by default.
    options.rejoinDelays = {50ms, 200ms, 400ms};
    // ICE stays on loopback because the server's URL is a loopback one.
    return options;
}

// The spy is declared after the room and is therefore destroyed before it.
struct Member {
    std::shared_ptr<GazeboMediaRoom> room;
    // Held by pointer because a QSignalSpy can be neither copied nor moved, while helpers return a
    // Member by value.
    std::unique_ptr<QSignalSpy> events;

    // Searches the whole history since makeMember, so once a kind has been seen the answer stays
    // true. A test waiting for a second event of the same kind would have to clear the spy first.
    [[nodiscard]] bool saw(GazeboMediaEventKind kind) const {
        for (const auto &args : *events)
            if (args.at(0).value<GazeboMediaEvent>().kind == kind)
                return true;
        return false;
    }
    // Gives a copy of the participant as it is now, so polling has to call it again each time.
    // Dereference the result once the participant is known to be present.
    [[nodiscard]] std::optional<GazeboCallParticipant> find(const QString &identity) const {
        for (const auto &p : room->participants())
            if (p.identity == identity)
                return p;
        return std::nullopt;
    }
};

// What a speaker file (48 kHz mono 16-bit) held in its last half second,
// counting only what was written past byte `after`; nothing until a quarter
// second of it is there.
struct Heard {
    // Root mean square of the samples, where 1.0 is full scale.
    double level = 0;
    // Estimate in Hz taken from zero crossings, which is meaningful for a single clean tone.
    double frequency = 0;
};

Heard listen(const QString &path, qint64 after = 0) {
    QFile file(path);
    // Only the last half second is read: the recording grows all test long.
    const qint64 from = std::max(after, file.size() - 48000);
    // 48000 bytes are 24000 two-byte samples, half a second. The start is rounded down to an even
    // byte, since an odd one would join halves of neighbouring samples into noise.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from - from % 2))
        return {};
    const QByteArray data = file.readAll();
    // The file may grow between asking its size and reading it, so more than half a second can
    // arrive; the cap keeps the newest 24000 samples.
    const qsizetype samples = std::min<qsizetype>(data.size() / 2, 24000);
    // Under 12000 samples, a quarter second, the result is zero level and zero frequency, which a
    // polling caller sees as not there yet.
    if (samples < 12000)
        return {};
    // The offset counts samples, not bytes, and skips whatever precedes the last `samples` of
    // them.
    const auto *pcm =
        reinterpret_cast<const qint16 *>(data.constData()) + (data.size() / 2 - samples);
    double energy = 0;
    int crossings = 0;
    int last = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        energy += (pcm[i] / 32768.0) * (pcm[i] / 32768.0);
        // Values within 200 of zero have no sign and leave `last` alone, so small noise around
        // zero is not counted as extra crossings.
        const int sign = pcm[i] > 200 ? 1 : (pcm[i] < -200 ? -1 : 0);
        if (sign != 0 && last != 0 && sign != last)
            ++crossings;
        if (sign != 0)
            last = sign;
    }
    // A tone crosses zero twice per period. 440 Hz over 24000 samples gives about 440 crossings,
    // and 440 * 48000 / 2 / 24000 is 440 again.
    return {std::sqrt(energy / double(samples)), crossings * 48000.0 / 2.0 / double(samples)};
}

// The 10 ms windows of a speaker file (48 kHz mono 16-bit) past byte
// `after`, and how many of them are near silent.
struct Windows {
    int silent = 0;
    int total = 0;
};

// Polls `value` until it equals `expected` or `limit` of real time passed,
// and gives the last value: a slow try cannot stretch the wait.
template<typename T>
T settlesTo(const std::function<T()> &value, const T &expected, std::chrono::milliseconds limit) {
    // The clock starts before the first try, so the time that try takes counts towards the limit.
    QElapsedTimer elapsed;
    elapsed.start();
    T last = value();
    // The limit is tested between tries, so the value is read at least once and the last try may
    // end slightly after the limit.
    while (last != expected && elapsed.elapsed() < limit.count()) {
        // qWait runs the event loop, which lets the rooms make progress while this waits; a plain
        // sleep would block them.
        QTest::qWait(50);
        last = value();
    }
    return last;
}

// Unlike listen, this reads everything from `after` to the end, so a short gap anywhere in that
// stretch is counted.
Windows silentWindows(const QString &path, qint64 after) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(after - after % 2))
        return {};
    const QByteArray data = file.readAll();
    const auto *pcm = reinterpret_cast<const qint16 *>(data.constData());
    // 480 samples are 10 ms at 48 kHz, more than four periods of a 440 Hz tone, so a window inside
    // the tone cannot look silent just because it fell on a zero crossing.
    constexpr qsizetype window = 480;
    Windows result;
    // An incomplete window at the end is left out, as the file may still be being written.
    for (qsizetype start = 0; start + window <= data.size() / 2; start += window) {
        double energy = 0;
        for (qsizetype i = start; i < start + window; ++i)
            energy += (pcm[i] / 32768.0) * (pcm[i] / 32768.0);
        ++result.total;
        // Silence here means a root mean square below 2 % of full scale.
        if (std::sqrt(energy / double(window)) < 0.02)
            ++result.silent;
    }
    return result;
}

// Builds a room without connecting it. The spy is attached before any connect, so events sent
// during the join are recorded too.
Member makeMember(media::MediaClientOptions options = clientOptions()) {
    auto factory =
        makeLiveKitMediaRoomFactory(std::make_shared<AudioDeviceSelection>(), std::move(options));
    Member member;
    member.room = factory->create();
    member.events = std::make_unique<QSignalSpy>(member.room.get(), &GazeboMediaRoom::events);
    return member;
}

Member joined(const FakeMediaServer &server, const QString &identity, const QString &name) {
    Member member = makeMember();
    // A refused connection surfaces here as an exception from awaitTask, so a test using this
    // helper fails at the join.
    awaitTask(member.room->connect(server.url(), tokenFor(identity, name)));
    return member;
}

// Alice in the room, with a test picture as her screen.
Member sharer(const FakeMediaServer &server) {
    auto options = clientOptions();
    // The 320x240 picture fixes the sizes checked later: viewers expect 320x240 for the full layer
    // and 160x120 for the half one.
    options.screenBin =
        u"videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240"_s;
    Member member = makeMember(options);
    awaitTask(member.room->connect(server.url(), tokenFor(u"alice"_s, u"Алиса"_s)));
    return member;
}
} // namespace

// Each test creates its own server before its rooms, so the server is destroyed after them, and
// awaits dispose explicitly rather than leaving the shutdown to destructors.
class TestLiveKitMediaClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The media threads wind down after the last room goes; the leak check
    // at exit stops every thread, and one still exiting then can crash it.
    void cleanupTestCase() {
        // On Linux this directory has one entry per thread of the process. A new QDir is made on
        // each call because a QDir keeps the listing it has read; the dot entries add a constant,
        // which does not matter when looking for changes.
        const auto threads = [] { return QDir(u"/proc/self/task"_s).count(); };
        QElapsedTimer quiet;
        QElapsedTimer total;
        quiet.start();
        total.start();
        // Ends once the count has held still for a second, or after ten seconds in all. A thread
        // that exits at 0.9 s restarts the quiet period, so the wait then lasts until about 1.9 s.
        for (qsizetype last = threads(); quiet.elapsed() < 1000 && total.elapsed() < 10000;) {
            QTest::qWait(100);
            const qsizetype now = threads();
            if (now != last) {
                last = now;
                quiet.restart();
            }
        }
    }

    void serverUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("loopback ws") << u"ws://127.0.0.1:8788"_s << true;
        QTest::newRow("loopback range") << u"ws://127.4.5.6"_s << true;
        QTest::newRow("localhost") << u"ws://localhost:8788"_s << true;
        QTest::newRow("ipv6 loopback") << u"ws://[::1]:8788"_s << true;
        QTest::newRow("ws elsewhere") << u"ws://media.example.com"_s << false;
        QTest::newRow("private range") << u"ws://192.168.1.2"_s << false;
        QTest::newRow("wss elsewhere") << u"wss://media.example.com"_s << true;
        QTest::newRow("http") << u"http://127.0.0.1"_s << false;
    }
    void serverUrls() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        // An empty result means accepted; a refused address gives a non-empty one.
        QCOMPARE(media::checkServerUrl(QUrl(url)).isEmpty(), accepted);
    }

    // The wss address becomes https, and the base path is kept: /base/ gains rtc/validate without
    // a doubled slash.
    void signalUrlCarriesTheJoinQuery() {
        const QUrl url =
            media::signalUrl(QUrl(u"wss://media.example.com/base/"_s), u"t.k.n"_s, true);
        QCOMPARE(url.scheme(), u"https"_s);
        QCOMPARE(url.path(), u"/base/rtc/validate"_s);
        // Comparing the whole query also fixes the order of its parameters. The protocol number is
        // read from the client's own constant, so raising it needs no change here.
        QCOMPARE(url.query(),
                 u"access_token=t.k.n&auto_subscribe=1&sdk=cpp&version=0.1.0&protocol="_s +
                     QString::number(media::signallingProtocol));
    }

    // What webrtcbin writes, completed so that RED (of Opus) is offered,
    // answered and described as receivers expect.
    void redFormats_data() {
        // Each row gives the text before, whether it is an offer, and the exact text after; equal
        // texts mean it must pass unchanged.
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<bool>("offer");
        QTest::addColumn<QString>("expected");
        const QString head = u"v=0\r\ns=-\r\nt=0 0\r\n"_s;
        const QString video = u"m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n"_s;
        // Payload type 63 is RED, and 111/111 says that both the primary and the redundant block
        // carry payload type 111, Opus.
        const QString red = u"a=rtpmap:63 red/48000/2\r\na=fmtp:63 111/111\r\n"
                            "a=rtpmap:111 OPUS/48000/2\r\n"_s;
        // 63 goes ahead of 111 because the order of formats in an m= line states preference. The
        // RED lines are placed before the Opus rtpmap, and the video section is left alone.
        QTest::newRow("offer of Opus")
            << head +
                   u"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\n"
                   "a=rtpmap:111 OPUS/48000/2\r\na=rtcp-fb:111 transport-cc\r\n"_s +
                   video
            << true
            << head + u"m=audio 9 UDP/TLS/RTP/SAVPF 63 111\r\na=mid:audio0\r\n"_s + red +
                   u"a=rtcp-fb:111 transport-cc\r\n"_s + video;
        // The capital RED and the 111/111=1 form become the usual spelling, and 111 with its
        // rtpmap is put back, since RED refers to it.
        QTest::newRow("answer of RED alone, its format read back")
            << head + u"m=audio 9 UDP/TLS/RTP/SAVPF 63\r\na=rtpmap:63 RED/48000/2\r\n"
                      "a=fmtp:63 111/111=1\r\na=recvonly\r\n"_s
            << false
            << head + u"m=audio 9 UDP/TLS/RTP/SAVPF 63 111\r\n"_s + red + u"a=recvonly\r\n"_s;
        const QString plain = head +
                              u"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                              "a=rtpmap:111 OPUS/48000/2\r\n"_s +
                              video;
        // An answer may accept only what was offered, so RED is not added to an answer that lacks
        // it.
        QTest::newRow("answer to an offer without RED") << plain << false << plain;
        // Numbers in the port or protocol field are not formats: a line short
        // of fields once both formats are taken out keeps what it had.
        QTest::newRow("protocol field reads as Opus, offer")
            << head + u"m=audio 9 111 63\r\n"_s << true
            << head + u"m=audio 9 111 63 111\r\n"_s + red;
        // The first 111 stands where the protocol belongs and 63 is the one real format, so the
        // answer does contain RED and gets both formats.
        QTest::newRow("protocol field reads as Opus, answer")
            << head + u"m=audio 9 111 63\r\n"_s << false
            << head + u"m=audio 9 111 63 111\r\n"_s + red;
        // Here 63 is the protocol field and 111 the sole format, so the answer counts as having no
        // RED and stays as it is.
        QTest::newRow("protocol field reads as RED, answer")
            << head + u"m=audio 9 63 111\r\n"_s << false << head + u"m=audio 9 63 111\r\n"_s;
        // These lines end before a format field, so there is no place to insert one, even in an
        // offer.
        for (const QString &line : {u"m=audio 63 111"_s, u"m=audio 111"_s, u"m=audio "_s})
            QTest::newRow(qPrintable(u"no format field: "_s + line))
                << head + line + u"\r\n"_s << true << head + line + u"\r\n"_s;
        // Empty fields survive. Split at single spaces, the line has an empty field before 111 and
        // one after it; with 63 and 111 placed right after P, both empty fields end up as the two
        // trailing spaces.
        QTest::newRow("empty fields between formats")
            << head + u"m=audio 9 P  111 \r\n"_s << true
            << head + u"m=audio 9 P 63 111  \r\n"_s + red;
    }
    void redFormats() {
        QFETCH(QString, sdp);
        QFETCH(bool, offer);
        QFETCH(QString, expected);
        QCOMPARE(media::withRedFormats(sdp, offer), expected);
    }

    void insecureRemoteServerIsRefused() {
        FakeMediaServer server;
        Member member = makeMember();
        // Plain ws to a host that is not loopback fails inside connect, by the rule serverUrls
        // tests, even though the token itself is good.
        QVERIFY_THROWS_EXCEPTION(LiveKitConnectionException,
                                 awaitTask(member.room->connect(u"ws://media.example.com"_s,
                                                                tokenFor(u"alice"_s, u"Алиса"_s))));
        QCOMPARE(server.refusals(), 0);
        // A room that never connected must still be disposable.
        awaitTask(member.room->dispose());
    }

    void refusedTokens() {
        FakeMediaServer server;
        Member expired = makeMember();
        // Expiry has its own exception type, so callers can tell it from a refusal such as the bad
        // signature below.
        QVERIFY_THROWS_EXCEPTION(
            GazeboExpiredTicketAdmission,
            awaitTask(expired.room->connect(server.url(), tokenFor(u"alice"_s, u"A"_s, -5s))));
        // The count shows that the expired token did reach the server, and that the client did not
        // try it a second time.
        QCOMPARE(server.refusals(), 1);

        Member forged = makeMember();
        // A try block is used instead of the macro because the status, the reason and the server's
        // text are all checked on the caught exception.
        try {
            awaitTask(
                forged.room->connect(server.url(), tokenFor(u"alice"_s, u"A"_s, 600s,
                                                            "another-secret-another-secret-0")));
            QFAIL("connected with a forged token");
        } catch (const LiveKitConnectionException &failure) {
            QCOMPARE(failure.status(), 401);
            QCOMPARE(failure.reason(), LiveKitConnectionReason::notAllowed);
            QCOMPARE(QString::fromUtf8(failure.what()), u"invalid token: signature mismatch"_s);
        }
        // Neither refused attempt may leave a participant behind.
        QVERIFY(server.participants().empty());
        awaitTask(expired.room->dispose());
        awaitTask(forged.room->dispose());
    }

    void joinSeesOthersAndTheirMutes() {
        FakeMediaServer server;
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        // The empty name makes the client supply its own: others see the general word for a
        // participant, while the member's own entry says "you".
        Member bob = joined(server, u"bob"_s, QString());
        // Bob joined second, so alice learns of him through a later message and has to wait; bob
        // finds alice below without waiting.
        QTRY_VERIFY(alice.find(u"bob"_s).has_value());
        QCOMPARE(alice.find(u"bob"_s)->name, u"Участник"_s);
        // The member's own entry comes first in participants(), which later tests rely on when
        // they use front().
        QCOMPARE(bob.room->participants().front().name, u"Вы"_s);
        QCOMPARE(bob.find(u"alice"_s)->name, u"Алиса"_s);
        // Someone who has not turned on a microphone yet counts as muted.
        QVERIFY(bob.find(u"alice"_s)->muted);

        // A second connect fails but leaves the running call intact: the steps below go on using
        // the same room.
        QCOMPARE(failureText(alice.room->connect(server.url(), tokenFor(u"alice"_s, u"A"_s))),
                 u"LiveKit room is already connected"_s);

        awaitTask(alice.room->setMicrophoneEnabled(true));
        // The other room hears of the change through the server, so this polls; alice's own entry
        // is already right once her task has finished.
        QTRY_VERIFY(!bob.find(u"alice"_s)->muted);
        QVERIFY(!alice.room->participants().front().muted);
        awaitTask(alice.room->setMicrophoneEnabled(false));
        QTRY_VERIFY(bob.find(u"alice"_s)->muted);
        // Muting also clears the speaking mark, so it cannot stay lit for a silent participant.
        QVERIFY(!bob.find(u"alice"_s)->speaking);
        QVERIFY(server.participants(u"gazebo-1"_s).front().microphoneMuted);

        // Leaving shows in the other room.
        awaitTask(bob.room->disconnect());
        // Bob's own room reports disconnected, while for alice he simply disappears from the list.
        QTRY_VERIFY(!alice.find(u"bob"_s).has_value());
        QVERIFY(bob.saw(GazeboMediaEventKind::disconnected));
        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
        // Disposing twice, here after an explicit disconnect, must complete without an error.
        awaitTask(bob.room->dispose());
    }

    void serverLeaveEndsTheCall() {
        FakeMediaServer server;
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        server.sendLeave(u"alice"_s, ::livekit::ROOM_DELETED);
        QTRY_VERIFY(alice.saw(GazeboMediaEventKind::disconnected));
        // The disconnected event has to be the last one recorded, so nothing may follow it between
        // its arrival and this line.
        const auto last = alice.events->last().at(0).value<GazeboMediaEvent>();
        // The reason is the protocol's enum name in camel case: ROOM_DELETED becomes roomDeleted.
        QCOMPARE(last.reason, u"roomDeleted"_s);
        QCOMPARE(media::MediaClient::reasonName(::livekit::CLIENT_INITIATED), u"clientInitiated"_s);
        QCOMPARE(media::MediaClient::reasonName(::livekit::UNKNOWN_REASON), u"unknownReason"_s);
        awaitTask(alice.room->dispose());
        // Counted after dispose. The leave sent next must add nothing, and since an absent event
        // cannot be polled for, a fixed wait gives it time to show up.
        const auto count = alice.events->size();
        server.sendLeave(u"alice"_s, ::livekit::ROOM_DELETED);
        QTest::qWait(50);
        QCOMPARE(alice.events->size(), count);
    }

    void droppedSocketRejoinsAndRepublishes() {
        FakeMediaServer server;
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        Member bob = joined(server, u"bob"_s, u"Боб"_s);
        awaitTask(alice.room->setMicrophoneEnabled(true));
        // Bob must see the microphone on before the drop; otherwise the same check after the
        // rejoin would not show that it was published again.
        QTRY_VERIFY(!bob.find(u"alice"_s)->muted);
        const int joins = server.joins();
        server.dropSockets(u"alice"_s);
        QTRY_VERIFY(alice.saw(GazeboMediaEventKind::reconnecting));
        QTRY_VERIFY(alice.saw(GazeboMediaEventKind::reconnected));
        // Exactly one further join: the client neither joined twice nor needed another successful
        // attempt.
        QCOMPARE(server.joins(), joins + 1);
        QTRY_VERIFY(alice.find(u"bob"_s).has_value());
        // Alice may be missing from bob's list during the rejoin, so presence is tested first and
        // the && keeps the dereference from running without her.
        QTRY_VERIFY(bob.find(u"alice"_s).has_value() && !bob.find(u"alice"_s)->muted);
        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
    }

    void unansweredPingsRejoin() {
        FakeMediaServerSettings settings;
        // The smallest whole intervals let a lost ping be noticed well within the five-second
        // limits below.
        settings.pingInterval = 1;
        settings.pingTimeout = 1;
        FakeMediaServer server(settings);
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        // The socket stays open and merely the answers stop, so the client has to detect the
        // failure by itself.
        server.setAnswerPings(false);
        QTRY_VERIFY_WITH_TIMEOUT(alice.saw(GazeboMediaEventKind::reconnecting), 5000);
        // Answers must resume, or the new connection would run into the same timeout.
        server.setAnswerPings(true);
        QTRY_VERIFY_WITH_TIMEOUT(alice.saw(GazeboMediaEventKind::reconnected), 5000);
        // A rejoin is not the end of the call, so no disconnected event may have been sent on the
        // way.
        QVERIFY(!alice.saw(GazeboMediaEventKind::disconnected));
        awaitTask(alice.room->dispose());
    }

    void toneGoesBothWays() {
        FakeMediaServer server;
        QTemporaryDir dir;
        const QString speaker = dir.filePath(u"alice.pcm"_s);
        auto options = clientOptions();
        // Writes raw 16-bit mono samples at 48 kHz, the layout listen assumes; with other caps its
        // byte and frequency arithmetic would be wrong.
        options.speakerBin = u"audioconvert ! audio/x-raw,format=S16LE,channels=1,rate=48000 ! "
                             "filesink sync=false async=false location="_s +
                             speaker;
        // Added after tone-440, which remains the input in use until the device is switched below.
        options.testInputs.push_back(
            {u"tone-660"_s, u"audiotestsrc wave=sine freq=660 is-live=true"_s});
        Member alice = makeMember(options);
        server.addToneParticipant(u"gazebo-1"_s, u"tony"_s, u"Тони"_s, 880);
        awaitTask(alice.room->connect(server.url(), tokenFor(u"alice"_s, u"Алиса"_s)));
        awaitTask(alice.room->setMicrophoneEnabled(true));
        QTRY_VERIFY_WITH_TIMEOUT(server.report(u"alice"_s).has_value(), 10000);
        // Rounding after division by 20 accepts a small error: 22 stands for 430 Hz up to just
        // under 450 Hz.
        QTRY_COMPARE_WITH_TIMEOUT(std::lround(server.report(u"alice"_s)->dominantFrequency / 20),
                                  22L, 5000);
        // 880 / 20 is 44, the tone participant's frequency, so alice hears that participant and
        // not her own 440 Hz.
        QTRY_COMPARE_WITH_TIMEOUT(std::lround(listen(speaker).frequency / 20), 44L, 10000);
        QVERIFY(listen(speaker).level > 0.01);
        QTRY_VERIFY_WITH_TIMEOUT(alice.find(u"tony"_s)->speaking, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(alice.room->participants().front().speaking, 5000);

        // Another input: the server hears the other tone.
        awaitTask(alice.room->setAudioInputDevice({u"tone-660"_s, u"tone-660"_s}));
        // 660 / 20 is 33. The microphone stays on throughout, so the switch must replace the
        // source of a track already being sent.
        QTRY_COMPARE_WITH_TIMEOUT(std::lround(server.report(u"alice"_s)->dominantFrequency / 20),
                                  33L, 5000);
        awaitTask(alice.room->dispose());
    }

    void twoRoomsHearEachOtherAcrossARejoin() {
        FakeMediaServer server;
        QTemporaryDir dir;
        // Each member sends its own tone and records to a file named after its identity, so what
        // is heard tells who was speaking.
        const auto member = [&](const QString &identity, int frequency) {
            auto options = clientOptions();
            options.speakerBin = u"audioconvert ! audio/x-raw,format=S16LE,channels=1,rate=48000 ! "
                                 "filesink sync=false async=false location="_s +
                                 dir.filePath(identity);
            options.testInputs = {{u"tone"_s, u"audiotestsrc wave=sine is-live=true freq="_s +
                                                  QString::number(frequency)}};
            Member m = makeMember(options);
            awaitTask(m.room->connect(server.url(), tokenFor(identity, identity)));
            awaitTask(m.room->setMicrophoneEnabled(true));
            return m;
        };
        Member alice = member(u"alice"_s, 440);
        Member bob = member(u"bob"_s, 660);
        // What a member hears (in 20 Hz steps) once it settles on the
        // expected tone, or when the real-time limit runs out.
        const auto hears = [&](const QString &identity, long tone, qint64 after = 0,
                               std::chrono::milliseconds limit = 30s) {
            // The type is spelled out because a lambda does not let the compiler deduce T from
            // std::function. Returning the last value lets QCOMPARE print what was actually heard.
            return settlesTo<long>(
                [&] { return std::lround(listen(dir.filePath(identity), after).frequency / 20); },
                tone, limit);
        };
        // Each hears the other: alice gets bob's 660 Hz as 33, and bob gets alice's 440 Hz as 22.
        QCOMPARE(hears(u"alice"_s, 33), 33L);
        QCOMPARE(hears(u"bob"_s, 22), 22L);
        QTRY_VERIFY_WITH_TIMEOUT(bob.find(u"alice"_s)->speaking, 5000);

        // Only what is played after the drop counts: the speakers lag by the
        // mixer's and the jitter buffer's latency, so the first two seconds
        // of it may still be from before.
        const auto afterDrop = [&](const QString &identity) {
            // Two seconds of 48000 samples at two bytes each, 192000 bytes beyond the present end.
            return QFileInfo(dir.filePath(identity)).size() + 2 * 48000 * 2;
        };
        // Both offsets are taken before the sockets drop, so sound recorded earlier cannot satisfy
        // the checks after the rejoin.
        const qint64 aliceFrom = afterDrop(u"alice"_s);
        const qint64 bobFrom = afterDrop(u"bob"_s);
        server.dropSockets(u"alice"_s);
        QTRY_VERIFY(alice.saw(GazeboMediaEventKind::reconnected));
        // A rejoin renegotiates both peer connections: slow on a loaded machine.
        QCOMPARE(hears(u"bob"_s, 22, bobFrom, 30s), 22L);
        // Alice lost her connection, so this checks that she receives again, while the line above
        // checks that she sends again.
        QCOMPARE(hears(u"alice"_s, 33, aliceFrom, 30s), 33L);

        awaitTask(alice.room->setMicrophoneEnabled(false));
        QTRY_VERIFY(bob.find(u"alice"_s)->muted);
        QTRY_VERIFY(!bob.find(u"alice"_s)->speaking);
        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
    }

    // Both connections carry the microphone as RED; with every other packet
    // to bob lost, each comes back from the next one's redundancy: bob hears
    // the tone without a gap (without RED, half of it would be silence).
    void redundantAudioRestoresLostPackets() {
        FakeMediaServer server;
        QTemporaryDir dir;
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        auto options = clientOptions();
        const QString speaker = dir.filePath(u"bob.pcm"_s);
        options.speakerBin = u"audioconvert ! audio/x-raw,format=S16LE,channels=1,rate=48000 ! "
                             "filesink sync=false async=false location="_s +
                             speaker;
        Member bob = makeMember(options);
        awaitTask(bob.room->connect(server.url(), tokenFor(u"bob"_s, u"Боб"_s)));
        awaitTask(alice.room->setMicrophoneEnabled(true));
        // The tone must be playing before the losses start, so the silence of starting up is not
        // mistaken for lost packets.
        QTRY_COMPARE_WITH_TIMEOUT(std::lround(listen(speaker).frequency / 20), 22L, 10000);
        // Alice's offer covers the way from her to the server and bob's answer the way from the
        // server to him; RED has to be agreed on both.
        for (const QString &sdp : {server.descriptions(u"alice"_s).publisherOffer,
                                   server.descriptions(u"bob"_s).subscriberAnswer}) {
            QVERIFY2(sdp.contains(u"a=rtpmap:63 red/48000/2\r\n"_s), qPrintable(sdp));
            QVERIFY2(sdp.contains(u"a=fmtp:63 111/111\r\n"_s), qPrintable(sdp));
        }

        server.loseAudio(u"bob"_s, 2);
        // What plays from two seconds on left the server after the losses began.
        const qint64 from = QFileInfo(speaker).size() + 2 * 48000 * 2;
        // 100 windows of 10 ms make one second of sound to judge.
        QTRY_VERIFY_WITH_TIMEOUT(silentWindows(speaker, from).total >= 100, 10000);
        const Windows heard = silentWindows(speaker, from);
        // At most one window in twenty may be silent: of 100 windows, 5 pass (100 <= 100) and 6
        // fail (120 > 100).
        QVERIFY2(heard.silent * 20 <= heard.total,
                 qPrintable(u"%1 of %2 windows silent"_s.arg(heard.silent).arg(heard.total)));
        // A tone with pieces missing would have fewer crossings and read lower than 440 Hz.
        QCOMPARE(std::lround(listen(speaker, from).frequency / 20), 22L);
        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
    }

    // The sharer encodes and sends only while someone watches: nobody in the
    // room, or the only viewer hiding the share, stops it; a viewer arriving
    // or showing it again starts it.
    void shareNobodyWatchesIsNotSent() {
        FakeMediaServer server;
        Member alice = sharer(server);
        awaitTask(alice.room->setScreenShareEnabled(true));
        QCOMPARE(server.participants().front().videoCodecs, QStringList{u"video/VP8"_s});
        // Before the server has a count for alice's video this reads as zero, so the comparisons
        // below still work.
        const auto packets = [&] { return server.videoPackets(u"alice"_s).value_or(0); };
        // Watches for a whole second, so each call costs that long whatever the result.
        const auto sending = [&] {
            const qint64 before = packets();
            QTest::qWait(1000);
            return packets() > before;
        };
        // Within five seconds, a second passes without a packet.
        const auto stops = [&] {
            // Returns at the first quiet second, or gives up after five seconds that each had
            // packets.
            for (int second = 0; second < 5; ++second)
                if (!sending())
                    return true;
            return false;
        };
        // What the sharer queued before the server's answer still arrives.
        QVERIFY(stops());

        Member bob = joined(server, u"bob"_s, u"Боб"_s);
        // Screen sharing is a separate interface of the same room object, reached by a cast; the
        // pointer stays owned by bob.room.
        auto *bobShares = dynamic_cast<GazeboScreenShareMediaRoom *>(bob.room.get());
        QTRY_VERIFY_WITH_TIMEOUT(bobShares->screenShare().has_value(), 10000);
        const auto share = *bobShares->screenShare();
        QVideoSink sink;
        QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
        share.track->attach(&sink);
        // Frames arriving show that bob's presence started the sender again after the stop checked
        // above.
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 2, 10000);

        // An empty size says that this view is hidden, although the sink stays attached.
        share.track->setShownSize(&sink, {});
        QTRY_COMPARE(server.trackSettings(u"bob"_s).size(), 1u);
        // Bob watches a single track, so its sid can be read from the one settings message he
        // sent.
        const QString sid = server.trackSettings(u"bob"_s).front().trackSids.front();
        // Comparing with an optional tells a quality the server has switched off from one it has
        // said nothing about.
        QTRY_COMPARE(server.qualityEnabled(sid), std::optional<bool>(false));
        QVERIFY(stops());

        // Frames from before the hiding are cleared, so the count below can come from the resumed
        // stream alone.
        frames.clear();
        share.track->setShownSize(&sink, {640, 360});
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 2, 10000);
        QVERIFY(sending());

        // The viewer leaves: nobody watches again.
        awaitTask(bob.room->dispose());
        // Disposing the viewer's room must stop the sending just as hiding the share did.
        QVERIFY(stops());
        awaitTask(alice.room->dispose());
    }

    // The share goes out in two layers; each viewer receives the one that
    // covers the size it shows the share at, switching as that changes, and
    // a layer no viewer receives is not sent at all.
    void simulcastLayerFollowsShownSize() {
        FakeMediaServer server;
        Member alice = sharer(server);
        Member bob = joined(server, u"bob"_s, u"Боб"_s);
        awaitTask(alice.room->setScreenShareEnabled(true));
        const QString offer = server.descriptions(u"alice"_s).publisherOffer;
        // Two streams named f and h are offered, and the header extension carries each packet's
        // stream name so that the receiver can tell them apart.
        for (const QString &line :
             {u"a=rid:f send\r\n"_s, u"a=rid:h send\r\n"_s, u"a=simulcast:send f;h\r\n"_s,
              u"a=extmap:2 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"_s})
            QVERIFY2(offer.contains(line), qPrintable(offer));
        const auto participant = server.participants().front();
        QCOMPARE(participant.videoCodecs, QStringList{u"video/VP8"_s});

        // LiveKit numbers video qualities 0 for low, 1 for medium and 2 for high; the two layers
        // sent here use the outer ones.
        constexpr int low = 0;
        constexpr int high = 2;
        const auto sent = [&](int quality) {
            const qint64 before = server.layerPackets(u"alice"_s, quality);
            QTest::qWait(1000);
            return server.layerPackets(u"alice"_s, quality) > before;
        };
        // Within five seconds, a second passes without a packet.
        const auto stops = [&](int quality) {
            for (int second = 0; second < 5; ++second)
                if (!sent(quality))
                    return true;
            return false;
        };
        // Gives null on timeout instead of using a QTest check, because those macros return
        // without a value. The caller must verify the pointer before using it.
        const auto show = [](Member &viewer,
                             QVideoSink &sink) -> std::shared_ptr<GazeboVideoTrack> {
            auto *shares = dynamic_cast<GazeboScreenShareMediaRoom *>(viewer.room.get());
            if (!QTest::qWaitFor([&] { return shares->screenShare().has_value(); }, 10000))
                return nullptr;
            auto track = shares->screenShare()->track;
            track->attach(&sink);
            return track;
        };

        // A viewer that has not sized the share receives the full layer.
        QVideoSink bobSink;
        const auto bobTrack = show(bob, bobSink);
        QVERIFY(bobTrack);
        // The frame size shows which layer arrives: 320x240 is the full one and 160x120 the half
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(bobSink.videoSize(), QSize(320, 240), 10000);
        // Bob takes the full layer, so nobody receives the low one and it must fall silent.
        QVERIFY(stops(low));

        // A small tile: the half layer, and the full one stops.
        bobTrack->setShownSize(&bobSink, {160, 90});
        // A 160x90 tile fits within 160x120, so the half layer is large enough for it.
        QTRY_COMPARE_WITH_TIMEOUT(bobSink.videoSize(), QSize(160, 120), 10000);
        QVERIFY(sent(low));
        QVERIFY(stops(high));

        // A second viewer full screen: the full layer for it alone.
        Member carol = joined(server, u"carol"_s, u"Кэрол"_s);
        QVideoSink carolSink;
        const auto carolTrack = show(carol, carolSink);
        QVERIFY(carolTrack);
        // 1280x720 is larger than either layer, so the biggest one available, 320x240, is sent.
        carolTrack->setShownSize(&carolSink, {1280, 720});
        QTRY_COMPARE_WITH_TIMEOUT(carolSink.videoSize(), QSize(320, 240), 10000);
        // The full layer had stopped, so packets on it show that carol's arrival started it again.
        QVERIFY(sent(high));
        // The spy is created after carol has her picture, so its frames are new ones and show that
        // bob still gets the half layer beside her.
        QSignalSpy bobFrames(&bobSink, &QVideoSink::videoFrameChanged);
        QTRY_VERIFY_WITH_TIMEOUT(bobFrames.size() > 5, 10000);
        QCOMPARE(bobSink.videoSize(), QSize(160, 120));

        // The small tile hidden: nobody receives the half layer.
        bobTrack->setShownSize(&bobSink, {});
        // Bob was the last to receive the half layer; carol still watches, so the full one has to
        // continue.
        QVERIFY(stops(low));
        QVERIFY(sent(high));

        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
        awaitTask(carol.room->dispose());
    }

    void retiredRoomAndDisposal() {
        FakeMediaServer server;
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        awaitTask(alice.room->setMicrophoneEnabled(true));
        awaitTask(alice.room->stopAndUnpublish());
        // After stopAndUnpublish the room refuses to turn the microphone on, yet turning it off
        // still succeeds, so clean-up code can do so without checking.
        QCOMPARE(failureText(alice.room->setMicrophoneEnabled(true)), u"LiveKit room is retired"_s);
        awaitTask(alice.room->setMicrophoneEnabled(false));
        awaitTask(alice.room->dispose());
        // The count is taken after the first dispose, so the second one must neither fail nor send
        // further events.
        const auto count = alice.events->size();
        awaitTask(alice.room->dispose());
        QTest::qWait(300);
        QCOMPARE(alice.events->size(), count);
    }

    void screenShareReachesTheOtherRoom() {
        FakeMediaServer server;
        Member alice = sharer(server);
        Member bob = joined(server, u"bob"_s, u"Боб"_s);
        // The same interface gives alice her own share and bob the remote one; isLocal tells them
        // apart.
        auto *aliceShares = dynamic_cast<GazeboScreenShareMediaRoom *>(alice.room.get());
        auto *bobShares = dynamic_cast<GazeboScreenShareMediaRoom *>(bob.room.get());
        awaitTask(alice.room->setScreenShareEnabled(true));
        // Local state is already correct when the awaited task ends, so no polling is needed on
        // alice's side.
        QVERIFY(aliceShares->localScreenSharing());
        QVERIFY(aliceShares->screenShare()->isLocal);

        QTRY_VERIFY_WITH_TIMEOUT(bobShares->screenShare().has_value(), 10000);
        const auto share = *bobShares->screenShare();
        // The owner's name is the one in alice's token, carried through the server.
        QCOMPARE(share.ownerName, u"Алиса"_s);
        QVERIFY(!share.isLocal);
        QVideoSink sink;
        QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
        share.track->attach(&sink);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 2, 10000);
        // The picture arrives at the full 320x240, as no view size has been set yet.
        QCOMPARE(sink.videoSize(), QSize(320, 240));

        // The size bob's view shows the share at reaches the server once it
        // settles: a resize in steps sends only where it ended.
        QVERIFY(server.trackSettings(u"bob"_s).empty());
        // Two sizes in a row must give one message holding 640x360, not the intermediate 320x180.
        share.track->setShownSize(&sink, {320, 180});
        share.track->setShownSize(&sink, {640, 360});
        QTRY_COMPARE(server.trackSettings(u"bob"_s).size(), 1u);
        const FakeTrackSettings shown = server.trackSettings(u"bob"_s).front();
        QCOMPARE(shown.trackSids.size(), 1);
        const QString sid = shown.trackSids.front();
        QVERIFY(sid.startsWith(u"TR_"_s));
        // The fields are the track sids, whether the track is disabled, then width and height. A
        // hidden track is sent as disabled with size 0 by 0.
        QCOMPARE(shown, (FakeTrackSettings{{sid}, false, 640, 360}));
        // Hidden: the track is disabled; shown again: enabled at its size;
        // no view left: disabled again.
        share.track->setShownSize(&sink, {});
        // The list on the server grows with each message, so the expected size rises by one per
        // step and a duplicate would break the count.
        QTRY_COMPARE(server.trackSettings(u"bob"_s).size(), 2u);
        QCOMPARE(server.trackSettings(u"bob"_s).back(), (FakeTrackSettings{{sid}, true, 0, 0}));
        share.track->setShownSize(&sink, {640, 360});
        QTRY_COMPARE(server.trackSettings(u"bob"_s).size(), 3u);
        QCOMPARE(server.trackSettings(u"bob"_s).back(), shown);
        // Taking away the last view has the same effect on the server as hiding it.
        share.track->detach(&sink);
        QTRY_COMPARE(server.trackSettings(u"bob"_s).size(), 4u);
        QCOMPARE(server.trackSettings(u"bob"_s).back(), (FakeTrackSettings{{sid}, true, 0, 0}));
        // The sharer's own preview is never sized on the server.
        QVideoSink preview;
        aliceShares->screenShare()->track->attach(&preview);
        aliceShares->screenShare()->track->setShownSize(&preview, {640, 360});
        // A message that must not come cannot be polled for, so this allows time for a late one
        // before checking that there is none.
        QTest::qWait(400);
        QVERIFY(server.trackSettings(u"alice"_s).empty());
        aliceShares->screenShare()->track->detach(&preview);

        awaitTask(alice.room->setScreenShareEnabled(false));
        QVERIFY(!aliceShares->localScreenSharing());
        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
    }

    // A viewer whose machine has no sound server (its output cannot open)
    // still gets the shared screen: pictures do not wait on playing sound.
    void aViewerWithoutSoundStillSeesTheShare() {
        FakeMediaServer server;
        Member alice = sharer(server);
        auto options = clientOptions();
        // The socket path does not exist, so the sink cannot open its output and the failure does
        // not depend on the machine's real sound setup.
        options.speakerBin = u"pulsesink name=speaker server=unix:/nonexistent/velmorix-no-sound"_s;
        Member bob = makeMember(options);
        awaitTask(bob.room->connect(server.url(), tokenFor(u"bob"_s, u"Боб"_s)));
        awaitTask(alice.room->setScreenShareEnabled(true));

        auto *bobShares = dynamic_cast<GazeboScreenShareMediaRoom *>(bob.room.get());
        QTRY_VERIFY_WITH_TIMEOUT(bobShares->screenShare().has_value(), 10000);
        QVideoSink sink;
        QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
        bobShares->screenShare()->track->attach(&sink);
        // Frames have to flow although the speaker output failed, so video must not depend on the
        // audio sink having started.
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 2, 10000);
        QCOMPARE(sink.videoSize(), QSize(320, 240));
        bobShares->screenShare()->track->detach(&sink);
        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
    }

private:
    // Runs the task and turns its outcome into text, so one QCOMPARE checks both that it failed
    // and why. Success gives "no failure", which then appears in the test output as the actual
    // value.
    static QString failureText(QCoro::Task<void> task) {
        try {
            // The task is moved because awaitTask takes it over; it cannot be awaited again here.
            awaitTask(std::move(task));
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return u"no failure"_s;
    }
};

// Supplies main with an application object and runs the private slots as tests. The class with
// Q_OBJECT is defined in a .cpp, so its generated moc code has to be included after it.
QTEST_MAIN(TestLiveKitMediaClient)
#include "test_livekit_media_client.moc"
