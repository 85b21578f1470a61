#include "chat_list_item.h"

#include "core/errors.h"
#include "features/chats/domain/json_reading.h"

#include <array>

namespace velmorix {
namespace {

constexpr std::array<QStringView, 5> kindNames{u"direct", u"group", u"channel", u"thread",
                                               u"unknown"};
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
    return read(std::make_shared<const Json>(object));
}

ChatListItem ChatListItem::fromJson(Json &&object) {
    return read(std::make_shared<const Json>(std::move(object)));
}

ChatListItem ChatListItem::fromShared(std::shared_ptr<const Json> object) {
    return read(std::move(object));
}

ChatListItem ChatListItem::read(std::shared_ptr<const Json> kept) {
    using namespace chatjson;
    const Json &object = *kept;
    const Json *id = findField(object, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string &>().empty())
        throw FormatException("chat list item without an id");
    ChatListItem item;
    item.m_id = fromStd(id->get_ref<const std::string &>());
    item.m_kind = kindFrom(object);
    item.m_accessType = text(object, "accessType");
    item.m_title = text(object, "title").value_or(QString());
    item.m_pinned = flag(object, "pinned").value_or(false);
    item.m_muted = flag(object, "muted").value_or(false);
    item.m_archived = flag(object, "archived").value_or(false);
    item.m_lastActivityAt = strictTime(object, "lastActivityAt").value_or(Instant{});
    item.m_unreadCount = count(object, "unreadCount");
    item.m_mentionCount = count(object, "mentionCount");
    item.m_avatarUrl = text(object, "avatarUrl");
    if (const Json *message = findField(object, "lastMessage"); message && message->is_object())
        item.m_lastMessage = lastMessageFrom(*message);
    if (const Json *gazebo = findField(object, "gazebo"); gazebo && gazebo->is_object())
        item.m_gazebo = gazeboFrom(*gazebo);
    item.m_lastSequence = integer(object, "lastSequence");
    item.m_lastReadSequence = integer(object, "lastReadSequence");
    item.m_muteUntil = strictTime(object, "muteUntil");
    item.m_notificationPreference =
        text(object, "notificationPreference").value_or(QStringLiteral("all"));
    item.m_preferencesVersion = integer(object, "preferencesVersion").value_or(0);
    item.m_draftRevision = integer(object, "draftRevision").value_or(0);
    if (const Json *draft = findField(object, "draft"); draft && draft->is_object())
        item.m_draft = draftFrom(*draft);
    item.m_json = std::move(kept);
    return item;
}

ChatListItem ChatListItem::copyWith(const Changes &changes) const {
    ChatListItem copy = *this;
    if (changes.pinned)
        copy.m_pinned = *changes.pinned;
    if (changes.muted)
        copy.m_muted = *changes.muted;
    if (changes.unreadCount)
        copy.m_unreadCount = std::max<std::int64_t>(0, *changes.unreadCount);
    if (changes.mentionCount)
        copy.m_mentionCount = std::max<std::int64_t>(0, *changes.mentionCount);
    if (changes.lastReadSequence)
        copy.m_lastReadSequence = changes.lastReadSequence;
    if (changes.clearMuteUntil)
        copy.m_muteUntil.reset();
    if (changes.clearDraft)
        copy.m_draft.reset();
    else if (changes.draft)
        copy.m_draft = changes.draft;
    if (changes.draftRevision)
        copy.m_draftRevision = *changes.draftRevision;

    if (changes.json) {
        copy.m_json = std::make_shared<const Json>(*changes.json);
        return copy;
    }
    // The draft counts as unchanged only when the caller left it alone (or
    // it stays absent); a given draft is a new value even when equal.
    const bool sameDraft = (!changes.clearDraft && !changes.draft) || (!m_draft && !copy.m_draft);
    if (json().empty() || (copy.m_draftRevision == m_draftRevision && sameDraft))
        return copy;
    Json mirrored = json();
    mirrored["draftRevision"] = copy.m_draftRevision;
    mirrored["draft"] = copy.m_draft ? copy.m_draft->toJson() : Json(nullptr);
    copy.m_json = std::make_shared<const Json>(std::move(mirrored));
    return copy;
}

int ChatListItem::compare(const ChatListItem &a, const ChatListItem &b) {
    if (a.m_pinned != b.m_pinned)
        return a.m_pinned ? -1 : 1;
    if (a.m_lastActivityAt != b.m_lastActivityAt)
        return a.m_lastActivityAt > b.m_lastActivityAt ? -1 : 1;
    const int byId = QString::compare(a.m_id, b.m_id, Qt::CaseSensitive);
    return byId < 0 ? -1 : (byId > 0 ? 1 : 0);
}

std::optional<QString> ChatListItem::threadText(std::string_view key) const {
    if (m_kind != ChatKind::thread)
        return std::nullopt;
    auto value = stringField(json(), key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> ChatListItem::parentChatId() const {
    return threadText("parentChatId");
}

std::optional<QString> ChatListItem::rootMessageId() const {
    return threadText("rootMessageId");
}

std::optional<QString> ChatListItem::threadCreatedBy() const {
    return threadText("createdBy");
}

bool ChatListItem::threadJoined() const {
    return m_kind == ChatKind::thread && boolField(json(), "joined").value_or(false);
}

std::int64_t ChatListItem::threadReplyCount() const {
    return m_kind == ChatKind::thread ? chatjson::count(json(), "replyCount") : 0;
}

std::optional<Instant> ChatListItem::threadLastReplyAt() const {
    if (!threadText("lastReplyAt"))
        return std::nullopt;
    return chatjson::lenientTime(json(), "lastReplyAt");
}

QString ChatListItem::threadNotify() const {
    const auto notify = stringField(json(), "notify");
    return notify && !notify->isEmpty() ? *notify : QStringLiteral("all");
}

bool ChatListItem::external() const {
    return boolField(json(), "external").value_or(false);
}

std::optional<QString> ChatListItem::hostWorkspaceName() const {
    if (!external())
        return std::nullopt;
    const auto host = objectField(json(), "hostWorkspace");
    if (!host)
        return std::nullopt;
    auto name = stringField(*host, "name");
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    return name;
}

bool ChatListItem::mutedAt(Instant time) const {
    return m_muted && (!m_muteUntil || time < *m_muteUntil);
}

QString ChatListItem::toString() const {
    return QStringLiteral("ChatListItem(") + m_id + QStringLiteral(", ") + m_title + u')';
}

} // namespace velmorix
