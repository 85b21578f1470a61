#pragma once

#include "core/json.h"
#include "core/net/paging_walk.h"
#include "features/messages/data/timeline_index.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class RealtimeConnection;
class SocketEvent;
class TimelineContext;
struct ChatEvent;

// One chat event as the timeline applies it; the data is shared with the
// frame or page it came from.
struct TimelineEvent {
    QString id;
    QString type;
    std::int64_t version = 1;
    std::int64_t sequence = 0;
    std::shared_ptr<const Json> data;

    [[nodiscard]] static TimelineEvent from(ChatEvent event);
};

// The chat's events in strict sequence order: live frames from the realtime
// connection, held back while a page loads or a gap is open, and the missed
// ones fetched page by page through the chat sync endpoint when a gap shows.
// What an event does to the timeline is its host's business; the ingest
// owns the chat position, the sync cursor, the buffer and the ids it saw.
class TimelineIngest final : public QObject {
public:
    static constexpr int rememberedLimit = 500;

    // What the ingest asks of the rest of the timeline.
    class Host {
    public:
        virtual ~Host() = default;
        // The effect of one event on the messages, pins, receipts or members.
        virtual void applyEffect(const TimelineEvent &event, bool live) = 0;
        // A live frame's change, told at most once per frame of the screen.
        virtual void notifyLive() = 0;
        virtual void rememberOnDisk() = 0;
        virtual void cancelDiskWrite() = 0;
        // The newest page again, with the server's chat position.
        virtual QCoro::Task<void> reload() = 0;
        // Throws away what the server confirmed and keeps the unsent own
        // messages; the ingest forgets its own part itself.
        virtual void forgetConfirmed() = 0;
        // The connection became ready again (`true`), or the server took
        // this chat's subscription after the first page loaded (`false`).
        virtual void connectionRegained(bool becameReady) = 0;
    };

    TimelineIngest(TimelineContext &context, Host &host, RealtimeConnection *realtime,
                   PagingLimits recoveryPaging);

    [[nodiscard]] const std::optional<std::int64_t> &position() const { return m_chatPosition; }
    [[nodiscard]] const std::optional<QString> &syncCursor() const { return m_syncCursor; }
    [[nodiscard]] std::size_t buffered() const { return m_buffer.size(); }
    [[nodiscard]] bool recovering() const { return m_recovering; }
    [[nodiscard]] bool realtimeReady() const { return m_realtimeReady; }

    // The position and cursor of a cached window.
    void restore(std::optional<QString> cursor, std::optional<std::int64_t> sequence);
    // While the newest page loads live events wait in the buffer.
    void beginHistoryLoad() { m_loadingHistory = true; }
    // The chat position of a history page, when it is not behind the store.
    void adoptHistoryPosition(std::optional<std::int64_t> sequence,
                              const std::optional<QString> &cursor);
    // Applies what waited meanwhile and, when a gap stays, heals it.
    void finishHistoryLoad();

    void ingest(TimelineEvent event);
    void remember(const QString &eventId);
    void startRecovery();

    void dispose();

private:
    void onEvent(const SocketEvent &frame);
    void onRealtimeStatus();
    // Applies the buffer in sequence order; answers whether a gap remains.
    bool drainBuffer();
    void applyEvent(const TimelineEvent &event, bool live);
    QCoro::Task<void> recover();
    QCoro::Task<void> hardReset();
    void forget();
    void recordRecoveryCut(const PagingWalk &walk) const;

    TimelineContext &m_context;
    Host &m_host;
    QPointer<RealtimeConnection> m_realtime;
    PagingLimits m_recoveryPaging;
    QMetaObject::Connection m_eventSubscription;
    QMetaObject::Connection m_statusSubscription;
    bool m_realtimeReady = false;
    bool m_chatConfirmed = false; // the server took this chat's subscription
    std::optional<QString> m_syncCursor;
    std::optional<std::int64_t> m_chatPosition;
    std::vector<TimelineEvent> m_buffer;
    CappedIdSet m_seenEventIds{rememberedLimit};
    bool m_unsequenced = false;
    bool m_recovering = false;
    bool m_loadingHistory = false;
};

} // namespace velmorix
