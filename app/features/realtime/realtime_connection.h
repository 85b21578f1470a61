#pragma once

#include "app_lifecycle.h"
#include "backoff.h"
#include "core/instant.h"
#include "core/net/operation_fence.h"
#include "network_monitor.h"
#include "realtime_status.h"
#include "socket_event.h"
#include "socket_transport.h"
#include "ws_ticket.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// Every interval of the connection; tests shorten them.
struct RealtimeTimings {
    std::chrono::milliseconds ticketLimit{10'000};
    std::chrono::milliseconds openLimit{10'000};
    std::chrono::milliseconds readyLimit{10'000};
    std::chrono::milliseconds pingAfter{30'000};
    std::chrono::milliseconds watchdog{75'000};
    std::chrono::milliseconds backoffBase{1'000};
    std::chrono::milliseconds backoffCap{30'000};
    // Shortest gap between the start of an attempt and a wake-up attempt.
    std::chrono::milliseconds wakeGuard{1'000};
    // A ticket must outlive the handshake by more than this.
    std::chrono::milliseconds ticketMargin{1'000};
    // How long one turn of the event loop acts on received frames; what
    // arrives past it waits for the next turn.
    std::chrono::milliseconds intakeSlice{8};
};

// What the connection runs on besides its inputs; defaults are production's.
struct RealtimeEnvironment {
    RealtimeTimings timings;
    Clock clock;
    RandomSource random;
    std::shared_ptr<SocketTransport> transport;
    std::unique_ptr<NetworkMonitor> networkMonitor;
    // The application's lifecycle; none leaves the connection always active.
    QPointer<AppLifecycleSource> lifecycle;
};

// The one WebSocket of the signed-in client: ticket, handshake, readiness,
// subscriptions, liveness and reconnection. No failure reaches the owner;
// each ends in a status and, except for a refused session or a revoked
// workspace, in a retry.
class RealtimeConnection final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using Callback = std::function<void()>;

    RealtimeConnection(TokenGetter token, Callback sessionInvalid, Callback workspaceRevoked,
                       QUrl socketUrl, std::unique_ptr<WsTicketApi> ticketApi,
                       bool suspendWhileInactive, RealtimeEnvironment environment = {},
                       QObject *parent = nullptr);
    ~RealtimeConnection() override;

    void start();
    [[nodiscard]] QCoro::Task<void> stop();
    void dispose();

    [[nodiscard]] RealtimeStatus status() const { return m_status; }
    // The chats whose subscription the server confirmed on the current socket.
    [[nodiscard]] const QSet<QString> &subscribedChats() const { return m_confirmed; }
    // The chats the owner asked for, in the order first asked.
    [[nodiscard]] const QList<QString> &wantedChats() const { return m_wanted; }

    void subscribeToChat(const QString &chatId);
    void unsubscribeFromChat(const QString &chatId);

    // Sends a frame of another service (typing, presence). False unless
    // ready, for a frame over 16384 UTF-8 bytes, or when the socket refused.
    bool send(const QString &text);

    void handleLifecycle(AppLifecycleState state);
    void handleNetworkChange(bool online);

Q_SIGNALS:
    // After every status change and every change of the confirmed chats.
    void changed();
    // Every decoded frame but "pong", after the connection acted on it.
    void eventReceived(const velmorix::SocketEvent &event);

private:
    void ensureConnection();
    QCoro::Task<void> runAttempt();
    QCoro::Task<bool> attempt();
    [[nodiscard]] bool isStale(std::uint64_t generation) const;
    void adopt(std::unique_ptr<SocketConnection> socket, std::uint64_t generation);
    void handleFrame(const QString &text, std::uint64_t generation);
    void processFrame(const QString &text);
    // Whether this turn of the event loop already spent its intake budget.
    [[nodiscard]] bool intakeSpent();
    void drainIntake();
    void handleReady();
    void handleConfirmation(const SocketEvent &event);
    void handleRejection(const SocketEvent &event);
    void handleAck(const SocketEvent &event);
    void handleClose(std::uint64_t generation);
    void armLiveness();
    bool sendFrame(const QString &text);
    void scheduleRetry();
    void restart();
    [[nodiscard]] std::unique_ptr<SocketConnection> releaseSocket();
    QPointer<SocketConnection> closeQuietly(std::unique_ptr<SocketConnection> socket);
    void suspend();
    void wake();
    void setStatus(RealtimeStatus status);
    void notify();
    void setConfirmed(const QString &chatId, bool confirmed);

    TokenGetter m_token;
    Callback m_sessionInvalid;
    Callback m_workspaceRevoked;
    QUrl m_socketUrl;
    std::unique_ptr<WsTicketApi> m_ticketApi;
    bool m_suspendWhileInactive;
    RealtimeTimings m_timings;
    Clock m_clock;
    std::shared_ptr<SocketTransport> m_transport;
    std::unique_ptr<NetworkMonitor> m_networkMonitor;
    QPointer<AppLifecycleSource> m_lifecycle;
    QMetaObject::Connection m_lifecycleConnection;

    RealtimeStatus m_status = RealtimeStatus::disconnected;
    bool m_started = false;
    bool m_active = true;
    bool m_reconnectAfterAttempt = false;
    bool m_disposed = false;
    bool m_lifecycleRegistered = false;
    bool m_attemptInFlight = false;
    std::optional<Instant> m_lastAttemptStart;

    std::unique_ptr<SocketConnection> m_socket;
    std::uint64_t m_socketGeneration = 0;
    QTimer m_retryTimer;
    QTimer m_watchdogTimer;
    QTimer m_pingTimer;
    QTimer m_readyTimer;
    OperationFence m_fence;
    // Frames received while the intake budget of a turn was spent, oldest
    // first, with the connection they came on.
    struct QueuedFrame {
        QString text;
        std::uint64_t generation = 0;
    };
    std::deque<QueuedFrame> m_intake;
    bool m_intakePosted = false;
    bool m_turnOpen = false;
    QElapsedTimer m_turnClock;
    Backoff m_backoff;

    QList<QString> m_wanted;
    QSet<QString> m_wantedSet;
    QSet<QString> m_confirmed;
};

} // namespace velmorix
