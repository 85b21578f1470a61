/*
 * Drives one realtime connection against a fake server that hands out tickets over HTTP and
 * accepts websockets, covering connecting, retrying, keep-alive, subscriptions, suspension, size
 * limits and shutdown. init() builds fresh fakes for each test; the test scripts the server's
 * answers, calls make() to build the connection with its recorders, then start(). Callbacks and
 * signals feed members such as m_statuses, m_events and m_backoffLimits, which the checks read as
 * the event loop runs. Time is real and kept short, except where a test puts in a manual clock
 * before make().
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_protocol.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"
#include "support/fake_realtime_backend.h"
#include "support/frames_delivered.h"
#include "support/manual_clock.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace velmorix;
using namespace std::chrono_literals;

namespace {

// The limits run in real time, so they are cut to a few seconds or less. Order matters: the ping
// at 250 ms must come well before the watchdog at 700, or an idle socket would be dropped before
// it was probed.
RealtimeTimings shortTimings() {
    RealtimeTimings t;
    t.ticketLimit = 2000ms;
    t.openLimit = 2000ms;
    t.readyLimit = 400ms;
    t.pingAfter = 250ms;
    t.watchdog = 700ms;
    return t;
}

QSet<QString> chats(std::initializer_list<const char *> ids) {
    QSet<QString> set;
    for (const char *id : ids)
        set.insert(QString::fromUtf8(id));
    return set;
}

} // namespace

class TestRealtimeConnection : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeRealtimeBackend> m_fake;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<AppLifecycleSource> m_lifecycle;
    // Owned by the connection's environment, so it is valid only while that connection exists.
    NetworkMonitor *m_network = nullptr;
    std::unique_ptr<RealtimeConnection> m_connection;
    // Empty means the connection keeps its default clock. It has to be filled before make(), which
    // reads it while building the environment.
    std::optional<test::ManualClock> m_clock;
    std::optional<QString> m_token;
    int m_sessionInvalid = 0;
    int m_revoked = 0;
    // One entry per delay drawn, holding the upper limit the connection asked for. An empty list
    // therefore shows that no back-off took place.
    QList<std::int64_t> m_backoffLimits;
    // The delay handed back, capped by the limit. Zero makes retries immediate, so a test need not
    // wait for them.
    std::int64_t m_fixedDelay = 0;
    QList<RealtimeStatus> m_statuses;
    QList<SocketEvent> m_events;

    // Recorders are connected before the caller can start the connection, so the first status is
    // not missed. The network monitor is handed over, with a raw pointer kept to signal through,
    // while the lifecycle source stays with the fixture.
    void make(RealtimeTimings timings = shortTimings(), QUrl socketUrl = {},
              bool suspendWhileInactive = false) {
        RealtimeEnvironment env;
        env.timings = timings;
        if (m_clock)
            env.clock = m_clock->clock();
        env.random = [this](std::int64_t limit) {
            m_backoffLimits.append(limit);
            return std::min(limit, m_fixedDelay);
        };
        auto monitor = std::make_unique<NetworkMonitor>();
        m_network = monitor.get();
        env.networkMonitor = std::move(monitor);
        env.lifecycle = m_lifecycle.get();
        if (socketUrl.isEmpty())
            socketUrl = AppConfig_socketUrl();
        m_connection = std::make_unique<RealtimeConnection>(
            [this] { return m_token; }, [this] { ++m_sessionInvalid; }, [this] { ++m_revoked; },
            socketUrl, std::make_unique<WsTicketApi>(m_backend->baseUrl(), m_client.get()),
            suspendWhileInactive, std::move(env));
        connect(m_connection.get(), &RealtimeConnection::changed, this, [this] {
            // Signals that bring no new status are skipped, so the list holds transitions and can
            // be compared exactly.
            if (m_statuses.isEmpty() || m_statuses.last() != m_connection->status())
                m_statuses.append(m_connection->status());
        });
        connect(m_connection.get(), &RealtimeConnection::eventReceived, this,
                [this](const SocketEvent &event) { m_events.append(event); });
    }

    // Keeps the backend's host and port and swaps scheme, path and query, so tickets and sockets
    // reach the same fake server.
    QUrl AppConfig_socketUrl() const {
        QUrl url = m_backend->baseUrl();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/ws"));
        url.setQuery(QStringLiteral("client=desktop"));
        return url;
    }

    // Looks at the current status between turns of the loop, so a state that passes quickly can be
    // missed. Such states are better looked up in m_statuses.
    bool waitForStatus(RealtimeStatus status, std::chrono::milliseconds limit = 5s) {
        return test::runUntil([&] { return m_connection->status() == status; }, limit);
    }

    bool framesDelivered() { return test::framesDelivered(*m_connection, *m_fake); }

    QStringList eventTypes() const {
        QStringList types;
        for (const auto &e : m_events)
            types.append(e.type());
        return types;
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_fake = std::make_unique<test::FakeRealtimeBackend>(*m_backend);
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_lifecycle = std::make_unique<AppLifecycleSource>();
        m_clock.reset();
        m_token = QStringLiteral("tok");
        m_sessionInvalid = 0;
        m_revoked = 0;
        m_backoffLimits.clear();
        m_fixedDelay = 0;
        m_statuses.clear();
        m_events.clear();
    }
    // The connection goes first because it was given pointers to the client and the lifecycle
    // source. The fake goes before the backend it was built on.
    void cleanup() {
        m_connection.reset();
        m_fake.reset();
        m_client.reset();
        m_backend.reset();
        m_lifecycle.reset();
    }

    void connectsWithTicketAndBecomesReady() {
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        const QList<RealtimeStatus> expected{RealtimeStatus::fetchingTicket,
                                             RealtimeStatus::connecting, RealtimeStatus::ready};
        QCOMPARE(m_statuses, expected);
        QCOMPARE(m_fake->ticketRequests(), 1);
        QCOMPARE(m_fake->acceptedSockets(), 1);
        const auto request = m_backend->requestsTo("POST", QStringLiteral("/v1/ws/ticket")).first();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(m_backend->sockets().size(), 1);
        const QUrlQuery query(m_backend->sockets().first()->requestUrl());
        QCOMPARE(query.queryItemValue(QStringLiteral("client")), QStringLiteral("desktop"));
        QCOMPARE(eventTypes(), QStringList{QStringLiteral("connection.ready")});
        QVERIFY(m_backoffLimits.isEmpty());
    }

    // Having no token is not a failure: the status stays disconnected, no ticket is asked for and
    // no delay is drawn.
    void withoutTokenNothingHappens() {
        m_token.reset();
        make();
        m_connection->start();
        QCOMPARE(m_connection->status(), RealtimeStatus::disconnected);
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(m_fake->ticketRequests(), 0);
        QVERIFY(m_backoffLimits.isEmpty());
    }

    void failedAttemptsRetry_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("HTTP 503") << 0;
        QTest::newRow("malformed ticket") << 1;
        QTest::newRow("ticket expiring within a second") << 2;
        QTest::newRow("dropped connection") << 3;
    }
    // Each kind must lead to new attempts. Two failures are scripted for three of them, so a later
    // request succeeds; the short lifetime applies to every ticket and never lets that row reach
    // ready.
    void failedAttemptsRetry() {
        QFETCH(int, kind);
        switch (kind) {
        case 0:
            m_fake->failTickets(2, test::FakeResponse::error(503, QStringLiteral("down")));
            break;
        case 1:
            m_fake->failTickets(2, test::FakeResponse::json(200, Json{{"ticket", ""}}));
            break;
        case 2:
            m_fake->setTicketLifetime(500ms);
            break;
        case 3:
            m_fake->failTickets(2, test::FakeResponse::dropConnection());
            break;
        }
        make();
        m_connection->start();
        QVERIFY(test::runUntil([&] { return m_fake->ticketRequests() >= 3; }));
        if (kind == 2) {
            // Every ticket is too short-lived: the socket is never opened.
            QCOMPARE(m_fake->acceptedSockets() + m_fake->refusedSockets(), 0);
            QVERIFY(m_statuses.contains(RealtimeStatus::reconnecting));
            return;
        }
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        // The HTTP stack itself resends once after a dropped keep-alive
        // connection, so a drop may cost one attempt instead of two.
        if (kind != 3)
            QCOMPARE(m_backoffLimits, (QList<std::int64_t>{1000, 2000}));
        // The limit doubles from 1000 with the next failure, and the first entry holds for the
        // dropped connection too.
        QCOMPARE(m_backoffLimits.first(), 1000);
        QCOMPARE(m_statuses.mid(0, 2), (QList<RealtimeStatus>{RealtimeStatus::fetchingTicket,
                                                              RealtimeStatus::reconnecting}));
        QCOMPARE(m_sessionInvalid, 0);
    }

    // A refused ticket ends the attempts and tells the owner once; the connection then waits to be
    // started again. The later success must not raise that count.
    void refusedSessionStopsUntilStarted() {
        m_fake->answerTicketsWith(
            test::FakeResponse::error(401, QStringLiteral("invalid_session")));
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::failedAuth));
        QCOMPARE(m_sessionInvalid, 1);
        // No retry was drawn, and with no delay one would have gone out by now.
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(m_fake->ticketRequests(), 1);
        QVERIFY(m_backoffLimits.isEmpty());

        // The owner revalidated and starts again: the retry waits a back-off.
        m_fake->answerTicketsWith(std::nullopt);
        m_statuses.clear();
        m_connection->start();
        QCOMPARE(m_statuses.value(0), RealtimeStatus::disconnected);
        QCOMPARE(m_connection->status(), RealtimeStatus::reconnecting);
        QCOMPARE(m_backoffLimits.size(), 1);
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        QCOMPARE(m_sessionInvalid, 1);
    }

    // The server accepts the TCP connection and never answers the upgrade, so the attempt has to
    // end by openLimit. A second ticket request proves that it was given up.
    void handshakeThatNeverCompletesTimesOut() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this,
                [&] { held.append(silent.nextPendingConnection()); });
        RealtimeTimings timings = shortTimings();
        timings.openLimit = 300ms;
        make(timings, QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort())));
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::connecting));
        QVERIFY(test::runUntil([&] { return m_fake->ticketRequests() >= 2; }));
        QVERIFY(m_statuses.contains(RealtimeStatus::reconnecting));
        QVERIFY(!m_statuses.contains(RealtimeStatus::ready));
        // Ended here because the local server and its sockets go away with this scope.
        m_connection.reset();
    }

    // An open socket is not enough: without the ready frame the connection gives it up after
    // readyLimit, 400 ms here, and opens another. The second one gets its frame by hand and
    // settles.
    void silentSocketIsRestartedAfterReadyLimit() {
        m_fake->setAutoReady(false);
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::connecting));
        QVERIFY(test::runUntil([&] { return m_fake->acceptedSockets() == 2; }));
        QVERIFY(m_statuses.contains(RealtimeStatus::reconnecting));
        m_fake->sendReady();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
    }

    void invalidTicketErrorRestarts() {
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        m_fake->sendConnectionError(QStringLiteral("other"));
        QVERIFY(test::runUntil([&] { return m_events.size() == 2; }));
        QCOMPARE(m_connection->status(), RealtimeStatus::ready);
        m_fake->sendConnectionError(QStringLiteral("invalid_ticket"));
        QVERIFY(test::runUntil([&] { return m_fake->acceptedSockets() == 2; }));
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        // Events so far are ready, the other error, then this one, hence index 2. The frame is
        // delivered even though it ends the socket.
        QCOMPARE(m_events.at(2).code(), QStringLiteral("invalid_ticket"));
    }

    // At 250 ms per ping a second one would be due at 500, before the watchdog acts at 700. A
    // single recorded frame shows that an unanswered ping is not repeated.
    void silenceSendsOnePingThenRestarts() {
        m_fake->setAnswerPings(false);
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        QVERIFY(test::runUntil([&] { return m_fake->acceptedSockets() == 2; }));
        // Between "connection.ready" and the watchdog exactly one ping went out.
        QCOMPARE(m_fake->rawFramesOfType(QStringLiteral("ping")),
                 QStringList{QStringLiteral(R"({"type":"ping"})")});
    }

    void answeredPingsKeepTheSocket() {
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        // Four pings span more than the watchdog's interval.
        QVERIFY(test::runUntil(
            [&] { return m_fake->framesOfType(QStringLiteral("ping")).size() >= 4; }));
        QVERIFY(framesDelivered());
        QCOMPARE(m_fake->acceptedSockets(), 1);
        QCOMPARE(m_connection->status(), RealtimeStatus::ready);
        // Pongs are used up by the connection and are not passed to listeners.
        QVERIFY(!eventTypes().contains(QStringLiteral("pong")));
    }

    // Three failures draw 1000, 2000 and 4000. Had ready not reset the series, the close that
    // follows would draw more than 1000.
    void readyResetsBackoff() {
        m_fake->failTickets(3, test::FakeResponse::error(500, QStringLiteral("x")));
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        QCOMPARE(m_backoffLimits, (QList<std::int64_t>{1000, 2000, 4000}));
        m_fake->closeWith(1011);
        QVERIFY(test::runUntil([&] { return m_fake->acceptedSockets() == 2; }));
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        QCOMPARE(m_backoffLimits.last(), 1000);
        QCOMPARE(m_revoked, 0);
    }

    // A close with 4003 raises the revoked callback once, and not the one for invalid sessions.
    // After it no further ticket is asked for, unlike the close with 1011 used elsewhere, which
    // reconnects.
    void revokedWorkspaceStopsForGood() {
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        m_fake->closeWith(4003);
        QVERIFY(waitForStatus(RealtimeStatus::failedAuth));
        QCOMPARE(m_revoked, 1);
        // Neither a wake-up nor time brings it back.
        Q_EMIT m_lifecycle->stateChanged(AppLifecycleState::resumed);
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(m_fake->ticketRequests(), 1);
        QCOMPARE(m_revoked, 1);
        QCOMPARE(m_sessionInvalid, 0);
    }

    // Wanted chats are kept in the order first asked for and outlive the socket. Confirmed chats
    // belong to one socket and are emptied when the next one is ready.
    void subscriptionsSurviveReconnection() {
        make();
        m_fake->rejectChat(QStringLiteral("c"));
        m_connection->subscribeToChat(QStringLiteral("b"));
        m_connection->subscribeToChat(QStringLiteral("a"));
        // Asking for b twice sends one frame, and b keeps its place before a.
        m_connection->subscribeToChat(QStringLiteral("b"));
        m_connection->start();
        QVERIFY(test::runUntil([&] {
            return m_connection->subscribedChats() == chats({"a", "b"});
        }));
        QCOMPARE(m_fake->rawFramesOfType(QStringLiteral("chat.subscribe")),
                 (QStringList{QStringLiteral(R"({"type":"chat.subscribe","chatId":"b"})"),
                              QStringLiteral(R"({"type":"chat.subscribe","chatId":"a"})")}));

        m_connection->subscribeToChat(QStringLiteral("c"));
        QVERIFY(test::runUntil(
            [&] { return eventTypes().contains(QStringLiteral("subscription.rejected")); }));
        // A rejected chat is dropped from the wanted list, so it will not be asked for again after
        // a reconnection.
        QCOMPARE(m_connection->wantedChats(),
                 (QList<QString>{QStringLiteral("b"), QStringLiteral("a")}));

        // While the socket is down the old confirmations stay visible.
        m_fake->setAutoReady(false);
        m_backend->clearReceivedFrames();
        // Without a delay the reconnecting state could pass too quickly for waitForStatus() to be
        // sure of seeing it.
        m_fixedDelay = 300;
        m_fake->closeWith(1011);
        QVERIFY(waitForStatus(RealtimeStatus::reconnecting));
        QCOMPARE(m_connection->subscribedChats(), chats({"a", "b"}));
        // Asked for while no socket is open, d is kept and sent with the others after ready.
        m_connection->subscribeToChat(QStringLiteral("d"));
        QVERIFY(test::runUntil([&] { return m_fake->acceptedSockets() == 2; }));

        // The marker tells an empty set seen at ready from a handler that never ran.
        QSet<QString> seenOnReady{QStringLiteral("unset")};
        connect(m_connection.get(), &RealtimeConnection::eventReceived, this,
                [&](const SocketEvent &e) {
                    if (e.type() == u"connection.ready")
                        seenOnReady = m_connection->subscribedChats();
                });
        m_fake->sendReady();
        QVERIFY(test::runUntil([&] { return m_connection->subscribedChats().size() == 3; }));
        // The old confirmations are cleared before listeners hear of ready, so none of them acts
        // on chats the new socket has not confirmed.
        QCOMPARE(seenOnReady, QSet<QString>{});
        QCOMPARE(m_fake->rawFramesOfType(QStringLiteral("chat.subscribe")).size(), 3);
        QCOMPARE(
            stringField(m_fake->framesOfType(QStringLiteral("chat.subscribe")).first(), "chatId")
                .value_or(QString()),
            QStringLiteral("b"));

        m_connection->unsubscribeFromChat(QStringLiteral("a"));
        QCOMPARE(m_connection->subscribedChats(), chats({"b", "d"}));
        QVERIFY(test::runUntil(
            [&] { return m_fake->framesOfType(QStringLiteral("chat.unsubscribe")).size() == 1; }));
        // A chat that was not wanted sends nothing. The wait that follows gives a stray frame time
        // to arrive, which would make the count 2.
        m_connection->unsubscribeFromChat(QStringLiteral("zzz"));
        QVERIFY(framesDelivered());
        QCOMPARE(m_fake->framesOfType(QStringLiteral("chat.unsubscribe")).size(), 1);
    }

    // Automatic confirming is off, so these hand-made frames are the sole source of confirmations.
    // The one for x does not enter the confirmed set, because x was not asked for, yet it still
    // reaches listeners as an event.
    void legacyAcknowledgements() {
        make();
        m_fake->setAutoConfirm(false);
        m_connection->subscribeToChat(QStringLiteral("a"));
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        m_backend->sendJson(
            Json{{"type", "ack"}, {"event", "resubscribe"}, {"data", {{"chatId", "a"}}}});
        m_backend->sendJson(
            Json{{"type", "ack"}, {"event", "subscribe"}, {"data", {{"chatId", "x"}}}});
        m_backend->sendJson(
            Json{{"type", "ack"}, {"event", "chat.subscribe"}, {"data", {{"chatId", "a"}}}});
        QVERIFY(test::runUntil([&] { return m_events.size() == 4; }));
        QCOMPARE(m_connection->subscribedChats(), chats({"a"}));
        m_backend->sendJson(
            Json{{"type", "ack"}, {"event", "unsubscribe"}, {"data", {{"chatId", "a"}}}});
        QVERIFY(test::runUntil([&] { return m_connection->subscribedChats().isEmpty(); }));
    }

    // Hidden leaves the socket up because make() ran with suspendWhileInactive off, while detached
    // closes it even so. Waking is guarded by the manual clock, which measures from the start of
    // the last attempt and stands still unless advanced.
    void suspendAndWakeWithGuard() {
        m_clock.emplace(systemNow());
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        Q_EMIT m_lifecycle->stateChanged(AppLifecycleState::hidden); // not suspending in this build
        QCOMPARE(m_connection->status(), RealtimeStatus::ready);

        Q_EMIT m_lifecycle->stateChanged(AppLifecycleState::detached);
        QCOMPARE(m_connection->status(), RealtimeStatus::reconnecting);
        QVERIFY(test::runUntil([&] { return m_backend->sockets().isEmpty(); }));
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(m_fake->ticketRequests(), 1);

        // Less than a second after the last attempt started: no new attempt.
        m_clock->advance(900ms);
        Q_EMIT m_lifecycle->stateChanged(AppLifecycleState::resumed);
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(m_fake->ticketRequests(), 1);

        // Now 1100 ms have passed since the attempt started, so this wake-up may connect. It draws
        // no back-off, since being suspended is not a failure.
        m_clock->advance(200ms);
        Q_EMIT m_lifecycle->stateChanged(AppLifecycleState::detached);
        Q_EMIT m_lifecycle->stateChanged(AppLifecycleState::resumed);
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        QCOMPARE(m_fake->ticketRequests(), 2);
        QVERIFY(m_backoffLimits.isEmpty());
    }

    void suspendDuringAttemptReconnectsAfterIt() {
        m_clock.emplace(systemNow());
        make();
        // The answer takes 300 ms, which leaves the request open when the network goes away. The
        // far expiry rules out that the ticket is refused for its age.
        m_backend->route("POST", QStringLiteral("/v1/ws/ticket"),
                         test::FakeResponse::json(
                             200, Json{{"ticket", "late"}, {"expiresAt", "2999-01-01T00:00:00Z"}})
                             .after(300ms));
        m_connection->start();
        QCOMPARE(m_connection->status(), RealtimeStatus::fetchingTicket);
        m_network->changed(false);
        QCOMPARE(m_connection->status(), RealtimeStatus::reconnecting);
        // The stale ticket is not used; a new attempt follows the old one.
        QVERIFY(test::runUntil([&] { return m_fake->ticketRequests() >= 2; }));
        // Checked as soon as the second request is seen. Its own answer is still 300 ms off, so
        // any socket by now would have used the first ticket.
        QCOMPARE(m_fake->acceptedSockets() + m_fake->refusedSockets(), 0);
    }

    // The cap is 65536 bytes of UTF-8, not characters. The frame around the padding takes 21
    // bytes, so 65515 letters x fit exactly. A cyrillic letter takes two bytes: 30000 give 60021
    // and pass, 40000 give 80021 and are dropped though they number fewer than 65536.
    void oversizedAndBinaryFramesAreDropped_data() {
        QTest::addColumn<QString>("padding");
        QTest::addColumn<bool>("delivered");
        const int frameOverhead = int(QByteArray(R"({"type":"big","p":""})").size());
        QTest::newRow("exactly 65536 bytes") << QString(65536 - frameOverhead, u'x') << true;
        QTest::newRow("65537 bytes") << QString(65537 - frameOverhead, u'x') << false;
        QTest::newRow("30000 cyrillic letters") << QString(30000, QChar(0x0436)) << true;
        QTest::newRow("40000 cyrillic letters") << QString(40000, QChar(0x0436)) << false;
    }
    void oversizedAndBinaryFramesAreDropped() {
        QFETCH(QString, padding);
        QFETCH(bool, delivered);
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        m_backend->sendBinary(QByteArray(R"({"type":"binary"})"));
        m_backend->sendJson(Json{{"type", "big"}, {"p", toStd(padding)}});
        // Frames arrive in order, so once this one is seen the two before it were either delivered
        // or dropped.
        m_backend->sendJson(Json{{"type", "after"}});
        QVERIFY(test::runUntil([&] { return eventTypes().contains(QStringLiteral("after")); }));
        QCOMPARE(eventTypes().contains(QStringLiteral("big")), delivered);
        QVERIFY(!eventTypes().contains(QStringLiteral("binary")));
        QCOMPARE(m_connection->status(), RealtimeStatus::ready);
        QCOMPARE(m_fake->acceptedSockets(), 1);
    }

    // A burst of frames read in one go is acted on over several turns of the
    // event loop, in the order it came, so that the GUI thread keeps
    // drawing under a flood.
    void burstIsTakenOverSeveralTurns() {
        RealtimeTimings timings = shortTimings();
        // A slice of zero is used up at once, so the intake yields as early as it can.
        timings.intakeSlice = 0ms;
        make(timings);
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        // Counts the events acted on between two passes of the event loop.
        int sinceTurn = 0;
        int mostInOneTurn = 0;
        QTimer turns;
        // A zero timer fires as the loop comes round, which makes it the marker between turns.
        connect(&turns, &QTimer::timeout, this, [&] { sinceTurn = 0; });
        turns.start(0);
        connect(m_connection.get(), &RealtimeConnection::eventReceived, this,
                [&] { mostInOneTurn = std::max(mostInOneTurn, ++sinceTurn); });
        m_events.clear();
        constexpr int count = 300;
        for (int i = 0; i < count; ++i)
            m_backend->sendJson(Json{{"type", "burst"}, {"data", Json{{"n", i}}}});
        QVERIFY(test::runUntil([&] { return m_events.size() == count; }));
        for (int i = 0; i < count; ++i)
            QCOMPARE(m_events[i].data().value("n", -1), i);
        // Timer and intake have no fixed order within a pass, so two events may fall between
        // resets.
        QVERIFY2(mostInOneTurn <= 2, qPrintable(QString::number(mostInOneTurn)));
    }

    // Frames within the size cap that the parser refuses are dropped like
    // any frame that is not JSON; the socket stays up.
    void hostileFramesAreDropped() {
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        const QString head = QStringLiteral("{\"type\":\"hostile\",\"n\":");
        // About 60 KB: nested far deeper than the limit, under the size cap.
        m_backend->sendFrame(head + QString(30000, u'[') + QString(30000, u']') + u'}');
        // The enclosing object adds one level, so this nesting exceeds the limit by exactly one.
        m_backend->sendFrame(head + QString(maxJsonDepth, u'[') + QString(maxJsonDepth, u']') +
                             u'}');
        // A double ends near 1.8e308, so these numbers are valid JSON text that cannot be
        // represented.
        for (const char *number : {"1e400", "-1e400", "6e566"})
            m_backend->sendFrame(head + QLatin1String(number) + u'}');
        m_backend->sendJson(Json{{"type", "after"}});
        QVERIFY(test::runUntil([&] { return eventTypes().contains(QStringLiteral("after")); }));
        QVERIFY(!eventTypes().contains(QStringLiteral("hostile")));
        QCOMPARE(m_connection->status(), RealtimeStatus::ready);
        QCOMPARE(m_fake->acceptedSockets(), 1);
    }

    // Outgoing frames are capped at 16384 bytes. The text around the padding takes 19, so 16365
    // letters fit and one more is refused.
    void sendLimits() {
        make();
        // Refused and not kept for later: the count of x frames at the end is 1.
        QVERIFY(!m_connection->send(QStringLiteral(R"({"type":"x"})")));
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        const int overhead = int(QByteArray(R"({"type":"x","p":""})").size());
        const QString fits =
            QStringLiteral(R"({"type":"x","p":"%1"})").arg(QString(16384 - overhead, u'a'));
        const QString tooBig =
            QStringLiteral(R"({"type":"x","p":"%1"})").arg(QString(16385 - overhead, u'a'));
        QVERIFY(!m_connection->send(tooBig));
        QVERIFY(m_connection->send(fits));
        QVERIFY(
            test::runUntil([&] { return m_fake->framesOfType(QStringLiteral("x")).size() == 1; }));
        QCOMPARE(m_connection->status(), RealtimeStatus::ready);
        QCOMPARE(m_fake->acceptedSockets(), 1);
    }

    // Unlike a reconnection, stop() empties the wanted chats as well, so the next start()
    // subscribes to nothing.
    void stopForgetsSubscriptions() {
        make();
        m_connection->subscribeToChat(QStringLiteral("a"));
        m_connection->start();
        QVERIFY(test::runUntil([&] { return m_connection->subscribedChats() == chats({"a"}); }));
        test::awaitTask(m_connection->stop());
        QCOMPARE(m_connection->status(), RealtimeStatus::disconnected);
        QVERIFY(m_connection->subscribedChats().isEmpty());
        QVERIFY(test::runUntil([&] { return m_backend->sockets().isEmpty(); }));
        m_backend->clearReceivedFrames();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        // Without this wait the check for no frames could pass simply because one was still on its
        // way.
        QVERIFY(framesDelivered());
        QVERIFY(m_fake->framesOfType(QStringLiteral("chat.subscribe")).isEmpty());
    }

    // The 200 ms delay lets stop() arrive while the ticket request is open. Its 503 belongs to the
    // stopped run and must not draw a back-off for the next one.
    void stopAndStartDuringAttemptStillConnects() {
        make();
        m_backend->route("POST", QStringLiteral("/v1/ws/ticket"),
                         test::FakeResponse::error(503, QStringLiteral("slow")).after(200ms));
        m_connection->start();
        QCOMPARE(m_connection->status(), RealtimeStatus::fetchingTicket);
        auto stopping = m_connection->stop();
        test::awaitTask(std::move(stopping));
        m_backend->clearRoutes();
        m_fake = std::make_unique<test::FakeRealtimeBackend>(*m_backend);
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        QVERIFY(m_backoffLimits.isEmpty());
    }

    // After dispose() a close with 4003, a late frame and another start() each have to pass
    // without a callback, an event or a ticket request.
    void disposeSilencesEverything() {
        make();
        m_connection->start();
        QVERIFY(waitForStatus(RealtimeStatus::ready));
        const auto statuses = m_statuses.size();
        const auto events = m_events.size();
        m_connection->dispose();
        m_fake->closeWith(4003);
        m_backend->sendJson(Json{{"type", "late"}});
        // Once the server saw the socket end, nothing it sent can still arrive.
        QVERIFY(test::runUntil([&] { return m_backend->sockets().isEmpty(); }));
        m_connection->start();
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(m_statuses.size(), statuses);
        QCOMPARE(m_events.size(), events);
        QCOMPARE(m_revoked, 0);
        QCOMPARE(m_fake->ticketRequests(), 1);
    }
};

// Runs on a QCoreApplication, with no display. The moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRealtimeConnection)
#include "test_realtime_connection.moc"
