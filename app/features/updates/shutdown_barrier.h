#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

namespace velmorix {

// One named stop step of an orderly shutdown.
struct ShutdownStep {
    QString name;
    std::function<QCoro::Task<void>()> run;
};

// Stops guarded work in order before the process is replaced: seal the work,
// wait until it is quiet, then run the named steps. Refuses, and reopens the
// work, when it does not become quiet.
class ShutdownBarrier final {
public:
    using Seal = std::function<void()>;
    using Quiet = std::function<QCoro::Task<bool>()>;
    using Reopen = std::function<void()>;

    ShutdownBarrier(Seal seal, Quiet quiet, Reopen reopen, std::vector<ShutdownStep> steps);

    // True when every step was run. A failing step is logged and does not
    // stop the next. The barrier itself sets no time limit (see quietWithin).
    [[nodiscard]] QCoro::Task<bool> run() const;

private:
    Seal m_seal;
    Quiet m_quiet;
    Reopen m_reopen;
    std::vector<ShutdownStep> m_steps;
};

// How long the application waits for its database to become quiet before an
// update install.
inline constexpr std::chrono::milliseconds updateQuietLimit{2000};

// `quiet` bounded in time: false when it has not answered within `limit`,
// when it answers false, or when it fails.
[[nodiscard]] QCoro::Task<bool> quietWithin(ShutdownBarrier::Quiet quiet,
                                            std::chrono::milliseconds limit);

} // namespace velmorix
