#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "features/gazebos/data/gazebo_api_records.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace velmorix {

class GazeboEventIntake;
class GazebosApi;

enum class GazeboRecoveryState {
    idle,
    loadingSnapshot,
    syncing,
    live,
    waitingToRetry,
    degraded,
    disposed
};

// "live"
[[nodiscard]] QString toText(GazeboRecoveryState state);

// How the gazebo store catches up once it fell behind: the triggers, the
// catch-up shared within a generation, the page loop with whole-page
// validation, reset and reload, bounded retries with back-off, and the
// recovery telemetry. What a page or a reload does to the list is the
// store's: the recovery asks through Host.
class GazeboStoreRecovery final : public QObject {
    Q_OBJECT
public:
    using StartTimer =
        std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr int maxResets = 2;
    static constexpr int maxRetries = 5;
    static constexpr std::chrono::milliseconds retryBase{500};
    static constexpr std::chrono::milliseconds retryCap{30'000};

    class Host {
    public:
        virtual ~Host() = default;
        [[nodiscard]] virtual bool recoveryClosed() const = 0;
        [[nodiscard]] virtual bool recoveryCurrent(std::uint64_t generation) const = 0;
        [[nodiscard]] virtual std::uint64_t recoveryGeneration() const = 0;
        [[nodiscard]] virtual std::optional<QString> recoveryToken() const = 0;
        [[nodiscard]] virtual bool listLoaded() const = 0;
        [[nodiscard]] virtual std::optional<QString> syncCursor() const = 0;
        virtual void setRecoveryState(GazeboRecoveryState state) = 0;
        virtual void clearRecoveryError() = 0;
        virtual void recoveryFailedWith(const std::exception_ptr &failure) = 0;
        virtual void recoverySessionExpired() = 0;
        virtual void revalidateSession() = 0;
        // The snapshot load, which catches up through this recovery.
        virtual QCoro::Task<void> loadList() = 0;
        virtual void replacePresence(const GazeboPresenceSnapshot &snapshot) = 0;
        // Takes one page of the feed into the list and the cache, from the
        // saved position when `fromCursor`; a failure rolls the list back and
        // is thrown. False when the store moved on meanwhile.
        virtual QCoro::Task<bool> applySyncPage(GazeboSyncPage page, bool fromCursor,
                                                std::uint64_t generation) = 0;
        // Replaces the list by the server's, positioned after `boundary` when
        // there is one; a failed cache write rolls the list back and is
        // thrown. False when the store moved on meanwhile.
        virtual QCoro::Task<bool> reloadList(std::optional<GazeboSyncPage> boundary,
                                             std::uint64_t generation) = 0;
        virtual void listChanged() = 0;
        virtual void report(const QString &line) = 0;
    };

    GazeboStoreRecovery(Host &host, GazebosApi *api, GazeboEventIntake &intake, Clock clock,
                        std::function<std::int64_t(std::int64_t maxInclusive)> uniform,
                        StartTimer startTimer);
    ~GazeboStoreRecovery() override;

    void request(const QString &reason);
    // Catches up from `cursor`; a second call within a generation shares the
    // one running.
    QCoro::Task<void> catchUp(std::optional<QString> cursor, std::uint64_t generation);
    void cancelRetry();
    void failed(const std::exception_ptr &failure, std::uint64_t generation,
                const QString &operation);
    void sessionInvalid(std::uint64_t generation, const QString &operation);

    // Telemetry: a load or recovery of `generation` starts, and the store
    // entered a state.
    void beginTelemetry(std::uint64_t generation);
    void stateEntered(GazeboRecoveryState state, GazeboRecoveryState previous);
    // A fresh snapshot: earlier resets no longer count.
    void clearResets() { m_resetCount = 0; }

    // Drops the running catch-up, a pending wake-up and the retry.
    void stop();
    // stop(), and forgets every count.
    void reset();

private:
    QCoro::Task<void> startCycle(std::uint64_t generation);
    QCoro::Task<void> runCatchUp(std::optional<QString> cursor, std::uint64_t generation);
    QCoro::Task<void> recover(std::optional<QString> cursor, std::uint64_t generation,
                              bool handlingBufferOverflow = false,
                              std::optional<std::int64_t> overflowVersion = {});
    QCoro::Task<void> resetAndReload(std::uint64_t generation, bool handlingBufferOverflow,
                                     std::optional<std::int64_t> overflowVersion,
                                     std::optional<GazeboSyncPage> boundary = {});
    void scheduleRetry(std::uint64_t generation);
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const {
        return m_host.recoveryCurrent(generation);
    }

    Host &m_host;
    GazebosApi *m_api;
    GazeboEventIntake &m_intake;
    Clock m_clock;
    std::function<std::int64_t(std::int64_t)> m_uniform;
    StartTimer m_startTimer;

    std::optional<SharedResult<void>> m_catchUpInFlight;
    std::optional<std::uint64_t> m_catchUpGeneration;
    bool m_pendingWakeup = false;
    std::function<void()> m_cancelRetry;
    int m_retryAttempts = 0;
    int m_resetCount = 0;
    int m_recoveryAttempts = 0;
    std::optional<Instant> m_recoveryStartedAt;
    std::optional<std::uint64_t> m_telemetryGeneration;
};

} // namespace velmorix
