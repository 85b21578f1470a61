#include "core/errors.h"
#include "features/gazebos/call/livekit/livekit_media_client.h"
#include "features/gazebos/call/livekit/livekit_media_room_factory.h"
#include "support/await_task.h"
#include "support/media/fake_media_server.h"
#include "support/media_access_token.h"

#include <livekit_signal.pb.h>

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
const QByteArray secret = "devsecret-devsecret-devsecret-00";

QString tokenFor(const QString &identity, const QString &name, std::chrono::seconds lifetime = 600s,
                 const QByteArray &key = secret) {
    const Instant now = systemClock()();
    return signMediaToken(
        MediaGrant{u"devkey"_s, key, identity, name, u"gazebo-1"_s, now - 10s, now + lifetime});
}

media::MediaClientOptions clientOptions() {
    media::MediaClientOptions options;
    options.speakerBin = u"fakesink sync=false async=false"_s;
    options.testInputs = {{u"tone-440"_s, u"audiotestsrc wave=sine freq=440 is-live=true"_s}};
    options.rejoinDelays = {50ms, 200ms, 400ms};
    options.loopbackIceOnly = true;
    return options;
}

struct Member {
    std::shared_ptr<GazeboMediaRoom> room;
    std::unique_ptr<QSignalSpy> events;

    [[nodiscard]] bool saw(GazeboMediaEventKind kind) const {
        for (const auto &args : *events)
            if (args.at(0).value<GazeboMediaEvent>().kind == kind)
                return true;
        return false;
    }
    [[nodiscard]] std::optional<GazeboCallParticipant> find(const QString &identity) const {
        for (const auto &p : room->participants())
            if (p.identity == identity)
                return p;
        return std::nullopt;
    }
};

Member makeMember() {
    auto factory =
        makeLiveKitMediaRoomFactory(std::make_shared<AudioDeviceSelection>(), clientOptions());
    Member member;
    member.room = factory->create();
    member.events = std::make_unique<QSignalSpy>(member.room.get(), &GazeboMediaRoom::events);
    return member;
}

Member joined(const FakeMediaServer &server, const QString &identity, const QString &name) {
    Member member = makeMember();
    awaitTask(member.room->connect(server.url(), tokenFor(identity, name)));
    return member;
}
} // namespace

class TestLiveKitMediaClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QCOMPARE(media::checkServerUrl(QUrl(url)).isEmpty(), accepted);
    }

    void signalUrlCarriesTheJoinQuery() {
        const QUrl url =
            media::signalUrl(QUrl(u"wss://media.example.com/base/"_s), u"t.k.n"_s, true);
        QCOMPARE(url.scheme(), u"https"_s);
        QCOMPARE(url.path(), u"/base/rtc/validate"_s);
        QCOMPARE(url.query(),
                 u"access_token=t.k.n&auto_subscribe=1&sdk=cpp&version=0.1.0&protocol="_s +
                     QString::number(media::signallingProtocol));
    }

    void insecureRemoteServerIsRefused() {
        FakeMediaServer server;
        Member member = makeMember();
        QVERIFY_THROWS_EXCEPTION(LiveKitConnectionException,
                                 awaitTask(member.room->connect(u"ws://media.example.com"_s,
                                                                tokenFor(u"alice"_s, u"Алиса"_s))));
        QCOMPARE(server.refusals(), 0);
        awaitTask(member.room->dispose());
    }

    void refusedTokens() {
        FakeMediaServer server;
        Member expired = makeMember();
        QVERIFY_THROWS_EXCEPTION(
            GazeboExpiredTicketAdmission,
            awaitTask(expired.room->connect(server.url(), tokenFor(u"alice"_s, u"A"_s, -5s))));
        QCOMPARE(server.refusals(), 1);

        Member forged = makeMember();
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
        QVERIFY(server.participants().empty());
        awaitTask(expired.room->dispose());
        awaitTask(forged.room->dispose());
    }

    void joinSeesOthersAndTheirMutes() {
        FakeMediaServer server;
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        Member bob = joined(server, u"bob"_s, QString());
        QTRY_VERIFY(alice.find(u"bob"_s).has_value());
        QCOMPARE(alice.find(u"bob"_s)->name, u"Участник"_s);
        QCOMPARE(bob.room->participants().front().name, u"Вы"_s);
        QCOMPARE(bob.find(u"alice"_s)->name, u"Алиса"_s);
        QVERIFY(bob.find(u"alice"_s)->muted);

        QCOMPARE(failureText(alice.room->connect(server.url(), tokenFor(u"alice"_s, u"A"_s))),
                 u"LiveKit room is already connected"_s);

        awaitTask(alice.room->setMicrophoneEnabled(true));
        QTRY_VERIFY(!bob.find(u"alice"_s)->muted);
        QVERIFY(!alice.room->participants().front().muted);
        awaitTask(alice.room->setMicrophoneEnabled(false));
        QTRY_VERIFY(bob.find(u"alice"_s)->muted);
        QVERIFY(!bob.find(u"alice"_s)->speaking);
        QVERIFY(server.participants(u"gazebo-1"_s).front().microphoneMuted);

        // Leaving shows in the other room.
        awaitTask(bob.room->disconnect());
        QTRY_VERIFY(!alice.find(u"bob"_s).has_value());
        QVERIFY(bob.saw(GazeboMediaEventKind::disconnected));
        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
        awaitTask(bob.room->dispose());
    }

    void serverLeaveEndsTheCall() {
        FakeMediaServer server;
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        server.sendLeave(u"alice"_s, ::livekit::ROOM_DELETED);
        QTRY_VERIFY(alice.saw(GazeboMediaEventKind::disconnected));
        const auto last = alice.events->last().at(0).value<GazeboMediaEvent>();
        QCOMPARE(last.reason, u"roomDeleted"_s);
        QCOMPARE(media::MediaClient::reasonName(::livekit::CLIENT_INITIATED), u"clientInitiated"_s);
        QCOMPARE(media::MediaClient::reasonName(::livekit::UNKNOWN_REASON), u"unknownReason"_s);
        awaitTask(alice.room->dispose());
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
        QTRY_VERIFY(!bob.find(u"alice"_s)->muted);
        const int joins = server.joins();
        server.dropSockets(u"alice"_s);
        QTRY_VERIFY(alice.saw(GazeboMediaEventKind::reconnecting));
        QTRY_VERIFY(alice.saw(GazeboMediaEventKind::reconnected));
        QCOMPARE(server.joins(), joins + 1);
        QTRY_VERIFY(alice.find(u"bob"_s).has_value());
        QTRY_VERIFY(bob.find(u"alice"_s).has_value() && !bob.find(u"alice"_s)->muted);
        awaitTask(alice.room->dispose());
        awaitTask(bob.room->dispose());
    }

    void unansweredPingsRejoin() {
        FakeMediaServerSettings settings;
        settings.pingInterval = 1;
        settings.pingTimeout = 1;
        FakeMediaServer server(settings);
        Member alice = joined(server, u"alice"_s, u"Алиса"_s);
        server.setAnswerPings(false);
        QTRY_VERIFY_WITH_TIMEOUT(alice.saw(GazeboMediaEventKind::reconnecting), 5000);
        server.setAnswerPings(true);
        QTRY_VERIFY_WITH_TIMEOUT(alice.saw(GazeboMediaEventKind::reconnected), 5000);
        QVERIFY(!alice.saw(GazeboMediaEventKind::disconnected));
        awaitTask(alice.room->dispose());
    }

private:
    static QString failureText(QCoro::Task<void> task) {
        try {
            awaitTask(std::move(task));
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return u"no failure"_s;
    }
};

QTEST_MAIN(TestLiveKitMediaClient)
#include "test_livekit_media_client.moc"
