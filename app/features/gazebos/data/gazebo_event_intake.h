#pragma once

#include "features/gazebos/domain/gazebo.h"
#include "features/realtime/socket_event.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

// The gazebo store's realtime intake: dispatch by event type, the account
// scope, the ordering gate with its buffer (list events wait there while the
// store recovers, and a gap or an overflow asks for recovery), recording
// states and summaries, and participant events held while presence
// recovers. What a list event does to the list is the store's: the intake
// asks through Host.
class GazeboEventIntake final {
public:
    using TextGetter = std::function<std::optional<QString>()>;

    static constexpr int bufferLimit = 256;

    class Host {
    public:
        virtual ~Host() = default;
        [[nodiscard]] virtual bool intakeClosed() const = 0;
        // Live: the list is current, and list events may apply in sequence.
        [[nodiscard]] virtual bool intakeLive() const = 0;
        [[nodiscard]] virtual std::optional<std::int64_t> intakeLastSequence() const = 0;
        // The list fell behind: degraded, and a recovery for `reason`.
        virtual void recoverFrom(const QString &reason) = 0;
        // A list event in sequence: its effect on the list.
        virtual void takeListItem(const SocketEvent &event) = 0;
        // The gazebo held under `id`, or null.
        [[nodiscard]] virtual const Gazebo *heldGazebo(const QString &id) const = 0;
        virtual void replaceHeldGazebo(const QString &id, const Gazebo &gazebo) = 0;
        virtual void recordingSummaryUpdated(const QString &gazeboId, const QString &sessionId) = 0;
        virtual void applyPresence(const SocketEvent &event) = 0;
        virtual void report(const QString &line) = 0;
    };

    GazeboEventIntake(Host &host, TextGetter userId, TextGetter workspaceId);

    void take(const SocketEvent &event);
    // Whether the event's scope is this account in this workspace.
    [[nodiscard]] bool inScope(const SocketEvent &event) const;

    // Replays the buffered list events in sequence order.
    void drain();
    [[nodiscard]] int buffered() const { return int(m_eventBuffer.size()); }
    // The buffer overflowed and was dropped: only a reload repairs the list.
    // The version counts overflows, so that a reload knows whether another
    // came while it ran.
    [[nodiscard]] bool overflowPending() const { return m_overflowPending; }
    [[nodiscard]] std::int64_t overflowVersion() const { return m_overflowVersion; }
    void overflowRepaired() { m_overflowPending = false; }

    // While presence recovers, participant events wait; at the end they are
    // applied in revision order.
    void beginPresenceRecovery() { m_presenceRecovering = true; }
    void endPresenceRecovery();

    // Forgets everything buffered and every overflow.
    void reset();

private:
    void takeListItem(const SocketEvent &event);
    [[nodiscard]] bool readyFor(const SocketEvent &event);
    void bufferEvent(const SocketEvent &event);
    void applyRecordingState(const SocketEvent &event);
    void applySummaryUpdate(const SocketEvent &event);
    void bufferPresenceEvent(const SocketEvent &event);

    Host &m_host;
    TextGetter m_userId;
    TextGetter m_workspaceId;

    std::vector<QString> m_eventOrder;
    QHash<QString, SocketEvent> m_eventBuffer;
    bool m_overflowPending = false;
    std::int64_t m_overflowVersion = 0;
    bool m_presenceRecovering = false;
    std::vector<QString> m_presenceOrder;
    QHash<QString, SocketEvent> m_presenceBuffer;
};

} // namespace velmorix
