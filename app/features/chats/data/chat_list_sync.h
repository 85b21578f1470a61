#pragma once

#include "core/async.h"
#include "core/net/paging_walk.h"
#include "features/chats/data/chat_event_buffer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velmorix {

class ChatAccessLedger;
class ChatListCacheLink;
class ChatListContext;
class RealtimeConnection;
class SocketEvent;

enum class ChatListPhase { idle, loading, syncing, live, failed };

// "ChatListPhase.live"
[[nodiscard]] QString toText(ChatListPhase phase);

// The account's event stream as the chat list takes it: live events applied
// in sequence order while the list is live and held back otherwise, and the
// catch-up that walks the account's events from the cursor after a load, a
// gap, a reconnection or a resume. It owns the catch-up position, the
// events seen and held, and the walk; what an event does to the rows is the
// store's business.
class ChatListSync final : public QObject {
public:
    // What the stream asks of the store.
    class Host {
    public:
        virtual ~Host() = default;
        [[nodiscard]] virtual ChatListPhase phase() const = 0;
        virtual void setPhase(ChatListPhase phase) = 0;
        // An upsert's row; `written` names the chat when it was taken.
        virtual void applyUpsert(const SocketEvent &event, std::optional<QString> &written) = 0;
        virtual void applyThreadState(const SocketEvent &event) = 0;
        // A live event's change, told with the others of the same frame.
        virtual void notifyLive(const std::optional<QStringList> &chats) = 0;
        // The list from its first page again, its catch-up included.
        virtual QCoro::Task<void> reload() = 0;
        // The server's pages ended before the catch-up was complete.
        virtual void catchUpCut() = 0;
        // Caught up, the held events applied.
        virtual void caughtUp() = 0;
    };

    ChatListSync(ChatListContext &context, Host &host, ChatAccessLedger &access,
                 ChatListCacheLink &cache, RealtimeConnection *realtime, PagingLimits paging);

    [[nodiscard]] const std::optional<QString> &accountCursor() const { return m_accountCursor; }
    [[nodiscard]] std::optional<std::int64_t> accountSequence() const { return m_accountSequence; }
    [[nodiscard]] int bufferedEvents() const { return m_events.held(); }

    // The position of a first page: the events seen before it are forgotten.
    void restart(std::optional<QString> cursor, std::optional<std::int64_t> sequence);
    // The position of the cached list.
    void restore(std::optional<QString> cursor, std::optional<std::int64_t> sequence);
    // A later page's cursor, taken when none is known.
    void adoptCursor(const std::optional<QString> &cursor);

    // The running catch-up, or a new one.
    SharedResult<void> catchUp();

    void clear();
    void dispose();

private:
    void handleEvent(const SocketEvent &event);
    void handleStatus();
    void applyEvent(const SocketEvent &event, bool live);
    QCoro::Task<void> runCatchUp(quint64 serial);
    // Notes a caught-up event in the walk; whether it was new.
    bool noteSyncEvent(const SocketEvent &event);
    void finishCatchUp();

    ChatListContext &m_context;
    Host &m_host;
    ChatAccessLedger &m_access;
    ChatListCacheLink &m_cache;
    QPointer<RealtimeConnection> m_realtime;
    QMetaObject::Connection m_eventConnection;
    QMetaObject::Connection m_statusConnection;
    bool m_realtimeWasReady = false;
    std::optional<QString> m_accountCursor;
    std::optional<std::int64_t> m_accountSequence;
    ChatEventBuffer m_events;
    PagingWalk m_walk;
    std::optional<SharedResult<void>> m_run;
    quint64 m_serial = 0;
};

} // namespace velmorix
