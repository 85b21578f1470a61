/*
 * Serves the HTTP routes of an in-memory room backend and saves and reloads its state as JSON. A
 * handler first resolves the caller, then reads or edits rows of m_gazebos, whose wire member is
 * the JSON that clients receive. Handlers that edit fields work on a copy, store it once
 * applyFields accepts the body, and then publish the change. snapshot and restore are a pair: a
 * key changed in one needs its counterpart in the other. Invitations have their own installer;
 * they start from a visible room and later yield a ticket for it.
 */
#include "core/errors.h"
#include "core/identity/uuid_v7.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gazebos_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::test {

namespace {

std::string iso(Instant at) {
    return toStd(formatIso8601(at));
}

// A missing key, a JSON null and a non-string value all give a null QString. A room without a chat
// has chatId null, so it compares as empty text here instead of throwing in get.
QString textOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// Answered whenever visible() gives no room, so the client gets one code whatever the cause.
const FakeResponse notFound =
    FakeResponse::error(404, u"gazebo_not_found"_s, u"Комната не найдена"_s);

} // namespace

// The handlers capture this, so the object must outlive its use by m_backend. callerOf either
// gives the caller or fills failure, which goes back unchanged. Create, edit and delete do their
// work inside once(), while the reads, ticket and leave run directly.
void FakeGazebosBackend::installRoutes() {
    FakeBackend &b = m_backend;
    b.route("GET", u"/v1/gazebos"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Json list = Json::array();
        // Rooms of all workspaces share one list, so the workspace is compared before canSee is
        // asked about the user.
        for (const Stored &stored : m_gazebos)
            if (stored.workspaceId == caller->workspaceId && canSee(caller->account.userId, stored))
                list.push_back(stored.wire);
        return FakeResponse::json(200, Json{{"gazebos", list}});
    });
    b.route("GET", u"/v1/gazebos/sync"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        return caller ? syncAnswer(*caller, r) : failure;
    });
    b.route("GET", u"/v1/gazebos/presence"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Json rooms = Json::object();
        for (const Stored &stored : m_gazebos) {
            if (stored.workspaceId != caller->workspaceId ||
                !canSee(caller->account.userId, stored))
                continue;
            const QString id = textOf(stored.wire, "id");
            Json people = Json::array();
            for (const Json &p : participants(id))
                people.push_back(p);
            // Rooms with nobody in them are left out, so a client has to read a missing id as an
            // empty room.
            if (!people.empty())
                rooms[toStd(id)] = people;
        }
        // The revision belongs to the workspace, so two callers who see different rooms get the
        // same number. It is 0 while the workspace has no entry.
        return FakeResponse::json(200,
                                  Json{{"revision", m_presenceRevisions.value(caller->workspaceId)},
                                       {"capturedAt", iso(m_clock())},
                                       {"gazebos", rooms}});
    });
    b.route("POST", u"/v1/gazebos"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        // The inner lambda captures caller and r by reference, so it must run before this handler
        // returns and must not be kept.
        return once(*caller, r, [&] {
            const Json body = r.json();
            // Only the presence of the key is tested here; what the title holds is left to
            // applyFields.
            if (!body.is_object() || !body.contains("title"))
                return FakeResponse::error(400, u"invalid_request"_s, u"Укажите название"_s);
            const Instant now = m_clock();
            // A full set of defaults, so that a body with only a title still yields a room with
            // all these keys, null where there is nothing.
            Json wire{{"id", toStd(newUuidV7())},
                      {"chatId", nullptr},
                      {"title", ""},
                      {"description", nullptr},
                      {"position", 0},
                      {"maxParticipants", 25},
                      {"videoEnabled", false},
                      {"screenSharingEnabled", false},
                      {"recordingEnabled", false},
                      {"recordingStateRevision", "0"},
                      {"activeRecordingSession", nullptr},
                      {"accessType", "public"},
                      {"kind", "persistent"},
                      {"status", "active"},
                      {"expiresAt", nullptr},
                      {"createdAt", iso(now)},
                      {"updatedAt", iso(now)}};
            // wire is still local here, so a rejected body leaves no room behind and publishes
            // nothing.
            if (auto error = applyFields(body, wire))
                return *error;
            m_gazebos.append(Stored{caller->workspaceId, wire});
            publishUpsert(m_gazebos.last());
            return FakeResponse::json(201, Json{{"gazebo", wire}});
        });
    });
    b.route("PATCH", u"/v1/gazebos/{id}"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        return once(*caller, r, [&] {
            Stored *stored = visible(r, *caller);
            if (!stored)
                return notFound;
            // Edits a copy: if applyFields rejects the body, the stored room keeps its old fields,
            // even where the copy was already changed.
            Json wire = stored->wire;
            if (auto error = applyFields(r.json(), wire))
                return *error;
            stored->wire = wire;
            // Runs after the new fields are in place and before publishing, so the event and the
            // reply, which reads stored->wire again, carry any change made to the row.
            updateRecording(*stored);
            publishUpsert(*stored);
            return FakeResponse::json(200, Json{{"gazebo", stored->wire}});
        });
    });
    b.route("DELETE", u"/v1/gazebos/{id}"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        return once(*caller, r, [&] {
            Stored *stored = visible(r, *caller);
            if (!stored)
                return notFound;
            // The id, audience and workspace are copied now because removeIf destroys the row that
            // stored points to, and publishRemoved needs all three afterwards.
            const QString id = textOf(stored->wire, "id");
            const QStringList audience = audienceOf(*stored);
            const QString workspaceId = stored->workspaceId;
            // value() returns a copy of the participant list, so the loop holds even if leave()
            // changes m_rooms. The participants leave while the room is still in the list.
            for (const Participant &p : m_rooms.value(id))
                leave(workspaceId, id, p.userId);
            m_gazebos.removeIf([&](const Stored &s) { return textOf(s.wire, "id") == id; });
            publishRemoved(workspaceId, id, audience);
            return FakeResponse::empty(204);
        });
    });
    b.route("PUT", u"/v1/chats/{id}/gazebo"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        return once(*caller, r, [&] {
            const QString chatId = r.params.value(u"id"_s);
            // Without a chats backend no chat is found. That case, an unknown chat, one that is
            // not a group, a foreign workspace and a caller who is no member all get the same 404.
            const auto *chat = m_chats ? m_chats->chat(chatId) : nullptr;
            if (!chat || chat->type != u"group" || chat->workspaceId != caller->workspaceId ||
                !chat->member(caller->account.userId))
                return FakeResponse::error(404, u"chat_not_found"_s,
                                           u"Этот чат больше недоступен"_s);
            // A chat's room is recognised by its chatId, so a second PUT for the same chat edits
            // the room the first one made instead of adding another.
            Stored *stored = nullptr;
            for (Stored &s : m_gazebos)
                if (textOf(s.wire, "chatId") == chatId)
                    stored = &s;
            if (!stored) {
                const Instant now = m_clock();
                // A chat's room starts private, unlike the public default of POST. Its title comes
                // from the chat, cut to 80 UTF-16 units: a title of 200 keeps its first 80. The
                // fields of the body are applied on top below.
                m_gazebos.append(
                    Stored{caller->workspaceId, Json{{"id", toStd(newUuidV7())},
                                                     {"chatId", toStd(chatId)},
                                                     {"title", toStd(chat->title.left(80))},
                                                     {"description", nullptr},
                                                     {"position", 0},
                                                     {"maxParticipants", 25},
                                                     {"videoEnabled", false},
                                                     {"screenSharingEnabled", false},
                                                     {"recordingEnabled", false},
                                                     {"recordingStateRevision", "0"},
                                                     {"activeRecordingSession", nullptr},
                                                     {"accessType", "private"},
                                                     {"kind", "persistent"},
                                                     {"status", "active"},
                                                     {"expiresAt", nullptr},
                                                     {"createdAt", iso(now)},
                                                     {"updatedAt", iso(now)}}});
                // Taken after the append, which may move the list's storage and would leave an
                // earlier pointer dangling.
                stored = &m_gazebos.last();
            }
            // New and existing rooms share the path from here and both answer 200, so the status
            // does not tell the client which it was.
            Json wire = stored->wire;
            if (auto error = applyFields(r.json(), wire))
                return *error;
            stored->wire = wire;
            updateRecording(*stored);
            publishUpsert(*stored);
            return FakeResponse::json(200, Json{{"gazebo", stored->wire}});
        });
    });
    b.route("POST", u"/v1/gazebos/{id}/ticket"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Stored *stored = visible(r, *caller);
        return stored ? ticketFor(*caller, *stored) : notFound;
    });
    b.route("POST", u"/v1/gazebos/{id}/leave"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Stored *stored = visible(r, *caller);
        if (!stored)
            return notFound;
        // The result of leave() is not looked at, so the answer is 204 whether or not the caller
        // was in the room.
        leave(caller->workspaceId, textOf(stored->wire, "id"), caller->account.userId);
        return FakeResponse::empty(204);
    });
}

// Collects the state that restore() reads back. m_rooms is not written, which matches restore()
// clearing it.
Json FakeGazebosBackend::snapshot() const {
    Json gazebos = Json::array();
    for (const Stored &s : m_gazebos)
        gazebos.push_back(Json{{"workspaceId", toStd(s.workspaceId)}, {"gazebo", s.wire}});
    Json commands = Json::object();
    // Only status and body of a reply are kept. Its headers are dropped, and restore() gives each
    // reply a JSON content type.
    forEachSorted(m_commands, [&](const QString &key, const auto &command) {
        commands[toStd(key)] = Json{{"fingerprint", command.first.toStdString()},
                                    {"status", command.second.status},
                                    {"body", command.second.body.toStdString()}};
    });
    Json logs = Json::object();
    forEachSorted(m_logs, [&](const QString &key, const Log &log) {
        Json events = Json::array();
        for (const Json &e : log.events)
            events.push_back(e);
        logs[toStd(key)] = Json{{"nextSequence", log.nextSequence},
                                {"prunedThrough", log.prunedThrough},
                                {"events", events}};
    });
    // Two maps share one object and are told apart by prefix: the presence revision of workspace
    // w1 is kept as presence:w1.
    Json counters = Json::object();
    forEachSorted(m_presenceRevisions, [&](const QString &key, std::int64_t revision) {
        counters["presence:" + toStd(key)] = revision;
    });
    forEachSorted(m_recordingRevisions, [&](const QString &key, std::int64_t revision) {
        counters["recording:" + toStd(key)] = revision;
    });
    Json sessions = Json::array();
    // A null endedAt marks a session that is still running; restore() gives such a session an end.
    for (const RecordingSession &s : m_sessions)
        sessions.push_back(Json{{"id", toStd(s.id)},
                                {"gazeboId", toStd(s.gazeboId)},
                                {"startedAt", iso(s.startedAt)},
                                {"endedAt", s.endedAt ? Json(iso(*s.endedAt)) : Json(nullptr)},
                                {"processed", s.processed}});
    Json invitations = Json::array();
    for (const Invitation &i : m_invitations) {
        // The client's form of an invitation has no workspaceId, but the ticket route compares it,
        // so it is added to the row for restore().
        Json row = invitationJson(i);
        row["workspaceId"] = toStd(i.workspaceId);
        invitations.push_back(row);
    }
    return Json{{"gazebos", gazebos},   {"commands", commands}, {"logs", logs},
                {"counters", counters}, {"sessions", sessions}, {"invitations", invitations}};
}

// Parses into local containers and assigns the members only after the last parse, so a bad
// snapshot throws and leaves the current state as it was. JSON errors, such as a key missing in
// at(), are rethrown as FormatException, which gives callers one type to catch.
void FakeGazebosBackend::restore(const Json &snapshot) {
    try {
        QList<Stored> gazebos;
        for (const Json &g : snapshot.at("gazebos")) {
            Json wire = g.at("gazebo");
            // A restart empties the rooms, so no recording runs.
            wire["activeRecordingSession"] = nullptr;
            gazebos.append(Stored{fromStd(g.at("workspaceId").get<std::string>()), wire});
        }
        QHash<QString, std::pair<QByteArray, FakeResponse>> commands;
        for (const auto &[key, c] : snapshot.at("commands").items())
            commands.insert(
                fromStd(key),
                {QByteArray::fromStdString(c.at("fingerprint").get<std::string>()),
                 FakeResponse::raw(c.at("status").get<int>(),
                                   QByteArray::fromStdString(c.at("body").get<std::string>()),
                                   {{"Content-Type", "application/json"}})});
        QHash<QString, Log> logs;
        for (const auto &[key, l] : snapshot.at("logs").items()) {
            Log log;
            log.nextSequence = l.at("nextSequence").get<std::int64_t>();
            log.prunedThrough = l.at("prunedThrough").get<std::int64_t>();
            for (const Json &e : l.at("events"))
                log.events.append(e);
            logs.insert(fromStd(key), log);
        }
        QHash<QString, std::int64_t> presence;
        QHash<QString, std::int64_t> recording;
        for (const auto &[key, value] : snapshot.at("counters").items()) {
            const QString name = fromStd(key);
            // The prefixes are cut off by length, 9 and 10 characters, so presence:w1 gives w1.
            // Renaming a prefix in snapshot() means changing these numbers too. A name with
            // neither prefix is skipped.
            if (name.startsWith(u"presence:"))
                presence.insert(name.mid(9), value.get<std::int64_t>());
            else if (name.startsWith(u"recording:"))
                recording.insert(name.mid(10), value.get<std::int64_t>());
        }
        QList<RecordingSession> sessions;
        for (const Json &s : snapshot.at("sessions")) {
            const auto started = parseIso8601(fromStd(s.at("startedAt").get<std::string>()));
            if (!started)
                throw FormatException("gazebo snapshot: recording start");
            // Stays empty for a null endedAt and then falls back to the start: a session begun at
            // 10:00 and still running comes back as ended at 10:00, with no length.
            std::optional<Instant> ended;
            if (!s.at("endedAt").is_null())
                ended = parseIso8601(fromStd(s.at("endedAt").get<std::string>()));
            // A session that ran at the restart ended with it.
            RecordingSession session{fromStd(s.at("id").get<std::string>()),
                                     fromStd(s.at("gazeboId").get<std::string>()), *started,
                                     ended.value_or(*started)};
            // Older files kept no flag: their sessions count as processed.
            session.processed = s.value("processed", true);
            sessions.append(session);
        }
        QList<Invitation> invitations;
        // This key may be missing, which restores an empty list. The other top-level keys are read
        // with at() and must exist.
        if (const auto it = snapshot.find("invitations"); it != snapshot.end())
            for (const Json &i : *it) {
                // The remaining fields go through textOf and become empty when absent; only an
                // expiry that cannot be parsed refuses the snapshot.
                const auto expires = parseIso8601(textOf(i, "expiresAt"));
                if (!expires)
                    throw FormatException("gazebo snapshot: invitation expiry");
                invitations.append(
                    Invitation{textOf(i, "id"), textOf(i, "workspaceId"), textOf(i, "gazeboId"),
                               textOf(i, "chatId"), textOf(i, "messageId"), textOf(i, "inviterId"),
                               textOf(i, "recipientId"), textOf(i, "state"), *expires});
            }
        m_invitations = invitations;
        m_gazebos = gazebos;
        m_commands = commands;
        m_logs = logs;
        m_presenceRevisions = presence;
        m_recordingRevisions = recording;
        m_sessions = sessions;
        // Participants held from before the restore may belong to rooms that are not in the
        // restored list.
        m_rooms.clear();
    } catch (const nlohmann::json::exception &e) {
        throw FormatException(std::string("gazebo snapshot: ") + e.what());
    }
}

} // namespace velmorix::test

namespace velmorix::test {

// Used for replies and, with workspaceId added, for snapshot rows. version and presentation are
// constants, so restore() does not read them back.
Json FakeGazebosBackend::invitationJson(const Invitation &i) const {
    return Json{{"id", toStd(i.id)},
                {"gazeboId", toStd(i.gazeboId)},
                {"chatId", toStd(i.chatId)},
                {"messageId", toStd(i.messageId)},
                {"inviterId", toStd(i.inviterId)},
                {"recipientId", toStd(i.recipientId)},
                {"version", 1},
                {"presentation", "message"},
                {"state", toStd(i.state)},
                {"expiresAt", toStd(formatIso8601(i.expiresAt))}};
}

// Creating an invitation goes through once(). Taking a ticket with it does not, and may be
// repeated until the invitation expires.
void FakeGazebosBackend::installInvitationRoutes() {
    FakeBackend &b = m_backend;
    b.route("POST", u"/v1/gazebos/{id}/invitations"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        return once(*caller, r, [&] {
            Stored *stored = visible(r, *caller);
            if (!stored)
                return FakeResponse::error(404, u"gazebo_not_found"_s, u"Комната не найдена"_s);
            const Json body = r.json();
            const QString recipient = body.is_object() ? textOf(body, "recipientId") : QString();
            bool member = false;
            // An account can belong to several workspaces, so the user id and the workspace have
            // to match in the same pair. The recipient must also be able to see the room, and
            // inviting oneself gets the same 404.
            for (const auto &account : m_auth.accounts())
                for (const auto &workspace : account.workspaces)
                    member = member ||
                             (account.userId == recipient && workspace.id == caller->workspaceId &&
                              canSee(recipient, *stored));
            if (!member || recipient == caller->account.userId)
                return FakeResponse::error(404, u"member_not_found"_s,
                                           u"Этот коллега больше не участник workspace"_s);
            // The message id is made here and handed to the poster, so the invitation and its chat
            // message name each other. Without a chats backend the direct chat id is made up as
            // well.
            Invitation invitation{newUuidV7(),
                                  caller->workspaceId,
                                  textOf(stored->wire, "id"),
                                  m_chats ? m_chats->ensureDirect(caller->workspaceId,
                                                                  caller->account.userId, recipient)
                                          : u"direct-"_s + newUuidV7(),
                                  newUuidV7(),
                                  caller->account.userId,
                                  recipient,
                                  u"active"_s,
                                  m_clock() + std::chrono::minutes(10)};
            m_invitations.append(invitation);
            // The poster is optional: without it the invitation is still stored and answered, but
            // no message is handed on.
            if (m_invitationPoster)
                m_invitationPoster(Json{{"chatId", toStd(invitation.chatId)},
                                        {"messageId", toStd(invitation.messageId)},
                                        {"senderId", toStd(invitation.inviterId)},
                                        {"content",
                                         {{"type", "gazebo_invitation"},
                                          {"version", 1},
                                          {"data",
                                           {{"invitationId", toStd(invitation.id)},
                                            {"gazeboId", toStd(invitation.gazeboId)},
                                            {"gazeboTitle", stored->wire["title"]},
                                            {"inviter",
                                             {{"userId", toStd(caller->account.userId)},
                                              {"displayName", toStd(caller->account.displayName)}}},
                                            {"expiresAt", iso(invitation.expiresAt)},
                                            {"state", "active"},
                                            {"invitationVersion", 1}}}}}});
            return FakeResponse::json(201, Json{{"invitation", invitationJson(invitation)}});
        });
    });
    b.route("POST", u"/v1/gazebo-invitations/{id}/ticket"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        // One answer for an unknown id, another user's invitation, a foreign workspace, any other
        // state, a passed expiry and a room that is gone, so the reply does not reveal which it
        // was.
        const FakeResponse inactive = FakeResponse::error(409, u"gazebo_invitation_inactive"_s,
                                                          u"Приглашение больше не действует"_s);
        for (Invitation &invitation : m_invitations) {
            if (invitation.id != r.params.value(u"id"_s))
                continue;
            // accepted passes as well as active, so the recipient can ask again, for instance
            // after a lost reply. The expiry instant itself is too late: an invitation made at
            // 12:00:00 works at 12:09:59 and is refused at 12:10:00.
            if (invitation.recipientId != caller->account.userId ||
                invitation.workspaceId != caller->workspaceId ||
                (invitation.state != u"active" && invitation.state != u"accepted") ||
                invitation.expiresAt <= m_clock())
                return inactive;
            // Looked up again by id, because the room may have been deleted since the invitation
            // was made.
            Stored *stored = find(invitation.gazeboId);
            if (!stored)
                return inactive;
            // invitation refers to the element in m_invitations, so the new state is kept and
            // appears in the next snapshot.
            invitation.state = u"accepted"_s;
            return ticketFor(*caller, *stored);
        }
        return inactive;
    });
}

} // namespace velmorix::test
