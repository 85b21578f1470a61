#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "core/net/paging_walk.h"
#include "features/users/data/user_collection.h"
#include "features/users/domain/workspace_user.h"

#include <QCoroTask>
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
#include <optional>
#include <vector>

namespace velmorix {

class RealtimeConnection;
class SocketEvent;
class UsersApi;

enum class UserDirectoryPhase { idle, loading, ready, failed };

// The people of the current workspace: the directory page by page, the
// current search, people fetched by id, presence kept live from realtime
// events and marked as last known while the connection is down. Besides
// `changed`, it reports which row of the current list changed, so a list
// model never rebuilds for a presence change.
class UserDirectoryStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using Revalidate = std::function<QCoro::Task<void>()>;

    static constexpr int eventMemory = 500;
    static constexpr int pendingLimit = 500;

    UserDirectoryStore(UsersApi *api, Revalidate revalidate, RealtimeConnection *realtime,
                       TokenGetter token, Clock clock = systemClock(),
                       std::chrono::milliseconds searchDebounce = std::chrono::milliseconds(300),
                       QObject *parent = nullptr);
    ~UserDirectoryStore() override;

    [[nodiscard]] UserDirectoryPhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const QString &query() const { return m_query; }
    [[nodiscard]] bool isSearching() const { return m_isSearching; }
    [[nodiscard]] const std::optional<QString> &searchError() const { return m_searchError; }
    [[nodiscard]] bool isLoadingMore() const { return m_isLoadingMore; }
    [[nodiscard]] const std::optional<QString> &loadMoreError() const { return m_loadMoreError; }
    // Raised whenever the current list is replaced as a whole.
    [[nodiscard]] std::int64_t listingGeneration() const { return m_listingGeneration; }

    // The search results while a query is set, else the directory.
    [[nodiscard]] std::vector<WorkspaceUser> users() const { return currentList().items(); }
    // The same list without a copy; valid until the next change.
    [[nodiscard]] const UserCollection &currentList() const;
    [[nodiscard]] bool hasMore() const { return nextCursor().has_value(); }
    [[nodiscard]] const std::optional<QString> &nextCursor() const;
    [[nodiscard]] bool isEmpty() const {
        return m_directory.isEmpty() && m_phase == UserDirectoryPhase::ready;
    }
    [[nodiscard]] bool isSearchActive() const { return !m_query.isEmpty(); }
    [[nodiscard]] bool presenceStaleFor(const QString &id) const { return m_stale.contains(id); }
    [[nodiscard]] std::optional<WorkspaceUser> user(const QString &id) const;
    [[nodiscard]] std::optional<WorkspaceUser> colleagueForDirectChat(const QString &chatId) const;

    QCoro::Task<void> load();
    QCoro::Task<void> loadMore();
    void setQuery(const QString &text);
    QCoro::Task<void> retrySearch();
    QCoro::Task<void> refreshPresence();
    QCoro::Task<std::optional<WorkspaceUser>> resolve(QString id);
    QCoro::Task<std::optional<WorkspaceUser>> reread(QString id);
    // Why a re-read found nobody: the server no longer knows the person
    // (404), or there was no usable session (none, or a 401).
    enum class RereadMiss { gone, noSession };
    struct RereadOutcome {
        std::optional<WorkspaceUser> user;
        RereadMiss miss = RereadMiss::gone; // only without a user
    };
    // `reread` with the reason of a miss; failures raise as there.
    QCoro::Task<RereadOutcome> rereadOutcome(QString id);
    // Pages through the people found by `name` until one has the direct
    // chat; a search whose pages repeat, bring nobody new or never end finds
    // none.
    QCoro::Task<std::optional<WorkspaceUser>> findColleagueForDirectChat(QString chatId,
                                                                         QString name);
    // How far that search may page, and how it slows down; tests shorten it.
    void setColleaguePaging(PagingLimits limits) { m_colleaguePaging = limits; }
    void clear();
    void dispose();

Q_SIGNALS:
    void changed();
    // The current list was replaced, emptied or switched (search/directory).
    void listReset();
    // Rows were appended to the current list.
    void rowsAppended(int first, int last);
    // One row of the current list took a new record or a new stale mark.
    void rowChanged(int row);
    // Every row's stale mark may have changed.
    void allRowsChanged();

private:
    struct PendingPresence {
        PresenceStatus status;
        Instant occurredAt;
        std::optional<Instant> lastSeenAt;
        std::uint64_t order = 0; // when first stored, for eviction
    };

    void handleEvent(const SocketEvent &event);
    void handleStatus();
    void handlePresenceEvent(const SocketEvent &event);
    void handleProfileEvent(const SocketEvent &event);
    [[nodiscard]] bool seen(const std::optional<QString> &eventId) const;
    void remember(const std::optional<QString> &eventId);
    void applyPresence(const QString &id, PresenceStatus status, Instant occurredAt,
                       std::optional<Instant> lastSeenAt);
    void compactPendingOrder();
    void adopt(const std::vector<WorkspaceUser> &people);
    void replacePerson(const WorkspaceUser &user);
    void pruneStale();
    void failLoad(const QString &message);
    QCoro::Task<void> runSearch(std::uint64_t generation);
    QCoro::Task<void> loadMoreResults();
    QCoro::Task<std::optional<WorkspaceUser>> fetch(QString id);
    // The reason of the last fetch of an id that found nobody.
    QHash<QString, RereadMiss> m_misses;
    QCoro::Task<std::optional<WorkspaceUser>> joinFetch(QString id);
    void requestRevalidation();
    void notify();

    UsersApi *m_api;
    Revalidate m_revalidate;
    QPointer<RealtimeConnection> m_realtime;
    TokenGetter m_token;
    Clock m_clock;
    QTimer m_debounce;
    PagingLimits m_colleaguePaging{.maxPages = 50};
    QMetaObject::Connection m_eventConnection;
    QMetaObject::Connection m_statusConnection;

    UserDirectoryPhase m_phase = UserDirectoryPhase::idle;
    std::optional<QString> m_error;
    UserCollection m_directory;
    std::optional<QString> m_directoryCursor;
    QString m_query;
    UserCollection m_results;
    std::optional<QString> m_searchCursor;
    bool m_isSearching = false;
    std::optional<QString> m_searchError;
    bool m_isLoadingMore = false;
    std::optional<QString> m_loadMoreError;
    std::optional<std::uint64_t> m_loadMoreToken;
    std::uint64_t m_loadMoreCounter = 0;
    UserCollection m_resolved;
    QHash<QString, SharedResult<std::optional<WorkspaceUser>>> m_fetches;
    QHash<QString, Instant> m_presenceTimes;
    QHash<QString, PendingPresence> m_pending;
    std::deque<std::pair<QString, std::uint64_t>> m_pendingOrder;
    std::uint64_t m_pendingCounter = 0;
    QSet<QString> m_seenIds;
    std::deque<QString> m_seenOrder;
    QSet<QString> m_stale;
    bool m_realtimeWasReady = false;
    // The connection became ready while the first page was on its way: that
    // page may predate presence changes the socket was not there to hear.
    bool m_refreshAfterLoad = false;
    std::uint64_t m_sessionGeneration = 0;
    std::uint64_t m_searchGeneration = 0;
    std::int64_t m_listingGeneration = 0;
    bool m_disposed = false;
};

} // namespace velmorix
