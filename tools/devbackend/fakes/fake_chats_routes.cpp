// The HTTP side of FakeChatsBackend: reads, commands and the people
// directory.

#include "fake_chats_backend.h"

#include <algorithm>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// Includes the creator, who is counted separately from the ids in the request: 255 other people
// fit, 256 do not.
constexpr int maxGroupMembers = 256;
// Compared with the trimmed title. Creating a group with a longer one is refused rather than
// shortened.
constexpr int maxTitleLength = 80;

// A parameter that is missing comes back as an empty string, the same as one sent without a value.
QString queryValue(const RecordedRequest &r, const QString &name) {
    return r.query.queryItemValue(name, QUrl::FullyDecoded);
}

// With a fallback of 30 and a ceiling of 100, "500" gives 100, while "0", "-3" and "abc" give 30.
// A bad limit is therefore not an error.
int limitOf(const RecordedRequest &r, int fallback, int most) {
    bool ok = false;
    const int limit = queryValue(r, u"limit"_s).toInt(&ok);
    return ok && limit > 0 ? std::min(limit, most) : fallback;
}

// Offsets as opaque cursors: "<prefix><offset>".
int offsetOf(const RecordedRequest &r, const QString &prefix) {
    // With the prefix "o", "o30" gives 30, while "m30" from another list, "o-5" and a missing
    // cursor give 0. A cursor that cannot be read starts again at the first page, unlike in the
    // sync route, which asks for a reset.
    const QString cursor = queryValue(r, u"cursor"_s);
    if (!cursor.startsWith(prefix))
        return 0;
    bool ok = false;
    const int offset = cursor.mid(prefix.size()).toInt(&ok);
    return ok && offset > 0 ? offset : 0;
}

// Unlike its namesake among the group routes, this returns nothing when the body is not a JSON
// object, so callers must test the result before looking up fields.
std::optional<Json> bodyOf(const RecordedRequest &r) {
    try {
        Json body = r.json();
        if (body.is_object())
            return body;
    } catch (const std::exception &) {
        // Not JSON: answered as a request without a body.
    }
    return std::nullopt;
}

FakeResponse invalid(const QString &what) {
    return FakeResponse::error(400, u"invalid_request"_s, what);
}

FakeResponse chatNotFound() {
    return FakeResponse::error(404, u"chat_not_found"_s);
}

// The same scale as in the group routes: 0 is the strongest. It sorts the roster and decides the
// remove capability, so it has to stay in step with the ranks that the removal route checks.
int rankOf(const QString &role) {
    return role == u"owner" ? 0 : (role == u"admin" ? 1 : 2);
}

} // namespace

// Resolves session and workspace, and fills failure whenever it returns nothing: 401 without a
// valid session, 400 without the workspace header, 403 for a workspace the account is not in.
// Caller holds copies, so it does not depend on the account's storage.
std::optional<FakeChatsBackend::Caller> FakeChatsBackend::callerOf(const RecordedRequest &request,
                                                                   FakeResponse &failure) const {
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
    // A workspace waiting for deletion is treated like one the account does not belong to.
    for (const auto &workspace : account.workspaces)
        if (workspace.id == QString::fromUtf8(*workspaceId) && !workspace.pendingDeletion)
            return Caller{account, workspace.id};
    failure = FakeResponse::error(403, u"workspace_access_denied"_s);
    return std::nullopt;
}

// Returns null both for an unknown id and for a chat the caller may not see, so the routes answer
// the two alike and do not reveal that a chat exists. The pointer leads into m_chats and lasts
// until that list changes.
FakeChatsBackend::Chat *FakeChatsBackend::visibleChat(const RecordedRequest &request,
                                                      const Caller &caller) {
    const auto found = findChat(request.params.value(u"id"_s));
    if (found == m_chats.end())
        return nullptr;
    Chat &chat = *found;
    // Members of the parent chat see a thread without having joined it, so a visible thread may
    // hold no member entry for the caller.
    if (chat.workspaceId == caller.workspaceId &&
        (chat.member(caller.account.userId) ||
         (chat.type == u"thread" && isParentMember(chat, caller.account.userId))))
        return &chat;
    return nullptr;
}

void FakeChatsBackend::installChatRoutes() {
    FakeBackend &b = m_backend;
    b.route("GET", u"/v1/chats"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        // Only the exact text "true" selects the archived chats. A chat is in one of the two
        // lists, never in both.
        const bool archived = queryValue(r, u"archived"_s) == u"true";
        // Sorted by the rows' keys; only the page's rows are built, so that a
        // list of thousands answers at once.
        std::vector<const Chat *> listed;
        // The pointers gathered here lead into m_chats, so the list must not change until the
        // page's rows are built. as_const keeps the loop from detaching the shared list.
        for (const Chat &chat : std::as_const(m_chats)) {
            const Member *me = chat.member(caller->account.userId);
            // Threads have lists of their own.
            if (chat.workspaceId == caller->workspaceId && me && chat.type != u"thread" &&
                me->archived == archived)
                listed.push_back(&chat);
        }
        const QString &userId = caller->account.userId;
        // Pinned chats come first, then the latest activity, then the id. The id settles ties, so
        // equal times keep the same order from one page request to the next. member() is not null
        // here, because the loop above listed only chats the user is in.
        std::sort(listed.begin(), listed.end(), [&userId](const Chat *a, const Chat *b) {
            const bool ap = a->member(userId)->pinned;
            const bool bp = b->member(userId)->pinned;
            if (ap != bp)
                return ap;
            if (a->lastActivityAt != b->lastActivityAt)
                return a->lastActivityAt > b->lastActivityAt;
            return a->id < b->id;
        });
        const int offset = offsetOf(r, u"o"_s);
        const int limit = limitOf(r, 30, 100);
        Json items = Json::array();
        for (int i = offset; i < int(listed.size()) && i < offset + limit; ++i)
            items.push_back(rowFor(*listed[std::size_t(i)], userId));
        // With 70 chats, "o60" and a limit of 30, the page holds rows 60 to 69 and, as 90 is not
        // below 70, the next cursor is null. An offset past the end gives an empty last page.
        const bool more = offset + limit < int(listed.size());
        // The account cursor has the "s" form that the sync route reads, so a client can load the
        // list and then ask for the events that came after it.
        const std::int64_t sequence = accountSequence(caller->account.userId, caller->workspaceId);
        return FakeResponse::json(
            200, Json{{"items", items},
                      {"nextCursor", more ? Json(toStd(u"o"_s + QString::number(offset + limit)))
                                          : Json(nullptr)},
                      {"accountCursor", toStd(u"s"_s + QString::number(sequence))},
                      {"accountSequence", sequence}});
    });
    b.route("GET", u"/v1/chats/{id}"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const Chat *chat = visibleChat(r, *caller);
        if (!chat)
            return chatNotFound();
        return FakeResponse::json(200, Json{{"chat", detailsFor(*chat, caller->account.userId)}});
    });
    b.route("GET", u"/v1/chats/{id}/members"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const Chat *chat = visibleChat(r, *caller);
        if (!chat)
            return chatNotFound();
        // Sorted as a copy, so that reading the roster does not reorder the chat's own members.
        QList<Member> roster = chat->members;
        // Owners come first, then admins, then the rest, each by name without regard to case.
        std::sort(roster.begin(), roster.end(), [this](const Member &a, const Member &b) {
            if (rankOf(a.role) != rankOf(b.role))
                return rankOf(a.role) < rankOf(b.role);
            return nameOf(a.userId).toLower() < nameOf(b.userId).toLower();
        });
        const Member *me = chat->member(caller->account.userId);
        const bool mayRemove = chat->type != u"direct" && rankOf(me->role) < 2;
        const int offset = offsetOf(r, u"m"_s);
        const int limit = limitOf(r, 50, 100);
        Json items = Json::array();
        for (int i = offset; i < roster.size() && i < offset + limit; ++i) {
            const Member &m = roster[i];
            const bool self = m.userId == caller->account.userId;
            // The capabilities follow the commands' own rules. Nobody can write to themselves, as
            // the direct chat route refuses it, and in a group an admin sees remove on plain
            // members (2 > 1) but not on other admins (1 > 1). Presence is reported as offline for
            // everyone.
            items.push_back(
                {{"userId", toStd(m.userId)},
                 {"displayName", toStd(nameOf(m.userId))},
                 {"avatarUrl", nullptr},
                 {"role", toStd(m.role)},
                 {"joinedAt", toStd(formatIso8601(m.joinedAt))},
                 {"guest", isGuest(*chat, m.userId)},
                 {"presence", {{"status", "offline"}, {"lastSeenAt", nullptr}}},
                 {"capabilities",
                  {{"sendDirectMessage", !self},
                   {"remove", !self && mayRemove && rankOf(m.role) > rankOf(me->role)}}}});
        }
        const bool more = offset + limit < roster.size();
        return FakeResponse::json(
            200, Json{{"items", items},
                      {"nextCursor", more ? Json(toStd(u"m"_s + QString::number(offset + limit)))
                                          : Json(nullptr)}});
    });
    // After "/v1/chats/{id}", so that it wins for "sync".
    b.route("GET", u"/v1/chats/sync"_s, [this](const RecordedRequest &request) {
        // The answer is worked out in an inner function so that its many returns, errors included,
        // all pass through the one place below that sets the delay.
        const auto answer = [this](const RecordedRequest &r) {
            FakeResponse failure;
            const auto caller = callerOf(r, failure);
            if (!caller)
                return failure;
            // Each pair of user and workspace has its own log, with its own sequence numbers. This
            // is a copy, and a pair without a log reads as a default one.
            const Log log = m_logs.value(caller->account.userId + u'|' + caller->workspaceId);
            const std::int64_t current = log.nextSequence - 1;
            const QString cursor = queryValue(r, u"cursor"_s);
            // Each forced reset uses up one count, and resets come before stalls: with
            // resetNextSyncs at 2 and stallNextSyncs at 1, the next two syncs ask for a reset and
            // the third stalls.
            if (resetNextSyncs > 0) {
                --resetNextSyncs;
                return FakeResponse::json(200, Json{{"events", Json::array()},
                                                    {"nextCursor", nullptr},
                                                    {"hasMore", false},
                                                    {"resetRequired", true},
                                                    {"sequence", current}});
            }
            // A stalled answer hands back the cursor it was given, with no events but hasMore set,
            // so a client that loops on hasMore makes no progress until the count runs out.
            if (stallNextSyncs > 0) {
                --stallNextSyncs;
                return FakeResponse::json(200, Json{{"events", Json::array()},
                                                    {"nextCursor", toStd(cursor)},
                                                    {"hasMore", true},
                                                    {"resetRequired", false},
                                                    {"sequence", current}});
            }
            bool ok = cursor.startsWith(u's');
            // The number after the "s" is the last event the client has. If events are pruned
            // through 10, "s10" can resume, since 11 is still there, but "s9" cannot. A bare "s",
            // an empty cursor and a number beyond the newest event also lead to a reset.
            const std::int64_t from = ok ? cursor.mid(1).toLongLong(&ok) : 0;
            // An unknown cursor, or one whose events were pruned, cannot resume.
            if (!ok || from < log.prunedThrough || from > current)
                return FakeResponse::json(200, Json{{"events", Json::array()},
                                                    {"nextCursor", nullptr},
                                                    {"hasMore", false},
                                                    {"resetRequired", true},
                                                    {"sequence", current}});
            const int limit = limitOf(r, 100, 100);
            Json events = Json::array();
            // Starts at the client's own position, so when nothing is new it gets the same cursor
            // back.
            std::int64_t reached = from;
            bool more = false;
            // Relies on the log being in ascending order of sequence: the cursor moves to the last
            // event sent, and an earlier number further down the log would be skipped for good.
            for (const Json &event : log.events) {
                const std::int64_t sequence = event.at("sequence").get<std::int64_t>();
                if (sequence <= from)
                    continue;
                // The limit is tested on the event after the last that fits, so hasMore is true
                // only if one is really waiting. With a limit of 2, two new events give false and
                // three give true.
                if (int(events.size()) == limit) {
                    more = true;
                    break;
                }
                events.push_back(event);
                reached = sequence;
            }
            // Here sequence is that of the last event sent, which lags behind the newest while
            // hasMore is set. The reset and stall answers report the newest instead.
            return FakeResponse::json(200,
                                      Json{{"events", events},
                                           {"nextCursor", toStd(u"s"_s + QString::number(reached))},
                                           {"hasMore", more},
                                           {"resetRequired", false},
                                           {"sequence", reached}});
        };
        FakeResponse response = answer(request);
        response.delay = syncDelay;
        return response;
    });
}

// Serves both pin and mute, which differ in the flag's key and the fields they set. It checks the
// body, then looks for a recorded answer, then compares versions, and changes nothing until all
// three have passed.
FakeResponse FakeChatsBackend::preferenceCommand(const RecordedRequest &r, bool pin) {
    FakeResponse failure;
    const auto caller = callerOf(r, failure);
    if (!caller)
        return failure;
    Chat *chat = visibleChat(r, *caller);
    if (!chat)
        return chatNotFound();
    const Json body = bodyOf(r).value_or(Json::object());
    const char *flagKey = pin ? "pinned" : "muted";
    const auto commandId = stringField(body, "commandId");
    const auto expected = intField(body, "expectedVersion");
    const auto flagField = boolField(body, flagKey);
    if (!commandId || commandId->isEmpty() || !expected || !flagField)
        return invalid(u"commandId, expectedVersion and "_s + QString::fromLatin1(flagKey));
    const bool flag = flagField.value_or(false);
    const QString userId = caller->account.userId;
    // Must come before the version check. A command sent with version 4 moves it to 5, so its
    // repeat, still carrying 4, would otherwise get a conflict instead of its first answer.
    if (auto first = answered(userId, *commandId))
        return *first;
    Member &me = *chat->member(userId);
    if (*expected != me.preferencesVersion)
        return FakeResponse::error(409, u"preference_conflict"_s);
    if (pin) {
        me.pinned = flag;
    } else {
        me.muted = flag;
        const auto until = stringField(body, "muteUntil");
        // Unmuting, or muting without an end time, clears any earlier end time, so an old one
        // cannot linger.
        me.muteUntil = flag && until ? parseIso8601(*until) : std::nullopt;
    }
    // One counter covers both preferences: a pin also makes a mute prepared against the earlier
    // version conflict.
    me.preferencesVersion += 1;
    const Chat changed = *chat;
    // Sent to this user alone, because pinning and muting are personal and leave the other
    // members' rows as they were.
    publishRow(changed, {userId});
    return remember(userId, *commandId,
                    FakeResponse::json(200, Json{{"chat", rowFor(changed, userId)}}));
}

void FakeChatsBackend::installCommandRoutes() {
    FakeBackend &b = m_backend;
    b.route("POST", u"/v1/chats/direct"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const auto body = bodyOf(r);
        const auto colleague = body ? stringField(*body, "colleagueId") : std::nullopt;
        if (!colleague || colleague->isEmpty())
            return invalid(u"colleagueId"_s);
        const QString me = caller->account.userId;
        if (*colleague == me)
            return FakeResponse::error(400, u"self_chat_not_allowed"_s);
        const auto members = membersOf(caller->workspaceId);
        if (std::none_of(members.begin(), members.end(),
                         [&](const auto &a) { return a.userId == *colleague; }))
            return FakeResponse::error(404, u"member_not_found"_s);
        // Has to be asked before ensureDirect, after which the chat exists either way. It decides
        // between 200 for a chat found and 201 for one created.
        const bool existed = directChatOf(caller->workspaceId, me, *colleague).has_value();
        const QString id = ensureDirect(caller->workspaceId, me, *colleague);
        return FakeResponse::json(existed ? 200 : 201, Json{{"chat", rowFor(*chat(id), me)}});
    });
    b.route("POST", u"/v1/chats/group"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const auto body = bodyOf(r);
        const QString title =
            (body ? stringField(*body, "title") : std::nullopt).value_or(QString()).trimmed();
        const QString access =
            (body ? stringField(*body, "accessType") : std::nullopt).value_or(QString());
        const Json *ids = body ? findField(*body, "memberIds") : nullptr;
        // An empty memberIds list is accepted and gives a group with the creator alone, whereas
        // adding members to an existing group requires at least one id.
        if (title.isEmpty() || title.size() > maxTitleLength || !ids || !ids->is_array() ||
            (access != u"public" && access != u"private"))
            return invalid(u"title, memberIds and accessType"_s);
        const auto workspaceMembers = membersOf(caller->workspaceId);
        QStringList memberIds;
        for (const Json &id : *ids) {
            if (!id.is_string())
                return invalid(u"memberIds"_s);
            const QString userId = fromStd(id.get<std::string>());
            if (std::none_of(workspaceMembers.begin(), workspaceMembers.end(),
                             [&](const auto &a) { return a.userId == userId; }))
                return FakeResponse::error(404, u"member_not_found"_s);
            // The creator is left out because createGroup receives them separately, and repeats
            // are dropped. If "me" creates a group with "me", "a", "a", "b", the list is "a", "b",
            // and the limit below counts three.
            if (userId != caller->account.userId && !memberIds.contains(userId))
                memberIds.append(userId);
        }
        if (memberIds.size() + 1 > maxGroupMembers)
            return FakeResponse::error(409, u"group_member_limit_exceeded"_s);
        const QString id = createGroup(caller->workspaceId, caller->account.userId, title,
                                       memberIds, u"group"_s, access);
        return FakeResponse::json(201, Json{{"chat", rowFor(*chat(id), caller->account.userId)}});
    });
    b.route("PUT", u"/v1/chats/{id}/archive"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Chat *chat = visibleChat(r, *caller);
        if (!chat)
            return chatNotFound();
        const auto body = bodyOf(r);
        const auto archived = body ? boolField(*body, "archived") : std::nullopt;
        if (!archived)
            return invalid(u"archived"_s);
        const QString userId = caller->account.userId;
        Member &me = *chat->member(userId);
        // Setting the value it already has publishes nothing and still answers 200, so this route
        // can be repeated without a command id.
        if (me.archived != *archived) {
            me.archived = *archived;
            // Archiving takes the row out of the user's main list, so it is sent as a removal,
            // with the last argument setting it apart from those for deleting and leaving.
            // Unarchiving sends the row again. Other members are not told.
            if (*archived)
                publishRemoval(chat->id, chat->workspaceId, userId, true);
            else
                publishRow(*chat, {userId});
        }
        return FakeResponse::json(200, Json{{"chat", rowFor(*chat, userId)}});
    });
    b.route("PUT", u"/v1/chats/{id}/mute"_s,
            [this](const RecordedRequest &r) { return preferenceCommand(r, false); });
    b.route("PUT", u"/v1/chats/{id}/pin"_s,
            [this](const RecordedRequest &r) { return preferenceCommand(r, true); });
    b.route("DELETE", u"/v1/chats/{id}"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const Chat *chat = visibleChat(r, *caller);
        if (!chat)
            return chatNotFound();
        // Either side may delete a direct chat, which has no owner check; other chats need the
        // owner.
        if (chat->type != u"direct" && chat->member(caller->account.userId)->role != u"owner")
            return FakeResponse::error(403, u"group_action_forbidden"_s);
        // The copy keeps the member list for the announcements below, since removeChat takes away
        // the entry that chat points to.
        const Chat gone = *chat;
        removeChat(gone.id);
        for (const Member &m : gone.members) {
            publishRemoval(gone.id, gone.workspaceId, m.userId);
            announceRevocation(gone.id, gone.workspaceId, m.userId, u"chat_deleted"_s);
        }
        return FakeResponse::json(200, Json{{"chatId", toStd(gone.id)}, {"deleted", true}});
    });
    b.route("POST", u"/v1/chats/{id}/leave"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Chat *chat = visibleChat(r, *caller);
        if (!chat)
            return chatNotFound();
        // Threads have a leave of their own, which reads the request afresh, so this must come
        // before the group rules on owners.
        if (chat->type == u"thread")
            return threadCommand(r, u"leave"_s);
        if (chat->type == u"direct")
            return FakeResponse::error(400, u"group_command_not_allowed"_s);
        const QString userId = caller->account.userId;
        const bool owner = chat->member(userId)->role == u"owner";
        const auto owners = std::count_if(chat->members.begin(), chat->members.end(),
                                          [](const Member &m) { return m.role == u"owner"; });
        // The sole owner of a group with others in it must first pass ownership on. With two
        // owners either may leave, and an owner who is alone may leave too, which ends the group.
        if (owner && owners == 1 && chat->members.size() > 1)
            return FakeResponse::error(409, u"last_owner_required"_s);
        // The ids are copied out because removeChat below can invalidate chat, while the answer
        // still needs them.
        const QString chatId = chat->id;
        const QString workspaceId = chat->workspaceId;
        chat->members.removeIf([&](const Member &m) { return m.userId == userId; });
        // The user is out of the member list by now, so the removal and the revocation are
        // addressed to them directly.
        publishRemoval(chatId, workspaceId, userId);
        announceRevocation(chatId, workspaceId, userId, u"left"_s);
        // The last member's leaving removes the group, since there is nobody left to read a
        // message about it.
        if (chat->members.isEmpty())
            removeChat(chatId);
        else
            postMessage(chatId, QString(), nameOf(userId) + u" left the group"_s);
        return FakeResponse::json(200, Json{{"chatId", toStd(chatId)}, {"left", true}});
    });
}

} // namespace velmorix::test
