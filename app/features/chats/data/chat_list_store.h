#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "core/net/paging_walk.h"
#include "features/chats/data/chat_access_ledger.h"
#include "features/chats/data/chat_event_buffer.h"
#include "features/chats/data/chat_list_notices.h"
#include "features/chats/data/chat_list_rows.h"
#include "features/chats/data/chat_rows.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/domain/chat_list_item.h"
#include "features/realtime/socket_event.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmorix {

class ChatListCache;
class RealtimeConnection;

enum class ChatListPhase { idle, loading, syncing, live, failed };

// "ChatListPhase.live"
[[nodiscard]] QString toText(ChatListPhase phase);

// What the store runs on besides its inputs; defaults are production's.
struct ChatListEnvironment {
    Clock clock;
    // A fresh id per pin, mute and draft command.
    std::function<QString()> commandId;
    // A first load that failed (the server unavailable) is tried again after
    // this, twice as long each time up to the ceiling.
    std::chrono::milliseconds loadRetryBase{1000};
    std::chrono::milliseconds loadRetryCeiling{60000};
    // The walk over the list's pages and the catch-up's walk over the
    // account's events.
    PagingLimits listPaging{.maxPages = 500};
    PagingLimits syncPaging{.maxPages = 200};
    // Rows changed by live events are told at most once per this interval
    // (a frame): a flood redraws the list once per frame, not per event.
    std::chrono::milliseconds liveNotifyInterval{16};
};

// The user's standing in a group: owner or admin, and what they may do.
struct ChatStanding {
    bool admin = false;
    GroupCapabilities can;
};

// The chat list of the signed-in account in the current workspace: rows
// loaded and paged from the backend, kept live from the account's event
// stream (caught up after gaps, reconnections and resumes), lost chats closed
// with their reason, the user's own commands shown at once, and a per-account
// cache read first and written through. Every operation drops its result
// after `clear` (the generation moves on) or `dispose`.
class ChatListStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    ChatListStore(ChatsApi *api, std::function<void()> revalidate, RealtimeConnection *realtime,
                  TokenGetter token, ChatListEnvironment environment = {},
                  QObject *parent = nullptr);
    ~ChatListStore() override;

    // Views.
    // The rows in list order; kept ordered as rows change, never copied.
    [[nodiscard]] ChatRows items() const;
    [[nodiscard]] std::optional<ChatListItem> byId(const QString &chatId) const;
    [[nodiscard]] bool contains(const QString &chatId) const;
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] std::int64_t totalUnread() const;
    [[nodiscard]] std::int64_t totalMentions() const;
    [[nodiscard]] ChatListPhase phase() const { return m_phase; }
    [[nodiscard]] bool hasMore() const { return m_listCursor.has_value(); }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool creating() const { return m_creating; }
    [[nodiscard]] const std::optional<QString> &createError() const { return m_createError; }
    [[nodiscard]] std::optional<QString> parentTitleOf(const QString &chatId) const;
    // The catch-up position; for the root's diagnostics and tests.
    [[nodiscard]] const std::optional<QString> &accountCursor() const { return m_accountCursor; }
    [[nodiscard]] std::optional<std::int64_t> accountSequence() const { return m_accountSequence; }
    [[nodiscard]] int bufferedEvents() const { return m_events.held(); }
    // While `changed()` is delivered: the chats it concerns (changed, added
    // or gone) when no other row, thread or title changed, else none; empty
    // when no row changed at all. `hasMore` may have changed with them. A
    // listener may then redraw those rows alone; read it in a direct
    // connection only.
    [[nodiscard]] const std::optional<QStringList> &changedChats() const { return m_changedChats; }

    // Loading.
    QCoro::Task<void> load();
    QCoro::Task<void> loadMore();
    QCoro::Task<void> loadAllPages();
    void applyReadState(const ReadState &readState);
    QCoro::Task<void> recoverOnResume();

    // The cache.
    void useCache(std::shared_ptr<ChatListCache> cache);
    [[nodiscard]] const std::shared_ptr<ChatListCache> &cache() const { return m_cache; }
    QCoro::Task<void> hydrate();

    // Commands: none on success, else the text for the user.
    QCoro::Task<std::optional<QString>> setMuted(QString chatId, bool muted);
    QCoro::Task<std::optional<QString>> setPinned(QString chatId, bool pinned);
    QCoro::Task<std::optional<QString>> setArchived(QString chatId, bool archived);
    QCoro::Task<std::optional<QString>> deleteChat(QString chatId);
    QCoro::Task<std::optional<QString>> leave(QString chatId);
    // The created row, or none; a failure's text goes to `createError`.
    QCoro::Task<std::optional<ChatListItem>> createDirect(QString colleagueId);
    QCoro::Task<std::optional<ChatListItem>> createGroup(QString title, QStringList memberIds,
                                                         QString accessType);
    void clearCreateError();
    QCoro::Task<ChatStanding> standingIn(QString chatId);
    // Raises ChatsApiException("Сессия истекла") without a session.
    QCoro::Task<ChatMemberPage> membersOf(QString chatId, std::optional<QString> cursor = {});

    // A screen's report that a chat it shows may have ended.
    void mayHaveEnded(const QString &chatId);

    // Drafts. Writes of one chat run one after another, each reading the row
    // when it runs; "Сессия истекла" without a valid session, else none
    // (other failures roll back silently).
    QCoro::Task<std::optional<QString>>
    saveDraft(QString chatId, std::optional<QString> replyToMessageId, QString text);
    QCoro::Task<std::optional<QString>> clearDraft(QString chatId);
    // Ends once every draft write queued so far for the chat has finished,
    // at once when none is queued; also ends at `dispose`.
    QCoro::Task<void> draftWritesSettled(QString chatId);
    // The highest draft revision known to be spent, for diagnostics and tests.
    [[nodiscard]] std::optional<std::int64_t> spentDraftRevision(const QString &chatId) const;

    // Threads the user follows: latest activity first, then by id.
    [[nodiscard]] std::vector<ChatListItem> threads() const;
    [[nodiscard]] std::int64_t threadsUnread() const;
    [[nodiscard]] std::int64_t threadsMentions() const;
    // The followed threads or a parent title are being read.
    [[nodiscard]] bool threadsBusy() const {
        return (m_mineRun && !m_mineRun->isFinished()) || !m_parentReads.isEmpty();
    }
    // Holds a thread row open (merging it into one already held).
    void holdOpen(const ChatListItem &row);
    // Ends when the running load of the followed threads has ended; starts
    // one when none runs.
    QCoro::Task<void> loadThreads();

    void clear();
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();
    // The notices; silent after `dispose`.
    void chatClosed(const QString &chatId);
    void accessRevoked(const QString &chatId);
    void chatMoved(const velmorix::ChatMove &move);
    void archiveChanged(const QString &chatId);
    void departures(const velmorix::ChatDeparture &departure);
    // The server's pages ended before the list or its catch-up was complete;
    // the text is for the user.
    void pagingCut(const QString &message);

private:
    using Overlay = QHash<QString, std::optional<ChatListItem>>;
    // A waiter of `draftWritesSettled`, resumed once the write it waits for
    // (by serial) has finished, or at `dispose`.
    struct SettleWaiter {
        quint64 serial = 0;
        std::coroutine_handle<> handle;
    };
    struct DraftQueue {
        SharedResult<void> tail;
        quint64 queued = 0;
        quint64 finished = 0;
        std::vector<SettleWaiter> waiters;
    };
    class SettleAwaiter;
    class OverlayScope;
    struct PendingWrite;

    // Static: a member call on a store that is gone is itself an error.
    [[nodiscard]] static bool stale(const QPointer<ChatListStore> &self, int generation);
    [[nodiscard]] std::optional<QString> token() const;
    [[nodiscard]] Instant now() const;
    void notify(std::optional<QStringList> chats = std::nullopt);
    // A live event's change, told with the others of the same frame; any
    // other notice tells it at once with its own.
    void notifyLive(const std::optional<QStringList> &chats);
    void deliverLive();

    // Rows.
    void overlayRecord(const QString &chatId, std::optional<ChatListItem> row);
    [[nodiscard]] std::vector<ChatListItem> withOverlay(std::vector<ChatListItem> rows) const;

    // Loading.
    QCoro::Task<void> runLoad();
    QCoro::Task<void> runLoadMore();

    // Events and catch-up.
    void handleEvent(const SocketEvent &event);
    void handleStatus();
    void applyEvent(const SocketEvent &event, bool live);
    void applyUpsert(const SocketEvent &event, std::optional<QString> &written);
    void applyRemoval(const SocketEvent &event, std::optional<QString> &removedId);
    void applyThreadState(const SocketEvent &event);
    SharedResult<void> catchUp();
    QCoro::Task<void> runCatchUp(quint64 serial);
    void finishCatchUp();

    // Access, moves and departures.
    void handleRevocation(const SocketEvent &event);
    void announcePossibleEnd(const QString &chatId);
    void announceRevocation(const QString &chatId);
    QCoro::Task<void> confirmRevocation(QString chatId);
    void explainDeparture(const QString &chatId, ChatDepartureReason reason,
                          const std::optional<ChatListItem> &fallback);
    void announceMove(const QString &chatId, const QString &workspaceId,
                      const std::optional<ChatListItem> &row);
    void announceArchiveChange(const QString &chatId);
    void dropRowAfterCommand(const QString &chatId, bool revoked);

    // Command row rules.
    void putOwnRow(const ChatListItem &row);
    void putAnswerIfNotStale(const ChatListItem &answer);
    void rollBackTo(const ChatListItem &prior);
    QCoro::Task<std::optional<QString>> preferenceCommand(QString chatId, bool pin, bool value);
    QCoro::Task<std::optional<QString>> removalCommand(QString chatId, bool deleting);
    QCoro::Task<std::optional<ChatListItem>>
    create(std::function<QCoro::Task<ChatListItem>()> send);

    // The cache.
    void writeChange(const std::optional<QString> &upsertedId,
                     const std::optional<QString> &removedId);
    void writeWholeList();
    void scheduleFlush();
    void flushWrites();
    QCoro::Task<void> settleCache(QSet<QString> firstPageIds);
    QCoro::Task<void> forgetCachedList();

    // Where the draft and thread rules of the chat list meet the intake and
    // cache paths; each is identity or a no-op until drafts and threads
    // arrive.
    [[nodiscard]] ChatListItem withFresherDraft(ChatListItem arriving) const;
    [[nodiscard]] ChatListItem withFresherRead(ChatListItem arriving) const;
    [[nodiscard]] ChatListItem withoutSpentDraft(ChatListItem row) const;
    [[nodiscard]] ChatListItem withSpentMark(const ChatListItem &row) const;
    void noteSpentFromCache(const ChatListItem &row);
    [[nodiscard]] ChatListItem mergeThreadRow(const ChatListItem &old,
                                              const ChatListItem &incoming) const;
    void updateFollowedThreads(const ChatListItem &thread);
    void loadFollowedThreads();
    void rememberParentTitle(const ChatListItem &row);

    // Drafts (chat_list_drafts.cpp).
    QCoro::Task<std::optional<QString>> queueDraftWrite(QString chatId, bool save,
                                                        std::optional<QString> reply, QString text);
    QCoro::Task<std::optional<QString>> runDraftWrite(SharedResult<void> previous, QString chatId,
                                                      quint64 serial, bool save,
                                                      std::optional<QString> reply, QString text);
    QCoro::Task<std::optional<QString>> draftWrite(QString chatId, bool save,
                                                   std::optional<QString> reply, QString text);
    void draftWriteFinished(const QString &chatId, quint64 serial);
    void releaseSettleWaiters();
    void noteSpent(const QString &chatId, std::int64_t revision);

    // Threads (chat_list_threads.cpp).
    SharedResult<void> followedThreadsRun();
    QCoro::Task<void> runFollowedThreads(std::shared_ptr<Overlay> overlay);
    void readParentTitles(bool refresh);
    QCoro::Task<void> fetchParentTitle(QString parent);
    [[nodiscard]] static bool isFollowed(const ChatListItem &row);

    ChatsApi *m_api;
    std::function<void()> m_revalidate;
    QPointer<RealtimeConnection> m_realtime;
    TokenGetter m_token;
    Clock m_clock;
    std::function<QString()> m_commandId;
    QMetaObject::Connection m_eventConnection;
    QMetaObject::Connection m_statusConnection;

    std::shared_ptr<ChatListCache> m_cache;
    ChatListRows m_rows;
    QHash<QString, ChatListItem> m_held;
    ChatListPhase m_phase = ChatListPhase::idle;
    std::optional<QString> m_listCursor;
    PagingWalk m_listWalk;
    PagingWalk m_syncWalk;
    bool m_loadingMore = false;
    std::optional<QString> m_accountCursor;
    std::optional<std::int64_t> m_accountSequence;
    ChatEventBuffer m_events;
    int m_generation = 0;
    std::optional<SharedResult<void>> m_catchUpRun;
    quint64 m_catchUpSerial = 0;
    quint64 m_loadSerial = 0;
    // The failed first load's next try.
    QTimer m_loadRetry;
    std::chrono::milliseconds m_loadRetryBase;
    std::chrono::milliseconds m_loadRetryCeiling;
    std::chrono::milliseconds m_loadRetryDelay;
    void retryLoadLater();
    void announcePagingCut();
    // Notes a caught-up event in the catch-up's walk; whether it was new.
    bool noteSyncEvent(const SocketEvent &event);
    bool m_realtimeWasReady = false;
    bool m_disposed = false;
    bool m_creating = false;
    std::optional<QString> m_createError;
    QHash<QString, std::int64_t> m_spentDrafts;
    int m_overlayDepth = 0;
    Overlay m_overlay;
    std::optional<SharedResult<void>> m_loadMoreRun;
    QHash<QString, DraftQueue> m_draftWrites;
    QHash<QString, ChatListItem> m_mine;
    std::optional<SharedResult<void>> m_mineRun;
    int m_mineRunGeneration = -1;
    // Shared with the load it belongs to, which tells it is still its own.
    std::shared_ptr<Overlay> m_mineOverlay;
    QHash<QString, QString> m_parentTitles;
    QSet<QString> m_parentReads;
    ChatAccessLedger m_access;

    std::unique_ptr<PendingWrite> m_pendingWrite;
    std::optional<QStringList> m_changedChats;
    // The live changes not told yet: what they concern, as `changedChats`.
    QTimer m_liveNotify;
    std::chrono::milliseconds m_liveNotifyInterval;
    std::chrono::steady_clock::time_point m_lastNotification;
    bool m_livePending = false;
    std::optional<QStringList> m_liveChats;
};

} // namespace velmorix
