// FakeChatsBackend's drafts and threads: each user's server draft per chat
// with its revision, followed threads, a group's open and closed threads and
// the thread commands that change who follows a thread and whether it is
// open.

#include "fake_chats_backend.h"

#include <algorithm>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// An absent parameter gives an empty string, which the callers treat as not given.
QString queryValue(const RecordedRequest &r, const QString &name) {
    return r.query.queryItemValue(name, QUrl::FullyDecoded);
}

// A missing, unreadable, zero or negative limit gives the fallback, and a larger one is cut to
// 100: "250" becomes 100, "0" becomes the fallback.
int limitOf(const RecordedRequest &r, int fallback) {
    bool ok = false;
    const int limit = queryValue(r, u"limit"_s).toInt(&ok);
    return ok && limit > 0 ? std::min(limit, 100) : fallback;
}

// A cursor is the letter t and the index of the next row, so "t30" starts at row 30. Anything else
// starts from the first page and is not an error.
int offsetOf(const RecordedRequest &r) {
    const QString cursor = queryValue(r, u"cursor"_s);
    if (!cursor.startsWith(u't'))
        return 0;
    bool ok = false;
    const int offset = cursor.mid(1).toInt(&ok);
    return ok && offset > 0 ? offset : 0;
}

// A body that is valid JSON but not an object, such as a list, also becomes the empty object, so
// the field readers can rely on getting an object.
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

// One page of rows at the request's cursor.
FakeResponse pageOf(const RecordedRequest &r, const std::vector<Json> &rows, int fallbackLimit) {
    const int offset = offsetOf(r);
    const int limit = limitOf(r, fallbackLimit);
    Json items = Json::array();
    for (int i = offset; i < int(rows.size()) && i < offset + limit; ++i)
        items.push_back(rows[std::size_t(i)]);
    // With 45 rows and a limit of 30, the first page holds rows 0 to 29 and the cursor "t30"; the
    // second holds 30 to 44 and a null cursor, as 60 is not below 45. An offset past the end gives
    // no items and a null cursor.
    const bool more = offset + limit < int(rows.size());
    return FakeResponse::json(
        200, Json{{"items", items},
                  {"nextCursor",
                   more ? Json(toStd(u"t"_s + QString::number(offset + limit))) : Json(nullptr)}});
}

// Newest activity comes first, and equal times fall back to the id. Without that tie-break
// std::sort could order equal rows differently between requests, and pages cut by offset would
// repeat or skip some. Both fields must be present, since at() throws otherwise.
bool laterFirst(const Json &a, const Json &b) {
    const auto at = parseIso8601(fromStd(a.at("lastActivityAt").get<std::string>()));
    const auto bt = parseIso8601(fromStd(b.at("lastActivityAt").get<std::string>()));
    if (at != bt)
        return at > bt;
    return a.at("id").get<std::string>() < b.at("id").get<std::string>();
}

} // namespace

// A thread whose parent chat cannot be found has no parent members, so the answer is false.
bool FakeChatsBackend::isParentMember(const Chat &thread, const QString &userId) const {
    const Chat *parent = chat(thread.parentChatId);
    return parent && parent->member(userId);
}

// Returns an empty id when the parent is unknown. It does not look for an existing thread on the
// same message: startThreadCommand does that before calling. The creator becomes the first member
// and is the one user told of the new thread, while the parent's side hears through
// threadSummaryChanged.
QString FakeChatsBackend::createThread(const QString &parentChatId, const QString &rootMessageId,
                                       const QString &createdBy, const QString &title,
                                       bool closed) {
    const Chat *parent = chat(parentChatId);
    if (!parent)
        return {};
    const QString workspaceId = parent->workspaceId;
    Chat &thread = newChat(workspaceId, u"thread"_s);
    thread.title = title;
    thread.parentChatId = parentChatId;
    thread.rootMessageId = rootMessageId;
    thread.createdBy = createdBy;
    thread.closed = closed;
    thread.members.append(Member{createdBy, u"member"_s, thread.createdAt});
    // A copy is what gets published, so the callback in threadSummaryChanged does not work on a
    // reference into the backend's own list.
    const Chat made = thread;
    publishThreadState(made, createdBy);
    threadSummaryChanged(made);
    return made.id;
}

// An unknown id, a chat that is not a thread and a thread already closed all change nothing, so
// closing twice sends no second event. Unlike threadCommand, this asks for no caller and checks no
// rights.
void FakeChatsBackend::closeThread(const QString &threadId) {
    for (Chat &c : m_chats) {
        if (c.id != threadId || c.type != u"thread" || c.closed)
            continue;
        c.closed = true;
        const Chat changed = c;
        for (const Member &m : changed.members)
            publishThreadState(changed, m.userId);
        threadSummaryChanged(changed);
        return;
    }
}

// The thread's closed flag goes out under the name "archived", and lastReplyAt stays null until
// there has been a reply.
Json FakeChatsBackend::threadSummaryOf(const Chat &thread) {
    Json authors = Json::array();
    for (const QString &author : thread.lastAuthors)
        authors.push_back(toStd(author));
    return Json{{"id", toStd(thread.id)},
                {"title", toStd(thread.title)},
                {"replyCount", thread.replyCount},
                {"lastReplyAt", thread.lastReplyAt ? Json(toStd(formatIso8601(*thread.lastReplyAt)))
                                                   : Json(nullptr)},
                {"lastAuthors", authors},
                {"archived", thread.closed}};
}

// The summary belongs to the root message in the parent chat, so both ids are needed to place it.
// The callback is optional.
void FakeChatsBackend::threadSummaryChanged(const Chat &thread) {
    if (onThreadSummary && !thread.parentChatId.isEmpty() && !thread.rootMessageId.isEmpty())
        onThreadSummary(thread.parentChatId, thread.rootMessageId, threadSummaryOf(thread));
}

// The checks run in a fixed order: caller, visible chat, required fields, an earlier answer to the
// same command, and only then whether the message may carry a thread. When a thread already exists
// on that message its row is returned with 200 and nothing is published.
FakeResponse FakeChatsBackend::startThreadCommand(const RecordedRequest &r) {
    FakeResponse failure;
    const auto caller = callerOf(r, failure);
    if (!caller)
        return failure;
    const Chat *parent = visibleChat(r, *caller);
    if (!parent)
        return FakeResponse::error(404, u"chat_not_found"_s);
    const QString userId = caller->account.userId;
    const Json body = bodyOf(r);
    const auto commandId = stringField(body, "commandId");
    const auto root = stringField(body, "rootMessageId");
    if (!commandId || commandId->isEmpty() || !root || root->isEmpty())
        return FakeResponse::error(400, u"invalid_request"_s, u"commandId and rootMessageId"_s);
    // A repeated command gets its first answer before the rules below are tried, so a retry still
    // succeeds if the caller has left the group in the meantime.
    if (auto first = answered(userId, *commandId))
        return *first;
    // Threads grow from group messages only, and never from a thread's own.
    if (parent->type != u"group" || !parent->member(userId) ||
        (mayStartThread && !mayStartThread(parent->id, *root)))
        return FakeResponse::error(409, u"thread_root_not_allowed"_s);
    // A message has one thread: a second start answers the first.
    for (const Chat &c : std::as_const(m_chats))
        if (c.type == u"thread" && c.parentChatId == parent->id && c.rootMessageId == *root)
            return FakeResponse::json(200, Json{{"chat", rowFor(c, userId)}});
    // The title is read only once a new thread is certain, so a start answered with an existing
    // thread ignores it. A missing title is allowed and becomes empty.
    const QString title = stringField(body, "title").value_or(QString()).trimmed();
    // Length is counted in code points after trimming, so an emoji stored as two UTF-16 units
    // counts once. 80 pass and 81 are refused.
    if (title.toStdU32String().size() > 80)
        return FakeResponse::error(400, u"invalid_request"_s, u"title"_s);
    const QString id = createThread(parent->id, *root, userId, title);
    return remember(userId, *commandId,
                    FakeResponse::json(200, Json{{"chat", rowFor(*chat(id), userId)}}));
}

// Sets the caller's own level and nobody else's. There is no commandId here: repeating the request
// stores the same mode again, though each call publishes another event.
FakeResponse FakeChatsBackend::notifyCommand(const RecordedRequest &r) {
    FakeResponse failure;
    const auto caller = callerOf(r, failure);
    if (!caller)
        return failure;
    Chat *thread = visibleChat(r, *caller);
    if (!thread || thread->type != u"thread")
        return FakeResponse::error(404, u"chat_not_found"_s);
    // Checked before the member is added, so a missing or unknown mode does not make the caller a
    // follower.
    const QString mode = stringField(bodyOf(r), "notify").value_or(QString());
    if (mode != u"all" && mode != u"mentions" && mode != u"none")
        return FakeResponse::error(400, u"invalid_request"_s, u"notify"_s);
    const QString userId = caller->account.userId;
    Member *me = thread->member(userId);
    // Choosing a level follows the thread.
    if (!me) {
        thread->members.append(Member{userId, u"member"_s, m_clock()});
        // Taken after the append, because growing the list may move its elements.
        me = &thread->members.last();
    }
    me->notify = mode;
    const Chat changed = *thread;
    publishThreadState(changed, userId);
    return FakeResponse::json(200, Json{{"chat", rowFor(changed, userId)}});
}

// The row is built for the user who receives it, so a change seen by several people needs one call
// for each of them.
void FakeChatsBackend::publishThreadState(const Chat &thread, const QString &userId) {
    appendToLog(userId, thread.workspaceId, u"thread.state.updated"_s,
                Json{{"thread", rowFor(thread, userId)}});
}

// Serves both saving and deleting. The caller names the revision it last saw, and the change goes
// through only if that is still the current one, so two sessions cannot silently overwrite each
// other.
FakeResponse FakeChatsBackend::draftCommand(const RecordedRequest &r, bool save) {
    FakeResponse failure;
    const auto caller = callerOf(r, failure);
    if (!caller)
        return failure;
    const Chat *found = visibleChat(r, *caller);
    if (!found)
        return FakeResponse::error(404, u"chat_not_found"_s);
    const Chat chat = *found;
    const Json body = bodyOf(r);
    const auto commandId = stringField(body, "commandId");
    const auto expected = intField(body, "expectedRevision");
    const auto text = stringField(body, "text");
    if (!commandId || commandId->isEmpty() || !expected || (save && !text))
        return FakeResponse::error(400, u"invalid_request"_s,
                                   u"commandId, expectedRevision and text"_s);
    const QString userId = caller->account.userId;
    // This has to come before the revision check. A save expecting revision 3 moves the draft to
    // 4; if its answer is lost and it is sent again, it would otherwise be refused as a conflict
    // with itself.
    if (auto first = answered(userId, *commandId))
        return *first;
    Draft &draft = m_drafts[userId + u'|' + chat.id];
    // The refusal is not remembered, so the same commandId may be sent again with the right
    // revision.
    if (*expected != draft.revision)
        return FakeResponse::error(409, u"draft_conflict"_s);
    // Deleting raises the revision too, and the entry stays with a null draft, so a session still
    // holding the older revision gets a conflict and does not bring the text back.
    draft.revision += 1;
    if (save) {
        const auto reply = stringField(body, "replyToMessageId");
        draft.draft = {{"revision", draft.revision},
                       {"text", toStd(*text)},
                       {"replyToMessageId", reply ? Json(toStd(*reply)) : Json(nullptr)},
                       {"updatedAt", toStd(formatIso8601(m_clock()))}};
    } else {
        draft.draft = nullptr;
    }
    // Every session of the user hears of it; nobody else does.
    if (chat.type == u"thread")
        publishThreadState(chat, userId);
    else
        publishRow(chat, {userId});
    return remember(userId, *commandId,
                    FakeResponse::json(200, Json{{"chat", rowFor(chat, userId)}}));
}

void FakeChatsBackend::installDraftRoutes() {
    for (const bool save : {true, false})
        m_backend.route(save ? "PUT" : "DELETE", u"/v1/chats/{id}/draft"_s,
                        [this, save](const RecordedRequest &r) {
                            // The forced failure is used up before the caller or body is looked
                            // at. With failNextDrafts at 2, two requests get a 500 and change
                            // nothing, and the third reaches draftCommand.
                            FakeResponse answer =
                                failNextDrafts > 0
                                    ? (--failNextDrafts, FakeResponse::error(500, u"boom"_s))
                                    : draftCommand(r, save);
                            // The delay is read for each request and applies to forced failures as
                            // well.
                            answer.delay = draftDelay;
                            return answer;
                        });
}

// Join and leave concern the caller alone; other actions take the last branch, where "archive"
// closes the thread and anything else opens it.
FakeResponse FakeChatsBackend::threadCommand(const RecordedRequest &r, const QString &action) {
    FakeResponse failure;
    const auto caller = callerOf(r, failure);
    if (!caller)
        return failure;
    Chat *thread = visibleChat(r, *caller);
    if (!thread || thread->type != u"thread")
        return FakeResponse::error(404, u"chat_not_found"_s);
    const QString userId = caller->account.userId;
    // The caller is always told, even after leaving or when closing a thread they created but no
    // longer follow.
    QStringList told = {userId};
    if (action == u"join") {
        // Joining twice adds no second member, but the state is published again.
        if (!thread->member(userId))
            thread->members.append(Member{userId, u"member"_s, m_clock()});
    } else if (action == u"leave") {
        thread->members.removeIf([&](const Member &m) { return m.userId == userId; });
    } else {
        const Chat *parent = chat(thread->parentChatId);
        const Member *inParent = parent ? parent->member(userId) : nullptr;
        // The creator may close the thread, and so may anyone whose role in the parent group is
        // other than plain member. If the parent is gone, only the creator is left.
        const bool mayClose =
            thread->createdBy == userId || (inParent && inParent->role != u"member");
        if (!mayClose)
            return FakeResponse::error(403, u"thread_archive_forbidden"_s);
        thread->closed = action == u"archive";
        for (const Member &m : thread->members)
            if (!told.contains(m.userId))
                told.append(m.userId);
    }
    const Chat changed = *thread;
    for (const QString &user : told)
        publishThreadState(changed, user);
    // Joining and leaving send no summary, as it carries nothing about who follows the thread.
    if (action == u"archive" || action == u"unarchive")
        threadSummaryChanged(changed);
    return FakeResponse::json(200, Json{{"chat", rowFor(changed, userId)}});
}

void FakeChatsBackend::installThreadRoutes() {
    FakeBackend &b = m_backend;
    b.route("GET", u"/v1/threads/mine"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const QString userId = caller->account.userId;
        std::vector<Json> rows;
        for (const Chat &c : std::as_const(m_chats)) {
            const Member *me = c.member(userId);
            // A thread is listed only while it is open, the caller follows it and has not archived
            // it, and the caller still belongs to the parent. Leaving the group therefore hides
            // its threads here even though the membership in them remains.
            if (c.type == u"thread" && c.workspaceId == caller->workspaceId && me && !c.closed &&
                !me->archived && isParentMember(c, userId))
                rows.push_back(rowFor(c, userId));
        }
        // The whole list is sorted before the page is cut, as the cursor is an offset into this
        // order.
        std::sort(rows.begin(), rows.end(), laterFirst);
        return pageOf(r, rows, 100);
    });
    b.route("GET", u"/v1/chats/{id}/threads"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        const Chat *parent = visibleChat(r, *caller);
        if (!parent)
            return FakeResponse::error(404, u"chat_not_found"_s);
        // Any other state, or none, lists the open threads.
        const bool archived = queryValue(r, u"state"_s) == u"archived";
        std::vector<Json> rows;
        // The caller need not follow a thread to see it here; being able to see the parent is
        // enough.
        for (const Chat &c : std::as_const(m_chats))
            if (c.type == u"thread" && c.parentChatId == parent->id && c.closed == archived)
                rows.push_back(rowFor(c, caller->account.userId));
        std::sort(rows.begin(), rows.end(), laterFirst);
        return pageOf(r, rows, 30);
    });
    b.route("POST", u"/v1/chats/{id}/threads"_s,
            [this](const RecordedRequest &r) { return startThreadCommand(r); });
    b.route("PATCH", u"/v1/chats/{id}/notify"_s,
            [this](const RecordedRequest &r) { return notifyCommand(r); });
    b.route("POST", u"/v1/chats/{id}/join"_s,
            [this](const RecordedRequest &r) { return threadCommand(r, u"join"_s); });
    b.route("POST", u"/v1/chats/{id}/archive"_s,
            [this](const RecordedRequest &r) { return threadCommand(r, u"archive"_s); });
    b.route("POST", u"/v1/chats/{id}/unarchive"_s,
            [this](const RecordedRequest &r) { return threadCommand(r, u"unarchive"_s); });
}

} // namespace velmorix::test
