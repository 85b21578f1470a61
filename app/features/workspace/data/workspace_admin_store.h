/*
 * Declares the observable state behind a member administration view. A view reads the getters and
 * refreshes on changed(), which carries no detail about what moved. Phase and error describe the
 * first page, while paging and commands have their own flags and errors, so a failure there leaves
 * the loaded rows in place.
 */
#pragma once

#include "features/workspace/data/workspace_admin_api.h"
#include "features/workspace/domain/workspace_member.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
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

// idle means nothing has been asked for yet, or clear() was called; a reconnect does not load in
// that phase.
enum class WorkspaceMembersPhase { idle, loading, ready, failed };

// The member list of workspace administration: one filter, one search, rows
// page by page, at most one command per member with its command id kept
// while a repeat may still reach the server, and live role and status events.
class WorkspaceAdminStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using UserIdGetter = std::function<std::optional<QString>()>;
    using Revalidate = std::function<QCoro::Task<void>()>;
    using AccessRevoked = std::function<void(std::optional<QString> reason)>;
    using CommandIdFactory = std::function<QString()>;

    // Number of event ids remembered for spotting repeats.
    static constexpr int eventMemory = 300;

    WorkspaceAdminStore(WorkspaceAdminApi *api, TokenGetter token, UserIdGetter userId,
                        Revalidate revalidate, AccessRevoked accessRevoked,
                        RealtimeConnection *realtime, CommandIdFactory commandIds = {},
                        std::chrono::milliseconds searchDebounce = std::chrono::milliseconds(300),
                        QObject *parent = nullptr);
    ~WorkspaceAdminStore() override;

    [[nodiscard]] WorkspaceMembersPhase phase() const { return m_phase; }
    [[nodiscard]] WorkspaceMemberFilter filter() const { return m_filter; }
    [[nodiscard]] const QString &query() const { return m_query; }
    // A reference to the live rows: a load, command or event can change them, so copy what must
    // outlast a return to the event loop.
    [[nodiscard]] const std::vector<WorkspaceMember> &members() const { return m_rows; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const std::optional<QString> &loadMoreError() const { return m_loadMoreError; }
    [[nodiscard]] const std::optional<QString> &cursor() const { return m_cursor; }
    [[nodiscard]] bool isLoadingMore() const { return m_isLoadingMore; }
    [[nodiscard]] bool isSearchActive() const { return !m_query.isEmpty(); }
    // True only after a successful load without search text, so a view can tell an empty list from
    // one still loading or failed. With search text the same state is reported by hasNoResults().
    [[nodiscard]] bool isEmpty() const {
        return m_phase == WorkspaceMembersPhase::ready && m_rows.empty() && m_query.isEmpty();
    }
    [[nodiscard]] bool hasNoResults() const {
        return m_phase == WorkspaceMembersPhase::ready && m_rows.empty() && !m_query.isEmpty();
    }
    [[nodiscard]] bool isBusy(const QString &memberId) const { return m_busy.contains(memberId); }
    // The last command failure, once; no notification.
    std::optional<QString> takeActionError() { return std::exchange(m_actionError, std::nullopt); }

    QCoro::Task<void> load();
    QCoro::Task<void> loadMore();
    void search(const QString &text);
    void setFilter(WorkspaceMemberFilter filter);
    // Pass the member as last shown: its version is what the server compares, and an outdated one
    // leads to a conflict.
    QCoro::Task<void> changeStatus(WorkspaceMember member, WorkspaceMemberStatus status);
    QCoro::Task<void> changeRole(WorkspaceMember member, WorkspaceRole role);
    void clear();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    // Defined in the .cpp, which works because its only callers are there.
    template<typename Send>
    QCoro::Task<void> mutate(WorkspaceMember member, QString action, Send send);
    bool handleFatal(const WorkspaceAdminException &error);
    void apply(const WorkspaceMember &member);
    [[nodiscard]] qsizetype rowOf(const QString &id) const;
    void putRow(const WorkspaceMember &member);
    void onEvent(const SocketEvent &event);
    void onRealtimeStatus();
    [[nodiscard]] bool accept(const SocketEvent &event);
    void notify();

    // Not owned, and used without a null check, so it must outlive the store's requests.
    WorkspaceAdminApi *m_api;
    TokenGetter m_token;
    UserIdGetter m_userId;
    Revalidate m_revalidate;
    AccessRevoked m_accessRevoked;
    // May be null from the start, and becomes null by itself if the connection is destroyed first.
    QPointer<RealtimeConnection> m_realtime;
    CommandIdFactory m_commandIds;
    QTimer m_searchTimer;
    QMetaObject::Connection m_eventConnection;
    QMetaObject::Connection m_statusConnection;

    WorkspaceMembersPhase m_phase = WorkspaceMembersPhase::idle;
    WorkspaceMemberFilter m_filter = WorkspaceMemberFilter::active;
    QString m_query;
    std::vector<WorkspaceMember> m_rows;
    std::optional<QString> m_error;
    std::optional<QString> m_loadMoreError;
    // Waits here until takeActionError() fetches it, which also empties it; the next command
    // clears it too.
    std::optional<QString> m_actionError;
    // Empty before the first page, during a load and after the last page.
    std::optional<QString> m_cursor;
    bool m_isLoadingMore = false;
    QSet<QString> m_busy;
    // Key of member id, action and version to command id. An entry remains only while the
    // command's outcome is open.
    QHash<QString, QString> m_commandIdsByKey;
    // Raised by load(), clear() and dispose(). Coroutines compare it with their saved value to see
    // whether their answer still counts.
    std::uint64_t m_generation = 0;
    bool m_disposed = false;
    bool m_realtimeReady = false;
    // Always changed together with m_seenOrder, which holds the same ids from oldest to newest.
    QSet<QString> m_seenIds;
    std::deque<QString> m_seenOrder;
};

} // namespace velmorix
