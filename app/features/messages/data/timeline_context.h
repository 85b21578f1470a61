#pragma once

#include "core/instant.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

class MessagesApi;
class TimelineCache;

// What every part of one chat's timeline shares: the chat, the signed-in
// user and session, the messages interface and cache, the clock, and the
// store's two signals to the world: that its state changed, and that it
// was disposed. The store owns it; each of its parts reads it.
class TimelineContext final {
public:
    struct Inputs {
        MessagesApi *api = nullptr;
        std::shared_ptr<TimelineCache> cache;
        QString chatId;
        std::function<QString()> currentUserId;
        std::function<std::optional<QString>()> sessionToken;
        std::function<void()> onSessionInvalid;
        Clock clock;
        // The store's coalesced change notice.
        std::function<void()> notify;
    };

    explicit TimelineContext(Inputs inputs);

    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    // Empty when unknown.
    [[nodiscard]] QString currentUserId() const;
    [[nodiscard]] std::optional<QString> sessionToken() const;
    [[nodiscard]] Instant now() const;
    [[nodiscard]] const Clock &clock() const { return m_clock; }
    // The messages interface; raises MessagesApiException once it is gone
    // (sign-out, shutdown) while queued calls of the store are still to run.
    [[nodiscard]] MessagesApi &api() const;
    [[nodiscard]] bool hasApi() const { return !m_api.isNull(); }
    [[nodiscard]] const std::shared_ptr<TimelineCache> &cache() const { return m_cache; }
    // Tells the session holder the session was refused; answers whether
    // anyone listened.
    bool sessionInvalid() const;
    [[nodiscard]] bool isMine(const QString &senderId) const { return senderId == currentUserId(); }

    void notify() const;
    [[nodiscard]] bool disposed() const { return m_disposed; }
    void markDisposed() { m_disposed = true; }

private:
    QPointer<MessagesApi> m_api;
    std::shared_ptr<TimelineCache> m_cache;
    QString m_chatId;
    std::function<QString()> m_currentUserId;
    std::function<std::optional<QString>()> m_sessionToken;
    std::function<void()> m_onSessionInvalid;
    Clock m_clock;
    std::function<void()> m_notify;
    bool m_disposed = false;
};

} // namespace velmorix
