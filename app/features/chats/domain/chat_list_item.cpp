/*
 * Turns the backend's JSON for a chat row into a value over shared data, and orders and edits such
 * rows. The `from...` readers all end in `read`, which fills the fields and then calls `keepJson`
 * for the lenient ones and for the row's JSON text. `copyWith` works on a fresh copy of the data,
 * so other holders of the row see no change, and it writes draft changes through to the stored
 * text unless it is handed new JSON.
 */
#include "chat_list_item.h"

#include "core/errors.h"
#include "features/chats/domain/json_reading.h"

#include <array>

namespace velmorix {
namespace {

// The position in the list is the enum value, in both directions, so the order must follow
// `ChatKind`. "channel" sits at index 2 and becomes `ChatKind(2)`; the last entry is left out of
// the search since it is the fallback anyway.
constexpr std::array<QStringView, 5> kindNames{u"direct", u"group", u"channel", u"thread",
                                               u"unknown"};
// Indexed by `ChatListReceipt` in the same way; a text outside the list reads as no receipt.
constexpr std::array<QStringView, 3> receiptNames{u"sent", u"delivered", u"read"};

ChatKind kindFrom(const Json &object) {
    // Any value that is not one of the four texts, in exactly that case.
    if (const auto type = stringField(object, "type"))
        for (std::size_t i = 0; i + 1 < kindNames.size(); ++i)
            if (*type == kindNames[i])
                return ChatKind(i);
    return ChatKind::unknown;
}

std::optional<ChatListReceipt> receiptFrom(const Json &object) {
    if (const auto receipt = stringField(object, "receipt"))
        for (std::size_t i = 0; i < receiptNames.size(); ++i)
            if (*receipt == receiptNames[i])
                return ChatListReceipt(i);
    return std::nullopt;
}

// A message without an id is dropped before the checks below run, so a broken time in it does no
// harm to the row.
std::optional<ChatLastMessage> lastMessageFrom(const Json &object) {
    auto id = stringField(object, "id");
    if (!id)
        return std::nullopt;
    // Neither is kept, but a broken one means a broken row.
    (void)chatjson::strictTime(object, "createdAt");
    (void)chatjson::integer(object, "sequence");
    ChatLastMessage message;
    message.id = std::move(*id);
    message.senderId = stringField(object, "senderId").value_or(QString());
    message.senderName = stringField(object, "senderName");
    message.preview = stringField(object, "preview").value_or(QString());
    message.receipt = receiptFrom(object);
    return message;
}

// Without `text` the draft is dropped whole and its time is never looked at; an empty text still
// makes a draft.
std::optional<ChatDraft> draftFrom(const Json &object) {
    auto text = stringField(object, "text");
    if (!text)
        return std::nullopt;
    ChatDraft draft;
    draft.revision = intField(object, "revision").value_or(0);
    draft.text = std::move(*text);
    draft.replyToMessageId = stringField(object, "replyToMessageId");
    draft.updatedAt = chatjson::strictTime(object, "updatedAt");
    return draft;
}

// A gazebo in a bad format costs the row only that field; other exceptions pass through.
std::optional<Gazebo> gazeboFrom(const Json &value) {
    try {
        return Gazebo::fromJson(value);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

Json optionalText(const std::optional<QString> &text) {
    return text ? Json(toStd(*text)) : Json(nullptr);
}

} // namespace

QString toText(ChatKind kind) {
    return QStringLiteral("ChatKind.") + kindNames[std::size_t(kind)].toString();
}

QString toText(ChatListReceipt receipt) {
    return QStringLiteral("ChatListReceipt.") + receiptNames[std::size_t(receipt)].toString();
}

Json ChatDraft::toJson() const {
    return Json{{"revision", revision},
                {"text", toStd(text)},
                {"replyToMessageId", optionalText(replyToMessageId)},
                {"updatedAt", updatedAt ? Json(toStd(formatIso8601(*updatedAt))) : Json(nullptr)}};
}

ChatListItem ChatListItem::fromJson(const Json &object) {
    return read(object);
}

// The local takes the tree over from the caller and frees it on return, since the row keeps text
// and not the tree.
ChatListItem ChatListItem::fromJson(Json &&object) {
    const Json kept = std::move(object);
    return read(kept);
}

ChatListItem ChatListItem::fromShared(std::shared_ptr<const Json> object) {
    return read(*object);
}

// The text must be parsed before it is moved. Its bytes are kept as they came, which saves
// serialising the object again.
ChatListItem ChatListItem::fromText(QByteArray text) {
    const Json object = parseJson(text);
    return read(object, std::move(text));
}

ChatListItem ChatListItem::read(const Json &object, QByteArray compact) {
    using namespace chatjson;
    const Json *id = findField(object, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string &>().empty())
        throw FormatException("chat list item without an id");
    auto item = std::make_shared<Data>();
    item->id = fromStd(id->get_ref<const std::string &>());
    item->kind = kindFrom(object);
    item->accessType = text(object, "accessType");
    item->title = text(object, "title").value_or(QString());
    item->pinned = flag(object, "pinned").value_or(false);
    item->muted = flag(object, "muted").value_or(false);
    item->archived = flag(object, "archived").value_or(false);
    item->lastActivityAt = strictTime(object, "lastActivityAt").value_or(Instant{});
    item->unreadCount = count(object, "unreadCount");
    item->mentionCount = count(object, "mentionCount");
    item->avatarUrl = text(object, "avatarUrl");
    if (const Json *message = findField(object, "lastMessage"); message && message->is_object())
        item->lastMessage = lastMessageFrom(*message);
    if (const Json *gazebo = findField(object, "gazebo"); gazebo && gazebo->is_object())
        item->gazebo = boxed(gazeboFrom(*gazebo));
    item->lastSequence = integer(object, "lastSequence");
    item->lastReadSequence = integer(object, "lastReadSequence");
    item->muteUntil = strictTime(object, "muteUntil");
    item->notificationPreference =
        text(object, "notificationPreference").value_or(QStringLiteral("all"));
    item->preferencesVersion = integer(object, "preferencesVersion").value_or(0);
    item->draftRevision = integer(object, "draftRevision").value_or(0);
    if (const Json *draft = findField(object, "draft"); draft && draft->is_object())
        item->draft = boxed(draftFrom(*draft));
    // Comes last because `keepJson` reads the kind set above to decide on thread fields.
    keepJson(*item, object, std::move(compact));
    return ChatListItem(std::move(item));
}

// Also runs on a copy that already holds values from earlier JSON, so what may be absent now is
// reset first. Title, counts and the other fields set in `read` are left alone, and thread fields
// follow the kind the row already has.
void ChatListItem::keepJson(Data &item, const Json &object, QByteArray compact) {
    // Lenient readers only: none of these keys makes a row unreadable.
    item.external = boolField(object, "external").value_or(false);
    item.hostWorkspaceName.reset();
    // A name of blanks alone counts as none; any other is kept untrimmed.
    if (item.external)
        if (const auto host = objectField(object, "hostWorkspace"))
            if (auto name = stringField(*host, "name"); name && !name->trimmed().isEmpty())
                item.hostWorkspaceName = std::move(name);
    const auto notify = stringField(object, "notify");
    item.notify = notify && !notify->isEmpty() ? *notify : QStringLiteral("all");
    item.draftSpentRevision = intField(object, "draftSpentRevision");
    item.thread.reset();
    if (item.kind == ChatKind::thread) {
        // A new object, not an edit in place: a copied `Data` points at the same thread fields as
        // the row it came from.
        auto thread = std::make_shared<ThreadFields>();
        const auto nonEmpty = [&object](std::string_view key) -> std::optional<QString> {
            auto value = stringField(object, key);
            if (!value || value->isEmpty())
                return std::nullopt;
            return value;
        };
        thread->parentChatId = nonEmpty("parentChatId");
        thread->rootMessageId = nonEmpty("rootMessageId");
        thread->createdBy = nonEmpty("createdBy");
        thread->joined = boolField(object, "joined").value_or(false);
        thread->replyCount = chatjson::count(object, "replyCount");
        if (nonEmpty("lastReplyAt"))
            thread->lastReplyAt = chatjson::lenientTime(object, "lastReplyAt");
        item.thread = std::move(thread);
    }
    item.text = compact.isNull() ? dumpJson(object) : std::move(compact);
}

Json ChatListItem::json() const {
    return parseJson(d->text);
}

ChatListItem ChatListItem::copyWith(const Changes &changes) const {
    auto copy = std::make_shared<Data>(*d);
    if (changes.pinned)
        copy->pinned = *changes.pinned;
    if (changes.muted)
        copy->muted = *changes.muted;
    if (changes.unreadCount)
        copy->unreadCount = std::max<std::int64_t>(0, *changes.unreadCount);
    if (changes.mentionCount)
        copy->mentionCount = std::max<std::int64_t>(0, *changes.mentionCount);
    if (changes.lastReadSequence)
        copy->lastReadSequence = changes.lastReadSequence;
    if (changes.clearMuteUntil)
        copy->muteUntil.reset();
    // With both `clearDraft` and `draft` given, clearing wins.
    if (changes.clearDraft)
        copy->draft.reset();
    else if (changes.draft)
        copy->draft = boxed(changes.draft);
    if (changes.draftRevision)
        copy->draftRevision = *changes.draftRevision;

    // New JSON replaces the stored text as given; draft changes made above stay in the fields and
    // are not written into it.
    if (changes.json) {
        keepJson(*copy, *changes.json);
        return ChatListItem(std::move(copy));
    }
    // The draft counts as unchanged only when the caller left it alone (or
    // it stays absent); a given draft is a new value even when equal.
    const bool sameDraft = (!changes.clearDraft && !changes.draft) || (!d->draft && !copy->draft);
    // Pins, mutes and counts aren't mirrored, so a change to those alone ends here and `json()`
    // still shows the old values. Going from revision 4 to 5 with `clearDraft` carries on, and
    // writes 5 and a null draft.
    if (copy->draftRevision == d->draftRevision && sameDraft)
        return ChatListItem(std::move(copy));
    Json mirrored = json();
    // An empty document stays empty instead of growing into an object with only draft keys.
    if (mirrored.empty())
        return ChatListItem(std::move(copy));
    mirrored["draftRevision"] = copy->draftRevision;
    mirrored["draft"] = copy->draft ? (*copy->draft)->toJson() : Json(nullptr);
    copy->text = dumpJson(mirrored);
    return ChatListItem(std::move(copy));
}

// Negative puts `a` first: pinned before unpinned, then the later activity, then the smaller id.
// The id breaks ties, so rows with equal times sort the same way whatever order they came in.
int ChatListItem::compare(const ChatListItem &a, const ChatListItem &b) {
    if (a.d->pinned != b.d->pinned)
        return a.d->pinned ? -1 : 1;
    if (a.d->lastActivityAt != b.d->lastActivityAt)
        return a.d->lastActivityAt > b.d->lastActivityAt ? -1 : 1;
    const int byId = QString::compare(a.d->id, b.d->id, Qt::CaseSensitive);
    return byId < 0 ? -1 : (byId > 0 ? 1 : 0);
}

std::optional<QString> ChatListItem::parentChatId() const {
    return d->thread ? d->thread->parentChatId : std::nullopt;
}

std::optional<QString> ChatListItem::rootMessageId() const {
    return d->thread ? d->thread->rootMessageId : std::nullopt;
}

std::optional<QString> ChatListItem::threadCreatedBy() const {
    return d->thread ? d->thread->createdBy : std::nullopt;
}

bool ChatListItem::threadJoined() const {
    return d->thread && d->thread->joined;
}

std::int64_t ChatListItem::threadReplyCount() const {
    return d->thread ? d->thread->replyCount : 0;
}

std::optional<Instant> ChatListItem::threadLastReplyAt() const {
    return d->thread ? d->thread->lastReplyAt : std::nullopt;
}

// The end is exclusive: muted until 10:00, a row is muted at 9:59 and no longer at 10:00. Without
// an end it stays muted; an end without the flag mutes nothing.
bool ChatListItem::mutedAt(Instant time) const {
    return d->muted && (!d->muteUntil || time < *d->muteUntil);
}

QString ChatListItem::toString() const {
    return QStringLiteral("ChatListItem(") + d->id + QStringLiteral(", ") + d->title + u')';
}

} // namespace velmorix
