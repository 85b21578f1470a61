#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "core/json.h"
#include "core/net/operation_fence.h"
#include "features/gazebos/data/gazebo_api_records.h"
#include "features/gazebos/data/gazebo_event_intake.h"
#include "features/gazebos/data/gazebo_presence_reducer.h"
#include "features/gazebos/data/gazebo_store_recovery.h"
#include "features/gazebos/data/gazebos_api_exception.h"
#include "features/gazebos/domain/gazebo.h"
#include "features/realtime/app_lifecycle.h"
#include "features/realtime/socket_event.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class GazeboCache;
class GazebosApi;
class RealtimeConnection;

enum class GazeboForcedExitReason { accessRevoked };

// The account lost a gazebo: a call in it must end.
struct GazeboForcedExit {
    QString gazeboId;
    GazeboForcedExitReason reason = GazeboForcedExitReason::accessRevoked;
};

// What the store runs on besides its inputs; defaults are production's.
struct GazeboStoreEnvironment {
    Clock clock;
    // A uniformly random whole number from 0 to `maxInclusive`.
    std::function<std::int64_t(std::int64_t maxInclusive)> uniform;
    // Starts a one-shot timer and answers a function that cancels it.
    std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>
        startTimer;
    // Where "[gazebos] " lines go.
    std::function<void(const QString &)> console;
    // The application's lifecycle; none leaves the store without that trigger.
    QPointer<AppLifecycleSource> lifecycle;
};

// The live list of the workspace's standing gazebos: loaded from the backend,
// hydrated from the account's cache, kept current from realtime events and
// repaired through the sync feed; presence hints per gazebo; the gazebo
// commands and the recording read-throughs. Realtime events come in through
// its GazeboEventIntake; GazeboStoreRecovery catches it up when it fell
// behind.
class GazeboStore final : public QObject,
                          private GazeboEventIntake::Host,
                          private GazeboStoreRecovery::Host {
    Q_OBJECT
public:
    using TextGetter = std::function<std::optional<QString>()>;
    using Callback = std::function<void()>;

    GazeboStore(GazebosApi *api, RealtimeConnection *realtime, TextGetter token,
                Callback revalidate, TextGetter userId, TextGetter workspaceId,
                GazeboStoreEnvironment environment = {}, QObject *parent = nullptr);
    ~GazeboStore() override;

    // Sorted with Gazebo::compare; a new copy on every read.
    [[nodiscard]] std::vector<Gazebo> gazebos() const;
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool hasLoaded() const { return m_hasLoaded; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] GazeboRecoveryState recoveryState() const { return m_recoveryState; }
    [[nodiscard]] std::vector<GazeboActivityHint> activityFor(const QString &gazeboId) const;

    void useCache(std::shared_ptr<GazeboCache> cache);
    QCoro::Task<void> hydrate();
    QCoro::Task<void> load();

    // None: done, or dropped because the store moved on; text: a Russian
    // message for the user. Never fail.
    QCoro::Task<std::optional<QString>> create(Json body);
    QCoro::Task<std::optional<QString>> update(QString gazeboId, Json body);
    QCoro::Task<std::optional<QString>> deleteGazebo(QString gazeboId, QString commandId);
    QCoro::Task<std::optional<QString>> updateManagedGroup(QString chatId, Json body);

    // Without a session these fail with GazebosSessionInvalidException.
    QCoro::Task<GazeboRecordingSessionPage> recordingSessions(QString gazeboId,
                                                              std::optional<QString> cursor);
    QCoro::Task<GazeboRecordingExperience> recordingExperience(QString gazeboId, QString sessionId);
    QCoro::Task<std::optional<Json>> recordingSummary(QString gazeboId, QString sessionId);
    QCoro::Task<QUrl> recordingReplayUrl(QString gazeboId, QString sessionId);
    // Calls `listener` whenever the summary of that session may have changed.
    QMetaObject::Connection onRecordingSummaryUpdates(const QString &gazeboId,
                                                      const QString &sessionId, QObject *context,
                                                      std::function<void()> listener);

    QCoro::Task<void> prewarm();
    void markLocalParticipantJoined(const QString &gazeboId, const QString &userId,
                                    const std::optional<QString> &displayName);
    void markLocalParticipantLeft(const QString &gazeboId, const QString &userId);

    void sessionRenewed();
    void handleLifecycle(AppLifecycleState state);
    void clear();
    void dispose();

Q_SIGNALS:
    void changed();
    // Delivered on a later turn of the event loop.
    void forcedExit(const velmorix::GazeboForcedExit &exit);
    // A session's summary changed, or (`general`) every summary may have.
    void recordingSummarySignal(const QString &gazeboId, const QString &sessionId, bool general);

private:
    friend class GazeboStoreTestAccess;

    // The outcome of reducing list-item events.
    struct Change {
        std::vector<Gazebo> upserted;
        std::vector<QString> removed;
        std::vector<QString> eventIds;

        [[nodiscard]] bool empty() const {
            return upserted.empty() && removed.empty() && eventIds.empty();
        }
        void merge(Change other);
    };

    // One cache write of the queue.
    struct CacheWrite {
        bool snapshot = false; // replaceSnapshot, else apply
        Change change;
        std::optional<QString> cursor;
        std::optional<std::int64_t> sequence;
        bool save = false;
        // The cache captured when the write was prepared; none: the one
        // attached when the write runs.
        std::optional<std::shared_ptr<GazeboCache>> cache;
    };

    struct SavedState {
        std::vector<QString> order;
        QHash<QString, Gazebo> gazebos;
        QSet<QString> seen;
        std::optional<QString> cursor;
        std::optional<std::int64_t> lastSequence;
        std::optional<std::int64_t> cursorSequence;
    };

    [[nodiscard]] bool isCurrent(std::uint64_t generation) const;
    [[nodiscard]] std::vector<Gazebo> persistentSnapshot(const std::vector<Gazebo> &list);
    void replaceGazebos(const std::vector<Gazebo> &snapshot);
    void putGazebo(const Gazebo &gazebo);
    bool removeGazebo(const QString &id);
    [[nodiscard]] SavedState save() const;
    void restore(SavedState state, bool boundary);
    QCoro::Task<void> enqueueWrite(CacheWrite write, std::uint64_t generation,
                                   bool propagateError = false);
    static QCoro::Task<void> runWrite(SharedResult<void> previous, QPointer<GazeboStore> self,
                                      CacheWrite write, std::uint64_t generation);
    static QCoro::Task<void> guardWrite(SharedResult<void> step, QPointer<GazeboStore> self);
    void upsertFromCommand(const Gazebo &gazebo, std::uint64_t generation);
    QCoro::Task<std::optional<QString>> command(int kind, QString id, Json body);
    void emitForcedExit(const QString &gazeboId);
    void sendSummarySignal(const QString &gazeboId, const QString &sessionId, bool general);
    void notify();
    [[nodiscard]] static QString userError(const std::exception_ptr &failure);
    [[nodiscard]] static const GazebosSessionInvalidException &noSession();

    void onEvent(const SocketEvent &event);
    // A list event's effect on the list; none when it changes nothing.
    std::optional<Change> reduce(const SocketEvent &event);

    // GazeboEventIntake::Host
    [[nodiscard]] bool intakeClosed() const override { return m_disposed; }
    [[nodiscard]] bool intakeLive() const override;
    [[nodiscard]] std::optional<std::int64_t> intakeLastSequence() const override {
        return m_lastSequence;
    }
    void recoverFrom(const QString &reason) override;
    void takeListItem(const SocketEvent &event) override;
    [[nodiscard]] const Gazebo *heldGazebo(const QString &id) const override;
    void replaceHeldGazebo(const QString &id, const Gazebo &gazebo) override;
    void recordingSummaryUpdated(const QString &gazeboId, const QString &sessionId) override;
    void applyPresence(const SocketEvent &event) override;
    void report(const QString &line) override;

    void onRealtimeStatus();
    [[nodiscard]] std::optional<QString> token() const;

    // GazeboStoreRecovery::Host
    void setRecoveryState(GazeboRecoveryState state) override;
    [[nodiscard]] bool recoveryClosed() const override { return m_disposed; }
    [[nodiscard]] bool recoveryCurrent(std::uint64_t generation) const override {
        return isCurrent(generation);
    }
    [[nodiscard]] std::uint64_t recoveryGeneration() const override { return m_fence.current(); }
    [[nodiscard]] std::optional<QString> recoveryToken() const override { return token(); }
    [[nodiscard]] bool listLoaded() const override { return m_hasLoaded; }
    [[nodiscard]] std::optional<QString> syncCursor() const override { return m_cursor; }
    void clearRecoveryError() override { m_error.reset(); }
    void recoveryFailedWith(const std::exception_ptr &failure) override;
    void recoverySessionExpired() override;
    void revalidateSession() override;
    QCoro::Task<void> loadList() override { return load(); }
    void replacePresence(const GazeboPresenceSnapshot &snapshot) override;
    QCoro::Task<bool> applySyncPage(GazeboSyncPage page, bool fromCursor,
                                    std::uint64_t generation) override;
    QCoro::Task<bool> reloadList(std::optional<GazeboSyncPage> boundary,
                                 std::uint64_t generation) override;
    void listChanged() override { notify(); }
    std::pair<Change, std::int64_t> reduceRecoveryPage(const GazeboSyncPage &page,
                                                       std::int64_t startSequence);

    GazebosApi *m_api;
    QPointer<RealtimeConnection> m_realtime;
    TextGetter m_token;
    Callback m_revalidate;
    TextGetter m_userId;
    TextGetter m_workspaceId;
    GazeboStoreEnvironment m_env;

    std::vector<QString> m_order;
    QHash<QString, Gazebo> m_gazebos;
    QSet<QString> m_seenEventIds;
    std::optional<QString> m_cursor;
    std::optional<std::int64_t> m_cursorSequence;
    std::optional<std::int64_t> m_lastSequence;
    bool m_loading = false;
    bool m_hasLoaded = false;
    std::optional<QString> m_error;
    GazeboRecoveryState m_recoveryState = GazeboRecoveryState::idle;
    GazeboPresenceReducer m_activity;
    OperationFence m_fence;
    bool m_disposed = false;
    std::shared_ptr<GazeboCache> m_cache;
    std::optional<QString> m_accountKey;
    SharedResult<void> m_writeTail;
    std::uint64_t m_summaryGeneration = 0;
    bool m_realtimeReady = false;

    GazeboEventIntake m_intake;

    // Last, so that it goes first: its steps ask the store.
    std::unique_ptr<GazeboStoreRecovery> m_recovery;
};

} // namespace velmorix
