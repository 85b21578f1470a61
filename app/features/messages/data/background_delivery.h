#pragma once

#include "core/async.h"
#include "features/cache/timeline_cache.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

class ChatListItem;
class ChatListStore;
class MessagesApi;

// Reports delivery for chats that are not open: after the chat list has been
// quiet for a moment, every chat whose newest sequence is beyond what is
// known delivered has its newest page fetched into the timeline cache, and
// delivery is reported once the cache holds it. One chat at a time; every
// failure is swallowed and the chat is tried again at the next change.
//
// `start` and `stop` move the generation on, so that every step of an
// earlier run ends at its next await.
class BackgroundDelivery final : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        ChatListStore *chatList = nullptr;
        MessagesApi *api = nullptr;
        std::shared_ptr<TimelineCache> cache;
        std::function<std::optional<QString>()> sessionToken;
        // The signed-in user's id; none when signed out.
        std::function<std::optional<QString>()> currentUserId;
        // Quiet time after a chat list change before collecting.
        std::chrono::milliseconds settleDelay{1000};
    };

    explicit BackgroundDelivery(Inputs inputs, QObject *parent = nullptr);
    ~BackgroundDelivery() override;

    // The account's delivery as the composition root attaches it, right
    // after the timeline cache expired its stale windows: built and started.
    // The root stops and awaits it when the workspace storage is released or
    // the session ends, and disposes it at exit.
    [[nodiscard]] static std::unique_ptr<BackgroundDelivery>
    startFor(ChatListStore *chatList, MessagesApi *api, std::shared_ptr<TimelineCache> cache,
             std::function<std::optional<QString>()> sessionToken,
             std::function<std::optional<QString>()> currentUserId);

    void start();
    QCoro::Task<void> stop();
    // `stop` without waiting for it.
    void dispose();

    [[nodiscard]] bool isRunning() const { return m_running; }
    // For tests: the sequence a chat is known delivered up to, or deferred at.
    [[nodiscard]] std::optional<std::int64_t> settledAt(const QString &chatId) const;
    [[nodiscard]] std::optional<std::int64_t> deferredAt(const QString &chatId) const;
    // True while a drain runs.
    [[nodiscard]] bool isDraining() const {
        return m_draining.isValid() && !m_draining.isFinished();
    }

private:
    void onChatListChanged();
    void collect(std::uint64_t generation);
    [[nodiscard]] bool wants(const ChatListItem &chat) const;
    QCoro::Task<void> drain(std::uint64_t generation);
    QCoro::Task<void> deliver(QString chatId, std::uint64_t generation);
    QCoro::Task<void> report(QString chatId, CachedTimeline window, std::uint64_t generation);
    // Static: a member call on a delivery that is gone is itself an error.
    [[nodiscard]] static bool stale(const QPointer<BackgroundDelivery> &self,
                                    std::uint64_t generation);

    Inputs m_inputs;
    std::deque<QString> m_queue;
    QSet<QString> m_queued;
    QHash<QString, std::int64_t> m_settled;
    QHash<QString, std::int64_t> m_deferred;
    QTimer m_timer;
    std::uint64_t m_timerGeneration = 0;
    SharedResult<void> m_draining;
    bool m_running = false;
    std::uint64_t m_generation = 0;
    QMetaObject::Connection m_listening;
};

} // namespace velmorix
