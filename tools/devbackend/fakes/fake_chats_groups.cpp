// FakeChatsBackend's group administration: ownership, roles, removing and
// adding members and bots, and the edit of title, description and photo,
// each announced to the members' sockets as a group event.

#include "fake_chats_backend.h"

#include <algorithm>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// Counts the members already in the group plus the new ones: 250 members and 6 new ids pass, a
// seventh gives 257 and is refused. The route that creates groups keeps its own copy of this
// number, so change both together.
constexpr int maxGroupMembers = 256;
// Measured after trimming, in QString's UTF-16 units. The PATCH route refuses a longer group title
// but cuts a longer thread title down to this length.
constexpr int maxTitleLength = 80;

// Valid JSON that is not an object, such as an array, also ends as the empty object, so callers
// can look up fields without checking the body first.
Json bodyOf(const RecordedRequest &r) {
    try {
        Json body = r.json();
        if (body.is_object())
            return body;
    } catch (const std::exception &) {
        // Not JSON: read as an empty object, whose missing fields are refused.
    }
    return Json::object();
}

// A lower number means more power, so "rankOf(x) > 1" reads as "neither owner nor admin". A role
// string other than these two ranks as a plain member.
int rankOf(const QString &role) {
    return role == u"owner" ? 0 : (role == u"admin" ? 1 : 2);
}

FakeResponse forbidden() {
    return FakeResponse::error(403, u"group_action_forbidden"_s);
}

} // namespace

// Sends one event to each member of the chat as it was passed in, then to the users in extra.
// Callers therefore pass the chat after their change, and name in extra those who should still
// hear of it although they are no longer members.
void FakeChatsBackend::publishGroupEvent(const Chat &chat, const QString &type, const Json &data,
                                         const QStringList &extra) {
    if (!onAccountEvent)
        return;
    QStringList told;
    for (const Member &m : chat.members)
        told.append(m.userId);
    // An extra user who is also a member is skipped here, so that the same change does not reach
    // that user twice.
    for (const QString &userId : extra)
        if (!told.contains(userId))
            told.append(userId);
    for (const QString &userId : told) {
        // Built anew for each recipient: everyone gets an event id and time of their own, while
        // the type, scope and data are the same for all.
        const Json event = {{"id", toStd(nextId("evt"))},
                            {"type", toStd(type)},
                            {"version", 1},
                            {"occurredAt", toStd(formatIso8601(m_clock()))},
                            {"scope", {{"type", "chat"}, {"id", toStd(chat.id)}}},
                            {"data", data}};
        onAccountEvent(userId, chat.workspaceId, event);
    }
}

void FakeChatsBackend::announcePresence(const QString &userId, const Json &data) {
    // The loop walks a copy because publishGroupEvent calls out through onAccountEvent. If that
    // callback changed m_chats, iterators into the live list could become invalid.
    const QList<Chat> chats = m_chats;
    // Direct chats and threads are passed over. The user whose presence changed is a member too,
    // and so receives the event along with the others.
    for (const Chat &c : chats)
        if ((c.type == u"group" || c.type == u"channel") && c.member(userId))
            publishGroupEvent(c, u"chat.member_presence.changed"_s, data);
}

void FakeChatsBackend::installGroupRoutes() {
    FakeBackend &b = m_backend;
    // Each command: the caller, the group (not a direct chat, not a thread),
    // the caller's standing and the command id's first answer.
    struct Context {
        Caller caller;
        // Points into m_chats, and me points into this chat's member list. Neither may be used
        // after a step that adds or removes chats or members; take a copy or keep the ids instead.
        Chat *chat = nullptr;
        Member *me = nullptr;
        Json body;
        QString commandId;
    };
    // Runs the checks shared by the group commands and fills the context. On false the route must
    // return failure as it stands. The order decides which error wins: session and workspace, then
    // the chat, then its type, then the command id.
    const auto prepare = [this](const RecordedRequest &r, Context &context,
                                FakeResponse &failure) -> bool {
        const auto caller = callerOf(r, failure);
        if (!caller)
            return false;
        context.caller = *caller;
        context.chat = visibleChat(r, *caller);
        if (!context.chat || context.chat->type == u"thread") {
            failure = FakeResponse::error(404, u"chat_not_found"_s);
            return false;
        }
        if (context.chat->type == u"direct") {
            failure = FakeResponse::error(400, u"group_command_not_allowed"_s);
            return false;
        }
        // Not null here: visibleChat admits a caller without a member entry only to a thread, and
        // threads have been refused above.
        context.me = context.chat->member(caller->account.userId);
        context.body = bodyOf(r);
        context.commandId = stringField(context.body, "commandId").value_or(QString());
        if (context.commandId.isEmpty()) {
            failure = FakeResponse::error(400, u"invalid_request"_s, u"commandId"_s);
            return false;
        }
        // Here failure carries the recorded answer, normally a 200. The lookup comes before the
        // routes check roles and members, so repeating a removal that worked returns its first
        // answer and not member_not_found.
        if (auto first = answered(caller->account.userId, context.commandId)) {
            failure = *first;
            return false;
        }
        return true;
    };
    // Records successes only; refusals return without passing through here, so a refused command
    // can be sent again under the same id. The key is the user and the command id, without chat or
    // route, so each new command needs a fresh id.
    const auto ok = [this](const Context &c, const Json &answer) {
        return remember(c.caller.account.userId, c.commandId, FakeResponse::json(200, answer));
    };

    // The handler captures by value because prepare and ok are locals of this function, which has
    // returned by the time a request arrives. Capturing them by reference would leave them
    // dangling.
    b.route("POST", u"/v1/chats/{id}/owner"_s, [=, this](const RecordedRequest &r) {
        Context c;
        FakeResponse failure;
        if (!prepare(r, c, failure))
            return failure;
        if (c.me->role != u"owner")
            return forbidden();
        const QString userId = stringField(c.body, "userId").value_or(QString());
        Member *next = c.chat->member(userId);
        if (!next)
            return FakeResponse::error(404, u"member_not_found"_s);
        next->role = u"owner"_s;
        // When the owner names themselves, next and me are the same member. Without this test the
        // line below would turn the role just set to owner into admin and could leave the group
        // without an owner.
        if (userId != c.me->userId)
            c.me->role = u"admin"_s;
        // Taken after both role changes. The announcements work from this copy, since publishing
        // runs the onAccountEvent callback and c.chat should not be relied on after it.
        const Chat changed = *c.chat;
        publishGroupEvent(changed, u"member.role_changed"_s,
                          {{"userId", toStd(userId)}, {"role", "owner"}});
        postMessage(changed.id, QString(),
                    nameOf(c.caller.account.userId) + u" made "_s + nameOf(userId) +
                        u" the group owner"_s);
        return ok(c, {{"chatId", toStd(changed.id)}, {"ownerId", toStd(userId)}});
    });
    b.route("PUT", u"/v1/chats/{id}/members/{userId}/role"_s, [=, this](const RecordedRequest &r) {
        Context c;
        FakeResponse failure;
        if (!prepare(r, c, failure))
            return failure;
        if (c.me->role != u"owner")
            return forbidden();
        const QString role = stringField(c.body, "role").value_or(QString());
        // The owner role cannot be given here; it passes through the owner route, which also steps
        // the caller down to admin.
        if (role != u"admin" && role != u"member")
            return FakeResponse::error(400, u"invalid_request"_s, u"role"_s);
        const QString userId = r.params.value(u"userId"_s);
        Member *target = c.chat->member(userId);
        if (!target)
            return FakeResponse::error(404, u"member_not_found"_s);
        // Covers the caller too: an owner who asks to become a member gets this 409, so this route
        // cannot take away a group's last owner.
        if (target->role == u"owner")
            return FakeResponse::error(409, u"last_owner_required"_s);
        target->role = role;
        const Chat changed = *c.chat;
        publishGroupEvent(changed, u"member.role_changed"_s,
                          {{"userId", toStd(userId)}, {"role", toStd(role)}});
        postMessage(changed.id, QString(),
                    nameOf(c.caller.account.userId) + u" changed "_s + nameOf(userId) +
                        u"'s role to "_s + role);
        return ok(c, {{"userId", toStd(userId)}, {"role", toStd(role)}});
    });
    b.route("DELETE", u"/v1/chats/{id}/members/{userId}"_s, [=, this](const RecordedRequest &r) {
        Context c;
        FakeResponse failure;
        if (!prepare(r, c, failure))
            return failure;
        const QString userId = r.params.value(u"userId"_s);
        const Member *target = c.chat->member(userId);
        if (!target)
            return FakeResponse::error(404, u"member_not_found"_s);
        // The caller must be owner or admin and must outrank the target. An admin (1) may remove a
        // member (2) but not another admin (1 <= 1), and an owner cannot remove themselves (0 <=
        // 0); that is what the leave route is for.
        if (rankOf(c.me->role) > 1 || rankOf(target->role) <= rankOf(c.me->role))
            return forbidden();
        const QString chatId = c.chat->id;
        // Built before the removal, from ids held as copies, because target and c.me point into
        // the list that is about to change.
        const Json answer = {{"chatId", toStd(chatId)}, {"removed", toStd(userId)}};
        removeFromChat(chatId, userId);
        // The chat is looked up again and not read through c.chat, which the removal may have
        // invalidated. The removed user is passed as extra, being no longer among the members who
        // are told.
        if (const Chat *left = chat(chatId))
            publishGroupEvent(*left, u"member.removed"_s, {{"userId", toStd(userId)}}, {userId});
        return ok(c, answer);
    });
    b.route("POST", u"/v1/chats/{id}/members"_s, [=, this](const RecordedRequest &r) {
        Context c;
        FakeResponse failure;
        if (!prepare(r, c, failure))
            return failure;
        if (rankOf(c.me->role) > 1)
            return forbidden();
        const Json *ids = findField(c.body, "memberIds");
        if (!ids || !ids->is_array() || ids->empty())
            return FakeResponse::error(400, u"invalid_request"_s, u"memberIds"_s);
        const auto colleagues = membersOf(c.caller.workspaceId);
        QStringList adding;
        // Checks the whole list before adding anyone, so one unknown or already active id refuses
        // the request and leaves the group as it was. An id that is not a string is looked up as
        // an empty one. Repeats collapse: "a", "a", "b" adds two people.
        for (const Json &id : *ids) {
            const QString userId = id.is_string() ? fromStd(id.get<std::string>()) : QString();
            if (std::none_of(colleagues.begin(), colleagues.end(),
                             [&](const auto &a) { return a.userId == userId; }))
                return FakeResponse::error(404, u"member_not_found"_s);
            if (c.chat->member(userId))
                return FakeResponse::error(409, u"member_already_active"_s);
            if (!adding.contains(userId))
                adding.append(userId);
        }
        if (c.chat->members.size() + adding.size() > maxGroupMembers)
            return FakeResponse::error(409, u"group_member_limit_exceeded"_s);
        QStringList names;
        for (const QString &userId : adding) {
            // Appending can move the member list in memory, so c.me must not be used from here on.
            // The message below names the caller through c.caller for that reason.
            c.chat->members.append(Member{userId, u"member"_s, m_clock()});
            names.append(nameOf(userId));
        }
        // Copied after the appends, so the new members are among those who receive the event.
        const Chat changed = *c.chat;
        Json added = Json::array();
        for (const QString &userId : adding)
            added.push_back(toStd(userId));
        publishGroupEvent(changed, u"member.added"_s, {{"userIds", added}});
        postMessage(changed.id, QString(),
                    nameOf(c.caller.account.userId) + u" added "_s + names.join(u", "_s) +
                        u" to the group"_s);
        return ok(c, {{"chatId", toStd(changed.id)}, {"added", added}});
    });
    b.route("POST", u"/v1/chats/{id}/bots/{botId}"_s, [=, this](const RecordedRequest &r) {
        Context c;
        FakeResponse failure;
        if (!prepare(r, c, failure))
            return failure;
        if (rankOf(c.me->role) > 1)
            return forbidden();
        const QString botId = r.params.value(u"botId"_s);
        if (!bots.contains(botId))
            return FakeResponse::error(404, u"bot_not_found"_s);
        if (c.chat->member(botId))
            return FakeResponse::error(409, u"bot_already_member"_s);
        // A bot joins as an ordinary member entry under its bot id, which is why it is announced
        // by the same member.added event as people, with a list of one.
        c.chat->members.append(Member{botId, u"member"_s, m_clock()});
        const Chat changed = *c.chat;
        publishGroupEvent(changed, u"member.added"_s, {{"userIds", Json::array({toStd(botId)})}});
        postMessage(changed.id, QString(),
                    nameOf(c.caller.account.userId) + u" added "_s + nameOf(botId) +
                        u" to the group"_s);
        return ok(c, {{"chatId", toStd(changed.id)}, {"botId", toStd(botId)}});
    });
    b.route("PATCH", u"/v1/chats/{id}"_s, [=, this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        // Threads are handled before prepare, which would answer them with chat_not_found. A chat
        // that is not found falls through, and prepare gives the 404.
        Chat *found = visibleChat(r, *caller);
        if (found && found->type == u"thread") {
            // A thread's rename.
            const QString title =
                stringField(bodyOf(r), "title").value_or(QString()).trimmed().left(maxTitleLength);
            const Chat *parent = chat(found->parentChatId);
            // A thread may be renamed by its creator, or by an owner or admin of the parent chat
            // even if they are not in the thread. When the parent no longer exists, only the
            // creator is left.
            const Member *inParent = parent ? parent->member(caller->account.userId) : nullptr;
            if (found->createdBy != caller->account.userId &&
                !(inParent && rankOf(inParent->role) <= 1))
                return FakeResponse::error(403, u"thread_rename_forbidden"_s);
            found->title = title;
            const Chat changed = *found;
            for (const Member &m : changed.members)
                publishThreadState(changed, m.userId);
            threadSummaryChanged(changed);
            return FakeResponse::json(200, Json{{"chat", rowFor(changed, caller->account.userId)}});
        }
        Context c;
        if (!prepare(r, c, failure))
            return failure;
        if (rankOf(c.me->role) > 1)
            return forbidden();
        const QString title = stringField(c.body, "title").value_or(QString()).trimmed();
        if (title.isEmpty() || title.size() > maxTitleLength)
            return FakeResponse::error(400, u"invalid_request"_s, u"title"_s);
        const QString who = nameOf(c.caller.account.userId);
        // Filled by comparing the request with the old values, so the comparisons must stay ahead
        // of the assignments below. The notes are posted after the update event.
        QStringList notes;
        if (title != c.chat->title)
            notes << who + u" renamed the group"_s;
        // The description is replaced, not merged: a request without one clears the text the group
        // has, and that counts as a change. The title likewise has to be sent each time, even when
        // it stays the same.
        const std::optional<QString> description = stringField(c.body, "description");
        if (description != c.chat->description)
            notes << who + u" changed the group description"_s;
        c.chat->title = title;
        c.chat->description = description;
        // Null removes the photo, so the key is looked up as it is.
        if (const auto photo = c.body.find("avatarAttachmentId"); photo != c.body.end()) {
            // A missing key leaves the photo alone, a string such as "a7" gives
            // "/v1/attachments/a7/download", and any other value clears it. The note is added
            // whenever the key is present, even if the photo is the same.
            c.chat->avatarUrl =
                photo->is_string()
                    ? std::optional<QString>(u"/v1/attachments/"_s +
                                             fromStd(photo->get<std::string>()) + u"/download"_s)
                    : std::nullopt;
            notes << who + u" changed the group avatar"_s;
        }
        const Chat changed = *c.chat;
        publishGroupEvent(changed, u"chat.updated"_s, {{"chatId", toStd(changed.id)}});
        publishRow(changed);
        for (const QString &note : std::as_const(notes))
            postMessage(changed.id, QString(), note);
        return ok(c, {{"chat", detailsFor(changed, c.caller.account.userId)}});
    });
}

} // namespace velmorix::test
