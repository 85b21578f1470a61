#pragma once

#include "core/instant.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace velmorix {

class RealtimeConnection;
class SocketEvent;

struct TypingTimings {
    // How long a typist stays listed without a usable "expiresAt".
    std::chrono::milliseconds defaultLifetime{8'000};
    // The furthest "expiresAt" that is believed.
    std::chrono::milliseconds longestLifetime{30'000};
    // Our own "typing.start" goes out at most this often per chat.
    std::chrono::milliseconds announceInterval{3'000};
};

// Who is typing in which chat, and our own typing announcements. Other
// users' indicators expire at a deadline, so a lost "typing.stopped" never
// leaves one behind. While the connection is not ready nobody is listed.
class TypingStore final : public QObject {
    Q_OBJECT
public:
    using UserIdGetter = std::function<std::optional<QString>()>;

    TypingStore(UserIdGetter userId, RealtimeConnection *realtime, Clock clock = {},
                TypingTimings timings = {}, QObject *parent = nullptr);
    ~TypingStore() override;

    // A copy taken now; never holds the signed-in user.
    [[nodiscard]] QSet<QString> typistsIn(const QString &chatId) const;

    void typingIn(const QString &chatId);
    void stoppedTypingIn(const QString &chatId);
    void clear();
    void dispose();

Q_SIGNALS:
    // A user started or stopped being listed in a chat, or all were cleared.
    void changed();

private:
    struct Typist {
        Instant occurredAt;
        Instant deadline;
    };

    void handleEvent(const SocketEvent &event);
    void handleConnectionChanged();
    void startTypist(const QString &chatId, const QString &userId, Instant occurredAt,
                     const std::optional<QString> &expiresAt);
    void removeTypist(const QString &chatId, const QString &userId);
    void rescheduleSweep();
    void sweep();
    void forgetAnnouncements();
    void notify();

    UserIdGetter m_userId;
    QPointer<RealtimeConnection> m_realtime;
    Clock m_clock;
    TypingTimings m_timings;
    QHash<QString, QHash<QString, Typist>> m_typists;
    QTimer m_sweepTimer;
    QHash<QString, Instant> m_lastAnnouncement;
    QSet<QString> m_announced;
    bool m_wasReady = false;
    bool m_disposed = false;
};

// The header text for the typists of a group chat: "Анна печатает…",
// "Анна и Борис печатают…", "Анна, Борис и ещё 2 печатают…". None when no
// name is left after dropping blank ones.
[[nodiscard]] std::optional<QString> typingSentence(const QStringList &names);

} // namespace velmorix
