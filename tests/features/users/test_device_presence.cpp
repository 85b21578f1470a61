/*
 * Tests how a DevicePresenceController turns the host's idle time, suspend and resume into
 * presence.set frames with a rising revision. The test answers the idle queries itself through
 * m_host, on the same messenger the controller's sources use, and reads the frames back from the
 * fake backend. Polls are normally provoked by a lifecycle change, so each test decides when the
 * idle time is read. A frame goes out only when the state changes, a renewal is due, the system
 * resumes or a connection becomes ready.
 */
#include "core/channels/channel_names.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/realtime/realtime_connection.h"
#include "features/users/data/device_presence_controller.h"
#include "support/await_task.h"
#include "support/fake_realtime_backend.h"
#include "support/frames_delivered.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The controller on a real connection to the fake backend, with the host's
// side of the system-idle channel played by the test.
class TestDevicePresence : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeRealtimeBackend> m_fake;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<RealtimeConnection> m_realtime;
    std::unique_ptr<ChannelMessenger> m_messenger;
    std::unique_ptr<MethodChannel> m_host;
    std::unique_ptr<AppLifecycleSource> m_lifecycle;
    std::unique_ptr<DevicePresenceController> m_controller;
    qint64 m_idleMs = 0;
    // While set, idle queries are counted but not answered; their replies wait in m_held.
    bool m_hang = false;
    int m_idleCalls = 0;
    QList<MethodReply> m_held;

    // Not part of init(), as the timings differ from test to test and must be known at
    // construction. The controller does nothing until start().
    void make(DevicePresenceTimings timings) {
        m_controller = std::make_unique<DevicePresenceController>(
            m_realtime.get(), std::make_unique<PlatformDesktopIdleSource>(m_messenger.get()),
            std::make_unique<PlatformDesktopPowerSource>(m_messenger.get()), m_lifecycle.get(),
            timings);
    }
    // Polls only when the test asks (a resumed application polls at once).
    static DevicePresenceTimings manualPolls() {
        DevicePresenceTimings timings;
        timings.poll = 1h;
        return timings;
    }
    // The query has to reach the host during the emit, because the count is checked with no event
    // loop in between. The wait for delivery then makes sent() final, even when nothing was sent.
    void poll() {
        const int before = m_idleCalls;
        Q_EMIT m_lifecycle->stateChanged(AppLifecycleState::resumed);
        QVERIFY(m_idleCalls > before);
        QVERIFY(framesDelivered());
    }
    bool framesDelivered() { return test::framesDelivered(*m_realtime, *m_fake); }
    // Gives each frame as state and revision, for example "active#1", so that one comparison
    // covers content, order and count.
    QStringList sent() const {
        QStringList out;
        for (const auto &frame : m_fake->framesOfType(u"presence.set"_s))
            out << fromStd(frame["state"].get<std::string>()) + u'#' +
                       QString::number(frame["revision"].get<qint64>());
        return out;
    }
    void connectRealtime() {
        m_realtime->start();
        QVERIFY(test::runUntil([&] { return m_realtime->status() == RealtimeStatus::ready; }));
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_fake = std::make_unique<test::FakeRealtimeBackend>(*m_backend);
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        QUrl socketUrl = m_backend->baseUrl();
        socketUrl.setScheme(u"ws"_s);
        socketUrl.setPath(u"/ws"_s);
        RealtimeEnvironment env;
        env.random = [](std::int64_t) { return std::int64_t(0); };
        m_realtime = std::make_unique<RealtimeConnection>(
            [] { return u"tok"_s; }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(m_backend->baseUrl(), m_client.get()), false,
            std::move(env));
        m_messenger = std::make_unique<ChannelMessenger>();
        // The same channel name on the same messenger as the controller's sources: this end
        // receives their queries and can call them back.
        m_host = std::make_unique<MethodChannel>(channels::systemIdle(), m_messenger.get());
        m_idleMs = 0;
        m_hang = false;
        m_idleCalls = 0;
        m_host->setMethodCallHandler([this](const MethodCall &call, MethodReply reply) {
            QCOMPARE(call.method, u"idleMilliseconds"_s);
            ++m_idleCalls;
            if (m_hang)
                m_held << reply;
            else
                reply.success(m_idleMs);
        });
        m_lifecycle = std::make_unique<AppLifecycleSource>();
    }
    void cleanup() {
        // The controller goes first, as it points to the connection, the messenger and the
        // lifecycle source.
        m_controller.reset();
        // Held replies are dropped before the channel and the messenger they came through.
        m_held.clear();
        m_host.reset();
        m_realtime.reset();
        m_messenger.reset();
        m_fake.reset();
        m_client.reset();
        m_backend.reset();
    }

    // The limit is five minutes, 5 * 60 * 1000 = 300 000 ms, and it is inclusive: exactly that
    // long counts as idle.
    void threshold_data() {
        QTest::addColumn<qint64>("idleMs");
        QTest::addColumn<QString>("state");
        QTest::newRow("299 999 ms") << qint64(299'999) << u"active"_s;
        QTest::newRow("300 000 ms (locked)") << qint64(300'000) << u"idle"_s;
    }
    void threshold() {
        QFETCH(qint64, idleMs);
        QFETCH(QString, state);
        connectRealtime();
        m_idleMs = idleMs;
        make(manualPolls());
        m_controller->start();
        QVERIFY(test::runUntil([&] { return sent().size() == 1; }));
        QCOMPARE(sent(), QStringList{state + u"#1"_s});
    }

    void changesRenewalAndRestarts() {
        connectRealtime();
        DevicePresenceTimings timings = manualPolls();
        // Short enough to see a renewal within the test, while the manual polls keep other causes
        // out.
        timings.renewal = 200ms;
        make(timings);
        m_controller->start();
        m_controller->start(); // once
        QVERIFY(test::runUntil([&] { return sent().size() == 1; }));
        poll();
        QCOMPARE(sent().size(), 1); // the same intent sends nothing
        // The renewal re-announces an active user.
        QVERIFY(test::runUntil([&] { return sent().size() == 2; }));
        QCOMPARE(sent().last(), u"active#2"_s);

        m_idleMs = 400'000;
        poll();
        QCOMPARE(sent().last(), u"idle#3"_s);
        // 450 ms cover two renewal periods of 200 ms, so a renewal that also ran while idle would
        // have shown up.
        QTest::qWait(450); // no renewal while idle
        QCOMPARE(sent().size(), 3);

        // A suspend while already idle sends nothing; a resume always sends.
        QVERIFY(!test::awaitTask(m_host->invokeAppMethod(u"systemSuspend"_s)).isValid());
        QCOMPARE(sent().size(), 3);
        (void)test::awaitTask(m_host->invokeAppMethod(u"systemResume"_s));
        // The state is still idle, yet a frame goes out: a resume announces it again even without
        // a change.
        QVERIFY(test::runUntil([&] { return sent().size() == 4; }));
        QCOMPARE(sent().last(), u"idle#4"_s);

        // The revision continues across stop and start; the first poll sends.
        test::awaitTask(m_controller->stop());
        (void)test::awaitTask(m_host->invokeAppMethod(u"systemResume"_s));
        QVERIFY(framesDelivered());
        // A stopped controller ignores the resume, so the count stays at four. The wait above
        // makes sure no frame is still on its way.
        QCOMPARE(sent().size(), 4);
        m_controller->start();
        QVERIFY(test::runUntil([&] { return sent().size() == 5; }));
        QCOMPARE(sent().last(), u"idle#5"_s);

        m_idleMs = 0;
        poll();
        QCOMPARE(sent().last(), u"active#6"_s);
        (void)test::awaitTask(m_host->invokeAppMethod(u"systemSuspend"_s));
        // The host would still report 0 ms, so "idle" comes from the suspend itself and not from a
        // poll.
        QVERIFY(test::runUntil([&] { return sent().size() == 7; }));
        QCOMPARE(sent().last(), u"idle#7"_s);
    }

    void revisionFrozenWhileNotReady() {
        // Must precede start(), or the fake would report ready by itself.
        m_fake->setAutoReady(false);
        m_realtime->start();
        QVERIFY(test::runUntil([&] { return m_fake->acceptedSockets() == 1; }));
        make(manualPolls());
        m_controller->start();
        // Until the server says ready, the connection sends no frame at all.
        QTRY_VERIFY(m_controller->hasDesired());
        // The intent is known but the revision stays 0: it counts announcements, not decisions, so
        // the first frame sent is number 1 without a gap.
        QCOMPARE(m_controller->revision(), 0);
        QVERIFY(sent().isEmpty());
        // The new connection learns the current intent at once.
        m_fake->sendReady();
        QVERIFY(test::runUntil([&] { return sent().size() == 1; }));
        QCOMPARE(sent(), QStringList{u"active#1"_s});
    }

    void readyBeforeAnyIntentSendsNothing() {
        // With the idle query unanswered no intent can form, so there is nothing to announce when
        // the connection becomes ready.
        m_hang = true;
        make(manualPolls());
        m_controller->start();
        connectRealtime();
        QVERIFY(framesDelivered());
        QVERIFY(sent().isEmpty());
    }

    void stuckPollIsAbandoned() {
        connectRealtime();
        DevicePresenceTimings timings;
        timings.poll = 20ms;
        timings.answerLimit = 100ms;
        m_hang = true;
        make(timings);
        m_controller->start();
        QTest::qWait(80);
        // After 80 ms several polls of 20 ms have come due, but the open query holds them back
        // until the answer limit of 100 ms has passed.
        QCOMPARE(m_idleCalls, 1); // one request outstanding at a time
        m_hang = false;
        m_idleMs = 400'000;
        // Once the first query is given up, the next poll gets 400 000 ms and announces idle.
        QVERIFY(test::runUntil([&] { return sent().size() == 1; }));
        QCOMPARE(sent(), QStringList{u"idle#1"_s});
        // The stuck answer arriving late changes nothing.
        for (const auto &reply : m_held)
            reply.success(0);
        // Had the late 0 ms counted, an "active#2" would follow.
        QVERIFY(framesDelivered());
        QCOMPARE(sent(), QStringList{u"idle#1"_s});
    }

    void platformErrorsDecideNothing() {
        connectRealtime();
        m_host->setMethodCallHandler([this](const MethodCall &, MethodReply reply) {
            // Still counted, since poll() checks that a query was made.
            ++m_idleCalls;
            reply.error(u"UNAVAILABLE"_s, u"no display"_s);
        });
        make(manualPolls());
        m_controller->start();
        poll();
        // An error is not read as an idle time of 0, which would have announced the user as
        // active.
        QVERIFY(!m_controller->hasDesired());
        QVERIFY(sent().isEmpty());
    }
};

// The lifecycle changes are emitted by the test itself, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestDevicePresence)
#include "test_device_presence.moc"
