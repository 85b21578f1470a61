/*
 * Keeps each chat's messages, pins, reactions, read marks and event log in memory, and sends every
 * change to the sockets of those who may read the chat. Changes go through publish(), which gives
 * the event the chat's next sequence number, logs it and hands it to the hub. Who belongs to a
 * chat is asked of a ChatMembership: StaticMembership holds fixed lists, while ChatsMembership
 * passes the questions to a chats backend and carries news both ways, previews and read marks out,
 * system notices and thread summaries in. The constructor ties the two together and the destructor
 * unties them.
 */
#include "fake_messages_backend.h"

#include "core/errors.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_socket_hub.h"
#include "features/messages/domain/text_analysis.h"

using namespace Qt::StringLiterals;

namespace velmorix::test {

// Replaces whatever was set for the chat before. The direct mark is removed as well as added, so a
// chat set again as a group does not stay direct.
void StaticMembership::setChat(const QString &chatId, QStringList members, bool direct) {
    m_members.insert(chatId, std::move(members));
    if (direct)
        m_direct.insert(chatId);
    else
        m_direct.remove(chatId);
}

// A chat that was never set has no members, so the answer is false.
bool StaticMembership::isMember(const QString &chatId, const QString &userId) const {
    return m_members.value(chatId).contains(userId);
}

QStringList StaticMembership::membersOf(const QString &chatId) const {
    return m_members.value(chatId);
}

bool StaticMembership::isDirect(const QString &chatId) const {
    return m_direct.contains(chatId);
}

// Membership of a thread is wider than its own list: it falls back to the members of the parent
// chat. Publishing asks this per client, so people who do not follow a thread still get its
// events.
bool ChatsMembership::isMember(const QString &chatId, const QString &userId) const {
    const auto *chat = m_chats.chat(chatId);
    if (!chat)
        return false;
    if (chat->member(userId))
        return true;
    // Everyone in the group may read its threads, followed or not.
    const auto *parent = chat->type == u"thread" ? m_chats.chat(chat->parentChatId) : nullptr;
    return parent && parent->member(userId);
}

// Lists the chat's own members only. For a thread that can be fewer people than isMember() admits,
// so do not use one in place of the other. An unknown chat gives an empty list.
QStringList ChatsMembership::membersOf(const QString &chatId) const {
    QStringList ids;
    if (const auto *chat = m_chats.chat(chatId))
        for (const auto &member : chat->members)
            ids << member.userId;
    return ids;
}

// Hooks the conversation up to the chats backend, or unhooks it when given null. The callbacks
// hold a bare pointer to `messages`, so attach(nullptr) has to run before that object is gone; its
// destructor sees to that.
void ChatsMembership::attach(FakeMessagesBackend *messages) {
    m_messages = messages;
    if (!messages) {
        m_chats.onThreadSummary = nullptr;
        m_chats.mayStartThread = nullptr;
        m_chats.onSystemNotice = nullptr;
        return;
    }
    // Group events reach the conversation as system messages, which the
    // client words itself; the row takes their English preview.
    m_chats.onSystemNotice = [messages](const QString &chatId, const Json &data,
                                        const QString &preview) {
        // The empty sender marks the message as nobody's. Together with the "system" type it makes
        // isLiveMessage() refuse it, so no thread can be started from a notice.
        messages->postContent(
            chatId, QString(),
            Json{{"type", "system"}, {"version", 1}, {"data", data}, {"fallback", toStd(preview)}});
    };
    m_chats.onThreadSummary = [messages](const QString &chatId, const QString &messageId,
                                         const Json &summary) {
        messages->setThreadSummary(chatId, messageId, summary);
    };
    m_chats.mayStartThread = [messages](const QString &chatId, const QString &messageId) {
        return messages->isLiveMessage(chatId, messageId);
    };
}

// An unknown chat is not direct. markSeen() uses the answer to label its receipts "direct" or
// "group".
bool ChatsMembership::isDirect(const QString &chatId) const {
    const auto *chat = m_chats.chat(chatId);
    return chat && chat->type == u"direct";
}

// Moves the chat's row along with the conversation. The two sides take their arguments in a
// different order, and several are strings that would swap without a compiler error.
void ChatsMembership::messagePosted(const QString &chatId, const QString &messageId,
                                    const QString &senderId, const QString &preview, bool mention,
                                    std::int64_t sequence) {
    m_chats.postMessage(chatId, senderId, preview, mention, sequence, messageId);
}

void ChatsMembership::chatRead(const QString &chatId, const QString &userId, std::int64_t sequence,
                               std::int64_t unread) {
    m_chats.markRead(chatId, userId, sequence, unread);
}

void ChatsMembership::messageChanged(const QString &chatId, std::int64_t sequence,
                                     const QString &preview) {
    m_chats.replacePreview(chatId, sequence, preview);
}

// Gives the chats backend a way to ask for a chat's latest sequence, so the number is kept in one
// place. Passing null takes it away again.
void ChatsMembership::countEventsWith(std::function<std::int64_t(const QString &chatId)> latest) {
    m_chats.eventSequence = std::move(latest);
}

// The membership is tied in last, when the other members are ready, since from then on it may call
// back into this object. It is held by reference and used again in the destructor, so it has to
// outlive this backend.
FakeMessagesBackend::FakeMessagesBackend(FakeBackend &backend, FakeAuthBackend &auth,
                                         ChatMembership &membership, FakeSocketHub *hub,
                                         Clock clock)
    : m_backend(backend)
    , m_auth(auth)
    , m_membership(membership)
    , m_hub(hub)
    , m_clock(std::move(clock)) {
    installRoutes();
    installCatalogueRoute();
    m_membership.countEventsWith([this](const QString &chatId) { return chatSequence(chatId); });
    m_membership.attach(this);
}

// Both callbacks point at this object; left in place, the next question or notice from the chats
// side would reach freed memory.
FakeMessagesBackend::~FakeMessagesBackend() {
    m_membership.countEventsWith(nullptr);
    m_membership.attach(nullptr);
}

// Stores the summary on the message a thread hangs from and publishes the whole message. An
// unknown chat or message is ignored, and find() is used so that asking does not create the chat.
void FakeMessagesBackend::setThreadSummary(const QString &chatId, const QString &messageId,
                                           const Json &summary) {
    const auto found = m_chats.find(chatId);
    if (found == m_chats.end())
        return;
    Json *message = findMessage(*found, messageId);
    // A message without a thread reads as null here, so an unchanged summary, or null for a
    // message that never had one, causes no event.
    if (!message || message->value("thread", Json()) == summary)
        return;
    (*message)["thread"] = summary;
    publish(chatId, u"message.updated"_s, Json{{"message", *message}});
    changed();
}

// Tells whether a thread may start from the message: it must exist, not be deleted, have a sender
// and not be a system notice.
bool FakeMessagesBackend::isLiveMessage(const QString &chatId, const QString &messageId) const {
    const auto found = m_chats.constFind(chatId);
    if (found == m_chats.constEnd())
        return false;
    for (const Json &message : found->messages)
        if (stringField(message, "id") == messageId)
            return !message.contains("deletedAt") &&
                   !stringField(message, "senderId").value_or(QString()).isEmpty() &&
                   message.value("content", Json::object()).value("type", std::string()) !=
                       "system";
    return false;
}

// Registers a page that messages can link to; withLinkPreview() finds it by name and puts the
// title and description in the preview. Add the page before posting the link, because the preview
// is made once, when the message is created.
void FakeMessagesBackend::addPage(const QString &name, const QString &title,
                                  const QString &description) {
    m_pages.insert(name, {title, description});
}

void FakeMessagesBackend::setPageImage(const QString &name, QByteArray png) {
    m_pageImages.insert(name, std::move(png));
}

// Null when the page has no image, which callers test for. The address is built from the backend's
// current base URL at each call.
Json FakeMessagesBackend::pageImageJson(const QString &name) const {
    if (!m_pageImages.contains(name))
        return Json();
    QUrl url = m_backend.baseUrl();
    url.setPath(u"/pages/"_s + name + u"/image.png"_s);
    return Json{{"url", toStd(url.toString())}};
}

// The address to put in a message's text. Its host, port and "/pages/" path are what
// withLinkPreview() looks for, so the two must change together.
QUrl FakeMessagesBackend::pageUrl(const QString &name) const {
    QUrl url = m_backend.baseUrl();
    url.setPath(u"/pages/"_s + name);
    return url;
}

// Falls back from the display name to the e-mail, and for an id without an account to the Russian
// for "former member", so messages of a removed account still show a name.
QString FakeMessagesBackend::nameOf(const QString &userId) const {
    if (const auto *account = m_auth.accountWithId(userId))
        return account->displayName.isEmpty() ? account->email : account->displayName;
    return u"Бывший участник"_s;
}

// One counter serves all prefixes, so numbers within a prefix have gaps: a fresh backend's first
// post is "msg_1" and its event "evt_2". The snapshot keeps the counter so that ids do not repeat
// after a restore.
QString FakeMessagesBackend::nextId(const char *prefix) {
    return QString::fromLatin1(prefix) + u'_' + QString::number(++m_counter);
}

// Call it once the whole change is in place, as the listener may look at the state at once.
// newMessage() leaves this to the methods that call it.
void FakeMessagesBackend::changed() {
    if (onChanged)
        onChanged();
}

// Removes a message with its pins and reactions without publishing anything: connected clients are
// not told, the sequence does not move, and earlier events about the message stay in the log.
void FakeMessagesBackend::forget(const QString &chatId, const QString &messageId) {
    Chat &chat = m_chats[chatId];
    chat.messages.removeIf(
        [&](const Json &message) { return stringField(message, "id") == messageId; });
    chat.pins.removeIf([&](const Json &pin) { return stringField(pin, "messageId") == messageId; });
    chat.reactions.remove(messageId);
    // Marked here directly, because this change does not pass through publish(), where the others
    // are marked by touch().
    m_dirtyChats.insert(chatId);
    m_dirtyMessages[chatId].insert(messageId);
    changed();
}

// The pointer leads into chat.messages and holds until that list changes, so use it before
// appending or removing. Null when there is no such message.
Json *FakeMessagesBackend::findMessage(Chat &chat, const QString &messageId) {
    // The newest are asked for most; a long history is not walked for them.
    for (auto it = chat.messages.rbegin(); it != chat.messages.rend(); ++it)
        if (stringField(*it, "id") == messageId)
            return &*it;
    return nullptr;
}

// Counts reactions by emoji: entries of A 👍, B 👍 and C ❤ give 2 and 1. With a viewer,
// currentUserReaction is always present, null if they have not reacted. Without one the key is
// left out, which is how events are built, since one frame goes to everyone.
Json FakeMessagesBackend::reactionsFor(const Chat &chat, const QString &messageId,
                                       const std::optional<QString> &viewerId) const {
    Json counts = Json::object();
    std::optional<QString> mine;
    for (const auto &[userId, emoji] : chat.reactions.value(messageId)) {
        const std::string key = toStd(emoji);
        counts[key] = counts.contains(key) ? counts[key].get<std::int64_t>() + 1 : 1;
        if (viewerId && userId == *viewerId)
            mine = emoji;
    }
    Json reactions = {{"counts", counts}};
    if (viewerId)
        reactions["currentUserReaction"] = mine ? Json(toStd(*mine)) : Json();
    return reactions;
}

// Gives the message as one viewer should see it. Reactions are kept apart from the stored message
// because part of them differs per viewer; they are added to a copy here.
Json FakeMessagesBackend::render(const QString &chatId, const Json &message,
                                 const QString &viewerId) const {
    Json shown = message;
    const QString id = stringField(message, "id").value_or(QString());
    const Chat &chat = m_chats[chatId];
    if (chat.reactions.contains(id))
        shown["reactions"] = reactionsFor(chat, id, viewerId);
    return shown;
}

// Appends an event to the chat's log and sends it to the connected readers, answering its
// sequence. Numbers start at 1 and rise by one per event in a chat, so a client can tell when it
// has missed something. Change the stored state first: the event describes it as already done.
std::int64_t FakeMessagesBackend::publish(const QString &chatId, const QString &type,
                                          const Json &data) {
    Chat &chat = m_chats[chatId];
    const std::int64_t sequence = ++chat.sequence;
    const QString id = nextId("evt");
    touch(chatId, data);
    chat.events.append(Json{{"id", toStd(id)},
                            {"type", toStd(type)},
                            {"version", 1},
                            {"sequence", sequence},
                            {"data", data}});
    if (m_hub) {
        const Json frame = {{"id", toStd(id)},
                            {"type", toStd(type)},
                            {"version", 1},
                            {"sequence", sequence},
                            {"scope", {{"type", "chat"}, {"id", toStd(chatId)}}},
                            {"occurredAt", toStd(formatIso8601(m_clock()))},
                            {"data", data}};
        // Each client is tested as the event goes out, so someone who has lost access gets nothing
        // more even if the socket is still open.
        m_hub->publishToChatWhere(chatId, frame, [&](int position, const FakeSocketHub::Client &c) {
            // remove() uses the mark up, so just one event is held back from that position. The
            // event is in the log already, which leaves the client a gap in the sequence that it
            // can notice and fill.
            if (m_withheld.remove(chatId + u'|' + QString::number(position)) > 0)
                return false;
            return m_membership.isMember(chatId, c.userId);
        });
    }
    return sequence;
}

// Lets a test lose one event on the way to one client. The key joins chat and position with "|" in
// the same way as publish(), which has to find it.
void FakeMessagesBackend::withholdNextEvent(const QString &chatId, int position) {
    m_withheld.insert(chatId + u'|' + QString::number(position), 1);
}

// Reads through value(), so asking about an unknown chat answers 0 and does not create it.
std::int64_t FakeMessagesBackend::chatSequence(const QString &chatId) const {
    return m_chats.value(chatId).sequence;
}

QList<Json> FakeMessagesBackend::events(const QString &chatId) const {
    return m_chats.value(chatId).events;
}

// Adds a preview for the first link that leads to a page registered with addPage(). The content
// comes back unchanged if it has no text, if its annotations suppress previews, or if no link
// fits. Nothing is fetched; the data comes from m_pages.
Json FakeMessagesBackend::withLinkPreview(const Json &content) const {
    const Json *data = findField(content, "data");
    const auto text = data ? stringField(*data, "text") : std::nullopt;
    if (!text)
        return content;
    const Json *annotations = findField(*data, "annotations");
    if (annotations && annotations->is_object() &&
        annotations->value("suppressLinkPreview", false) == true)
        return content;
    const QUrl origin = m_backend.baseUrl();
    for (const LinkSpan &link : findLinks(*text)) {
        // Host and port must both be this backend's own, so links to other sites get no preview.
        if (link.uri.host() != origin.host() || link.uri.port() != origin.port() ||
            !link.uri.path().startsWith(u"/pages/"))
            continue;
        // Seven is the length of "/pages/", so "/pages/launch" gives "launch". A name nobody
        // registered moves the search on to the next link.
        const QString name = link.uri.path().mid(7);
        const auto page = m_pages.constFind(name);
        if (page == m_pages.constEnd())
            continue;
        Json result = content;
        // The text may come without annotations; indexing creates them as null, and the test below
        // turns that into an object. Existing annotations, mentions among them, are kept.
        Json &target = result["data"]["annotations"];
        if (!target.is_object())
            target = Json::object();
        target["version"] = 1;
        target["linkPreview"] = {{"url", toStd(link.uri.toString())},
                                 {"start", link.start},
                                 {"end", link.end},
                                 {"siteName", "Velmorix"},
                                 {"title", toStd(page->first)},
                                 {"description", toStd(page->second)}};
        if (const Json image = pageImageJson(name); !image.is_null())
            target["linkPreview"]["image"] = image;
        return result;
    }
    return content;
}

// The common path of the post methods: builds the message, stores it, publishes it, then moves the
// chat's row. It does not call changed(), and the copy it returns is no longer tied to the stored
// one.
Json FakeMessagesBackend::newMessage(const QString &chatId, const Caller &sender, const QString &id,
                                     std::optional<QString> clientId, Json content,
                                     std::optional<QString> replyTo, std::optional<Json> forward) {
    Chat &chat = m_chats[chatId];
    Json message = {{"id", toStd(id)}};
    if (clientId)
        message["clientId"] = toStd(*clientId);
    message["chatId"] = toStd(chatId);
    message["senderId"] = toStd(sender.userId);
    message["sender"] = {{"principalId", toStd(sender.userId)},
                         {"principalType", "user"},
                         {"displayName", toStd(sender.name)}};
    message["createdAt"] = toStd(formatIso8601(m_clock()));
    message["content"] = withLinkPreview(content);
    // Foretells the number that publish() is about to give the event. In a chat at 41 the message
    // gets 42, and publish() then raises 41 to 42. Publishing anything else in this chat between
    // here and that call would set them apart.
    message["sequence"] = chat.sequence + 1;
    message["revision"] = 0;
    if (replyTo) {
        // The quote is a copy of the sender, type and preview at this moment, so later changes to
        // the quoted message do not reach it. If the id is unknown the message is sent without a
        // quote.
        if (Json *quoted = findMessage(chat, *replyTo)) {
            const Json &quotedContent = (*quoted)["content"];
            message["replyTo"] = {
                {"messageId", toStd(*replyTo)},
                {"snapshot",
                 {{"senderId", quoted->value("senderId", "")},
                  {"senderName",
                   toStd(nameOf(stringField(*quoted, "senderId").value_or(QString())))},
                  {"contentType", quotedContent.value("type", "text")},
                  {"preview", quotedContent.value("fallback", "")}}}};
        }
    }
    if (forward)
        message["forward"] = *forward;
    chat.messages.append(message);
    publish(chatId, u"message.created"_s, Json{{"message", message}});
    const QString preview = rowPreviewOf(message["content"]);
    // True as soon as the message mentions anyone at all; who it is does not matter here.
    bool mention = false;
    if (const Json *annotations = findField(message["content"]["data"], "annotations"))
        if (const Json *mentions = findField(*annotations, "mentions");
            mentions && mentions->is_array())
            mention = !mentions->empty();
    // Comes after the event is published, so when the row changes the message is already in the
    // conversation and the chat's sequence includes it.
    m_membership.messagePosted(chatId, fromStd(message.value("id", std::string())),
                               sender.userId, preview, mention,
                               message.value("sequence", std::int64_t(0)));
    return message;
}

// Words the line shown in the chat list. Attachments get a Russian word or the file's name, then
// the caption if there is one: a photo captioned "Sea" gives "Фото · Sea". A file with a blank
// name becomes "Файл". Other content uses its fallback as it is.
QString FakeMessagesBackend::rowPreviewOf(const Json &content) {
    const QString fallback = fromStd(content.value("fallback", std::string()));
    const std::string type = content.value("type", std::string());
    if (type != "image" && type != "video" && type != "file")
        return fallback;
    // The client writes these in English; its users read the list in Russian.
    const Json data = content.value("data", Json::object());
    QString preview = type == "image"   ? u"Фото"_s
                      : type == "video" ? u"Видео"_s
                                        : stringField(data, "fileName").value_or(QString());
    if (preview.trimmed().isEmpty())
        preview = u"Файл"_s;
    if (const Json *caption = findField(data, "caption"); caption && caption->is_object())
        if (const QString text = stringField(*caption, "text").value_or(QString()).trimmed();
            !text.isEmpty())
            preview += u" · "_s + text;
    return preview;
}

// For callers that need to know the id beforehand. It has to be new to the chat, because
// findMessage() stops at the first match from the end and would hide an older message with the
// same id.
Json FakeMessagesBackend::postWithId(const QString &chatId, const QString &senderId,
                                     const QString &messageId, Json content) {
    Json message = newMessage(chatId, Caller{senderId, nameOf(senderId), {}}, messageId,
                              std::nullopt, std::move(content), std::nullopt, std::nullopt);
    changed();
    return message;
}

// The text doubles as the fallback, from which quotes, pins and the chat list take their preview.
Json FakeMessagesBackend::post(const QString &chatId, const QString &senderId, const QString &text,
                               std::optional<QString> replyTo, std::optional<Json> annotations) {
    Json data = {{"text", toStd(text)}};
    if (annotations)
        data["annotations"] = *annotations;
    Json content = {{"type", "text"}, {"version", 1}, {"data", data}, {"fallback", toStd(text)}};
    Json message = newMessage(chatId, Caller{senderId, nameOf(senderId), {}}, nextId("msg"),
                              std::nullopt, std::move(content), std::move(replyTo), std::nullopt);
    changed();
    return message;
}

// Turns the description of an uploaded file into message content. Two keys change name on the way:
// "id" becomes "attachmentId" and "downloadUrl" becomes "url".
Json FakeMessagesBackend::postAttachment(const QString &chatId, const QString &senderId,
                                         const QString &type, const Json &file) {
    // The same description a send of the uploaded file would store.
    Json stored = {{"attachmentId", file.value("id", Json())}};
    // These are always written, as null if the file lacks them, while the optional ones further
    // down are left out when missing or null.
    for (const char *key : {"fileName", "mimeType", "byteSize"})
        stored[key] = file.value(key, Json());
    stored["url"] = file.value("downloadUrl", Json());
    for (const char *key : {"status", "scanStatus", "previewUrl", "previewStatus", "playbackStatus",
                            "width", "height", "durationMs"})
        if (file.contains(key) && !file[key].is_null())
            stored[key] = file[key];
    const char *fallback = type == u"image" ? "Photo" : type == u"video" ? "Video" : "File";
    Json content = {
        {"type", toStd(type)}, {"version", 1}, {"data", stored}, {"fallback", fallback}};
    Json message = newMessage(chatId, Caller{senderId, nameOf(senderId), {}}, nextId("msg"),
                              std::nullopt, std::move(content), std::nullopt, std::nullopt);
    changed();
    return message;
}

// Posts content of any type as given. Here `replyTo` is a finished quote, not the id of a message
// to look up, so it can show a message this chat does not hold.
Json FakeMessagesBackend::postContent(const QString &chatId, const QString &senderId, Json content,
                                      std::optional<Json> replyTo) {
    Json message = newMessage(chatId, Caller{senderId, nameOf(senderId), {}}, nextId("msg"),
                              std::nullopt, std::move(content), std::nullopt, std::nullopt);
    if (replyTo) {
        message["replyTo"] = *replyTo;
        // newMessage() has stored its own copy as the last entry, so the quote has to be written
        // there too and not just on the returned message.
        m_chats[chatId].messages.back() = message;
    }
    changed();
    return message;
}

// A user has one reaction per message: the old entry goes before the new one is added, so reacting
// again replaces it and the same emoji twice still counts once.
void FakeMessagesBackend::react(const QString &chatId, const QString &messageId,
                                const QString &userId, const QString &emoji) {
    Chat &chat = m_chats[chatId];
    auto &list = chat.reactions[messageId];
    list.removeIf([&](const auto &entry) { return entry.first == userId; });
    list.append({userId, emoji});
    publish(chatId, u"reaction.updated"_s,
            Json{{"messageId", toStd(messageId)},
                 {"reactions", reactionsFor(chat, messageId, std::nullopt)}});
    changed();
}

// Does nothing for an unknown message. The preview and the name of who pinned it are copied into
// the pin, so later changes to either do not show there.
void FakeMessagesBackend::pinMessage(const QString &chatId, const QString &messageId,
                                     const QString &userId) {
    Chat &chat = m_chats[chatId];
    const Json *message = findMessage(chat, messageId);
    if (!message)
        return;
    Json pin = {{"messageId", toStd(messageId)},
                {"chatId", toStd(chatId)},
                {"sequence", message->value("sequence", 0)},
                {"preview", (*message)["content"].value("fallback", "")},
                {"pinnedAt", toStd(formatIso8601(m_clock()))},
                {"pinnedBy", {{"userId", toStd(userId)}, {"displayName", toStd(nameOf(userId))}}}};
    chat.pins.append(pin);
    publish(chatId, u"message.pinned"_s, Json{{"pin", pin}});
    changed();
}

// Moves a user's delivered mark, and with `read` also the read mark, forward but never back.
// Reading implies delivery, so a late delivery report for something already read changes nothing
// and publishes nothing. A chat without any state is left alone and not created.
void FakeMessagesBackend::markSeen(const QString &chatId, const QString &userId,
                                   std::int64_t sequence, bool read) {
    if (!m_chats.contains(chatId))
        return;
    Chat &chat = m_chats[chatId];
    // A client cannot have seen more than there is: in a chat at 10, a report of 15 is stored as
    // 10. The receipt is an event itself and takes number 11, but still reports 10.
    sequence = std::min(sequence, chat.sequence);
    bool raised = false;
    for (auto *markers : {&chat.delivered, read ? &chat.read : nullptr}) {
        if (markers && sequence > markers->value(userId)) {
            markers->insert(userId, sequence);
            raised = true;
        }
    }
    if (!raised)
        return;
    Json data = {{"chatId", toStd(chatId)},
                 {"userId", toStd(userId)},
                 {"visibility", m_membership.isDirect(chatId) ? "direct" : "group"}};
    data[read ? "lastReadSequence" : "lastDeliveredSequence"] = sequence;
    publish(chatId, read ? u"receipt.read"_s : u"receipt.delivered"_s, data);
    changed();
}

// Saves the conversations, the maps of answered sends and edits, and the id counter. Pages, their
// images and withheld marks are not included, so they have to be set up again after a restore.
Json FakeMessagesBackend::snapshot() const {
    Json chats = Json::object();
    forEachSorted(m_chats, [&](const QString &chatId, const Chat &chat) {
        Json reactions = Json::object();
        forEachSorted(chat.reactions, [&](const QString &messageId, const auto &entries) {
            Json list = Json::array();
            for (const auto &[userId, emoji] : entries)
                list.push_back(Json::array({toStd(userId), toStd(emoji)}));
            reactions[toStd(messageId)] = list;
        });
        Json delivered = Json::object();
        forEachSorted(chat.delivered, [&](const QString &userId, std::int64_t sequence) {
            delivered[toStd(userId)] = sequence;
        });
        Json read = Json::object();
        forEachSorted(chat.read, [&](const QString &userId, std::int64_t sequence) {
            read[toStd(userId)] = sequence;
        });
        const auto array = [](const QList<Json> &items) {
            Json list = Json::array();
            for (const Json &item : items)
                list.push_back(item);
            return list;
        };
        chats[toStd(chatId)] = {{"sequence", chat.sequence},
                                {"messages", array(chat.messages)},
                                {"events", array(chat.events)},
                                {"pins", array(chat.pins)},
                                {"reactions", reactions},
                                {"delivered", delivered},
                                {"read", read}};
    });
    Json sends = Json::object();
    forEachSorted(m_sends, [&](const QString &key, const QString &messageId) {
        sends[toStd(key)] = toStd(messageId);
    });
    Json edits = Json::object();
    forEachSorted(m_edits,
                  [&](const QString &key, const Json &answered) { edits[toStd(key)] = answered; });
    return Json{{"chats", chats}, {"sends", sends}, {"edits", edits}, {"counter", m_counter}};
}

// Reads everything into local maps and replaces the held state at the end, so a FormatException on
// the way leaves it untouched. It is strict on purpose of meaning: a chat without one of its lists
// or marks is refused, not filled with defaults.
void FakeMessagesBackend::restore(const Json &snapshot) {
    const auto text = [](const Json &value) {
        if (!value.is_string())
            throw FormatException("messages snapshot: expected text");
        return fromStd(value.get<std::string>());
    };
    const auto integer = [](const Json &value) {
        if (!value.is_number_integer())
            throw FormatException("messages snapshot: expected an integer");
        return value.get<std::int64_t>();
    };
    // Returns a reference into the snapshot and not a copy. The loops call items() on the result,
    // and a temporary object there could be gone before the first round.
    const auto object = [](const Json &value, const char *key) -> const Json & {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_object())
            throw FormatException(std::string("messages snapshot without ") + key);
        return *it;
    };
    const auto list = [](const Json &value, const char *key) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_array())
            throw FormatException(std::string("messages snapshot without ") + key);
        return QList<Json>(it->begin(), it->end());
    };
    if (!snapshot.is_object())
        throw FormatException("messages snapshot is not an object");
    QHash<QString, Chat> chats;
    for (const auto &[id, value] : object(snapshot, "chats").items()) {
        Chat chat;
        // A missing sequence reads as null, which integer() refuses. Starting again from zero
        // would hand out numbers that the saved events already use.
        chat.sequence = integer(value.value("sequence", Json()));
        chat.messages = list(value, "messages");
        chat.events = list(value, "events");
        chat.pins = list(value, "pins");
        for (const auto &[messageId, entries] : object(value, "reactions").items()) {
            auto &target = chat.reactions[fromStd(messageId)];
            for (const Json &entry : entries) {
                if (!entry.is_array() || entry.size() != 2)
                    throw FormatException("messages snapshot: bad reaction");
                target.append({text(entry[0]), text(entry[1])});
            }
        }
        for (const auto &[userId, sequence] : object(value, "delivered").items())
            chat.delivered.insert(fromStd(userId), integer(sequence));
        for (const auto &[userId, sequence] : object(value, "read").items())
            chat.read.insert(fromStd(userId), integer(sequence));
        chats.insert(fromStd(id), std::move(chat));
    }
    QHash<QString, QString> sends;
    for (const auto &[key, value] : object(snapshot, "sends").items())
        sends.insert(fromStd(key), text(value));
    QHash<QString, Json> edits;
    for (const auto &[key, value] : object(snapshot, "edits").items())
        edits.insert(fromStd(key), value);
    const std::int64_t counter = integer(snapshot.value("counter", Json()));
    // Nothing from here on parses or throws a FormatException. Pointers from findMessage() into
    // the old chats end with this assignment.
    m_chats = std::move(chats);
    m_sends = std::move(sends);
    m_edits = std::move(edits);
    m_counter = counter;
    // The whole state is new, so marks on single chats and messages would not cover it.
    m_everythingChanged = true;
}

} // namespace velmorix::test
