#pragma once

#include "core/async.h"
#include "features/gazebos/call/gazebo_call_audio.h"
#include "features/gazebos/call/gazebo_call_core.h"
#include "features/gazebos/call/gazebo_call_screen_share.h"
#include "features/gazebos/call/gazebo_call_service_link.h"
#include "features/gazebos/call/gazebo_room_teardown.h"

#include <QHash>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// Joining: a ticket (an invitation's staged one first), a fresh room, the
// microphone permission and the platform's call service alongside, the
// connect; a ticket about to expire is fetched once more, and a join right
// after leaving that fails for a passing reason is tried once more.
class GazeboCallJoin final {
public:
    static constexpr Micros ticketFreshnessMargin = std::chrono::seconds(5);
    static constexpr Micros recentRejoinWindow = std::chrono::seconds(10);
    using EventHandler = std::function<void(const GazeboMediaEvent &)>;

    GazeboCallJoin(GazeboCallCore &core, GazeboCallAudio &audio, GazeboCallScreenShare &screenShare,
                   GazeboCallServiceLink &service, GazeboRoomTeardown &teardown,
                   EventHandler onRoomEvent);

    QCoro::Task<void> join(Gazebo gazebo, bool microphoneEnabled);

    void stageAdmission(GazeboInvitationAdmission admission);
    void forgetAdmission(const QString &gazeboId);
    void clearAdmissions();
    // A leave began: the join in flight is over.
    void dropFlight() { m_joinInFlight.reset(); }
    // A leave ended; an explicit one opens the window in which a rejoin that
    // fails for a passing reason is tried again.
    void left(GazeboLeaveReason reason);

private:
    QCoro::Task<void> runJoin(Gazebo gazebo, bool microphoneEnabled, std::uint64_t generation);
    QCoro::Task<void> connectFreshTicket(Gazebo gazebo, bool microphoneEnabled,
                                         std::uint64_t generation, bool isRetry,
                                         std::optional<bool> permissionGranted);
    QCoro::Task<GazeboTicket> ticketForJoin(QString gazeboId);
    QCoro::Task<void> prepareConnection(std::shared_ptr<GazeboMediaRoom> room, GazeboTicket ticket,
                                        std::uint64_t generation);
    [[nodiscard]] bool ticketExpiresTooSoon(const GazeboTicket &ticket) const;
    [[nodiscard]] bool shouldRetryRecentRejoin(const std::exception_ptr &failure,
                                               std::uint64_t generation) const;

    GazeboCallCore &m_core;
    GazeboCallAudio &m_audio;
    GazeboCallScreenShare &m_screenShare;
    GazeboCallServiceLink &m_service;
    GazeboRoomTeardown &m_teardown;
    EventHandler m_onRoomEvent;
    std::optional<SharedResult<void>> m_joinInFlight;
    QHash<QString, std::shared_ptr<GazeboInvitationAdmission>> m_admissions;
    std::optional<Instant> m_joinStartedAt;
    std::optional<Instant> m_lastExplicitLeaveAt;
};

} // namespace velmorix
