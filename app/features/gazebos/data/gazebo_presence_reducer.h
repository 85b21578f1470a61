#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace velmorix {

class SocketEvent;

// One participant of one gazebo as the backend reports it.
struct GazeboActivityHint {
    QString userId;
    std::optional<QString> displayName;
    Instant joinedAt{};
    // Of "microphone", "camera", "screen_share", "screen_share_audio".
    QSet<QString> mutedSources;

    friend bool operator==(const GazeboActivityHint &, const GazeboActivityHint &) = default;
};

// Who sits in which gazebo, from participant events, presence snapshots and
// the local user's own marks. Snapshots and events are ordered by the
// backend's presence revision.
class GazeboPresenceReducer final {
public:
    using Notify = std::function<void()>;
    using Report = std::function<void(const QString &line)>;

    GazeboPresenceReducer(Notify notify, Report report);

    // True for the three participant event types, whatever became of the
    // event; false for any other type.
    bool apply(const SocketEvent &event);
    void replaceSnapshot(const std::map<QString, std::vector<Json>> &gazebos,
                         std::int64_t revision);
    // Does not notify; the caller does.
    void removeGazebo(const QString &gazeboId);
    // Sorted by join time, earliest first.
    [[nodiscard]] std::vector<GazeboActivityHint> forGazebo(const QString &gazeboId) const;
    void markLocalParticipantJoined(const QString &gazeboId, const QString &userId,
                                    const std::optional<QString> &displayName, Instant now);
    void markLocalParticipantLeft(const QString &gazeboId, const QString &userId);
    // Does not notify.
    void clear();

    [[nodiscard]] static bool isParticipantType(const QString &type);

private:
    // Hints of one gazebo by user id, in insertion order.
    struct Room {
        std::vector<QString> order;
        QHash<QString, GazeboActivityHint> byUser;

        void put(GazeboActivityHint hint);
        bool remove(const QString &userId);
    };

    bool removeHint(const QString &gazeboId, const QString &userId);
    void putHint(const QString &gazeboId, GazeboActivityHint hint);
    void report(const QString &line) const;

    Notify m_notify;
    Report m_report;
    std::vector<QString> m_roomOrder;
    QHash<QString, Room> m_rooms;
    QHash<QString, std::int64_t> m_revisions;
    std::int64_t m_snapshotRevision = 0;
    bool m_hasSnapshot = false;
};

} // namespace velmorix
