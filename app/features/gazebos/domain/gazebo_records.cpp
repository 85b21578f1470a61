/*
 * Parses the backend's records about gazebo invitations and recordings into plain values. The text
 * helpers treat null, missing keys and wrong types alike as no value; the fromJson methods then
 * decide whether that is an exception, while GazeboInvitationMessage::tryParse answers none. A
 * recording experience is built from its parts, and a bad part fails the whole record.
 * Unrecognised recording statuses become unknown, but an unrecognised invitation state is refused.
 * Millisecond offsets stay decimal text and are ordered by compareDecimals.
 */
#include "gazebo_records.h"

#include "core/errors.h"
#include "features/gazebos/domain/gazebo.h"
#include "features/gazebos/domain/gazebo_json.h"

#include <array>
#include <string_view>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// An index in these tables is cast to and from the enum value, so their order must match the
// enumerators. Unlike the recording tables below, this one has no unknown entry, and
// invitationStateFromWire searches it to the end.
constexpr std::array<QStringView, 7> invitationStates{
    u"active", u"ringing", u"accepted", u"declined", u"cancelled", u"expired", u"revoked"};
constexpr std::array<QStringView, 7> availabilities{
    u"pending", u"ready", u"partial", u"failed", u"expired", u"inaccessible", u"unknown"};
constexpr std::array<QStringView, 6> transcriptStatuses{u"pending", u"ready",  u"partial",
                                                        u"empty",   u"failed", u"unknown"};
constexpr std::array<QStringView, 7> replayStatuses{u"pending", u"processing", u"ready",  u"empty",
                                                    u"failed",  u"expired",    u"unknown"};

// The value whose name equals the text; the last value (unknown) otherwise.
template<typename E, std::size_t N>
E byName(const std::array<QStringView, N> &names, const Json *value) {
    // A missing value, a wrong type and an unrecognised text all end at E(N - 1). With seven
    // availabilities the loop compares indexes 0 to 5 and falls back to 6.
    if (value && value->is_string()) {
        const QString text = fromStd(value->get_ref<const std::string &>());
        for (std::size_t i = 0; i + 1 < N; ++i)
            if (names[i] == text)
                return E(i);
    }
    return E(N - 1);
}

const Json *member(const Json &object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An empty text counts as present here; nonEmptyText turns it into none.
std::optional<QString> text(const Json &object, std::string_view key) {
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return fromStd(value->get_ref<const std::string &>());
}

std::optional<QString> nonEmptyText(const Json &object, std::string_view key) {
    auto value = text(object, key);
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

[[noreturn]] void fail(const char *message) {
    throw FormatException(message);
}

QString required(const Json &object, std::string_view key, const char *message) {
    auto value = nonEmptyText(object, key);
    if (!value)
        fail(message);
    return *value;
}

// A millisecond offset: decimal text, never a JSON number.
std::optional<QString> offset(const Json &object, std::string_view key) {
    // The result is canonical, so "0500" becomes "500" and can go to compareDecimals once
    // isNegative has ruled out a sign.
    const auto value = text(object, key);
    return value ? gazebojson::canonicalDecimal(*value) : std::nullopt;
}

bool isNegative(const QString &decimal) {
    return decimal.startsWith(u'-');
}

} // namespace

QString toWire(GazeboInvitationPresentation value) {
    return value == GazeboInvitationPresentation::message ? u"message"_s : u"ringing"_s;
}
QString toWire(GazeboInvitationState value) {
    return invitationStates[std::size_t(value)].toString();
}
std::optional<GazeboInvitationState> invitationStateFromWire(QStringView text) {
    for (std::size_t i = 0; i < invitationStates.size(); ++i)
        if (invitationStates[i] == text)
            return GazeboInvitationState(i);
    return std::nullopt;
}
QString toWire(GazeboRecordingAvailability value) {
    return availabilities[std::size_t(value)].toString();
}
QString toWire(RecordingTranscriptStatus value) {
    return transcriptStatuses[std::size_t(value)].toString();
}
QString toWire(RecordingReplayStatus value) {
    return replayStatuses[std::size_t(value)].toString();
}

// The exception's message depends on the step: a missing or empty expiresAt is named, but one that
// does not parse falls under the general "invalid Gazebo invitation" together with version,
// presentation and state. Missing ids are named by their key.
GazeboInvitation GazeboInvitation::fromJson(const Json &object) {
    const auto expires = nonEmptyText(object, "expiresAt");
    if (!expires)
        fail("expiresAt");
    const auto expiresAt = gazebojson::parseTime(*expires);
    std::optional<GazeboInvitationPresentation> presentation;
    if (const auto p = text(object, "presentation")) {
        if (*p == u"message")
            presentation = GazeboInvitationPresentation::message;
        else if (*p == u"ringing")
            presentation = GazeboInvitationPresentation::ringing;
    }
    const auto stateText = text(object, "state");
    const auto state = stateText ? invitationStateFromWire(*stateText) : std::nullopt;
    const auto version = gazebojson::integer(member(object, "version"));
    // Versions start at 1, so 0 fails. The optionals are dereferenced further down without another
    // test, so this check must come first.
    if (!version || *version <= 0 || !expiresAt || !presentation || !state)
        fail("invalid Gazebo invitation");
    GazeboInvitation invitation;
    invitation.id = required(object, "id", "id");
    invitation.gazeboId = required(object, "gazeboId", "gazeboId");
    invitation.chatId = required(object, "chatId", "chatId");
    invitation.messageId = required(object, "messageId", "messageId");
    invitation.inviterId = required(object, "inviterId", "inviterId");
    invitation.recipientId = required(object, "recipientId", "recipientId");
    invitation.version = *version;
    invitation.presentation = *presentation;
    invitation.state = *state;
    invitation.expiresAt = *expiresAt;
    return invitation;
}

std::optional<GazeboInvitationMessage>
GazeboInvitationMessage::tryParse(const Json &data, const QString &type, std::int64_t version) {
    // Only data version 1 of this type is understood; anything else gives none, so the caller must
    // handle a message without a parsed invitation.
    if (type != u"gazebo_invitation" || version != 1 || !data.is_object())
        return std::nullopt;
    const auto invitationId = text(data, "invitationId");
    const auto gazeboId = text(data, "gazeboId");
    const auto gazeboTitle = text(data, "gazeboTitle");
    const Json *inviter = member(data, "inviter");
    if (!invitationId || !gazeboId || !gazeboTitle || !inviter || !inviter->is_object())
        return std::nullopt;
    const auto inviterId = text(*inviter, "userId");
    const auto displayName = text(*inviter, "displayName");
    const auto expiresAt = gazebojson::timeOf(member(data, "expiresAt"));
    const auto stateText = text(data, "state");
    const auto state = stateText ? invitationStateFromWire(*stateText) : std::nullopt;
    // The inviter's id and invitationVersion must be there with the right type, yet they are not
    // carried into the result. Empty ids and names pass, in contrast to
    // GazeboInvitation::fromJson.
    if (!inviterId || !displayName || !expiresAt || !state ||
        !gazebojson::integer(member(data, "invitationVersion")))
        return std::nullopt;
    return GazeboInvitationMessage{*invitationId, *gazeboId,  *gazeboTitle,
                                   *displayName,  *expiresAt, *state};
}

GazeboRecordingSessionSummary GazeboRecordingSessionSummary::fromJson(const Json &object) {
    static const char *message = "recording session summary";
    const auto id = nonEmptyText(object, "id");
    const auto startedAt = gazebojson::timeOf(member(object, "startedAt"));
    if (!id || !startedAt)
        fail(message);
    // A missing or null endedAt is accepted; a given one must be a valid time, though the summary
    // does not keep it.
    if (const Json *ended = member(object, "endedAt"); ended && !gazebojson::timeOf(ended))
        fail(message);
    return {*id,
            byName<GazeboRecordingAvailability>(availabilities, member(object, "availability")),
            *startedAt};
}

RecordingReplay RecordingReplay::fromJson(const Json &object) {
    static const char *message = "recording replay";
    if (!object.is_object())
        fail(message);
    RecordingReplay replay;
    replay.status = byName<RecordingReplayStatus>(replayStatuses, member(object, "status"));
    const Json *duration = member(object, "durationMs");
    // The duration is only checked, not stored. A JSON number fails, since it must be decimal
    // text, and so does "-1"; "-0" passes because it is canonicalised to "0".
    if (duration) {
        const auto value =
            duration->is_string()
                ? gazebojson::canonicalDecimal(fromStd(duration->get_ref<const std::string &>()))
                : std::nullopt;
        if (!value || isNegative(*value))
            fail(message);
    }
    if (const Json *path = member(object, "playbackPath")) {
        if (!path->is_string())
            fail(message);
        replay.playbackPath = fromStd(path->get_ref<const std::string &>());
        // Requires a path under "/v1/", so a full URL or a relative path fails.
        if (!replay.playbackPath->startsWith(u"/v1/"))
            fail(message);
    }
    // A replay in another state may lack both values; only ready demands them.
    if (replay.status == RecordingReplayStatus::ready && (!duration || !replay.playbackPath))
        fail(message);
    return replay;
}

RecordingSpeechSegment RecordingSpeechSegment::fromJson(const Json &object) {
    static const char *message = "recording speech segment";
    RecordingSpeechSegment segment;
    segment.id = required(object, "id", message);
    segment.recordingId = required(object, "recordingId", message);
    segment.memberUserId = required(object, "memberUserId", message);
    segment.speakerDisplayName = required(object, "speakerDisplayName", message);
    const auto start = offset(object, "sessionStartMs");
    const auto end = offset(object, "sessionEndMs");
    // The sign tests must run before compareDecimals, which handles unsigned digits only. The end
    // must be strictly later: "999" to "1000" passes, "1000" to "1000" fails.
    if (!start || !end || isNegative(*start) || isNegative(*end) ||
        compareDecimals(*end, *start) <= 0)
        fail(message);
    segment.sessionStartMs = *start;
    segment.sessionEndMs = *end;
    return segment;
}

RecordingTranscriptSegment RecordingTranscriptSegment::fromJson(const Json &object) {
    // The line is read as a speech segment first, so it obeys the same rules on ids and offsets;
    // recordingId is required too but is not passed on.
    RecordingSpeechSegment speech = RecordingSpeechSegment::fromJson(object);
    const auto line = velmorix::text(object, "text");
    // A text of blanks only fails like a missing one, and the trimmed form is what is kept.
    const QString trimmed = line ? line->trimmed() : QString();
    if (trimmed.isEmpty())
        fail("recording transcript segment");
    return {std::move(speech.id),
            std::move(speech.memberUserId),
            std::move(speech.speakerDisplayName),
            trimmed,
            std::move(speech.sessionStartMs),
            std::move(speech.sessionEndMs)};
}

// Empty arrays are accepted, but a missing or null one is not. One bad element throws out of the
// loop, so a partly read experience is never returned.
GazeboRecordingExperience GazeboRecordingExperience::fromJson(const Json &object) {
    const auto sessionId = nonEmptyText(object, "sessionId");
    const Json *speech = member(object, "speechSegments");
    const Json *lines = member(object, "segments");
    if (!sessionId || !speech || !speech->is_array() || !lines || !lines->is_array())
        fail("recording experience");
    GazeboRecordingExperience experience;
    experience.sessionId = *sessionId;
    experience.status =
        byName<RecordingTranscriptStatus>(transcriptStatuses, member(object, "status"));
    const Json *replay = member(object, "replay");
    if (!replay || !replay->is_object())
        fail("recording object");
    experience.replay = RecordingReplay::fromJson(*replay);
    for (const Json &element : *speech) {
        if (!element.is_object())
            fail("recording object");
        experience.speechSegments.push_back(RecordingSpeechSegment::fromJson(element));
    }
    for (const Json &element : *lines) {
        if (!element.is_object())
            fail("recording object");
        experience.segments.push_back(RecordingTranscriptSegment::fromJson(element));
    }
    return experience;
}

// Takes the largest end, since nothing here requires the segments to be sorted. The comparison is
// numeric: with ends "900" and "12000" the result is "12000", where plain text order would pick
// "900". Without speech the result is "0".
QString GazeboRecordingExperience::speechEndMs() const {
    QString end = u"0"_s;
    for (const RecordingSpeechSegment &segment : speechSegments)
        if (compareDecimals(segment.sessionEndMs, end) > 0)
            end = segment.sessionEndMs;
    return end;
}

} // namespace velmorix
