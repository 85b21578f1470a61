/*
 * Keeps one realtime socket open while started and active. attempt() trades the session token for
 * a ticket, opens a socket with it and passes that to adopt(); its frames then run through
 * handleFrame to processFrame. Each attempt takes a new generation from m_fence, and work carrying
 * an older one is dropped. Lost sockets and ordinary failures lead to scheduleRetry, while an
 * invalid session or a revoked workspace sets failedAuth, which blocks connecting until start() is
 * called again. Wanted chats outlive a lost socket and are subscribed again when the next one is
 * ready.
 */
#include "realtime_connection.h"

#include "core/async.h"
#include "signal_wait.h"
#include "socket_protocol.h"

namespace velmorix {
namespace {

// How long stop() waits for the server to answer our close.
constexpr std::chrono::milliseconds closeWaitLimit{5'000};

// Kept out of the coroutine body: g++ 12 miscompiles lambdas there.
detail::SignalWait endWait(SocketConnection *socket) {
    return detail::SignalWait(
        socket, closeWaitLimit, [socket](const detail::SignalWait::Done &done) {
            return std::vector<QMetaObject::Connection>{
                QObject::connect(socket, &SocketConnection::ended, [done] { done(0); })};
        });
}

} // namespace

// Parts missing from the environment get their defaults here. m_backoff is built from m_timings,
// so m_timings must be declared before it in the class.
RealtimeConnection::RealtimeConnection(TokenGetter token, Callback sessionInvalid,
                                       Callback workspaceRevoked, QUrl socketUrl,
                                       std::unique_ptr<WsTicketApi> ticketApi,
                                       bool suspendWhileInactive, RealtimeEnvironment environment,
                                       QObject *parent)
    : QObject(parent)
    , m_token(std::move(token))
    , m_sessionInvalid(std::move(sessionInvalid))
    , m_workspaceRevoked(std::move(workspaceRevoked))
    , m_socketUrl(std::move(socketUrl))
    , m_ticketApi(std::move(ticketApi))
    , m_suspendWhileInactive(suspendWhileInactive)
    , m_timings(environment.timings)
    , m_clock(environment.clock ? std::move(environment.clock) : systemClock())
    , m_transport(environment.transport ? std::move(environment.transport)
                                        : std::make_shared<WebSocketChannelTransport>())
    , m_networkMonitor(environment.networkMonitor ? std::move(environment.networkMonitor)
                                                  : createNetworkMonitor())
    , m_lifecycle(environment.lifecycle)
    , m_backoff(m_timings.backoffBase, m_timings.backoffCap, std::move(environment.random)) {
    for (QTimer *timer : {&m_retryTimer, &m_watchdogTimer, &m_pingTimer, &m_readyTimer})
        timer->setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { ensureConnection(); });
    // Fires when no frame has arrived for the watchdog time, since handleFrame restarts it for
    // each current frame.
    connect(&m_watchdogTimer, &QTimer::timeout, this, [this] {
        if (m_socket)
            restart();
    });
    // Sends one ping per quiet period. The timer is armed again by the next frame received,
    // normally the pong; if nothing comes, the watchdog ends the connection.
    connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        if (m_status == RealtimeStatus::ready && m_socket)
            sendFrame(SocketProtocol::ping());
    });
    // Covers a socket that opened but got no "connection.ready" within the limit.
    connect(&m_readyTimer, &QTimer::timeout, this, [this] {
        if (m_socket && m_fence.isCurrent(m_socketGeneration) && m_status != RealtimeStatus::ready)
            restart();
    });
    connect(m_networkMonitor.get(), &NetworkMonitor::changed, this,
            &RealtimeConnection::handleNetworkChange);
}

RealtimeConnection::~RealtimeConnection() {
    if (!m_disposed)
        dispose();
}

void RealtimeConnection::start() {
    if (m_disposed)
        return;
    m_started = true;
    // Connected once and kept through stop(), so m_active stays up to date while stopped;
    // dispose() removes it.
    if (!m_lifecycleRegistered && m_lifecycle) {
        m_lifecycleRegistered = true;
        m_lifecycleConnection = connect(m_lifecycle.data(), &AppLifecycleSource::stateChanged, this,
                                        &RealtimeConnection::handleLifecycle);
    }
    // ensureConnection refuses to act in failedAuth, so the status must change first. The new
    // attempt then waits for a back-off delay instead of starting at once.
    if (m_status == RealtimeStatus::failedAuth) {
        setStatus(RealtimeStatus::disconnected);
        scheduleRetry();
        return;
    }
    ensureConnection();
}

QCoro::Task<void> RealtimeConnection::stop() {
    m_started = false;
    m_reconnectAfterAttempt = false;
    m_retryTimer.stop();
    // Subscriptions don't survive stop(); callers must ask for their chats again after the next
    // start().
    m_wanted.clear();
    m_wantedSet.clear();
    m_confirmed.clear();
    m_backoff.reset();
    // Makes an attempt still in flight stale, so it closes its own socket when it gets one.
    m_fence.begin();
    // The socket is taken out before the status change is announced, so a listener that calls
    // start() finds none in the way, and the new socket is not the one closed below.
    auto old = releaseSocket();
    setStatus(RealtimeStatus::disconnected);
    QPointer<SocketConnection> closing = closeQuietly(std::move(old));
    if (!closing || closing->hasEnded())
        co_return;
    co_await endWait(closing.data());
}

void RealtimeConnection::dispose() {
    if (m_disposed)
        return;
    // Set first, because notify() then stays silent through the rest of the teardown.
    m_disposed = true;
    m_started = false;
    m_reconnectAfterAttempt = false;
    if (m_lifecycleConnection)
        disconnect(m_lifecycleConnection);
    m_retryTimer.stop();
    m_fence.begin();
    closeQuietly(releaseSocket());
    m_networkMonitor->disconnect(this);
}

void RealtimeConnection::ensureConnection() {
    if (m_disposed || !m_started || !m_active || m_status == RealtimeStatus::failedAuth)
        return;
    // One attempt or one socket at a time. A caller turned away by a running attempt relies on
    // runAttempt to connect again if that attempt proves stale.
    if (m_attemptInFlight || m_socket)
        return;
    m_attemptInFlight = true;
    fireAndForget(runAttempt(), QStringLiteral("realtime.attempt"));
}

QCoro::Task<void> RealtimeConnection::runAttempt() {
    QPointer<RealtimeConnection> guard(this);
    const bool stale = co_await attempt();
    if (!guard)
        co_return;
    // Must be cleared before ensureConnection below, which would otherwise return at once.
    m_attemptInFlight = false;
    // A stale attempt was abandoned by a suspend or by stop() and start():
    // the connection that is wanted now still has to be made.
    if ((m_reconnectAfterAttempt || stale) && m_active) {
        m_reconnectAfterAttempt = false;
        ensureConnection();
    }
}

bool RealtimeConnection::isStale(std::uint64_t generation) const {
    return !m_fence.isCurrent(generation) || m_disposed || !m_started;
}

// Returns true if the attempt was overtaken and its outcome must be ignored, false if it was
// settled here, be it by success, failure or a missing token.
QCoro::Task<bool> RealtimeConnection::attempt() {
    QPointer<RealtimeConnection> guard(this);
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    // Without a token no retry is scheduled; a later start() or wake() asks for it again.
    if (!token || token->isEmpty()) {
        setStatus(RealtimeStatus::disconnected);
        co_return false;
    }
    const std::uint64_t generation = m_fence.begin();
    m_lastAttemptStart = m_clock();
    setStatus(RealtimeStatus::fetchingTicket);

    bool sessionInvalid = false;
    try {
        // Arguments are named locals: g++ 12 mishandles temporaries in a co_await.
        QString tokenText = *token;
        QCoro::Task<WsTicket> issuing =
            m_ticketApi->issue(std::move(tokenText), m_timings.ticketLimit);
        const WsTicket ticket = co_await std::move(issuing);
        // Checked after each wait, the guard before isStale, which reads members of an object that
        // may be gone.
        if (!guard || isStale(generation))
            co_return true;
        // The exception lands in the general catch below, so a ticket too close to its expiry is
        // retried with back-off like any other failure.
        if (!isCredentialFresh(ticket.expiresAt(), m_timings.ticketMargin, m_clock()))
            throw RealtimeException::failure(
                QStringLiteral("ticket expired before socket handshake"));
        setStatus(RealtimeStatus::connecting);
        // The local copy keeps the transport alive for the whole wait.
        const std::shared_ptr<SocketTransport> transport = m_transport;
        QUrl url = socketUrlWithTicket(m_socketUrl, ticket.ticket());
        QCoro::Task<std::unique_ptr<SocketConnection>> opening =
            transport->connect(std::move(url), m_timings.openLimit);
        std::unique_ptr<SocketConnection> socket = co_await std::move(opening);
        if (!guard)
            co_return true;
        // The socket opened although nobody wants it any more; it was never adopted, so it has to
        // be closed here.
        if (isStale(generation)) {
            closeQuietly(std::move(socket));
            co_return true;
        }
        adopt(std::move(socket), generation);
        co_return false;
    } catch (const RealtimeSessionInvalidException &) {
        sessionInvalid = true;
    } catch (const std::exception &) {
        // Refused or malformed ticket, time limit, handshake failure.
    }
    if (!guard || isStale(generation))
        co_return true;
    // An invalid session is not retried: the same token would be refused again, so the callback is
    // told instead.
    if (sessionInvalid) {
        setStatus(RealtimeStatus::failedAuth);
        if (m_sessionInvalid)
            m_sessionInvalid();
    } else {
        scheduleRetry();
    }
    co_return false;
}

void RealtimeConnection::adopt(std::unique_ptr<SocketConnection> socket, std::uint64_t generation) {
    m_socket = std::move(socket);
    m_socketGeneration = generation;
    SocketConnection *raw = m_socket.get();
    // Handlers and the ready timer are in place before listen(), so nothing it delivers goes
    // unheard. Each handler carries the generation, which lets late signals be told from those of
    // the present socket.
    connect(raw, &SocketConnection::frameReceived, this,
            [this, generation](const QString &text) { handleFrame(text, generation); });
    connect(raw, &SocketConnection::ended, this, [this, generation] { handleClose(generation); });
    m_readyTimer.start(m_timings.readyLimit);
    raw->listen();
}

// A socket hands over every frame it has read in one go: a flood of
// thousands would hold the GUI thread for seconds. Each turn of the event loop
// takes frames for a few milliseconds; the rest wait, in order, for the next
// turns.
void RealtimeConnection::handleFrame(const QString &text, std::uint64_t generation) {
    if (!m_fence.isCurrent(generation))
        return;
    // Counted on arrival rather than on processing, so that a long queue doesn't make a busy
    // connection look dead to the watchdog.
    armLiveness();
    // With frames already waiting, a new one must queue behind them even if time is left, or it
    // would overtake them.
    if (m_intake.empty() && !intakeSpent()) {
        processFrame(text);
        return;
    }
    m_intake.push_back({text, generation});
    if (!m_intakePosted) {
        m_intakePosted = true;
        QTimer::singleShot(0, this, &RealtimeConnection::drainIntake);
    }
}

// The first frame of an event loop turn starts the clock, and the zero timer ends the turn. With a
// slice of 8 ms, frames handed over in the first 8 ms are processed directly and later ones are
// queued.
bool RealtimeConnection::intakeSpent() {
    if (!m_turnOpen) {
        m_turnOpen = true;
        m_turnClock.start();
        QTimer::singleShot(0, this, [this] { m_turnOpen = false; });
        return false;
    }
    return m_turnClock.elapsed() >= m_timings.intakeSlice.count();
}

void RealtimeConnection::drainIntake() {
    m_intakePosted = false;
    QElapsedTimer slice;
    slice.start();
    while (!m_intake.empty() && !m_disposed) {
        QueuedFrame frame = std::move(m_intake.front());
        m_intake.pop_front();
        // A frame of a connection since replaced is not acted on, as if it
        // had arrived after the replacement.
        if (m_fence.isCurrent(frame.generation))
            processFrame(frame.text);
        // Tested after processing, so each run takes at least one frame off the queue, however
        // short the slice.
        if (slice.elapsed() >= m_timings.intakeSlice.count())
            break;
    }
    if (m_disposed) {
        m_intake.clear();
        return;
    }
    if (!m_intake.empty() && !m_intakePosted) {
        m_intakePosted = true;
        QTimer::singleShot(0, this, &RealtimeConnection::drainIntake);
    }
}

void RealtimeConnection::processFrame(const QString &text) {
    // The limit is in UTF-8 bytes, not characters. An oversized frame is dropped, yet it has
    // already counted as a sign of life.
    if (utf8Length(text) > maxInboundFrameBytes)
        return;
    const std::optional<SocketEvent> event = SocketEvent::tryDecode(text);
    if (!event)
        return;
    const QString &type = event->type();
    // A pong has done its work by restarting the timers in handleFrame, so listeners don't get it.
    if (type == u"pong")
        return;
    if (type == u"connection.ready") {
        handleReady();
    } else if (type == u"connection.error") {
        // Restarting fetches a new ticket. Other error codes change nothing here and are just
        // passed on to listeners below.
        if (event->code() == u"invalid_ticket")
            restart();
    } else if (type == u"subscription.confirmed") {
        handleConfirmation(*event);
    } else if (type == u"subscription.rejected") {
        handleRejection(*event);
    } else if (type == u"ack") {
        handleAck(*event);
    }
    // The handlers above notify listeners, and one of those may have called dispose().
    if (!m_disposed)
        Q_EMIT eventReceived(*event);
}

void RealtimeConnection::handleReady() {
    m_readyTimer.stop();
    // Reset here and not when the socket opens, so that a server which accepts sockets but never
    // becomes ready still meets growing delays.
    m_backoff.reset();
    const bool hadConfirmed = !m_confirmed.isEmpty();
    const RealtimeStatus before = m_status;
    m_confirmed.clear();
    setStatus(RealtimeStatus::ready);
    // setStatus is silent when the status stays ready, so a repeated "connection.ready" that
    // emptied m_confirmed needs its own notice.
    if (before == RealtimeStatus::ready && hadConfirmed)
        notify();
    // Needed again although handleFrame armed the timers: the status was not ready then, so the
    // ping timer was left off.
    armLiveness();
    // Iterates over a copy, because a failed send restarts the connection and notifies listeners,
    // who may change m_wanted.
    const QList<QString> wanted = m_wanted;
    for (const QString &chatId : wanted)
        sendFrame(SocketProtocol::subscribeChat(chatId));
}

void RealtimeConnection::handleConfirmation(const SocketEvent &event) {
    const auto chatId = jsonText(findField(event.data(), "chatId"));
    if (!chatId)
        return;
    if (stringField(event.data(), "action") == u"unsubscribe") {
        setConfirmed(*chatId, false);
        return;
    }
    // A confirmation that arrives after the chat was unsubscribed is ignored.
    if (m_wantedSet.contains(*chatId))
        setConfirmed(*chatId, true);
}

void RealtimeConnection::handleRejection(const SocketEvent &event) {
    const auto chatId = jsonText(findField(event.data(), "chatId"));
    if (!chatId)
        return;
    // Dropped from the wanted chats too, so a refused chat isn't requested again at the next
    // ready.
    if (m_wantedSet.remove(*chatId))
        m_wanted.removeOne(*chatId);
    setConfirmed(*chatId, false);
}

void RealtimeConnection::handleAck(const SocketEvent &event) {
    const auto chatId = jsonText(findField(event.data(), "chatId"));
    // The acknowledged command stands at the top level of the message, while the chat id is inside
    // its data.
    const auto command = jsonText(findField(event.json(), "event"));
    if (!chatId || !command)
        return;
    static const QSet<QString> commands{QStringLiteral("subscribe"), QStringLiteral("unsubscribe"),
                                        QStringLiteral("chat.subscribe"),
                                        QStringLiteral("chat.unsubscribe")};
    if (!commands.contains(*command))
        return;
    // Covers both spellings, "unsubscribe" and "chat.unsubscribe"; the two remaining commands are
    // subscriptions.
    if (command->endsWith(u"unsubscribe"))
        setConfirmed(*chatId, false);
    else if (m_wantedSet.contains(*chatId))
        setConfirmed(*chatId, true);
}

// Notifies on a real change alone, so a chat reported by both a confirmation and an ack causes one
// notice.
void RealtimeConnection::setConfirmed(const QString &chatId, bool confirmed) {
    const bool changedSet =
        confirmed ? !m_confirmed.contains(chatId) : m_confirmed.contains(chatId);
    if (!changedSet)
        return;
    if (confirmed)
        m_confirmed.insert(chatId);
    else
        m_confirmed.remove(chatId);
    notify();
}

void RealtimeConnection::handleClose(std::uint64_t generation) {
    if (m_disposed || !m_fence.isCurrent(generation) || !m_socket)
        return;
    // Read before releaseSocket empties m_socket.
    const std::optional<int> code = m_socket->closeCode();
    closeQuietly(releaseSocket());
    if (!m_started) {
        setStatus(RealtimeStatus::disconnected);
        return;
    }
    // A revoked workspace ends in failedAuth with no retry; the status is set before the callback
    // so that the callback already sees it.
    if (code == workspaceRevokedCloseCode) {
        setStatus(RealtimeStatus::failedAuth);
        if (m_workspaceRevoked)
            m_workspaceRevoked();
        return;
    }
    scheduleRetry();
}

// The watchdog also runs before the connection is ready, but pings wait for ready.
void RealtimeConnection::armLiveness() {
    m_watchdogTimer.start(m_timings.watchdog);
    m_pingTimer.stop();
    if (m_status == RealtimeStatus::ready)
        m_pingTimer.start(m_timings.pingAfter);
}

bool RealtimeConnection::sendFrame(const QString &text) {
    if (!m_socket || utf8Length(text) > maxOutboundFrameBytes)
        return false;
    try {
        m_socket->send(text);
        return true;
    } catch (const std::exception &) {
        // A send that throws means the socket is unusable, so it is replaced. An oversized frame
        // merely returns false and leaves the connection alone.
        restart();
        return false;
    }
}

bool RealtimeConnection::send(const QString &text) {
    if (m_status != RealtimeStatus::ready)
        return false;
    return sendFrame(text);
}

void RealtimeConnection::subscribeToChat(const QString &chatId) {
    if (m_wantedSet.contains(chatId))
        return;
    // The set answers lookups, and the list keeps the order for subscribing again; both must
    // change together. While not ready the chat is just recorded, and handleReady sends the
    // request.
    m_wantedSet.insert(chatId);
    m_wanted.append(chatId);
    if (m_status == RealtimeStatus::ready)
        sendFrame(SocketProtocol::subscribeChat(chatId));
}

void RealtimeConnection::unsubscribeFromChat(const QString &chatId) {
    if (!m_wantedSet.remove(chatId))
        return;
    m_wanted.removeOne(chatId);
    // Taken off at once, without waiting for the server's answer.
    setConfirmed(chatId, false);
    if (m_status == RealtimeStatus::ready)
        sendFrame(SocketProtocol::unsubscribeChat(chatId));
}

void RealtimeConnection::scheduleRetry() {
    if (m_disposed || !m_started)
        return;
    m_retryTimer.stop();
    setStatus(RealtimeStatus::reconnecting);
    // While inactive the status changes but no timer runs; wake() reconnects after a resume.
    if (!m_active)
        return;
    m_retryTimer.start(m_backoff.next());
}

void RealtimeConnection::restart() {
    // Advanced first, so frames still queued from the old socket are skipped by drainIntake.
    m_fence.begin();
    closeQuietly(releaseSocket());
    scheduleRetry();
}

std::unique_ptr<SocketConnection> RealtimeConnection::releaseSocket() {
    m_watchdogTimer.stop();
    m_pingTimer.stop();
    m_readyTimer.stop();
    if (m_socket)
        m_socket->disconnect(this);
    // Moving leaves m_socket null, which the other methods read as having no connection.
    return std::move(m_socket);
}

QPointer<SocketConnection>
RealtimeConnection::closeQuietly(std::unique_ptr<SocketConnection> socket) {
    if (!socket)
        return nullptr;
    // Never deleted here: we may be inside one of its signals. It stays our
    // child until its close is done, so it cannot outlive the connection.
    SocketConnection *raw = socket.release();
    raw->setParent(this);
    connect(raw, &SocketConnection::ended, raw, &QObject::deleteLater);
    // A socket that went stale before adopt() has not been set listening yet.
    raw->listen();
    // An ended socket won't signal its end again, so its deletion is arranged directly.
    if (raw->hasEnded())
        raw->deleteLater();
    else
        raw->close();
    return raw;
}

void RealtimeConnection::suspend() {
    if (m_disposed || !m_started)
        return;
    m_retryTimer.stop();
    m_fence.begin();
    // wake() can't start a second attempt while one is in flight, so this flag has runAttempt
    // connect once that one returns. The wanted chats are kept, unlike in stop().
    m_reconnectAfterAttempt = m_attemptInFlight;
    auto old = releaseSocket();
    setStatus(RealtimeStatus::reconnecting);
    closeQuietly(std::move(old));
}

void RealtimeConnection::wake() {
    if (m_disposed || !m_started || !m_active || m_status == RealtimeStatus::failedAuth ||
        m_socket || m_attemptInFlight)
        return;
    if (m_lastAttemptStart && m_clock() - *m_lastAttemptStart < m_timings.wakeGuard)
        return;
    // Cuts a pending back-off delay short, as the network or the application has just come back.
    m_retryTimer.stop();
    ensureConnection();
}

void RealtimeConnection::handleLifecycle(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::resumed:
        m_active = true;
        wake();
        return;
    // Detaching suspends whatever m_suspendWhileInactive says; the three states below do so only
    // if it is set.
    case AppLifecycleState::detached:
        m_active = false;
        suspend();
        return;
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
        if (m_suspendWhileInactive) {
            m_active = false;
            suspend();
        }
        return;
    }
}

void RealtimeConnection::handleNetworkChange(bool online) {
    if (online)
        wake();
    else
        suspend();
}

void RealtimeConnection::setStatus(RealtimeStatus status) {
    if (m_status == status)
        return;
    m_status = status;
    notify();
}

void RealtimeConnection::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

} // namespace velmorix
