#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "core/net/paging_walk.h"
#include "features/chats/data/chat_access_ledger.h"
#include "features/chats/data/chat_list_cache_link.h"
#include "features/chats/data/chat_list_commands.h"
#include "features/chats/data/chat_list_context.h"
#include "features/chats/data/chat_list_drafts.h"
#include "features/chats/data/chat_list_notices.h"
#include "features/chats/data/chat_list_sync.h"
#include "features/chats/data/chat_list_threads.h"
#include "features/chats/data/chat_rows.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/domain/chat_list_item.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class ChatListCache;
class RealtimeConnection;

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

// The chat list of the signed-in account in the current workspace: rows
// loaded and paged from the backend, kept live from the account's event
// stream (caught up after gaps, reconnections and resumes), lost chats closed
// with their reason, the user's own commands shown at once, and a per-account
// cache read first and written through. Every operation drops its result
// after `clear` (the generation moves on) or `dispose`.
//
// A facade over parts that each own their state, sharing a
// `ChatListContext` (the session, the rows and the change notice):
// `ChatListSync` (the account's event stream and its catch-up),
// `ChatAccessLedger` (chats that leave the list and why), `ChatListCommands`,
// `ChatListDrafts`, `ChatListThreads` and `ChatListCacheLink`. The store
// loads and pages the list, applies what an event does to a row, and
// coalesces the change notices.
class ChatListStore final : public QObject,
                            private ChatOwnRows,
                            private ChatListCacheLink::Host,
                            private ChatListSync::Host {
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
    [[nodiscard]] int count() const { return int(m_context.rows.size()); }
    [[nodiscard]] std::int64_t totalUnread() const;
    [[nodiscard]] std::int64_t totalMentions() const;
    [[nodiscard]] ChatListPhase phase() const override { return m_phase; }
    [[nodiscard]] bool hasMore() const { return m_listCursor.has_value(); }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool creating() const { return m_commands.creating(); }
    [[nodiscard]] const std::optional<QString> &createError() const {
        return m_commands.createError();
    }
    [[nodiscard]] std::optional<QString> parentTitleOf(const QString &chatId) const;
    // The catch-up position; for the root's diagnostics and tests.
    [[nodiscard]] const std::optional<QString> &accountCursor() const {
        return m_sync.accountCursor();
    }
    [[nodiscard]] std::optional<std::int64_t> accountSequence() const {
        return m_sync.accountSequence();
    }
    [[nodiscard]] int bufferedEvents() const { return m_sync.bufferedEvents(); }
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
    [[nodiscard]] const std::shared_ptr<ChatListCache> &cache() const {
        return m_cacheLink.cache();
    }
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
    [[nodiscard]] bool threadsBusy() const { return m_threads.busy(); }
    // Holds a thread row open (merging it into one already held).
    void holdOpen(const ChatListItem &row);
    // Ends when the running load of the followed threads has ended; starts
    // one when none runs.
    QCoro::Task<void> loadThreads();

    void clear();
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_context.disposed(); }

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
    // Static: a member call on a store that is gone is itself an error.
    [[nodiscard]] static bool stale(const QPointer<ChatListStore> &self, int generation);
    void notify(std::optional<QStringList> chats = std::nullopt);
    void deliverLive();

    // Loading.
    QCoro::Task<void> runLoad();
    QCoro::Task<void> runLoadMore();
    void retryLoadLater();
    // A row arriving from the server keeps a read that this device made
    // since.
    [[nodiscard]] ChatListItem withFresherRead(ChatListItem arriving) const;

    // ChatOwnRows.
    void putOwnRow(const ChatListItem &row) override;
    void putAnswerIfNotStale(const ChatListItem &answer) override;
    void rollBackTo(const ChatListItem &prior) override;

    // ChatListCacheLink::Host.
    [[nodiscard]] ChatListCacheLink::Position position() const override;
    void restorePosition(std::optional<QString> accountCursor,
                         std::optional<std::int64_t> accountSequence) override;

    // ChatListSync::Host.
    void setPhase(ChatListPhase phase) override { m_phase = phase; }
    void applyUpsert(const SocketEvent &event, std::optional<QString> &written) override;
    void applyThreadState(const SocketEvent &event) override;
    // A live event's change, told with the others of the same frame; any
    // other notice tells it at once with its own.
    void notifyLive(const std::optional<QStringList> &chats) override;
    QCoro::Task<void> reload() override { return runLoad(); }
    void catchUpCut() override { announcePagingCut(); }
    void announcePagingCut();
    void caughtUp() override { m_threads.loadInBackground(); }

    // The parts, the context first: it outlives them.
    ChatListContext m_context;
    ChatListThreads m_threads;
    ChatListDrafts m_drafts;
    ChatListCacheLink m_cacheLink;
    ChatAccessLedger m_access;
    ChatListCommands m_commands;
    ChatListSync m_sync;

    ChatListPhase m_phase = ChatListPhase::idle;
    std::optional<QString> m_listCursor;
    PagingWalk m_listWalk;
    bool m_loadingMore = false;
    std::optional<SharedResult<void>> m_loadMoreRun;
    quint64 m_loadSerial = 0;
    // The failed first load's next try.
    QTimer m_loadRetry;
    std::chrono::milliseconds m_loadRetryBase;
    std::chrono::milliseconds m_loadRetryCeiling;
    std::chrono::milliseconds m_loadRetryDelay;

    std::optional<QStringList> m_changedChats;
    // The live changes not told yet: what they concern, as `changedChats`.
    QTimer m_liveNotify;
    std::chrono::milliseconds m_liveNotifyInterval;
    std::chrono::steady_clock::time_point m_lastNotification;
    bool m_livePending = false;
    std::optional<QStringList> m_liveChats;
};

} // namespace velmorix
