/*
 * Turns the backend's gazebo JSON into a checked value, writes it back and defines the order of
 * gazebos. Gazebo::fromJson checks the set of keys first, then reads the fields through small
 * helpers that throw, so a caller gets a complete record or an exception. Unknown keys and enum
 * texts only produce a diagnostics line. The wire tables serve both directions, so reading and
 * writing share one spelling.
 */
#include "gazebo.h"

#include "core/errors.h"
#include "features/gazebos/domain/gazebo_json.h"

#include <QRegularExpression>

#include <array>
#include <string_view>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

template<typename E> struct WireName {
    E value;
    QStringView wire;
};

// wireOf indexes these tables by enum value, so each row must sit at its enumerator's position,
// and unknown must stay last because fromWire skips the last row.
constexpr std::array<WireName<GazeboAccessType>, 4> accessNames{{
    {GazeboAccessType::publicAccess, u"public"},
    {GazeboAccessType::privateAccess, u"private"},
    {GazeboAccessType::link, u"link"},
    {GazeboAccessType::unknown, u"unknown"},
}};
constexpr std::array<WireName<GazeboKind>, 3> kindNames{{
    {GazeboKind::persistent, u"persistent"},
    {GazeboKind::instant, u"instant"},
    {GazeboKind::unknown, u"unknown"},
}};
constexpr std::array<WireName<GazeboStatus>, 3> statusNames{{
    {GazeboStatus::active, u"active"},
    {GazeboStatus::disabled, u"disabled"},
    {GazeboStatus::unknown, u"unknown"},
}};

template<typename E, std::size_t N>
QString wireOf(const std::array<WireName<E>, N> &names, E value) {
    return names[std::size_t(value)].wire.toString();
}

// "unknown" itself reads as unknown too, so it is not looked up.
template<typename E, std::size_t N>
std::optional<E> fromWire(const std::array<WireName<E>, N> &names, QStringView text) {
    // The bound stops before the last row: with four access types only rows 0 to 2 are compared.
    // The text "unknown" therefore gives no value, and Gazebo::fromJson reports it like any
    // unrecognised text.
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (names[i].wire == text)
            return names[i].value;
    return std::nullopt;
}

// These keys must be present, though a null value counts as present. That lets chatId, description
// and expiresAt be null, while the readers of the other keys refuse null.
constexpr std::array<std::string_view, 13> requiredKeys{
    "id",         "chatId", "title",  "description", "position",  "maxParticipants", "videoEnabled",
    "accessType", "kind",   "status", "expiresAt",   "createdAt", "updatedAt"};
constexpr std::array<std::string_view, 4> optionalKeys{
    "screenSharingEnabled", "recordingEnabled", "recordingStateRevision", "activeRecordingSession"};

void report(const Gazebo::Diagnostics &diagnostics, const QString &line) {
    if (!diagnostics)
        return;
    try {
        diagnostics(line);
    } catch (...) {
        // A diagnostics line that cannot be written is lost; parsing goes on.
    }
}

const Json *member(const Json &object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void fail(const char *message) {
    throw FormatException(message);
}

// Length is counted in UTF-16 code units, so a character outside the basic plane counts as two.
// Eighty units pass; 81 or an empty text fail.
QString boundedText(const Json &object, std::string_view key, const char *message) {
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        fail(message);
    QString text = fromStd(value->get_ref<const std::string &>());
    if (text.isEmpty() || text.size() > 80)
        fail(message);
    return text;
}

bool optionalBool(const Json &object, std::string_view key, const char *message) {
    const Json *value = member(object, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        fail(message);
    return value->get<bool>();
}

// Both bounds are inclusive. The cast to int loses nothing as long as the bounds themselves fit an
// int, as 0 to 10000 and 2 to 500 do.
int boundedInt(const Json &object, std::string_view key, std::int64_t low, std::int64_t high,
               const char *message) {
    const auto value = gazebojson::integer(member(object, key));
    if (!value || *value < low || *value > high)
        fail(message);
    return int(*value);
}

bool isUuid(const QString &text) {
    static const QRegularExpression pattern(
        uR"(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-)"
        uR"([89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$)"_s);
    return pattern.match(text).hasMatch();
}

// Insists on a zone, where gazebojson::parseTime would take a text without one as local time. An
// offset needs its colon: "+03:00" passes, "+0300" does not. The pattern leaves the time part
// open, so parseIso8601 still has to accept the text.
Instant zonedTime(const Json &value, const QString &message) {
    static const QRegularExpression pattern(uR"(^\d{4}-\d{2}-\d{2}T.*(?:Z|[+-]\d{2}:\d{2})$)"_s);
    if (!value.is_string())
        throw FormatException(message.toStdString());
    const QString text = fromStd(value.get_ref<const std::string &>());
    if (!pattern.match(text).hasMatch())
        throw FormatException(message.toStdString());
    const auto instant = parseIso8601(text);
    if (!instant)
        throw FormatException(message.toStdString());
    return *instant;
}

// Decides whether Gazebo::fromJson parses the session or drops it with a diagnostics line. After a
// yes, ActiveRecordingSession::fromJson can still throw on a bad id or startedAt, and that fails
// the whole gazebo.
bool usableSession(const Json &session) {
    static constexpr std::array<std::string_view, 5> availabilities{"pending", "ready", "partial",
                                                                    "failed", "expired"};
    const Json *status = member(session, "status");
    const Json *availability = member(session, "availability");
    if (!status || !status->is_string() || !availability || !availability->is_string())
        return false;
    const std::string &s = status->get_ref<const std::string &>();
    if (s != "active" && s != "grace")
        return false;
    const std::string &a = availability->get_ref<const std::string &>();
    for (const std::string_view known : availabilities)
        if (a == known)
            return true;
    return false;
}

} // namespace

QString toWire(GazeboAccessType value) {
    return wireOf(accessNames, value);
}
QString toWire(GazeboKind value) {
    return wireOf(kindNames, value);
}
QString toWire(GazeboStatus value) {
    return wireOf(statusNames, value);
}
GazeboAccessType accessTypeFromWire(QStringView text) {
    return fromWire(accessNames, text).value_or(GazeboAccessType::unknown);
}
GazeboKind kindFromWire(QStringView text) {
    return fromWire(kindNames, text).value_or(GazeboKind::unknown);
}
GazeboStatus statusFromWire(QStringView text) {
    return fromWire(statusNames, text).value_or(GazeboStatus::unknown);
}

// Without leading zeros the longer text is the larger number: "9" against "10" gives -1 by length
// alone. With equal lengths code-unit order is digit order. A sign would break this, since "-5" is
// longer than "3", so callers with signed texts must refuse negatives first.
int compareDecimals(QStringView a, QStringView b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Any text is accepted as availability here; the check against known values is in usableSession.
// The start time goes through gazebojson::parseTime, so unlike the gazebo's own times it may lack
// a zone.
ActiveRecordingSession ActiveRecordingSession::fromJson(const Json &object) {
    static const char *message = "gazebo.activeRecordingSession";
    if (!object.is_object())
        fail(message);
    const Json *id = member(object, "id");
    const Json *status = member(object, "status");
    const Json *availability = member(object, "availability");
    const Json *startedAt = member(object, "startedAt");
    if (!id || !id->is_string() || id->get_ref<const std::string &>().empty())
        fail(message);
    if (!status || !status->is_string() ||
        (status->get_ref<const std::string &>() != "active" &&
         status->get_ref<const std::string &>() != "grace"))
        fail(message);
    if (!availability || !availability->is_string() || !startedAt || !startedAt->is_string())
        fail(message);
    const auto started = gazebojson::parseTime(fromStd(startedAt->get_ref<const std::string &>()));
    if (!started)
        fail(message);
    return {fromStd(id->get_ref<const std::string &>()),
            fromStd(status->get_ref<const std::string &>()),
            fromStd(availability->get_ref<const std::string &>()), *started};
}

Json ActiveRecordingSession::toJson() const {
    Json json = Json::object();
    json["id"] = toStd(id);
    json["status"] = toStd(status);
    json["availability"] = toStd(availability);
    json["startedAt"] = toStd(formatIso8601(startedAt));
    json["endedAt"] = nullptr;
    return json;
}

// Stops at the first violation, so the order of the checks decides which field the exception
// names. Diagnostics lines for unknown values may already have gone out when a later field fails.
Gazebo Gazebo::fromJson(const Json &object, const Diagnostics &diagnostics) {
    if (!object.is_object())
        fail("gazebo fields");
    for (const std::string_view key : requiredKeys)
        if (!object.contains(key))
            fail("gazebo fields");
    int additional = 0;
    for (const auto &[key, value] : object.items()) {
        bool known = false;
        for (const std::string_view k : requiredKeys)
            known = known || key == k;
        for (const std::string_view k : optionalKeys)
            known = known || key == k;
        additional += known ? 0 : 1;
    }
    if (additional > 0)
        report(diagnostics,
               u"event=model_unknown additionalFields="_s + QString::number(additional));

    Gazebo g;
    // An unrecognised access type such as "team" becomes unknown and is reported, while an empty
    // or overlong text throws. The second fromWire call is needed because accessTypeFromWire hides
    // whether the text was found. Kind and status follow the same steps.
    const QString access = boundedText(object, "accessType", "gazebo.accessType");
    g.m_accessType = accessTypeFromWire(access);
    if (!fromWire(accessNames, access))
        report(diagnostics, u"event=model_unknown field=accessType"_s);
    const QString kind = boundedText(object, "kind", "gazebo.kind");
    g.m_kind = kindFromWire(kind);
    if (!fromWire(kindNames, kind))
        report(diagnostics, u"event=model_unknown field=kind"_s);
    const QString status = boundedText(object, "status", "gazebo.status");
    g.m_status = statusFromWire(status);
    if (!fromWire(statusNames, status))
        report(diagnostics, u"event=model_unknown field=status"_s);

    const Json *video = member(object, "videoEnabled");
    if (!video || !video->is_boolean())
        fail("gazebo.videoEnabled");
    g.m_videoEnabled = video->get<bool>();
    g.m_screenSharingEnabled =
        optionalBool(object, "screenSharingEnabled", "gazebo.screenSharingEnabled");
    g.m_recordingEnabled = optionalBool(object, "recordingEnabled", "gazebo.recordingEnabled");

    g.m_recordingStateRevision = u"0"_s;
    if (const Json *revision = member(object, "recordingStateRevision")) {
        // compareDecimals relies on the absence of leading zeros: "007" would count as larger than
        // "12" because it has more digits.
        static const QRegularExpression digits(u"^(0|[1-9][0-9]*)$"_s);
        if (!revision->is_string())
            fail("gazebo.recordingStateRevision");
        g.m_recordingStateRevision = fromStd(revision->get_ref<const std::string &>());
        if (!digits.match(g.m_recordingStateRevision).hasMatch())
            fail("gazebo.recordingStateRevision");
    }
    if (const Json *session = member(object, "activeRecordingSession")) {
        if (!session->is_object())
            fail("gazebo.activeRecordingSession");
        // An unrecognised status or availability costs only the recording session: the optional
        // stays empty and the rest of the gazebo is still read.
        if (usableSession(*session))
            g.m_activeRecordingSession = ActiveRecordingSession::fromJson(*session);
        else
            report(diagnostics, u"event=model_unknown field=activeRecordingSession"_s);
    }

    g.m_id = boundedText(object, "id", "gazebo.id");
    if (const Json *chat = member(object, "chatId")) {
        if (!chat->is_string())
            fail("gazebo.chatId");
        g.m_chatId = fromStd(chat->get_ref<const std::string &>());
    }
    // boundedText alone would let any short text through as id. A null chatId is allowed, but one
    // that is given must be a UUID as well.
    if (!isUuid(g.m_id) || (g.m_chatId && !isUuid(*g.m_chatId)))
        fail("gazebo UUID");
    g.m_title = boundedText(object, "title", "gazebo.title");
    if (const Json *description = member(object, "description")) {
        if (!description->is_string())
            fail("gazebo.description");
        g.m_description = fromStd(description->get_ref<const std::string &>());
        if (g.m_description->size() > 500)
            fail("gazebo.description");
    }
    g.m_position = boundedInt(object, "position", 0, 10000, "gazebo.position");
    g.m_maxParticipants = boundedInt(object, "maxParticipants", 2, 500, "gazebo.maxParticipants");
    if (const Json *expires = member(object, "expiresAt"))
        g.m_expiresAt = zonedTime(*expires, u"gazebo.expiresAt"_s);
    // The key is known to exist because requiredKeys was checked at the top. A null reaches
    // zonedTime and fails there as a value that is not text.
    g.m_createdAt = zonedTime(object.at("createdAt"), u"gazebo.createdAt"_s);
    g.m_updatedAt = zonedTime(object.at("updatedAt"), u"gazebo.updatedAt"_s);
    return g;
}

// Optional values are written as null, not left out, because fromJson demands the keys chatId,
// description and expiresAt.
Json Gazebo::toJson(bool includeActiveRecordingSession) const {
    const auto optionalText = [](const std::optional<QString> &text) {
        return text ? Json(toStd(*text)) : Json(nullptr);
    };
    Json json = Json::object();
    json["id"] = toStd(m_id);
    json["chatId"] = optionalText(m_chatId);
    json["title"] = toStd(m_title);
    json["description"] = optionalText(m_description);
    json["position"] = m_position;
    json["maxParticipants"] = m_maxParticipants;
    json["videoEnabled"] = m_videoEnabled;
    // Left out when false, which fromJson reads back as false.
    if (m_screenSharingEnabled)
        json["screenSharingEnabled"] = true;
    json["recordingEnabled"] = m_recordingEnabled;
    json["recordingStateRevision"] = toStd(m_recordingStateRevision);
    if (includeActiveRecordingSession)
        json["activeRecordingSession"] =
            m_activeRecordingSession ? m_activeRecordingSession->toJson() : Json(nullptr);
    // The received text of an unrecognised value is not kept, so "team" goes out as "unknown".
    json["accessType"] = toStd(toWire(m_accessType));
    json["kind"] = toStd(toWire(m_kind));
    json["status"] = toStd(toWire(m_status));
    json["expiresAt"] = m_expiresAt ? Json(toStd(formatIso8601(*m_expiresAt))) : Json(nullptr);
    json["createdAt"] = toStd(formatIso8601(m_createdAt));
    json["updatedAt"] = toStd(formatIso8601(m_updatedAt));
    return json;
}

// Session and revision are replaced together in a copy, and this gazebo stays as it was. The
// revision is not checked here: the caller must pass digits without leading zeros for
// compareDecimals to work.
Gazebo Gazebo::withRecordingState(std::optional<ActiveRecordingSession> session,
                                  QString revision) const {
    Gazebo copy = *this;
    copy.m_activeRecordingSession = std::move(session);
    copy.m_recordingStateRevision = std::move(revision);
    return copy;
}

int Gazebo::compare(const Gazebo &a, const Gazebo &b) {
    if (a.m_position != b.m_position)
        return a.m_position < b.m_position ? -1 : 1;
    // The lower-cased temporaries live until the end of the full expression, so the views stay
    // valid during the comparison. "Hall" and "hall" tie here and the ids decide.
    if (const int byTitle = QStringView(a.m_title.toLower()).compare(b.m_title.toLower()))
        return byTitle;
    return QStringView(a.m_id).compare(b.m_id);
}

} // namespace velmorix
