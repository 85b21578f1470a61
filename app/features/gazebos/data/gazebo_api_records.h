#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/gazebos/domain/gazebo.h"
#include "features/gazebos/domain/gazebo_records.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velmorix {

// One page of the gazebo event stream; the events are handed over unread.
struct GazeboSyncPage {
    bool resetRequired = false;
    std::vector<Json> events;
    QString nextCursor;
    bool hasMore = false;
    std::int64_t sequence = 0;
    std::optional<QString> resetReason;
};

// Who sits in which gazebo; the participant objects are the presence
// reducer's to read.
struct GazeboPresenceSnapshot {
    std::int64_t revision = 0;
    Instant capturedAt{};
    std::map<QString, std::vector<Json>> gazebos;
};

// Admission to a gazebo's media room. The token is a credential: it is handed
// to the media room and never written anywhere, so the text form leaves it out.
struct GazeboTicket {
    QString url;
    QString token;
    Instant expiresAt{};
    Gazebo gazebo;

    [[nodiscard]] QString toString() const;
};

struct GazeboRecordingSessionPage {
    std::vector<GazeboRecordingSessionSummary> sessions;
    bool hasMore = false;
    std::optional<QString> nextCursor;
};

// Readers of the answers' top levels. Each raises GazebosApiException with
// "Сервер вернул неполный ответ" on a failed top-level check, and lets the
// format errors of nested records through for the interface to wrap.
namespace gazeboanswers {
[[nodiscard]] std::vector<Gazebo> list(const Json &answer);
[[nodiscard]] GazeboSyncPage syncPage(const Json &answer);
[[nodiscard]] GazeboPresenceSnapshot presence(const Json &answer);
[[nodiscard]] GazeboTicket ticket(const Json &answer);
[[nodiscard]] Gazebo gazebo(const Json &answer);
[[nodiscard]] GazeboInvitationCreated invitation(const Json &answer);
[[nodiscard]] GazeboActiveRecordingState activeRecording(const Json &answer);
[[nodiscard]] GazeboRecordingSessionPage recordingSessions(const Json &answer);
[[nodiscard]] GazeboRecordingExperience experience(const Json &answer);
[[nodiscard]] std::optional<Json> summary(const Json &answer, const QString &sessionId);
[[nodiscard]] QUrl replayUrl(const Json &answer, Instant now);
} // namespace gazeboanswers

} // namespace velmorix
