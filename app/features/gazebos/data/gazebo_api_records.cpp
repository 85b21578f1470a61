/*
 * Turns JSON answers about gazebos into typed records and checks the required fields before a
 * record is handed out. Top-level fields are looked up through member() and its small typed
 * helpers, and most readers report a bad one through incomplete(). Nested objects pass through
 * objectOf() and the records' own fromJson, so a format error there goes on to the caller. The
 * readers share no state and can be called in any order.
 */
#include "gazebo_api_records.h"

#include "core/errors.h"
#include "features/gazebos/data/gazebos_api_exception.h"
#include "features/gazebos/domain/gazebo_json.h"

#include <QUrl>

#include <array>
#include <string_view>

using namespace Qt::StringLiterals;

namespace velmorix {

// Cuts the address at the first '?': "a?b=1" is shown as "a", and a URL without a query is shown
// whole.
QString GazeboTicket::toString() const {
    // The media URL's query may carry credentials: only its address shows.
    const QString address = url.section(u'?', 0, 0);
    return u"GazeboTicket(url: "_s + address + u", expiresAt: "_s + formatIso8601(expiresAt) +
           u", gazebo: "_s + gazebo.id() + u')';
}

namespace gazeboanswers {

namespace {

// Because this never returns, the readers can dereference their optionals and pointers right after
// a check that ends here.
[[noreturn]] void incomplete() {
    throw GazebosApiException(u"Сервер вернул неполный ответ"_s);
}

// An absent key and an explicit null both give nullptr, so no reader has to tell them apart. The
// pointer refers into `object` and is valid only as long as that is.
const Json *member(const Json &object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Accepts nullptr so that a member() result can be passed straight in; a missing nested object
// then fails just like one of the wrong type.
const Json &objectOf(const Json *value) {
    if (!value || !value->is_object())
        throw FormatException("object expected");
    return *value;
}

// An empty string is returned as a value, distinct from nullopt for a missing or non-text field.
// nonEmpty() treats the two alike.
std::optional<QString> text(const Json &object, std::string_view key) {
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return fromStd(value->get_ref<const std::string &>());
}

std::optional<QString> nonEmpty(const Json &object, std::string_view key) {
    auto value = text(object, key);
    return value && !value->isEmpty() ? value : std::nullopt;
}

bool isBool(const Json &object, std::string_view key) {
    const Json *value = member(object, key);
    return value && value->is_boolean();
}

// "nextCursor" absent, null or text.
bool optionalCursor(const Json &object) {
    const Json *value = member(object, "nextCursor");
    return !value || value->is_string();
}

} // namespace

std::vector<Gazebo> list(const Json &answer) {
    const Json *items = member(answer, "gazebos");
    if (!items || !items->is_array())
        incomplete();
    std::vector<Gazebo> gazebos;
    gazebos.reserve(items->size());
    for (const Json &item : *items)
        gazebos.push_back(Gazebo::fromJson(objectOf(&item)));
    return gazebos;
}

GazeboSyncPage syncPage(const Json &answer) {
    static constexpr std::array<std::string_view, 3> reasons{"cursor_expired", "retention_exceeded",
                                                             "stream_reset"};
    const auto schema = gazebojson::integer(member(answer, "schemaVersion"));
    const auto sequence = gazebojson::integer(member(answer, "sequence"));
    const auto retention = gazebojson::integer(member(answer, "retentionWindowSeconds"));
    const auto cursor = nonEmpty(answer, "nextCursor");
    const Json *events = member(answer, "events");
    // An empty optional is unequal to 1, so a missing schema version fails together with a
    // different one. A sequence of 0 is accepted, but a retention window of 0 is not; the window
    // is checked without being kept in the page.
    if (schema != 1 || !isBool(answer, "resetRequired") || !isBool(answer, "hasMore") || !cursor ||
        !sequence || *sequence < 0 || !retention || *retention < 1 || !events ||
        !events->is_array())
        incomplete();
    GazeboSyncPage page;
    page.resetRequired = answer.at("resetRequired").get<bool>();
    page.hasMore = answer.at("hasMore").get<bool>();
    page.nextCursor = *cursor;
    page.sequence = *sequence;
    const Json *reason = member(answer, "resetReason");
    // A reset page must carry a known reason, no events and hasMore false: "stream_reset" with an
    // empty event list passes, and the same page with one event is refused. Without a reset, a
    // reason of any kind is refused, though a null one counts as absent.
    if (page.resetRequired) {
        bool known = false;
        if (reason && reason->is_string())
            for (const std::string_view r : reasons)
                known = known || reason->get_ref<const std::string &>() == r;
        if (!known || !events->empty() || page.hasMore)
            incomplete();
        page.resetReason = fromStd(reason->get_ref<const std::string &>());
    } else if (reason) {
        incomplete();
    }
    page.events.reserve(events->size());
    for (const Json &event : *events)
        page.events.push_back(objectOf(&event));
    return page;
}

GazeboPresenceSnapshot presence(const Json &answer) {
    const auto revision = gazebojson::integer(member(answer, "revision"));
    const auto capturedAt = gazebojson::timeOf(member(answer, "capturedAt"));
    const Json *gazebos = member(answer, "gazebos");
    if (!revision || *revision < 0 || !capturedAt || !gazebos || !gazebos->is_object())
        incomplete();
    GazeboPresenceSnapshot snapshot{*revision, *capturedAt, {}};
    for (const auto &[key, value] : gazebos->items()) {
        // One bad entry rejects the whole snapshot. An empty participant array is valid and keeps
        // its gazebo in the map with an empty list.
        if (key.empty() || !value.is_array())
            throw FormatException("presence gazebo");
        std::vector<Json> participants;
        participants.reserve(value.size());
        for (const Json &participant : value)
            participants.push_back(objectOf(&participant));
        snapshot.gazebos.insert_or_assign(fromStd(key), std::move(participants));
    }
    return snapshot;
}

GazeboTicket ticket(const Json &answer) {
    const auto url = nonEmpty(answer, "url");
    const auto token = nonEmpty(answer, "token");
    const auto expiresAt = gazebojson::timeOf(member(answer, "expiresAt"));
    // The expiry must be readable but is not compared with the current time here, unlike in
    // replayUrl(); the caller gets it in the ticket.
    if (!url || !token || !expiresAt)
        incomplete();
    return GazeboTicket{*url, *token, *expiresAt,
                        Gazebo::fromJson(objectOf(member(answer, "gazebo")))};
}

Gazebo gazebo(const Json &answer) {
    return Gazebo::fromJson(objectOf(member(answer, "gazebo")));
}

// The nested invitation is parsed purely as a check: its contents are discarded, and a malformed
// one ends in an exception instead of the empty result.
GazeboInvitationCreated invitation(const Json &answer) {
    (void)GazeboInvitation::fromJson(objectOf(member(answer, "invitation")));
    return {};
}

GazeboActiveRecordingState activeRecording(const Json &answer) {
    const Json *sessions = member(answer, "sessions");
    // A failed check raises FormatException here, where recordingSessions() calls incomplete() for
    // the same conditions. hasMore has to be present, but only the sessions of this answer are
    // searched.
    if (!sessions || !sessions->is_array() || !isBool(answer, "hasMore") || !optionalCursor(answer))
        throw FormatException("recording sessions");
    // The first session that meets every condition wins, and unsuitable ones are skipped without
    // an error. Given an "ended" session followed by one in "grace" that is "ready", with an id
    // and a start time, the second is returned.
    for (const Json &session : *sessions) {
        if (!session.is_object())
            continue;
        const auto status = text(session, "status");
        const auto availability = text(session, "availability");
        const auto id = nonEmpty(session, "id");
        const auto startedAt = gazebojson::timeOf(member(session, "startedAt"));
        if (!status || (*status != u"active" && *status != u"grace"))
            continue;
        if (!availability || (*availability != u"pending" && *availability != u"ready" &&
                              *availability != u"partial"))
            continue;
        if (id && startedAt)
            return {true, *id, *startedAt};
    }
    return {};
}

GazeboRecordingSessionPage recordingSessions(const Json &answer) {
    const Json *sessions = member(answer, "sessions");
    if (!sessions || !sessions->is_array() || !isBool(answer, "hasMore") || !optionalCursor(answer))
        incomplete();
    GazeboRecordingSessionPage page;
    page.hasMore = answer.at("hasMore").get<bool>();
    page.nextCursor = text(answer, "nextCursor");
    // Another page cannot be requested without a cursor, so hasMore true demands a non-empty one.
    // On the last page a missing or empty cursor is fine.
    if (page.hasMore && (!page.nextCursor || page.nextCursor->isEmpty()))
        incomplete();
    for (const Json &session : *sessions)
        page.sessions.push_back(GazeboRecordingSessionSummary::fromJson(objectOf(&session)));
    return page;
}

GazeboRecordingExperience experience(const Json &answer) {
    return GazeboRecordingExperience::fromJson(objectOf(member(answer, "transcript")));
}

std::optional<Json> summary(const Json &answer, const QString &sessionId) {
    const Json *value = member(answer, "summary");
    if (!value)
        return std::nullopt;
    // A missing session id is nullopt and so differs from the requested one; this keeps another
    // session's summary from being returned. An absent or null summary was already answered with
    // nullopt above, as a normal case.
    if (!value->is_object() || text(*value, "sessionId") != sessionId)
        throw GazebosApiException(u"Invalid summary response"_s);
    return *value;
}

QUrl replayUrl(const Json &answer, Instant now) {
    const Json *playback = member(answer, "playback");
    if (!playback || !playback->is_object())
        incomplete();
    const auto url = text(*playback, "url");
    const auto expiresAt = gazebojson::timeOf(member(*playback, "expiresAt"));
    // A link that expires exactly at `now` is already refused. An empty address gets past this
    // check but fails as an invalid URL below.
    if (!url || !expiresAt || *expiresAt <= now)
        incomplete();
    const QUrl parsed(*url, QUrl::StrictMode);
    // StrictMode makes malformed text invalid where the tolerant mode would try to repair it. QUrl
    // lower-cases the scheme, so an address written with "HTTPS" passes too.
    if (!parsed.isValid() || parsed.scheme() != u"https" || parsed.host().isEmpty())
        incomplete();
    return parsed;
}

} // namespace gazeboanswers

} // namespace velmorix
