/*
 * Runs a shutdown as a coroutine: seal, wait for quiet, then the steps in order, or reopen if
 * quiet is not reached. quietWithin() wraps a Quiet callback in a race against a timer, and its
 * result can serve as the answer of the barrier's own Quiet.
 */
#include "shutdown_barrier.h"

#include "core/diagnostics/diagnostic_record.h"

#include <QCoroSignal>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// An exception counts as "not quiet", so runBarrier() takes the reopen path instead of leaving the
// work sealed.
QCoro::Task<bool> awaitQuiet(ShutdownBarrier::Quiet quiet) {
    try {
        co_return co_await quiet();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> runBarrier(ShutdownBarrier::Seal seal, ShutdownBarrier::Quiet quiet,
                             ShutdownBarrier::Reopen reopen, std::vector<ShutdownStep> steps) {
    seal();
    if (!co_await awaitQuiet(std::move(quiet))) {
        // Reopened before the record is written, so the work does not wait for the log.
        reopen();
        co_await DiagnosticRecord::write(u"update.shutdown_refused"_s);
        co_return false;
    }
    for (const ShutdownStep &step : steps) {
        // The flag is needed because C++ does not allow co_await inside a catch handler.
        bool failed = false;
        try {
            co_await step.run();
        } catch (...) {
            failed = true;
        }
        if (failed) {
            DiagnosticFacts facts{{u"step"_s, step.name}};
            co_await DiagnosticRecord::write(u"update.step_failed"_s, std::move(facts));
        }
    }
    co_return true;
}

// The first of "quiet answered" and "time is up".
class QuietRace : public QObject {
    Q_OBJECT
public:
    void settle(bool quiet) {
        if (result)
            return;
        // Stored before the signal, so the resumed waiter finds the result.
        result = quiet;
        Q_EMIT settled();
    }
    std::optional<bool> result;
Q_SIGNALS:
    void settled();
};

QCoro::Task<void> forwardQuiet(ShutdownBarrier::Quiet quiet, QPointer<QuietRace> race) {
    const bool answer = co_await awaitQuiet(std::move(quiet));
    // The answer may come after the time limit, when the race is already destroyed.
    if (race)
        race->settle(answer);
}

} // namespace

ShutdownBarrier::ShutdownBarrier(Seal seal, Quiet quiet, Reopen reopen,
                                 std::vector<ShutdownStep> steps)
    : m_seal(std::move(seal))
    , m_quiet(std::move(quiet))
    , m_reopen(std::move(reopen))
    , m_steps(std::move(steps)) {
}

QCoro::Task<bool> ShutdownBarrier::run() const {
    // Runs on copies, so the barrier need not outlive the run.
    return runBarrier(m_seal, m_quiet, m_reopen, m_steps);
}

QCoro::Task<bool> quietWithin(ShutdownBarrier::Quiet quiet, std::chrono::milliseconds limit) {
    auto race = std::make_unique<QuietRace>();
    (void)forwardQuiet(std::move(quiet), QPointer<QuietRace>(race.get()));
    // Tasks start eagerly, so quiet may have answered already. Waiting then would hang: settled
    // has been emitted, and the timer's settle() would return without emitting it again.
    if (!race->result) {
        QuietRace *pending = race.get();
        QTimer::singleShot(limit, pending, [pending] { pending->settle(false); });
        co_await qCoro(pending, &QuietRace::settled);
    }
    co_return *race->result;
}

} // namespace velmorix

#include "shutdown_barrier.moc"
