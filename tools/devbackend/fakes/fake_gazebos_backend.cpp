/*
 * Plays the server side of gazebos in memory: the list of rooms, who sits in them, recording
 * sessions, media tickets and event sync. Changes to a gazebo go to each user who can see it
 * through appendEvent, which numbers the event in that user's log for the workspace and sends it
 * live or holds it back; syncAnswer later reads the same log by cursor. Presence and recording
 * changes go to the whole workspace with revisions of their own and never enter those logs.
 * Seating and leaving both finish in updateRecording, so a session follows the people in the room.
 */
#include "fake_gazebos_backend.h"

#include "core/errors.h"
#include "core/identity/uuid_v7.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/media_access_token.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix::test {

namespace {

std::string iso(Instant at) {
    return toStd(formatIso8601(at));
}

// The workspace comes first. Both arguments are plain strings, and several methods here take the
// user first, so a swapped call would compile and quietly use a different log.
QString keyOf(const QString &workspaceId, const QString &userId) {
    return workspaceId + u':' + userId;
}

// A missing field, a null and a value that is not text all read as an empty string. That is how a
// null chatId comes to mean that the gazebo has no chat.
QString textOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// The same message appears twice, as the general error text and under the name of the refused
// field.
FakeResponse fieldError(const char *field, const QString &message) {
    return FakeResponse::json(400, Json{{"error",
                                         {{"code", "invalid_request"},
                                          {"message", toStd(message)},
                                          {"fields", {{field, toStd(message)}}}}}});
}

} // namespace

FakeGazebosBackend::FakeGazebosBackend(FakeBackend &backend, FakeAuthBackend &auth,
                                       FakeSocketHub &hub, Clock clock, Settings settings)
    : m_backend(backend)
    , m_auth(auth)
    , m_hub(hub)
    , m_clock(std::move(clock))
    , m_settings(std::move(settings)) {
    installRoutes();
    installRecordingRoutes();
    installInvitationRoutes();
}

// The new gazebo is public, active and tied to no chat, and everyone in the workspace hears of it
// before the id is returned.
QString FakeGazebosBackend::addGazebo(const QString &workspaceId, const QString &title,
                                      int position, bool recordingEnabled) {
    const Instant now = m_clock();
    Json wire{{"id", toStd(newUuidV7())},
              {"chatId", nullptr},
              {"title", toStd(title)},
              {"description", nullptr},
              {"position", position},
              {"maxParticipants", 25},
              {"videoEnabled", false},
              {"screenSharingEnabled", false},
              {"recordingEnabled", recordingEnabled},
              {"recordingStateRevision", "0"},
              {"activeRecordingSession", nullptr},
              {"accessType", "public"},
              {"kind", "persistent"},
              {"status", "active"},
              {"expiresAt", nullptr},
              {"createdAt", iso(now)},
              {"updatedAt", iso(now)}};
    // Stored before it is published, so anyone reacting to the event can already find it.
    m_gazebos.append(Stored{workspaceId, wire});
    publishUpsert(m_gazebos.last());
    return textOf(wire, "id");
}

// Hands back a copy, so changing the result does not change the stored gazebo.
std::optional<Json> FakeGazebosBackend::gazebo(const QString &id) const {
    for (const Stored &stored : m_gazebos)
        if (textOf(stored.wire, "id") == id)
            return stored.wire;
    return std::nullopt;
}

std::optional<Json> FakeGazebosBackend::gazeboOfChat(const QString &chatId) const {
    for (const Stored &stored : m_gazebos)
        if (!chatId.isEmpty() && textOf(stored.wire, "chatId") == chatId)
            return stored.wire;
    return std::nullopt;
}

QList<Json> FakeGazebosBackend::participants(const QString &gazeboId) const {
    QList<Json> out;
    for (const Participant &p : m_rooms.value(gazeboId))
        out << participantJson(p);
    return out;
}

// nextSequence is the number the next event will take, so the last one given out is one less.
std::int64_t FakeGazebosBackend::lastSequence(const QString &userId,
                                              const QString &workspaceId) const {
    return m_logs.value(keyOf(workspaceId, userId)).nextSequence - 1;
}

// The mark never moves back, and events up to and including the sequence go. After pruning through
// 3, a sync from "s:2" is told to reset, while one from "s:3" still gets event 4 onwards.
void FakeGazebosBackend::pruneLog(const QString &userId, const QString &workspaceId,
                                  std::int64_t sequence) {
    Log &log = m_logs[keyOf(workspaceId, userId)];
    log.prunedThrough = std::max(log.prunedThrough, sequence);
    log.events.erase(std::remove_if(log.events.begin(), log.events.end(),
                                    [&](const Json &e) { return e["sequence"] <= sequence; }),
                     log.events.end());
}

// Each later sync request takes one answer from the front, and normal answers resume when the list
// is empty. A new call replaces whatever was left.
void FakeGazebosBackend::answerNextSyncWith(std::vector<FakeResponse> responses) {
    m_syncOverrides = std::move(responses);
}

// Only live delivery is held: the events still enter the log, so a sync returns them. Turning the
// hold off does not send those already waiting; releaseHeld does.
void FakeGazebosBackend::holdLiveEvents(const QString &userId, bool hold) {
    if (hold)
        m_holding.insert(userId);
    else
        m_holding.remove(userId);
}

void FakeGazebosBackend::releaseHeld(const QString &userId, bool reversed, bool repeat) {
    // Taking the list empties it, so a second release sends nothing. With events a and b, reversed
    // and repeat together send b, b, a, a. The hold itself stays as it was, and later events keep
    // collecting while it is on.
    QList<Json> events = m_held.take(userId);
    if (reversed)
        std::reverse(events.begin(), events.end());
    for (const Json &event : events) {
        m_hub.publishToUser(userId, event);
        if (repeat)
            m_hub.publishToUser(userId, event);
    }
}

// Sets failure only when it returns nothing. The session is checked first (401), then the
// workspace header (400), then membership (403).
std::optional<FakeGazebosBackend::Caller>
FakeGazebosBackend::callerOf(const RecordedRequest &request, FakeResponse &failure) const {
    const auto email = m_auth.accountOf(request);
    if (!email) {
        failure = FakeResponse::error(401, u"invalid_session"_s);
        return std::nullopt;
    }
    const auto workspaceId = request.header("X-Workspace-Id");
    if (!workspaceId || workspaceId->isEmpty()) {
        failure = FakeResponse::error(400, u"workspace_required"_s);
        return std::nullopt;
    }
    const FakeAuthBackend::Account account = m_auth.account(*email);
    // A workspace waiting for deletion is refused as if the account did not belong to it.
    for (const auto &workspace : account.workspaces)
        if (workspace.id == QString::fromUtf8(*workspaceId) && !workspace.pendingDeletion)
            return Caller{account, workspace.id};
    failure = FakeResponse::error(403, u"workspace_access_denied"_s);
    return std::nullopt;
}

// The pointer leads into m_gazebos, so it must not be kept across anything that adds or removes
// gazebos.
FakeGazebosBackend::Stored *FakeGazebosBackend::find(const QString &id) {
    for (Stored &stored : m_gazebos)
        if (textOf(stored.wire, "id") == id)
            return &stored;
    return nullptr;
}

// A missing gazebo, one in another workspace and one the caller may not see all give null, so the
// three cannot be told apart from the result.
FakeGazebosBackend::Stored *FakeGazebosBackend::visible(const RecordedRequest &request,
                                                        const Caller &caller) {
    Stored *stored = find(request.params.value(u"id"_s));
    if (!stored || stored->workspaceId != caller.workspaceId ||
        !canSee(caller.account.userId, *stored))
        return nullptr;
    return stored;
}

// A gazebo without a chat is open to all who reach this check; workspace membership is for the
// caller to test. One with a chat needs membership in it, and is hidden from everyone while no
// chats backend is set or the chat is unknown.
bool FakeGazebosBackend::canSee(const QString &userId, const Stored &gazebo) const {
    const QString chatId = textOf(gazebo.wire, "chatId");
    if (chatId.isEmpty())
        return true;
    const auto *chat = m_chats ? m_chats->chat(chatId) : nullptr;
    return chat && chat->member(userId);
}

// Worked out anew for each publication, so a change in chat or workspace membership affects the
// next event without further bookkeeping.
QStringList FakeGazebosBackend::audienceOf(const Stored &gazebo) const {
    QStringList users;
    for (const auto &account : m_auth.accounts())
        for (const auto &workspace : account.workspaces)
            if (workspace.id == gazebo.workspaceId && canSee(account.userId, gazebo))
                users << account.userId;
    return users;
}

// Makes a command take effect once per user. Without a commandId there is nothing to recognise a
// repeat by, and run is called each time.
FakeResponse FakeGazebosBackend::once(const Caller &caller, const RecordedRequest &request,
                                      const std::function<FakeResponse()> &run) {
    const Json body = request.json();
    const QString commandId = body.is_object() ? textOf(body, "commandId") : QString();
    if (commandId.isEmpty())
        return run();
    const QString key = caller.account.userId + u'|' + commandId;
    // Method, path and body together identify the request, so one commandId used for another
    // gazebo or with other fields is a conflict and not a repeat.
    const QByteArray fingerprint =
        request.method + ' ' + request.path.toUtf8() + ' ' + dumpJson(body);
    if (const auto seen = m_commands.constFind(key); seen != m_commands.cend()) {
        if (seen->first != fingerprint)
            return FakeResponse::error(409, u"gazebo_command_conflict"_s,
                                       u"Команда уже использована с другими данными"_s);
        return seen->second;
    }
    FakeResponse answer = run();
    // Server errors are not kept, so a retry runs again. Refusals below 500 are kept: a command
    // refused because the room was full gets the same answer even after a seat is free.
    if (answer.status < 500)
        m_commands.insert(key, {fingerprint, answer});
    return answer;
}

// Returns nothing on success, and absent fields keep their value. Each field is written as soon as
// it passes, so when a later one is refused the earlier ones are already in wire; a caller that
// wants all or nothing passes a copy.
std::optional<FakeResponse> FakeGazebosBackend::applyFields(const Json &body, Json &wire) const {
    if (!body.is_object())
        return FakeResponse::error(400, u"invalid_request"_s, u"Неверный запрос"_s);
    if (const auto it = body.find("title"); it != body.end()) {
        const QString title =
            it->is_string() ? fromStd(it->get<std::string>()).trimmed() : QString();
        // Trimming comes first, so a title of spaces counts as empty. The size is in UTF-16 units,
        // so some symbols take two of the 80.
        if (title.isEmpty() || title.size() > 80)
            return fieldError("title", u"Название от 1 до 80 символов"_s);
        wire["title"] = toStd(title);
    }
    if (const auto it = body.find("description"); it != body.end()) {
        // Null is accepted and clears the description.
        if (!it->is_null() && (!it->is_string() || fromStd(it->get<std::string>()).size() > 500))
            return fieldError("description", u"Описание до 500 символов"_s);
        wire["description"] = *it;
    }
    const auto integer = [&](const char *key, int low, int high) -> std::optional<FakeResponse> {
        const auto it = body.find(key);
        if (it == body.end())
            return std::nullopt;
        // Both ends are allowed: maxParticipants takes 2 and 500 but not 1 or 501. A fraction such
        // as 2.5, or even 2.0, is refused because it is not stored as an integer.
        if (!it->is_number_integer() || it->get<std::int64_t>() < low ||
            it->get<std::int64_t>() > high)
            return fieldError(key, u"Значение от %1 до %2"_s.arg(low).arg(high));
        wire[key] = it->get<std::int64_t>();
        return std::nullopt;
    };
    if (auto e = integer("position", 0, 10000))
        return e;
    if (auto e = integer("maxParticipants", 2, 500))
        return e;
    for (const char *key : {"screenSharingEnabled", "recordingEnabled", "videoEnabled"}) {
        if (const auto it = body.find(key); it != body.end()) {
            if (!it->is_boolean())
                return fieldError(key, u"Ожидается да или нет"_s);
            wire[key] = *it;
        }
    }
    if (const auto it = body.find("accessType"); it != body.end()) {
        // A value that is not text equals neither word, so it is refused here without a separate
        // type check.
        if (*it != "public" && *it != "private")
            return fieldError("accessType", u"Неизвестный доступ"_s);
        wire["accessType"] = *it;
    }
    if (const auto it = body.find("status"); it != body.end()) {
        if (*it != "active" && *it != "disabled")
            return fieldError("status", u"Неизвестное состояние"_s);
        wire["status"] = *it;
    }
    // Moves forward on any accepted body, even one that names no known field.
    wire["updatedAt"] = iso(m_clock());
    return std::nullopt;
}

// The caller supplies the type and data; the envelope is filled in here. The sequence belongs to
// one user in one workspace, so the same change can carry different numbers for different people.
void FakeGazebosBackend::appendEvent(const QString &userId, const QString &workspaceId,
                                     Json event) {
    Log &log = m_logs[keyOf(workspaceId, userId)];
    event["id"] = toStd(newUuidV7());
    event["version"] = 1;
    event["sequence"] = log.nextSequence++;
    event["occurredAt"] = iso(m_clock());
    event["scope"] = {
        {"type", "account"}, {"id", toStd(userId)}, {"workspaceId", toStd(workspaceId)}};
    // Logged before it is sent or held, so a client that syncs on receiving the live event finds
    // it there.
    log.events.append(event);
    if (m_holding.contains(userId))
        m_held[userId].append(event);
    else
        m_hub.publishToUser(userId, event);
}

void FakeGazebosBackend::publishUpsert(const Stored &gazebo) {
    for (const QString &userId : audienceOf(gazebo))
        appendEvent(
            userId, gazebo.workspaceId,
            Json{{"type", "gazebo.list_item.upserted"}, {"data", {{"gazebo", gazebo.wire}}}});
}

// The recipients are passed in because audienceOf names those who can see a gazebo, not those who
// have just lost it.
void FakeGazebosBackend::publishRemoved(const QString &workspaceId, const QString &gazeboId,
                                        const QStringList &userIds) {
    for (const QString &userId : userIds)
        appendEvent(userId, workspaceId,
                    Json{{"type", "gazebo.list_item.removed"},
                         {"data", {{"gazeboId", toStd(gazeboId)}, {"removedAt", iso(m_clock())}}}});
}

// The sources are fixed: everyone appears with an unmuted microphone.
Json FakeGazebosBackend::participantJson(const Participant &p) const {
    return Json{{"userId", toStd(p.userId)},
                {"displayName", toStd(p.name)},
                {"participantSid", toStd(p.sid)},
                {"joinedAt", iso(p.joinedAt)},
                {"publishedSources", Json::array({"microphone"})},
                {"mutedSources", Json::array()}};
}

void FakeGazebosBackend::publishPresence(const QString &workspaceId, const QString &type,
                                         const QString &gazeboId, const Participant &p) {
    // One count serves all the rooms of a workspace, so joins and leaves in different gazebos can
    // be put in order against each other.
    const std::int64_t revision = ++m_presenceRevisions[workspaceId];
    Json data{{"gazeboId", toStd(gazeboId)}, {"userId", toStd(p.userId)}};
    // Someone who left is named by id alone, with no participant details.
    if (type != u"gazebo.participant.left")
        data["participant"] = participantJson(p);
    m_hub.publishToWorkspace(workspaceId,
                             Json{{"type", toStd(type)},
                                  {"id", toStd(newUuidV7())},
                                  {"version", 1},
                                  {"revision", revision},
                                  {"occurredAt", iso(m_clock())},
                                  {"scope", {{"type", "workspace"}, {"id", toStd(workspaceId)}}},
                                  {"data", data}});
}

// Brings the session in line with the room. It should follow every change to who is seated, and
// can be called freely, since it does nothing when the two already agree.
void FakeGazebosBackend::updateRecording(Stored &gazebo) {
    const QString id = textOf(gazebo.wire, "id");
    const bool occupied = !m_rooms.value(id).isEmpty();
    const bool recorded = gazebo.wire.value("recordingEnabled", false);
    const bool running = gazebo.wire["activeRecordingSession"].is_object();
    // A session runs exactly while the room is occupied and recording is enabled. The first person
    // in starts it, a second changes nothing (true equals true), and the last one out ends it
    // (false against true).
    if ((occupied && recorded) == running)
        return;
    if (!running) {
        RecordingSession session{newUuidV7(), id, m_clock(), std::nullopt};
        // Kept apart from the gazebo, so the session with its start and end outlives the moment
        // the gazebo's own field goes back to null.
        m_sessions.append(session);
        gazebo.wire["activeRecordingSession"] = {{"id", toStd(session.id)},
                                                 {"status", "active"},
                                                 {"availability", "pending"},
                                                 {"startedAt", iso(session.startedAt)},
                                                 {"endedAt", nullptr}};
    } else {
        const QString sessionId = textOf(gazebo.wire["activeRecordingSession"], "id");
        for (RecordingSession &session : m_sessions)
            if (session.id == sessionId)
                session.endedAt = m_clock();
        gazebo.wire["activeRecordingSession"] = nullptr;
    }
    const std::int64_t revision = ++m_recordingRevisions[id];
    // The gazebo carries the revision as text, while the event below carries the same value as a
    // number.
    gazebo.wire["recordingStateRevision"] = std::to_string(revision);
    m_hub.publishToWorkspace(
        gazebo.workspaceId,
        Json{{"type", "gazebo.recording_state.updated"},
             {"id", toStd(newUuidV7())},
             {"version", 1},
             {"revision", revision},
             {"occurredAt", iso(m_clock())},
             {"scope", {{"type", "gazebo"}, {"id", toStd(id)}}},
             {"data",
              {{"gazeboId", toStd(id)},
               {"activeRecordingSession", gazebo.wire["activeRecordingSession"]}}}});
}

// A disabled gazebo refuses even people already seated in it.
FakeResponse FakeGazebosBackend::ticketFor(const Caller &caller, Stored &gazebo) {
    const QString id = textOf(gazebo.wire, "id");
    if (gazebo.wire["status"] != "active")
        return FakeResponse::error(409, u"gazebo_disabled"_s, u"Комната отключена"_s);
    QList<Participant> &room = m_rooms[id];
    const auto present = std::find_if(room.begin(), room.end(), [&](const Participant &p) {
        return p.userId == caller.account.userId;
    });
    // Someone already in the room gets a fresh ticket without a second seat, and the capacity
    // check does not apply to them. With 25 of 25 seated they can still renew, while a newcomer is
    // refused.
    if (present == room.end()) {
        if (room.size() >= gazebo.wire.value("maxParticipants", 2))
            return FakeResponse::error(409, u"gazebo_capacity_reached"_s, u"Комната заполнена"_s);
        // Following the media server, the holder sits down on connecting.
        if (!m_presenceFromMedia)
            seat(gazebo, caller.account.userId, caller.account.displayName, true);
    }
    const Instant now = m_clock();
    const Instant expires = now + m_settings.ticketLifetime;
    const QString token =
        signMediaToken({m_settings.mediaApiKey, m_settings.mediaSecret, caller.account.userId,
                        caller.account.displayName, id, now, expires});
    // The gazebo is read after seating, so the answer already shows a recording that this arrival
    // started.
    return FakeResponse::json(200, Json{{"url", toStd(m_settings.mediaUrl)},
                                        {"token", toStd(token)},
                                        {"expiresAt", iso(expires)},
                                        {"gazebo", gazebo.wire}});
}

// Does not check whether the person already sits here; both callers do so first, as a second entry
// would take up another place.
void FakeGazebosBackend::seat(Stored &gazebo, const QString &userId, const QString &name,
                              bool leaveOthers) {
    const QString id = textOf(gazebo.wire, "id");
    // The same person in another room of the workspace leaves it first.
    if (leaveOthers)
        for (Stored &other : m_gazebos)
            if (other.workspaceId == gazebo.workspaceId && &other != &gazebo)
                leave(gazebo.workspaceId, textOf(other.wire, "id"), userId);
    // The sid is random for each seating, so leaving and coming back gives a new one.
    const Participant p{userId, name,
                        u"PA_"_s + QString::number(QRandomGenerator::global()->generate64(), 36),
                        m_clock()};
    // Added before updateRecording runs, since that looks at the room to decide whether it is
    // occupied.
    m_rooms[id].append(p);
    publishPresence(gazebo.workspaceId, u"gazebo.participant.joined"_s, id, p);
    updateRecording(gazebo);
}

// The media room is the truth: a person may sit in two rooms for a moment
// while switching, until the old connection closes.
void FakeGazebosBackend::followMediaRoom(const QString &gazeboId,
                                         const QList<std::pair<QString, QString>> &present) {
    // An unknown gazebo is ignored. Those no longer present leave first, then the newcomers are
    // seated, so matching lists publish nothing.
    Stored *stored = find(gazeboId);
    if (!stored)
        return;
    const QString workspaceId = stored->workspaceId;
    QStringList ids;
    for (const auto &entry : present)
        ids << entry.first;
    // A copy, because leave removes from the room's own list during the loop.
    const QList<Participant> seated = m_rooms.value(gazeboId);
    for (const Participant &p : seated)
        if (!ids.contains(p.userId))
            leave(workspaceId, gazeboId, p.userId);
    for (const auto &[userId, name] : present) {
        // Looked up afresh for each entry, so a person listed twice is found seated the second
        // time and skipped.
        const QList<Participant> &room = m_rooms[gazeboId];
        if (std::any_of(room.cbegin(), room.cend(),
                        [&](const Participant &p) { return p.userId == userId; }))
            continue;
        // The name from the media room is used only when the account is unknown or has no display
        // name.
        QString shown = name;
        for (const auto &account : m_auth.accounts())
            if (account.userId == userId && !account.displayName.isEmpty())
                shown = account.displayName;
        seat(*stored, userId, shown, false);
    }
}

QString FakeGazebosBackend::addGroupGazebo(const QString &workspaceId, const QString &chatId,
                                           const QString &title, bool recordingEnabled) {
    const QString id = addGazebo(workspaceId, title, 0, recordingEnabled);
    Stored *stored = find(id);
    // From here canSee asks the chat for its members, so the upsert below reaches only them.
    stored->wire["chatId"] = toStd(chatId);
    stored->wire["accessType"] = "private";
    publishUpsert(*stored);
    return id;
}

// Writes the status as given, without the check in applyFields and without moving updatedAt.
// Disabling stops new tickets but leaves those seated where they are.
void FakeGazebosBackend::setStatus(const QString &gazeboId, const QString &status) {
    if (Stored *stored = find(gazeboId)) {
        stored->wire["status"] = toStd(status);
        publishUpsert(*stored);
    }
}

QStringList FakeGazebosBackend::gazeboIds() const {
    QStringList out;
    for (const Stored &stored : m_gazebos)
        out << textOf(stored.wire, "id");
    return out;
}

// Does nothing for a person who is not in the room, which lets seat call it for every other gazebo
// of the workspace.
void FakeGazebosBackend::leave(const QString &workspaceId, const QString &gazeboId,
                               const QString &userId) {
    QList<Participant> &room = m_rooms[gazeboId];
    for (qsizetype i = 0; i < room.size(); ++i) {
        if (room[i].userId != userId)
            continue;
        // Taken out before updateRecording runs, so when the last person goes the room counts as
        // empty and the session ends.
        const Participant gone = room.takeAt(i);
        publishPresence(workspaceId, u"gazebo.participant.left"_s, gazeboId, gone);
        if (Stored *stored = find(gazeboId))
            updateRecording(*stored);
        return;
    }
}

// Prepared answers come first and leave the log alone. Otherwise the reply holds the events after
// the cursor, or asks for a reset when some of those have been pruned.
FakeResponse FakeGazebosBackend::syncAnswer(const Caller &caller, const RecordedRequest &request) {
    if (!m_syncOverrides.empty()) {
        FakeResponse next = m_syncOverrides.front();
        m_syncOverrides.erase(m_syncOverrides.begin());
        return next;
    }
    const Log &log = m_logs[keyOf(caller.workspaceId, caller.account.userId)];
    const std::int64_t last = log.nextSequence - 1;
    std::int64_t from = 0;
    if (request.query.hasQueryItem(u"cursor"_s)) {
        const QString cursor = request.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
        bool ok = cursor.startsWith(u"s:");
        from = ok ? cursor.mid(2).toLongLong(&ok) : 0;
        // A cursor equal to the last sequence is fine and gives no events; one beyond it was never
        // handed out and is refused. Without a cursor, reading starts from 0.
        if (!ok || from < 0 || from > last)
            return FakeResponse::error(400, u"invalid_cursor"_s, u"Курсор не распознан"_s);
    }
    Json answer{{"schemaVersion", 1}, {"retentionWindowSeconds", 604800}};
    if (from < log.prunedThrough) {
        answer["resetRequired"] = true;
        answer["resetReason"] = "retention_exceeded";
        answer["events"] = Json::array();
        answer["hasMore"] = false;
        // The cursor jumps to the newest event, so after reloading its list the client goes on
        // from there and does not meet the same reset again.
        answer["nextCursor"] = "s:" + std::to_string(last);
        answer["sequence"] = last;
        return FakeResponse::json(200, answer);
    }
    Json events = Json::array();
    // Starts at the cursor, so an answer without events hands the same position back.
    std::int64_t reached = from;
    for (const Json &event : log.events) {
        const std::int64_t sequence = event["sequence"].get<std::int64_t>();
        if (sequence <= from)
            continue;
        // With 250 events and no cursor, three requests are needed: they end at 100, 200 and 250,
        // and hasMore is false only on the last.
        if (events.size() == 100)
            break;
        events.push_back(event);
        reached = sequence;
    }
    answer["resetRequired"] = false;
    answer["events"] = events;
    answer["hasMore"] = reached < last;
    answer["nextCursor"] = "s:" + std::to_string(reached);
    answer["sequence"] = reached;
    return FakeResponse::json(200, answer);
}

} // namespace velmorix::test
