#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

// Invitations.

enum class GazeboInvitationPresentation { message, ringing };
// Declaration order is the wire table's; each wire string is the name.
enum class GazeboInvitationState {
    active,
    ringing,
    accepted,
    declined,
    cancelled,
    expired,
    revoked
};

[[nodiscard]] QString toWire(GazeboInvitationPresentation value);
[[nodiscard]] QString toWire(GazeboInvitationState value);
[[nodiscard]] std::optional<GazeboInvitationState> invitationStateFromWire(QStringView text);

// The backend's invitation object; callers need only that it reads.
struct GazeboInvitation {
    QString id;
    QString gazeboId;
    QString chatId;
    QString messageId;
    QString inviterId;
    QString recipientId;
    std::int64_t version = 0;
    GazeboInvitationPresentation presentation = GazeboInvitationPresentation::message;
    GazeboInvitationState state = GazeboInvitationState::active;
    Instant expiresAt{};

    [[nodiscard]] static GazeboInvitation fromJson(const Json &object);
};

// A successful invitation request; it carries nothing.
struct GazeboInvitationCreated {};

// What a chat message of content type "gazebo_invitation" says.
struct GazeboInvitationMessage {
    QString invitationId;
    QString gazeboId;
    QString gazeboTitle;
    QString inviterDisplayName;
    Instant expiresAt{};
    GazeboInvitationState state = GazeboInvitationState::active;

    // None for anything that is not a usable invitation; never throws.
    [[nodiscard]] static std::optional<GazeboInvitationMessage>
    tryParse(const Json &data, const QString &type, std::int64_t version);
};

// Recordings.

struct GazeboActiveRecordingState {
    bool recording = false;
    std::optional<QString> sessionId;
    std::optional<Instant> startedAt;

    [[nodiscard]] bool isAffirmative() const {
        return recording && sessionId && !sessionId->isEmpty() && startedAt;
    }
    friend bool operator==(const GazeboActiveRecordingState &,
                           const GazeboActiveRecordingState &) = default;
};

enum class GazeboRecordingAvailability {
    pending,
    ready,
    partial,
    failed,
    expired,
    inaccessible,
    unknown
};
enum class RecordingTranscriptStatus { pending, ready, partial, empty, failed, unknown };
enum class RecordingReplayStatus { pending, processing, ready, empty, failed, expired, unknown };

[[nodiscard]] QString toWire(GazeboRecordingAvailability value);
[[nodiscard]] QString toWire(RecordingTranscriptStatus value);
[[nodiscard]] QString toWire(RecordingReplayStatus value);

// One row of a gazebo's recording history.
struct GazeboRecordingSessionSummary {
    QString id;
    GazeboRecordingAvailability availability = GazeboRecordingAvailability::unknown;
    Instant startedAt{};

    [[nodiscard]] static GazeboRecordingSessionSummary fromJson(const Json &object);
};

struct RecordingReplay {
    RecordingReplayStatus status = RecordingReplayStatus::unknown;
    std::optional<QString> playbackPath; // begins with "/v1/"

    [[nodiscard]] static RecordingReplay fromJson(const Json &object);
};

// Millisecond offsets from the start of a recording session travel as decimal
// text of any size; they are kept as canonical decimal text (no leading
// zeros) and compared with compareDecimals.
struct RecordingSpeechSegment {
    QString id;
    QString recordingId;
    QString memberUserId;
    QString speakerDisplayName;
    QString sessionStartMs;
    QString sessionEndMs;

    [[nodiscard]] static RecordingSpeechSegment fromJson(const Json &object);
};

struct RecordingTranscriptSegment {
    QString id;
    QString memberUserId;
    QString speakerDisplayName;
    QString text; // trimmed, not empty
    QString sessionStartMs;
    QString sessionEndMs;

    [[nodiscard]] static RecordingTranscriptSegment fromJson(const Json &object);
};

struct GazeboRecordingExperience {
    QString sessionId;
    RecordingTranscriptStatus status = RecordingTranscriptStatus::unknown;
    RecordingReplay replay;
    std::vector<RecordingSpeechSegment> speechSegments;
    std::vector<RecordingTranscriptSegment> segments;

    // The largest end over the speech segments as decimal text, "0" without any.
    [[nodiscard]] QString speechEndMs() const;

    [[nodiscard]] static GazeboRecordingExperience fromJson(const Json &object);
};

} // namespace velmorix
