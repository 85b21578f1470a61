/*
 * Holds an in-memory list of gazebos behind one QObject and leaves much of the work to helper
 * objects it owns as members. Commands and recording reads are passed straight to m_commands and
 * m_recordings. The event intake, the recovery and the commands call back through Host interfaces
 * that the store inherits privately, so outside callers can't reach those callbacks. They share
 * the list, its sequence and cursor, the recovery state and one fence. Steps that may suspend
 * carry a generation number from that fence, against which the store can tell whether their result
 * still applies.
 */
#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "core/json.h"
#include "core/net/operation_fence.h"
#include "features/gazebos/data/gazebo_api_records.h"
#include "features/gazebos/data/gazebo_cache_writes.h"
#include "features/gazebos/data/gazebo_commands.h"
#include "features/gazebos/data/gazebo_event_intake.h"
#include "features/gazebos/data/gazebo_presence_reducer.h"
#include "features/gazebos/data/gazebo_recording_reads.h"
#include "features/gazebos/data/gazebo_store_environment.h"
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

// Forward declarations are enough because the store holds these types only through pointers; code
// that calls into them needs their full headers.
class GazeboCache;
class GazebosApi;
class RealtimeConnection;

enum class GazeboForcedExitReason { accessRevoked };

// The account lost a gazebo: a call in it must end.
struct GazeboForcedExit {
    QString gazeboId;
    GazeboForcedExitReason reason = GazeboForcedExitReason::accessRevoked;
};

// The live list of the workspace's standing gazebos: loaded from the backend,
// hydrated from the account's cache, kept current from realtime events and
// repaired through the sync feed; presence hints per gazebo; the gazebo
// commands (GazeboCommands) and the recording read-throughs
// (GazeboRecordingReads). Realtime
// events come in through its GazeboEventIntake; GazeboStoreRecovery catches
// it up when it fell behind; GazeboCacheWrites keeps the cache in step.
class GazeboStore final : public QObject,
                          private GazeboEventIntake::Host,
                          private GazeboStoreRecovery::Host,
                          private GazeboCommands::Host {
    Q_OBJECT
public:
    using TextGetter = std::function<std::optional<QString>()>;
    using Callback = std::function<void()>;

    // The getters are kept as functions rather than values, so an account scope check compares an
    // event with the user and workspace of that moment. The default environment has empty fields,
    // which is the form withProductionDefaults fills in.
    GazeboStore(GazebosApi *api, RealtimeConnection *realtime, TextGetter token,
                Callback revalidate, TextGetter userId, TextGetter workspaceId,
                GazeboStoreEnvironment environment = {}, QObject *parent = nullptr);
    ~GazeboStore() override;

    // Sorted with Gazebo::compare; a new copy on every read.
    [[nodiscard]] std::vector<Gazebo> gazebos() const;
    [[nodiscard]] bool loading() const { return m_loading; }
    // Also what the commands see through listLoaded.
    [[nodiscard]] bool hasLoaded() const { return m_hasLoaded; }
    // Returned by reference, so a bound result changes with the store: clearRecoveryError, for
    // one, empties it in place. Copy it to keep a message.
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    // In any state but live, list-item events are held back instead of applied, so the list may
    // lag behind the server for that time.
    [[nodiscard]] GazeboRecoveryState recoveryState() const { return m_recoveryState; }
    [[nodiscard]] std::vector<GazeboActivityHint> activityFor(const QString &gazeboId) const;

    void useCache(std::shared_ptr<GazeboCache> cache);
    QCoro::Task<void> hydrate();
    QCoro::Task<void> load();

    // None: done, or dropped because the store moved on; text: a Russian
    // message for the user. Never fail.
    QCoro::Task<std::optional<QString>> create(Json body) {
        // This wrapper is no coroutine itself; it hands on the task that m_commands makes.
        // Arguments are taken by value and moved along, since a coroutine that suspends can't rely
        // on references to its caller's data.
        return m_commands.create(std::move(body));
    }
    QCoro::Task<std::optional<QString>> update(QString gazeboId, Json body) {
        return m_commands.update(std::move(gazeboId), std::move(body));
    }
    QCoro::Task<std::optional<QString>> deleteGazebo(QString gazeboId, QString commandId) {
        return m_commands.deleteGazebo(std::move(gazeboId), std::move(commandId));
    }
    QCoro::Task<std::optional<QString>> updateManagedGroup(QString chatId, Json body) {
        return m_commands.updateManagedGroup(std::move(chatId), std::move(body));
    }

    // Without a session these fail with GazebosSessionInvalidException.
    QCoro::Task<GazeboRecordingSessionPage> recordingSessions(QString gazeboId,
                                                              std::optional<QString> cursor) {
        // Reads go to m_recordings by the same pattern as the commands, but a failure reaches the
        // awaiting caller as an exception, not as a text.
        return m_recordings.sessions(std::move(gazeboId), std::move(cursor));
    }
    QCoro::Task<GazeboRecordingExperience> recordingExperience(QString gazeboId,
                                                               QString sessionId) {
        return m_recordings.experience(std::move(gazeboId), std::move(sessionId));
    }
    QCoro::Task<std::optional<Json>> recordingSummary(QString gazeboId, QString sessionId) {
        return m_recordings.summary(std::move(gazeboId), std::move(sessionId));
    }
    QCoro::Task<QUrl> recordingReplayUrl(QString gazeboId, QString sessionId) {
        return m_recordings.replayUrl(std::move(gazeboId), std::move(sessionId));
    }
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
    // Carries no arguments: a listener reads what it needs again through the getters.
    void changed();
    // Delivered on a later turn of the event loop.
    void forcedExit(const velmorix::GazeboForcedExit &exit);
    // A session's summary changed, or (`general`) every summary may have.
    void recordingSummarySignal(const QString &gazeboId, const QString &sessionId, bool general);

private:
    friend class GazeboStoreTestAccess;

    // The outcome of reducing list-item events.
    using Change = GazeboListChange;
    using CacheWrite = GazeboCacheWrite;

    // The list together with its position in the event stream, so that both can be put back as
    // one. Restoring the list alone would leave event ids marked as seen although their effects
    // were gone, and reduce would then skip those events. Loading flags, error, recovery state and
    // presence are not part of it.
    struct SavedState {
        std::vector<QString> order;
        QHash<QString, Gazebo> gazebos;
        QSet<QString> seen;
        std::optional<QString> cursor;
        std::optional<std::int64_t> lastSequence;
        std::optional<std::int64_t> cursorSequence;
    };

    // Answers for recoveryCurrent and commandCurrent alike, so recovery steps and commands go
    // stale by the same rule.
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const;
    [[nodiscard]] std::vector<Gazebo> persistentSnapshot(const std::vector<Gazebo> &list);
    void replaceGazebos(const std::vector<Gazebo> &snapshot);
    void putGazebo(const Gazebo &gazebo);
    bool removeGazebo(const QString &id);
    [[nodiscard]] SavedState save() const;
    void restore(SavedState state, bool boundary);
    // The generation ties a write to the state of the store it came from: handleListItem passes
    // the fence's current number at the moment of the change and doesn't wait for the task.
    QCoro::Task<void> enqueueWrite(CacheWrite write, std::uint64_t generation,
                                   bool propagateError = false) {
        return m_writes.enqueue(std::move(write), generation, propagateError);
    }
    // Listed ids a fresh snapshot no longer holds: their rooms were taken
    // away while the list was not followed, and whoever is in one must leave.
    [[nodiscard]] std::vector<QString> idsMissingFrom(const std::vector<Gazebo> &snapshot) const;
    void leaveRemoved(const std::vector<QString> &removed);
    void emitForcedExit(const QString &gazeboId);
    void sendSummarySignal(const QString &gazeboId, const QString &sessionId, bool general);
    void notify();

    void onEvent(const SocketEvent &event);
    // A list event's effect on the list; none when it changes nothing.
    std::optional<Change> reduce(const SocketEvent &event);

    // GazeboEventIntake::Host
    [[nodiscard]] bool intakeClosed() const override { return m_disposed; }
    [[nodiscard]] bool intakeLive() const override;
    // None means there is no baseline yet, which is different from sequence 0.
    [[nodiscard]] std::optional<std::int64_t> intakeLastSequence() const override {
        return m_lastSequence;
    }
    void recoverFrom(const QString &reason) override;
    void takeListItem(const SocketEvent &event) override;
    // Null stands for an id that isn't held. Gazebos sit by value in a QHash, so a pointer to one
    // must not be kept across an insert or a removal.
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
    // The same fence as commandGeneration, so a number means the same to the recovery and to the
    // commands.
    [[nodiscard]] std::uint64_t recoveryGeneration() const override { return m_fence.current(); }
    [[nodiscard]] std::optional<QString> recoveryToken() const override { return token(); }
    // GazeboCommands::Host (and the recovery's revalidateSession)
    [[nodiscard]] std::uint64_t commandGeneration() const override { return m_fence.current(); }
    [[nodiscard]] bool commandCurrent(std::uint64_t generation) const override {
        return isCurrent(generation);
    }
    [[nodiscard]] std::optional<QString> commandToken() const override { return token(); }
    void takeCommandGazebo(const Gazebo &gazebo, std::uint64_t generation) override;
    QCoro::Task<void> dropDeletedGazebo(QString gazeboId, std::uint64_t generation) override;
    [[nodiscard]] bool listLoaded() const override { return m_hasLoaded; }
    [[nodiscard]] std::optional<QString> syncCursor() const override { return m_cursor; }
    // Clears the text without notifying; listChanged is the call that announces a change.
    void clearRecoveryError() override { m_error.reset(); }
    void recoveryFailedWith(const std::exception_ptr &failure) override;
    void recoverySessionExpired() override;
    void revalidateSession() override;
    // The recovery runs the same load() that outside callers use, so both share its loading and
    // error state.
    QCoro::Task<void> loadList() override { return load(); }
    void replacePresence(const GazeboPresenceSnapshot &snapshot) override;
    QCoro::Task<bool> applySyncPage(GazeboSyncPage page, bool fromCursor,
                                    std::uint64_t generation) override;
    QCoro::Task<bool> reloadList(std::optional<GazeboSyncPage> boundary,
                                 std::uint64_t generation) override;
    void listChanged() override { notify(); }
    std::pair<Change, std::int64_t> reduceRecoveryPage(const GazeboSyncPage &page,
                                                       std::int64_t startSequence);

    // A plain pointer gives no sign when its target is gone, while the QPointer below turns null
    // by itself when the connection is destroyed and has to be tested before use.
    GazebosApi *m_api;
    QPointer<RealtimeConnection> m_realtime;
    TextGetter m_token;
    Callback m_revalidate;
    TextGetter m_userId;
    TextGetter m_workspaceId;
    GazeboStoreEnvironment m_env;

    // The ids stand beside the hash because a QHash keeps no order of its own. Both must hold the
    // same ids, so entries are added and removed through putGazebo and removeGazebo; replacing a
    // gazebo that is already held may write to the hash alone.
    std::vector<QString> m_order;
    QHash<QString, Gazebo> m_gazebos;
    // Ids of list events already applied. A repeated event is recognised by its id here, apart
    // from the check on its sequence number.
    QSet<QString> m_seenEventIds;
    std::optional<QString> m_cursor;
    std::optional<std::int64_t> m_cursorSequence;
    // The highest list event sequence taken in, including events that changed nothing.
    // Recording-state events don't move it; they are ordered by a revision per gazebo.
    std::optional<std::int64_t> m_lastSequence;
    bool m_loading = false;
    bool m_hasLoaded = false;
    std::optional<QString> m_error;
    // Starts as idle, not live, so a new store holds list events back until a recovery step sets
    // the state to live.
    GazeboRecoveryState m_recoveryState = GazeboRecoveryState::idle;
    GazeboPresenceReducer m_activity;
    // One fence for the whole store: when its number moves on, work started under the earlier
    // number can be recognised as outdated.
    OperationFence m_fence;
    // Read by the intake and the recovery through intakeClosed and recoveryClosed, so both learn
    // of the end from this one flag.
    bool m_disposed = false;
    std::optional<QString> m_accountKey;
    GazeboCacheWrites m_writes;
    GazeboRecordingReads m_recordings;
    GazeboCommands m_commands;
    bool m_realtimeReady = false;

    GazeboEventIntake m_intake;

    // Last, so that it goes first: its steps ask the store.
    std::unique_ptr<GazeboStoreRecovery> m_recovery;
};

} // namespace velmorix
