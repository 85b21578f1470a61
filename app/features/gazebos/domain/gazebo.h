#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace velmorix {

// Declaration order is the order of the wire table; `unknown` is written
// only: any text the reader does not know becomes it.
enum class GazeboAccessType { publicAccess, privateAccess, link, unknown };
enum class GazeboKind { persistent, instant, unknown };
enum class GazeboStatus { active, disabled, unknown };

[[nodiscard]] QString toWire(GazeboAccessType value);
[[nodiscard]] QString toWire(GazeboKind value);
[[nodiscard]] QString toWire(GazeboStatus value);
[[nodiscard]] GazeboAccessType accessTypeFromWire(QStringView text);
[[nodiscard]] GazeboKind kindFromWire(QStringView text);
[[nodiscard]] GazeboStatus statusFromWire(QStringView text);

// The recording that runs in a gazebo now.
struct ActiveRecordingSession {
    QString id;
    QString status; // "active" or "grace"
    QString availability;
    Instant startedAt{};

    // FormatException("gazebo.activeRecordingSession") on any violation.
    [[nodiscard]] static ActiveRecordingSession fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const ActiveRecordingSession &,
                           const ActiveRecordingSession &) = default;
};

// A standing voice and video room of a group chat or of the whole workspace.
// The reader is strict: anything outside the backend's contract fails with a
// FormatException naming the field; unknown values are reported, not failed.
class Gazebo final {
public:
    // Receives one line per unknown value; what it throws is swallowed.
    using Diagnostics = std::function<void(const QString &line)>;

    [[nodiscard]] static Gazebo fromJson(const Json &object, const Diagnostics &diagnostics = {});
    [[nodiscard]] Json toJson(bool includeActiveRecordingSession = true) const;

    [[nodiscard]] Gazebo withRecordingState(std::optional<ActiveRecordingSession> session,
                                            QString revision) const;

    // Position, then the lower-cased titles, then the ids, in code-unit
    // order: negative, zero or positive.
    [[nodiscard]] static int compare(const Gazebo &a, const Gazebo &b);
    [[nodiscard]] static bool before(const Gazebo &a, const Gazebo &b) { return compare(a, b) < 0; }

    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const std::optional<QString> &chatId() const { return m_chatId; }
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const std::optional<QString> &description() const { return m_description; }
    [[nodiscard]] int position() const { return m_position; }
    [[nodiscard]] int maxParticipants() const { return m_maxParticipants; }
    [[nodiscard]] bool videoEnabled() const { return m_videoEnabled; }
    [[nodiscard]] bool screenSharingEnabled() const { return m_screenSharingEnabled; }
    [[nodiscard]] bool recordingEnabled() const { return m_recordingEnabled; }
    // Decimal digits without leading zeros; compare with compareRevisions.
    [[nodiscard]] const QString &recordingStateRevision() const { return m_recordingStateRevision; }
    [[nodiscard]] const std::optional<ActiveRecordingSession> &activeRecordingSession() const {
        return m_activeRecordingSession;
    }
    [[nodiscard]] GazeboAccessType accessType() const { return m_accessType; }
    [[nodiscard]] GazeboKind kind() const { return m_kind; }
    [[nodiscard]] GazeboStatus status() const { return m_status; }
    [[nodiscard]] const std::optional<Instant> &expiresAt() const { return m_expiresAt; }
    [[nodiscard]] Instant createdAt() const { return m_createdAt; }
    [[nodiscard]] Instant updatedAt() const { return m_updatedAt; }

    friend bool operator==(const Gazebo &, const Gazebo &) = default;

    // An empty record for containers; every real one comes from fromJson.
    Gazebo() = default;

private:
    QString m_id;
    std::optional<QString> m_chatId;
    QString m_title;
    std::optional<QString> m_description;
    int m_position = 0;
    int m_maxParticipants = 0;
    bool m_videoEnabled = false;
    bool m_screenSharingEnabled = false;
    bool m_recordingEnabled = false;
    QString m_recordingStateRevision;
    std::optional<ActiveRecordingSession> m_activeRecordingSession;
    GazeboAccessType m_accessType = GazeboAccessType::unknown;
    GazeboKind m_kind = GazeboKind::unknown;
    GazeboStatus m_status = GazeboStatus::unknown;
    std::optional<Instant> m_expiresAt;
    Instant m_createdAt{};
    Instant m_updatedAt{};
};

// Numeric order of two canonical decimal texts ("0" or digits without a
// leading zero) of any length: negative, zero or positive.
[[nodiscard]] int compareDecimals(QStringView a, QStringView b);

} // namespace velmorix
