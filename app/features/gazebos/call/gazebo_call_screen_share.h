#pragma once

#include "core/async.h"
#include "features/gazebos/call/gazebo_call_core.h"

#include <QTimer>

#include <optional>

namespace velmorix {

// The person's own screen share in the call: asked for, admitted, prepared
// with the platform, published, and confirmed once the room shares, or
// given up when the room does not follow in time.
class GazeboCallScreenShare final {
public:
    explicit GazeboCallScreenShare(GazeboCallCore &core);

    [[nodiscard]] GazeboScreenShareMediaRoom *room() const;
    [[nodiscard]] bool sharing() const;
    [[nodiscard]] std::optional<GazeboScreenShare> share() const;
    [[nodiscard]] bool busy() const;

    QCoro::Task<bool> setEnabled(bool enabled, std::optional<QString> sourceId);
    // Follows the room: a share it confirms, or one that ended outside.
    void reconcile();
    void cancelPendingTimer();
    // Makes every attempt in flight stale (the call ends).
    void endAttempts();

private:
    QCoro::Task<bool> run(bool enabled, std::optional<QString> sourceId);
    void finishAttempt(std::optional<QString> error);
    void armPendingTimeout();
    [[nodiscard]] bool isCurrent(const std::shared_ptr<GazeboMediaRoom> &room, int attempt) const;

    GazeboCallCore &m_core;
    int m_attempt = 0;
    std::optional<SharedResult<bool>> m_enableInFlight;
    QTimer m_pendingTimer;
};

} // namespace velmorix
