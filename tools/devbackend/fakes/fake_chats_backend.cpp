/*
 * Keeps chats, per-user event logs, drafts and remembered command answers in memory and works out
 * what each user sees of them. A posted message, for example, edits the Chat found by its id and
 * goes to publishRow(), which has a row built for each member concerned; appendToLog() then
 * numbers the event, trims the log and hands the event to the onAccountEvent hook. Threads leave
 * that path for one of their own. Names and workspace membership are looked up in the
 * FakeAuthBackend when needed, and snapshot() and restore() carry the state over as JSON.
 */
#include "fake_chats_backend.h"

#include "core/errors.h"
#include "core/identity/uuid_v7.h"

#include <algorithm>
#include <limits>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// Logs are kept per user and workspace: "u1" and "ws-demo" give "u1|ws-demo". The same user
// therefore has an independent sequence in each workspace.
QString logKey(const QString &userId, const QString &workspaceId) {
    return userId + u'|' + workspaceId;
}

// A missing time becomes an explicit null, so the key itself stays in the output.
Json timeJson(const std::optional<Instant> &time) {
    return time ? Json(toStd(formatIso8601(*time))) : Json(nullptr);
}

Json textJson(const std::optional<QString> &text) {
    return text ? Json(toStd(*text)) : Json(nullptr);
}

Json toJsonArray(const QStringList &texts) {
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(toStd(text));
    return array;
}

// Takes the type test as a pointer to one of Json's own predicates, so one function serves all
// types. A non-object, a missing key and a wrong type all throw the same FormatException. The
// result refers into `object`, which has to outlive it.
const Json &need(const Json &object, const char *key, bool (Json::*is)() const noexcept) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    if (!object.is_object() || it == object.end() || !((*it).*is)())
        throw FormatException(std::string("snapshot: chats state lacks ") + key);
    return *it;
}

QString needText(const Json &object, const char *key) {
    return fromStd(need(object, key, &Json::is_string).get<std::string>());
}

// Only whole numbers pass; 3.0 is stored as a floating-point value and is refused.
std::int64_t needInt(const Json &object, const char *key) {
    return need(object, key, &Json::is_number_integer).get<std::int64_t>();
}

bool needBool(const Json &object, const char *key) {
    return need(object, key, &Json::is_boolean).get<bool>();
}

Instant needTime(const Json &object, const char *key) {
    const auto time = parseIso8601(needText(object, key));
    if (!time)
        throw FormatException(std::string("snapshot: unreadable time under ") + key);
    return *time;
}

// An absent time is fine, but text that is there has to parse: a damaged value fails the restore
// and is not quietly dropped.
std::optional<Instant> optionalTime(const Json &object, const char *key) {
    if (const auto text = stringField(object, key)) {
        if (auto time = parseIso8601(*text))
            return time;
        throw FormatException(std::string("snapshot: unreadable time under ") + key);
    }
    return std::nullopt;
}

} // namespace

// The pointer leads into `members` and is good only until a member is added or removed. Null means
// the user is not in the chat.
const FakeChatsBackend::Member *FakeChatsBackend::Chat::member(const QString &userId) const {
    for (const Member &m : members)
        if (m.userId == userId)
            return &m;
    return nullptr;
}

// For editing in place. The loop runs over the non-const list, which first detaches it from any
// copy of the chat that shares its data.
FakeChatsBackend::Member *FakeChatsBackend::Chat::member(const QString &userId) {
    for (Member &m : members)
        if (m.userId == userId)
            return &m;
    return nullptr;
}

FakeChatsBackend::FakeChatsBackend(FakeBackend &backend, FakeAuthBackend &auth, Clock clock)
    : m_backend(backend)
    , m_auth(auth)
    , m_clock(std::move(clock)) {
    // Installed during construction, so routes a test adds to the backend afterwards take
    // precedence over these.
    installChatRoutes();
    installCommandRoutes();
    installDraftRoutes();
    installThreadRoutes();
    installGroupRoutes();
}

// One counter serves all prefixes, so "msg-7" may be followed by "evt-8". It is part of the
// snapshot, which keeps a restored state from handing out the same ids again.
QString FakeChatsBackend::nextId(const char *prefix) {
    return QString::fromLatin1(prefix) + u'-' + QString::number(++m_counter);
}

// The break keeps an account from being listed twice. The accounts returned are copies, so
// changing them does not change the auth backend.
QList<FakeAuthBackend::Account> FakeChatsBackend::membersOf(const QString &workspaceId) const {
    QList<FakeAuthBackend::Account> members;
    for (const auto &account : m_auth.accounts())
        for (const auto &workspace : account.workspaces)
            if (workspace.id == workspaceId) {
                members.append(account);
                break;
            }
    return members;
}

const FakeAuthBackend::Account *FakeChatsBackend::accountById(const QString &userId) const {
    return m_auth.accountWithId(userId);
}

// A guest has an account, but none of its workspaces is the chat's: someone who is only in "ws-a"
// is a guest in a chat of "ws-b". Bots and unknown ids do not count as guests. Whether the user is
// in the chat at all is not checked.
bool FakeChatsBackend::isGuest(const Chat &chat, const QString &userId) const {
    if (bots.contains(userId))
        return false;
    const auto account = accountById(userId);
    if (!account)
        return false;
    for (const auto &workspace : account->workspaces)
        if (workspace.id == chat.workspaceId)
            return false;
    return true;
}

// Bots come first, then the account's display name, then its e-mail when that name is empty. An id
// without an account gets a fixed label, so messages of people who are gone still show a sender.
QString FakeChatsBackend::nameOf(const QString &userId) const {
    if (const auto bot = bots.constFind(userId); bot != bots.constEnd())
        return *bot;
    const auto account = accountById(userId);
    if (!account)
        return u"Бывший участник"_s;
    return account->displayName.isEmpty() ? account->email : account->displayName;
}

// Adds a chat without members and tells no one; the caller fills it in and publishes it. The
// reference leads into m_chats and must not be used after that list grows or shrinks.
FakeChatsBackend::Chat &FakeChatsBackend::newChat(const QString &workspaceId, const QString &type) {
    Chat chat;
    // The server names chats with UUIDs (a group's gazebo names its chat so).
    chat.id = newUuidV7();
    chat.workspaceId = workspaceId;
    chat.type = type;
    chat.createdAt = m_clock();
    chat.lastActivityAt = chat.createdAt;
    chat.lastMessage = nullptr;
    m_chats.append(chat);
    // Appending moves no other chat, so the positions already in the index stay right and need no
    // rebuild.
    m_index.insert(chat.id, m_chats.size() - 1);
    m_dirtyChats.insert(chat.id);
    return m_chats.last();
}

// Sends no event; members are told separately through publishRemoval(), which needs only ids. The
// id is marked dirty although the chat is gone, so that its disappearance is noticed as a change.
void FakeChatsBackend::removeChat(const QString &chatId) {
    m_chats.removeIf([&](const Chat &chat) { return chat.id == chatId; });
    // The chats behind the removed one have moved up, so their cached positions are wrong.
    m_index.clear();
    m_dirtyChats.insert(chatId);
}

qsizetype FakeChatsBackend::indexOf(const QString &id) const {
    // Rebuilt when it no longer matches: chats go seldom, lookups are many.
    auto cached = m_index.constFind(id);
    // A cached position counts only if it is in range and the chat there still has this id.
    if (cached != m_index.constEnd() && *cached < m_chats.size() && m_chats[*cached].id == id)
        return *cached;
    // A miss is final only when the index covers as many chats as the list holds. After a removal
    // the index is empty: with three chats left, the next lookup rebuilds three entries, and an
    // unknown id after that is answered here without a scan.
    if (cached == m_index.constEnd() && m_index.size() == m_chats.size())
        return -1;
    m_index.clear();
    for (qsizetype i = 0; i < m_chats.size(); ++i)
        m_index.insert(m_chats[i].id, i);
    return m_index.value(id, -1);
}

// The iterator is for editing in place and becomes invalid once a chat is added or removed.
QList<FakeChatsBackend::Chat>::iterator FakeChatsBackend::findChat(const QString &id) {
    const qsizetype index = indexOf(id);
    return index < 0 ? m_chats.end() : m_chats.begin() + index;
}

const FakeChatsBackend::Chat *FakeChatsBackend::chat(const QString &id) const {
    const qsizetype index = indexOf(id);
    return index < 0 ? nullptr : &m_chats[index];
}

QList<FakeChatsBackend::Chat> FakeChatsBackend::chatsIn(const QString &workspaceId) const {
    QList<Chat> chats;
    for (const Chat &c : m_chats)
        if (c.workspaceId == workspaceId)
            chats.append(c);
    return chats;
}

std::optional<QString> FakeChatsBackend::directChatOf(const QString &workspaceId,
                                                      const QString &userA,
                                                      const QString &userB) const {
    for (const Chat &c : m_chats)
        if (c.workspaceId == workspaceId && c.type == u"direct" && c.member(userA) &&
            c.member(userB))
            return c.id;
    return std::nullopt;
}

// Calling it again with the same two users, in either order, returns the existing chat and
// publishes nothing.
QString FakeChatsBackend::ensureDirect(const QString &workspaceId, const QString &userA,
                                       const QString &userB) {
    if (auto existing = directChatOf(workspaceId, userA, userB))
        return *existing;
    Chat &chat = newChat(workspaceId, u"direct"_s);
    for (const QString &userId : {userA, userB})
        chat.members.append(Member{userId, u"member"_s, chat.createdAt});
    // publishRow() runs the onAccountEvent hook, and a hook that adds or removes chats would leave
    // the reference into m_chats dangling. The copy stays valid; the other publishing methods here
    // do the same.
    const Chat made = chat;
    publishRow(made);
    return made.id;
}

QString FakeChatsBackend::createGroup(const QString &workspaceId, const QString &ownerId,
                                      const QString &title, const QStringList &memberIds,
                                      const QString &type, const QString &accessType) {
    Chat &chat = newChat(workspaceId, type);
    chat.title = title;
    chat.accessType = accessType;
    chat.members.append(Member{ownerId, u"owner"_s, chat.createdAt});
    // The owner is already in the list, so naming the owner again neither adds a second entry nor
    // lowers the role. Repeated ids are skipped the same way.
    for (const QString &userId : memberIds)
        if (!chat.member(userId))
            chat.members.append(Member{userId, u"member"_s, chat.createdAt});
    const QString id = chat.id;
    // The system message also publishes the rows, so the new group reaches its members without a
    // separate publishRow().
    postMessage(id, QString(), u"Chat created"_s);
    return id;
}

// False means that there is no such chat. Someone who is already a member gets true, with no
// second notice.
bool FakeChatsBackend::addMember(const QString &chatId, const QString &userId) {
    auto it = findChat(chatId);
    if (it == m_chats.end())
        return false;
    if (it->member(userId))
        return true;
    it->members.append(Member{userId, u"member"_s, m_clock()});
    const QString name = nameOf(userId);
    const QString preview = name + u" joined the group"_s;
    if (it->type == u"thread") {
        // Following a thread is no group event: its row alone tells.
        postMessage(chatId, QString(), preview);
        return true;
    }
    const Json person = {{"userId", toStd(userId)}, {"displayName", toStd(name)}};
    // Joining on one's own is "added" with the same actor and subject.
    postNotice(chatId, Json{{"event", "member_added"}, {"actor", person}, {"subject", person}},
               preview);
    return true;
}

// A hook, when set, takes over the whole notice, including the chat's row, and nothing is posted
// here. Without one only the preview text is used and `data` is dropped.
void FakeChatsBackend::postNotice(const QString &chatId, const Json &data, const QString &preview) {
    if (onSystemNotice)
        onSystemNotice(chatId, data, preview);
    else
        postMessage(chatId, QString(), preview);
}

// The read marker only moves forward. With the marker at 5, a call with sequence 3 and unread 9
// changes neither value, while sequence 8 and unread 2 sets both.
void FakeChatsBackend::markRead(const QString &chatId, const QString &userId, std::int64_t sequence,
                                std::int64_t unread) {
    auto it = findChat(chatId);
    if (it == m_chats.end())
        return;
    Member *member = it->member(userId);
    if (!member)
        return;
    const Member before = *member;
    member->lastReadSequence = std::max(member->lastReadSequence, sequence);
    // Writing may have read further already; the count follows the marker.
    if (sequence >= before.lastReadSequence)
        member->unreadCount = std::max<std::int64_t>(0, unread);
    // Mentions are part of the unread messages, so they can never outnumber them.
    member->mentionCount = std::min(member->mentionCount, member->unreadCount);
    // Repeating a read that changes nothing adds no event to the log.
    if (member->lastReadSequence == before.lastReadSequence &&
        member->unreadCount == before.unreadCount && member->mentionCount == before.mentionCount)
        return;
    const Chat changed = *it;
    QStringList told{userId};
    // The author of the last message now sees it read.
    if (changed.lastMessage.is_object()) {
        const QString author = fromStd(changed.lastMessage.value("senderId", std::string()));
        const std::int64_t last = changed.lastMessage.value("sequence", std::int64_t(-1));
        // Tells the author only when this call crosses the last message. If that is number 10,
        // moving from 7 to 10 does, while staying at 10 or moving from 7 to 9 does not. System
        // messages have no author to tell.
        if (!author.isEmpty() && author != userId && before.lastReadSequence < last &&
            member->lastReadSequence >= last)
            told << author;
    }
    publishRow(changed, told);
}

// Acts only while the message with that sequence is still the chat's last one, so editing an older
// message leaves the list alone. Activity time and unread counts stay as they are.
void FakeChatsBackend::replacePreview(const QString &chatId, std::int64_t sequence,
                                      const QString &preview) {
    auto it = findChat(chatId);
    if (it == m_chats.end() || !it->lastMessage.is_object() ||
        it->lastMessage.value("sequence", std::int64_t(-1)) != sequence ||
        it->lastMessage.value("preview", std::string()) == toStd(preview))
        return;
    it->lastMessage["preview"] = toStd(preview);
    const Chat changed = *it;
    publishRow(changed);
}

// An empty `senderId` marks a system message, which changes no unread count and does not count as
// a thread reply. Counters are updated before the rows are published, so each member's row already
// shows the new state.
void FakeChatsBackend::postMessage(const QString &chatId, const QString &senderId,
                                   const QString &preview, bool mention,
                                   std::optional<std::int64_t> sequence,
                                   const QString &messageId) {
    auto it = findChat(chatId);
    if (it == m_chats.end())
        return;
    Chat &chat = *it;
    // Never earlier than the previous activity, so a clock set back cannot make the chat look
    // older than its last message.
    const Instant now = std::max(m_clock(), chat.lastActivityAt);
    // One sequence space per chat: the row's sequence is the one the chat's
    // history and events carry, so that what a client settled stays below
    // the next message.
    if (sequence)
        chat.lastSequence = *sequence;
    else if (eventSequence)
        chat.lastSequence = eventSequence(chatId);
    else
        chat.lastSequence += 1;
    chat.lastActivityAt = now;
    m_dirtyChats.insert(chatId);
    // The sender's name is stored as it is now; a later change of name does not reach this
    // preview.
    chat.lastMessage = {
        {"id", toStd(messageId.isEmpty() ? nextId("msg") : messageId)},
        {"senderId", toStd(senderId)},
        {"senderName", senderId.isEmpty() ? Json(nullptr) : Json(toStd(nameOf(senderId)))},
        {"preview", toStd(preview)},
        {"createdAt", toStd(formatIso8601(now))},
        {"sequence", chat.lastSequence}};
    for (Member &member : chat.members) {
        if (member.userId == senderId) {
            // Writing in a chat reads it.
            member.unreadCount = 0;
            member.mentionCount = 0;
            member.lastReadSequence = chat.lastSequence;
        } else if (senderId.isEmpty()) {
            // Someone who had read everything stays up to date: at marker 4, system message 5
            // moves the marker to 5. A member with unread messages keeps the old marker, because
            // moving it would pass over them.
            if (member.unreadCount == 0)
                member.lastReadSequence = chat.lastSequence;
        } else {
            // `mention` applies to everyone but the sender; the method does not single out who was
            // mentioned.
            member.unreadCount += 1;
            if (mention)
                member.mentionCount += 1;
        }
    }
    if (chat.type == u"thread" && !senderId.isEmpty()) {
        chat.replyCount += 1;
        chat.lastReplyAt = now;
        // Keeps up to three different authors, latest first: from [a, b, c], a reply by c gives
        // [c, a, b], and then one by d gives [d, c, a].
        chat.lastAuthors.removeAll(senderId);
        chat.lastAuthors.prepend(senderId);
        while (chat.lastAuthors.size() > 3)
            chat.lastAuthors.removeLast();
    }
    const Chat changed = chat;
    publishRow(changed);
    // Comes after the rows and uses the same copy, so it carries the new reply count and authors.
    if (changed.type == u"thread" && !senderId.isEmpty())
        threadSummaryChanged(changed);
}

// Only the author gets a "receipt". It turns to "read" as soon as one other member's marker has
// reached the message; not everybody has to have read it.
Json FakeChatsBackend::lastMessageFor(const Chat &chat, const QString &userId) {
    // The user's own last message says whether anyone has read it.
    Json last = chat.lastMessage;
    if (!last.is_object() || userId.isEmpty() ||
        fromStd(last.value("senderId", std::string())) != userId)
        return last;
    const std::int64_t sequence = last.value("sequence", std::int64_t(-1));
    bool read = false;
    for (const Member &other : chat.members)
        read = read || (other.userId != userId && other.lastReadSequence >= sequence);
    last["receipt"] = read ? "read" : "sent";
    return last;
}

Json FakeChatsBackend::rowFor(const Chat &chat, const QString &userId) const {
    const Member *me = chat.member(userId);
    // Someone outside the chat, such as a viewer who has not joined a thread, gets the row with a
    // default member's settings and counts.
    const Member none{userId};
    const Member &m = me ? *me : none;
    const Draft draft = m_drafts.value(userId + u'|' + chat.id);
    QString title = chat.title;
    // A direct chat is titled after the other person, so its two members see different titles for
    // the same chat.
    if (chat.type == u"direct")
        for (const Member &other : chat.members)
            if (other.userId != userId)
                title = nameOf(other.userId);
    Json row{{"id", toStd(chat.id)},
             {"type", toStd(chat.type)},
             {"accessType", chat.type == u"direct" ? Json(nullptr) : Json(toStd(chat.accessType))},
             {"title", toStd(title)},
             {"pinned", m.pinned},
             {"muted", m.muted},
             {"archived", m.archived},
             {"lastActivityAt", toStd(formatIso8601(chat.lastActivityAt))},
             {"unreadCount", m.unreadCount},
             {"mentionCount", m.mentionCount},
             {"avatarUrl", chat.avatarUrl ? Json(toStd(*chat.avatarUrl)) : Json(nullptr)},
             {"lastMessage", lastMessageFor(chat, userId)},
             {"lastSequence", chat.lastSequence},
             {"lastReadSequence", m.lastReadSequence},
             {"muteUntil", timeJson(m.muteUntil)},
             {"notificationPreference", "all"},
             {"preferencesVersion", m.preferencesVersion},
             {"draftRevision", draft.revision},
             {"draft", draft.draft.is_object() ? draft.draft : Json(nullptr)}};
    // The hook is not asked for direct chats and threads. If it gives back an empty object or no
    // object, the row goes out without the key.
    if (gazeboOf && chat.type != u"direct" && chat.type != u"thread")
        if (Json gazebo = gazeboOf(chat.id); gazebo.is_object() && !gazebo.empty())
            row["gazebo"] = std::move(gazebo);
    if (chat.type == u"thread") {
        // A closed thread appears archived to everyone, whatever the member's own setting is.
        row["archived"] = m.archived || chat.closed;
        row["parentChatId"] = toStd(chat.parentChatId);
        row["rootMessageId"] = toStd(chat.rootMessageId);
        row["createdBy"] = toStd(chat.createdBy);
        row["joined"] = me != nullptr;
        row["replyCount"] = chat.replyCount;
        row["lastReplyAt"] = timeJson(chat.lastReplyAt);
        row["notify"] = toStd(m.notify);
    }
    return row;
}

// Extends the list row with the viewer's rights. Everything but "direct" counts as a group here,
// threads included. A group admin may edit and manage members, but managing admins, transferring,
// deleting and changing access stay with the owner. In a direct chat nobody is owner or admin, yet
// both sides may pin and delete. A viewer who is not a member is treated as a plain member.
Json FakeChatsBackend::detailsFor(const Chat &chat, const QString &userId) const {
    const Member *me = chat.member(userId);
    const QString role = me ? me->role : u"member"_s;
    const bool group = chat.type != u"direct";
    const bool owner = group && role == u"owner";
    const bool admin = group && (owner || role == u"admin");
    Json details = rowFor(chat, userId);
    details["description"] = textJson(chat.description);
    details["role"] = toStd(role);
    details["memberCount"] = chat.members.size();
    details["onlineCount"] = 0;
    details["capabilities"] = {{"edit", admin},
                               {"addMembers", admin},
                               {"removeMembers", admin},
                               {"manageAdmins", owner},
                               {"pinMessages", admin || !group},
                               {"transferOwnership", owner},
                               {"delete", owner || !group},
                               {"manageGazebo", admin},
                               {"leave", group},
                               {"readInvites", admin},
                               {"inviteGuests", admin},
                               {"removeGuests", admin},
                               {"changeAccessType", owner},
                               {"forwardMessages", true}};
    return details;
}

// An empty `userIds` means all members, not none. Each row is built separately, because title,
// counts, settings and draft depend on who is looking.
void FakeChatsBackend::publishRow(const Chat &chat, const QStringList &userIds) {
    // What a member is told of has changed.
    m_dirtyChats.insert(chat.id);
    for (const Member &member : chat.members) {
        if (!userIds.isEmpty() && !userIds.contains(member.userId))
            continue;
        // Comes before the archive check, so members are also told about threads they have
        // archived.
        if (chat.type == u"thread") {
            publishThreadState(chat, member.userId);
            continue;
        }
        if (member.archived)
            continue; // the main list does not show it
        Json data = Json::object();
        data["item"] = rowFor(chat, member.userId);
        appendToLog(member.userId, chat.workspaceId, u"chat.list_item.upserted"_s,
                    std::move(data));
    }
}

// Works from ids alone, so it can be called after the member or the chat has been removed.
// "refreshArchive" appears only when it is true.
void FakeChatsBackend::publishRemoval(const QString &chatId, const QString &workspaceId,
                                      const QString &userId, bool refreshArchive) {
    Json data = {{"chatId", toStd(chatId)}};
    if (refreshArchive)
        data["refreshArchive"] = true;
    appendToLog(userId, workspaceId, u"chat.list_item.removed"_s, data);
}

// The single place where numbered account events are made. A log is created by its first event,
// and numbers are handed out one by one without gaps.
void FakeChatsBackend::appendToLog(const QString &userId, const QString &workspaceId,
                                   const QString &type, Json data) {
    const QString key = logKey(userId, workspaceId);
    Log &log = m_logs[key];
    m_dirtyLogs.insert(key);
    const std::int64_t sequence = log.nextSequence++;
    Json event = {{"id", toStd(nextId("evt"))},
                  {"type", toStd(type)},
                  {"version", 1},
                  {"sequence", sequence},
                  {"occurredAt", toStd(formatIso8601(m_clock()))},
                  {"scope", {{"type", "account"}, {"id", toStd(userId)}}}};
    // Moved in last, not copied through the list above: it holds a whole
    // chat row.
    event["data"] = std::move(data);
    log.events.append(std::move(event));
    // prunedThrough keeps the highest number dropped. With a limit of 100, event 101 pushes out
    // number 1 and prunedThrough becomes 1, which shows that the log no longer reaches back to the
    // start. A limit of 0 turns trimming off.
    while (logLimit > 0 && log.events.size() > logLimit) {
        log.prunedThrough = log.events.first().at("sequence").get<std::int64_t>();
        log.events.removeFirst();
    }
    // Pruning keeps the newest, the one just added.
    if (onAccountEvent)
        onAccountEvent(userId, workspaceId, log.events.constLast());
}

// Goes to the hook only: it has no sequence and is not logged, so accountLog() never shows it.
// Without a hook nothing happens, and no id is used up.
void FakeChatsBackend::announceRevocation(const QString &chatId, const QString &workspaceId,
                                          const QString &userId, const QString &reason) {
    if (!onAccountEvent)
        return;
    const Json event = {{"id", toStd(nextId("evt"))},
                        {"type", "chat.access_revoked"},
                        {"version", 1},
                        {"occurredAt", toStd(formatIso8601(m_clock()))},
                        {"scope", {{"type", "account"}, {"id", toStd(userId)}}},
                        {"data", {{"chatId", toStd(chatId)}, {"reason", toStd(reason)}}}};
    onAccountEvent(userId, workspaceId, event);
}

void FakeChatsBackend::removeFromChat(const QString &chatId, const QString &userId) {
    auto chat = findChat(chatId);
    if (chat == m_chats.end() || !chat->member(userId))
        return;
    // Copied now, because the hooks run by the calls below may change m_chats and invalidate the
    // iterator.
    const QString workspaceId = chat->workspaceId;
    // Taken out before anything is published, so the row update from the closing system message no
    // longer goes to this user, who gets the removal event instead.
    chat->members.removeIf([&](const Member &m) { return m.userId == userId; });
    publishRemoval(chatId, workspaceId, userId);
    announceRevocation(chatId, workspaceId, userId, u"removed"_s);
    postMessage(chatId, QString(), nameOf(userId) + u" was removed from the group"_s);
}

// Returns a copy, and asking for an unknown log does not create it.
QList<Json> FakeChatsBackend::accountLog(const QString &userId, const QString &workspaceId) const {
    return m_logs.value(logKey(userId, workspaceId)).events;
}

// The last number handed out; pruning does not change it.
std::int64_t FakeChatsBackend::accountSequence(const QString &userId,
                                               const QString &workspaceId) const {
    return m_logs.value(logKey(userId, workspaceId)).nextSequence - 1;
}

// Drops events up to and including `sequence`: with 3 to 8 in the log, pruning at 5 leaves 6, 7
// and 8. The mark never moves back, so pruning at a lower number later has no effect on it.
void FakeChatsBackend::pruneLog(const QString &userId, const QString &workspaceId,
                                std::int64_t sequence) {
    Log &log = m_logs[logKey(userId, workspaceId)];
    m_dirtyLogs.insert(logKey(userId, workspaceId));
    log.events.removeIf(
        [&](const Json &event) { return event.at("sequence").get<std::int64_t>() <= sequence; });
    log.prunedThrough = std::max(log.prunedThrough, sequence);
}

// The key includes the user, so two users may send the same command id without meeting. The answer
// is passed back so that a handler can store and return it in one step.
FakeResponse FakeChatsBackend::remember(const QString &userId, const QString &commandId,
                                        FakeResponse answer) {
    m_commands.insert(userId + u'|' + commandId, answer);
    return answer;
}

// Finding an answer means that the command has already been carried out, so a caller can repeat
// the answer without applying the change twice.
std::optional<FakeResponse> FakeChatsBackend::answered(const QString &userId,
                                                       const QString &commandId) const {
    const auto it = m_commands.constFind(userId + u'|' + commandId);
    if (it == m_commands.cend())
        return std::nullopt;
    return *it;
}

// The keys have to match those restore() reads. A field added here is best read there as optional,
// since need() would reject snapshots saved without it.
Json FakeChatsBackend::chatJson(const Chat &c) {
    Json members = Json::array();
    for (const Member &m : c.members)
        members.push_back({{"userId", toStd(m.userId)},
                           {"role", toStd(m.role)},
                           {"joinedAt", toStd(formatIso8601(m.joinedAt))},
                           {"pinned", m.pinned},
                           {"muted", m.muted},
                           {"muteUntil", timeJson(m.muteUntil)},
                           {"archived", m.archived},
                           {"preferencesVersion", m.preferencesVersion},
                           {"unreadCount", m.unreadCount},
                           {"mentionCount", m.mentionCount},
                           {"lastReadSequence", m.lastReadSequence},
                           {"notify", toStd(m.notify)}});
    return Json{{"id", toStd(c.id)},
                {"workspaceId", toStd(c.workspaceId)},
                {"type", toStd(c.type)},
                {"title", toStd(c.title)},
                {"description", textJson(c.description)},
                {"accessType", toStd(c.accessType)},
                {"members", members},
                {"createdAt", toStd(formatIso8601(c.createdAt))},
                {"lastActivityAt", toStd(formatIso8601(c.lastActivityAt))},
                {"lastSequence", c.lastSequence},
                {"lastMessage", c.lastMessage},
                {"parentChatId", toStd(c.parentChatId)},
                {"rootMessageId", toStd(c.rootMessageId)},
                {"createdBy", toStd(c.createdBy)},
                {"closed", c.closed},
                {"replyCount", c.replyCount},
                {"lastReplyAt", timeJson(c.lastReplyAt)},
                {"lastAuthors", toJsonArray(c.lastAuthors)},
                {"avatarUrl", textJson(c.avatarUrl)}};
}

// Chats keep their list order and the hashes are written in key order, so equal states give equal
// output.
Json FakeChatsBackend::snapshot() const {
    Json chats = Json::array();
    for (const Chat &c : m_chats)
        chats.push_back(chatJson(c));
    Json logs = Json::object();
    forEachSorted(m_logs, [&](const QString &key, const Log &log) {
        Json events = Json::array();
        for (const Json &e : log.events)
            events.push_back(e);
        logs[toStd(key)] = {{"nextSequence", log.nextSequence},
                            {"prunedThrough", log.prunedThrough},
                            {"events", events}};
    });
    Json commands = Json::object();
    // Only status and body are kept; headers and any delay are left out, and restore() puts a JSON
    // content type back.
    forEachSorted(m_commands, [&](const QString &key, const FakeResponse &answer) {
        commands[toStd(key)] = {{"status", answer.status},
                                {"body", std::string(answer.body.constData(), answer.body.size())}};
    });
    Json drafts = Json::object();
    forEachSorted(m_drafts, [&](const QString &key, const Draft &draft) {
        drafts[toStd(key)] = {{"revision", draft.revision}, {"draft", draft.draft}};
    });
    return Json{{"chats", chats},
                {"logs", logs},
                {"commands", commands},
                {"drafts", drafts},
                {"counter", m_counter}};
}

void FakeChatsBackend::restore(const Json &snapshot) {
    // Built aside first, so that a malformed snapshot leaves the state as it was.
    QList<Chat> chats;
    for (const Json &c : need(snapshot, "chats", &Json::is_array)) {
        Chat chat;
        chat.id = needText(c, "id");
        chat.workspaceId = needText(c, "workspaceId");
        chat.type = needText(c, "type");
        chat.title = needText(c, "title");
        chat.description = stringField(c, "description");
        chat.accessType = needText(c, "accessType");
        chat.createdAt = needTime(c, "createdAt");
        chat.lastActivityAt = needTime(c, "lastActivityAt");
        chat.lastSequence = needInt(c, "lastSequence");
        const auto message = c.find("lastMessage");
        // Anything but an object becomes null, the form newChat() uses for "no message yet" and
        // the one the is_object() checks expect.
        chat.lastMessage = message != c.end() && message->is_object() ? *message : Json(nullptr);
        chat.parentChatId = stringField(c, "parentChatId").value_or(QString());
        chat.rootMessageId = stringField(c, "rootMessageId").value_or(QString());
        chat.createdBy = stringField(c, "createdBy").value_or(QString());
        chat.closed = boolField(c, "closed").value_or(false);
        chat.replyCount = intField(c, "replyCount").value_or(0);
        chat.lastReplyAt = optionalTime(c, "lastReplyAt");
        // Files from before thread summaries lack it.
        if (const Json *authors = findField(c, "lastAuthors"); authors && authors->is_array())
            for (const Json &author : *authors)
                if (author.is_string())
                    chat.lastAuthors.append(fromStd(author.get<std::string>()));
        chat.avatarUrl = stringField(c, "avatarUrl");
        for (const Json &m : need(c, "members", &Json::is_array)) {
            Member member;
            member.userId = needText(m, "userId");
            member.role = needText(m, "role");
            member.joinedAt = needTime(m, "joinedAt");
            member.pinned = needBool(m, "pinned");
            member.muted = needBool(m, "muted");
            member.muteUntil = optionalTime(m, "muteUntil");
            member.archived = needBool(m, "archived");
            member.preferencesVersion = needInt(m, "preferencesVersion");
            member.unreadCount = needInt(m, "unreadCount");
            member.mentionCount = needInt(m, "mentionCount");
            member.lastReadSequence = needInt(m, "lastReadSequence");
            // Files from before drafts and threads lack these.
            member.notify = stringField(m, "notify").value_or(u"all"_s);
            chat.members.append(member);
        }
        chats.append(chat);
    }
    QHash<QString, Log> logs;
    const Json &savedLogs = need(snapshot, "logs", &Json::is_object);
    for (auto it = savedLogs.begin(); it != savedLogs.end(); ++it) {
        Log log;
        log.nextSequence = needInt(it.value(), "nextSequence");
        log.prunedThrough = needInt(it.value(), "prunedThrough");
        // The sequence is checked now because appendToLog() and pruneLog() read it without
        // testing; an event lacking it would otherwise fail long after the restore.
        for (const Json &event : need(it.value(), "events", &Json::is_array)) {
            (void)needInt(event, "sequence");
            log.events.append(event);
        }
        logs.insert(fromStd(it.key()), log);
    }
    QHash<QString, FakeResponse> commands;
    const Json &savedCommands = need(snapshot, "commands", &Json::is_object);
    for (auto it = savedCommands.begin(); it != savedCommands.end(); ++it) {
        const QString body = needText(it.value(), "body");
        commands.insert(fromStd(it.key()),
                        FakeResponse::raw(int(needInt(it.value(), "status")), body.toUtf8(),
                                          {{"Content-Type", "application/json"}}));
    }
    // Files from before drafts have none.
    QHash<QString, Draft> drafts;
    // The section may be absent, but a draft entry inside it still needs a whole-number revision.
    // An entry without a draft object keeps its revision, so numbering goes on from there.
    if (const Json *saved = findField(snapshot, "drafts"); saved && saved->is_object())
        for (auto it = saved->begin(); it != saved->end(); ++it) {
            Draft draft;
            draft.revision = needInt(it.value(), "revision");
            if (const Json *object = findField(it.value(), "draft"); object && object->is_object())
                draft.draft = *object;
            drafts.insert(fromStd(it.key()), draft);
        }
    const std::int64_t counter = needInt(snapshot, "counter");
    if (counter < 0)
        throw FormatException("snapshot: negative chats counter");

    // All parsing and checking is done by this point, so the state is replaced as a whole or not
    // at all.
    m_chats = std::move(chats);
    // Cached positions belong to the old list; the next lookup builds them anew.
    m_index.clear();
    m_logs = std::move(logs);
    m_commands = std::move(commands);
    m_drafts = std::move(drafts);
    m_counter = counter;
}

} // namespace velmorix::test
