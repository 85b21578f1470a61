/*
 * Keeps who is present in each gazebo, fed by snapshots, participant events and local marks. A
 * snapshot replaces all rooms and sets a revision floor; later events must lie above that floor
 * and above the last revision seen for the same gazebo and user. hintOf() checks participant data
 * from both sources, and putHint() and removeHint() keep the rooms and their order lists in step.
 * Listeners are told through m_notify after a change, but not by removeGazebo() or clear().
 */
#include "gazebo_presence_reducer.h"

#include "features/gazebos/domain/gazebo_json.h"
#include "features/realtime/socket_event.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Sources outside this list are skipped rather than rejected, so an unfamiliar name does not cost
// the participant its hint.
constexpr std::array<QStringView, 4> knownSources{u"microphone", u"camera", u"screen_share",
                                                  u"screen_share_audio"};

bool isKnownSource(const QString &name) {
    return std::find(knownSources.begin(), knownSources.end(), name) != knownSources.end();
}

// The list's texts, or none when it is not a list of texts.
std::optional<QStringList> textList(const Json &object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    QStringList out;
    for (const Json &element : *it) {
        // One element that is not a text spoils the whole list; a partial list is not returned.
        if (!element.is_string())
            return std::nullopt;
        out << fromStd(element.get_ref<const std::string &>());
    }
    return out;
}

const Json *member(const Json &object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An empty text is returned as it is, so callers that need a value test for emptiness themselves.
std::optional<QString> text(const Json &object, std::string_view key) {
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return fromStd(value->get_ref<const std::string &>());
}

// All or nothing: a missing or malformed required field yields no hint. The participant's own user
// id must equal the one the caller expects.
std::optional<GazeboActivityHint> hintOf(const Json &participant, const QString &userId) {
    if (!participant.is_object() || text(participant, "userId") != userId)
        return std::nullopt;
    const auto joinedAt = gazebojson::timeOf(member(participant, "joinedAt"));
    const auto published = textList(participant, "publishedSources");
    const auto muted = textList(participant, "mutedSources");
    if (!joinedAt || !published || !muted)
        return std::nullopt;
    QSet<QString> publishedKnown;
    for (const QString &source : *published)
        if (isKnownSource(source))
            publishedKnown.insert(source);
    QSet<QString> mutedKnown;
    for (const QString &source : *muted)
        if (isKnownSource(source)) {
            // A known source can be muted only if it is published. Published "camera" with muted
            // "microphone" is rejected, while an unknown muted name is just left out.
            if (!publishedKnown.contains(source))
                return std::nullopt;
            mutedKnown.insert(source);
        }
    std::optional<QString> displayName;
    // The name may be absent, but a present one must be a text of at most 200 UTF-16 units; 201
    // rejects the participant.
    if (const Json *name = member(participant, "displayName")) {
        if (!name->is_string())
            return std::nullopt;
        displayName = fromStd(name->get_ref<const std::string &>());
        if (displayName->size() > 200)
            return std::nullopt;
    }
    // Required and checked, but not carried into the hint.
    const auto sid = text(participant, "participantSid");
    if (!sid || sid->isEmpty() || sid->size() > 200)
        return std::nullopt;
    return GazeboActivityHint{userId, displayName, *joinedAt, mutedKnown};
}

// Every other type reads as "left", so callers must have checked isParticipantType() first, as
// apply() does.
QString eventName(const QString &type) {
    if (type == u"gazebo.participant.joined")
        return u"participant_joined"_s;
    if (type == u"gazebo.participant.updated")
        return u"participant_updated"_s;
    return u"participant_left"_s;
}

} // namespace

// A user already in the room keeps the original place in the order; only the hint is replaced.
void GazeboPresenceReducer::Room::put(GazeboActivityHint hint) {
    if (!byUser.contains(hint.userId))
        order.push_back(hint.userId);
    // Copied, because the hint that owns the text is moved from in the next statement.
    const QString key = hint.userId;
    byUser.insert(key, std::move(hint));
}

bool GazeboPresenceReducer::Room::remove(const QString &userId) {
    if (!byUser.remove(userId))
        return false;
    order.erase(std::find(order.begin(), order.end(), userId));
    return true;
}

GazeboPresenceReducer::GazeboPresenceReducer(Notify notify, Report report)
    : m_notify(std::move(notify))
    , m_report(std::move(report)) {
}

bool GazeboPresenceReducer::isParticipantType(const QString &type) {
    return type == u"gazebo.participant.joined" || type == u"gazebo.participant.updated" ||
           type == u"gazebo.participant.left";
}

void GazeboPresenceReducer::report(const QString &line) const {
    if (m_report)
        m_report(line);
}

// The answer tells whether the type belongs here, not whether anything changed: stale and
// malformed participant events also return true.
bool GazeboPresenceReducer::apply(const SocketEvent &event) {
    if (!isParticipantType(event.type()))
        return false;
    const auto revision = event.revision();
    // Once a snapshot is held, an event must prove that it is newer. With a snapshot at 10,
    // revision 10 or none is dropped and 11 goes on; before the first snapshot, events without a
    // revision are accepted.
    if (m_hasSnapshot && (!revision || *revision <= m_snapshotRevision))
        return true;
    const Json &data = event.data();
    const auto gazeboId = text(data, "gazeboId");
    const auto userId = text(data, "userId");
    const QString malformed = u"event=presence outcome=ignored eventType="_s +
                              eventName(event.type()) + u" reason=malformed"_s;
    if (event.version() != 1 || !gazeboId || gazeboId->isEmpty() || !userId || userId->isEmpty() ||
        !event.occurredAt()) {
        report(malformed);
        return true;
    }
    const QString key = *gazeboId + u'/' + *userId;
    if (revision) {
        // Guards against late events for one user: after 12 was applied, 11 is dropped although it
        // lies above a snapshot at 10. A user with no entry falls back to the snapshot's revision.
        const std::int64_t known = m_revisions.value(key, m_snapshotRevision);
        if (known >= *revision)
            return true;
    }
    if (event.type() == u"gazebo.participant.left") {
        const bool removed = removeHint(*gazeboId, *userId);
        // Recorded even when the user was not present, so that a join with a lower revision
        // arriving later does not bring the user back.
        if (revision)
            m_revisions.insert(key, *revision);
        if (removed && m_notify)
            m_notify();
        return true;
    }
    const Json *participant = member(data, "participant");
    const auto hint = participant ? hintOf(*participant, *userId) : std::nullopt;
    // Returns before the revision is recorded, so a well-formed event with the same revision can
    // still apply.
    if (!hint) {
        report(malformed);
        return true;
    }
    putHint(*gazeboId, *hint);
    if (revision)
        m_revisions.insert(key, *revision);
    if (m_notify)
        m_notify();
    return true;
}

// A negative revision or one below the held snapshot is refused without notice; an equal one
// replaces the state again.
void GazeboPresenceReducer::replaceSnapshot(const std::map<QString, std::vector<Json>> &gazebos,
                                            std::int64_t revision) {
    if (revision < 0 || (m_hasSnapshot && revision < m_snapshotRevision))
        return;
    m_rooms.clear();
    m_roomOrder.clear();
    for (const auto &[gazeboId, participants] : gazebos) {
        if (gazeboId.isEmpty())
            continue;
        for (const Json &participant : participants) {
            const auto userId =
                participant.is_object() ? text(participant, "userId") : std::nullopt;
            if (!userId || userId->isEmpty())
                continue;
            // An invalid participant is skipped alone and the rest of the room is kept.
            if (auto hint = hintOf(participant, *userId))
                putHint(gazeboId, std::move(*hint));
        }
    }
    // The entries per user are no longer needed, as the new snapshot revision becomes the floor
    // for everyone.
    m_revisions.clear();
    m_snapshotRevision = revision;
    m_hasSnapshot = true;
    if (m_notify)
        m_notify();
}

// Forgets the revisions as well, so if the gazebo comes back its events are measured against the
// snapshot only. The slash in the prefix keeps "a1" from also clearing the entries of "a12".
void GazeboPresenceReducer::removeGazebo(const QString &gazeboId) {
    if (m_rooms.remove(gazeboId))
        m_roomOrder.erase(std::find(m_roomOrder.begin(), m_roomOrder.end(), gazeboId));
    const QString prefix = gazeboId + u'/';
    for (auto it = m_revisions.begin(); it != m_revisions.end();)
        it = it.key().startsWith(prefix) ? m_revisions.erase(it) : std::next(it);
}

std::vector<GazeboActivityHint> GazeboPresenceReducer::forGazebo(const QString &gazeboId) const {
    std::vector<GazeboActivityHint> hints;
    const auto room = m_rooms.constFind(gazeboId);
    if (room == m_rooms.cend())
        return hints;
    hints.reserve(room->order.size());
    for (const QString &user : room->order)
        hints.push_back(room->byUser.value(user));
    // Earliest join first; users with the same join time stay in the order they were added.
    std::stable_sort(hints.begin(), hints.end(),
                     [](const auto &a, const auto &b) { return a.joinedAt < b.joinedAt; });
    return hints;
}

// Shows the local user without waiting for the backend. No revision is recorded, so the next
// accepted event for this user overrides the mark.
void GazeboPresenceReducer::markLocalParticipantJoined(const QString &gazeboId,
                                                       const QString &userId,
                                                       const std::optional<QString> &displayName,
                                                       Instant now) {
    if (gazeboId.isEmpty() || userId.isEmpty())
        return;
    putHint(gazeboId, GazeboActivityHint{userId, displayName, now, {}});
    if (m_notify)
        m_notify();
}

void GazeboPresenceReducer::markLocalParticipantLeft(const QString &gazeboId,
                                                     const QString &userId) {
    if (gazeboId.isEmpty() || userId.isEmpty())
        return;
    if (removeHint(gazeboId, userId) && m_notify)
        m_notify();
}

// Drops the revision floor too, so events without a revision are accepted again until the next
// snapshot.
void GazeboPresenceReducer::clear() {
    m_rooms.clear();
    m_roomOrder.clear();
    m_revisions.clear();
    m_snapshotRevision = 0;
    m_hasSnapshot = false;
}

bool GazeboPresenceReducer::removeHint(const QString &gazeboId, const QString &userId) {
    const auto room = m_rooms.find(gazeboId);
    if (room == m_rooms.end() || !room->remove(userId))
        return false;
    // A room leaves together with its last user, so m_rooms and m_roomOrder name the same gazebos
    // and no room stays empty.
    if (room->order.empty()) {
        m_rooms.erase(room);
        m_roomOrder.erase(std::find(m_roomOrder.begin(), m_roomOrder.end(), gazeboId));
    }
    return true;
}

// Creates the room with its first hint and enters it in the order once; later hints reuse it.
void GazeboPresenceReducer::putHint(const QString &gazeboId, GazeboActivityHint hint) {
    auto room = m_rooms.find(gazeboId);
    if (room == m_rooms.end()) {
        room = m_rooms.insert(gazeboId, Room{});
        m_roomOrder.push_back(gazeboId);
    }
    room->put(std::move(hint));
}

} // namespace velmorix
