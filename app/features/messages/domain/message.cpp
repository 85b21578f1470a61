/*
 * Turns the backend's message objects and local sends into Message values, and derives changed
 * copies from them. fromJson checks id, chatId and content first, reads the parts through their
 * tryFrom, and keeps the whole object as text in `raw`. The two pending builders fill the same
 * fields from arguments and leave `raw` null and `sequence` unset, so compare puts their messages
 * after the sequenced ones. A part of the wrong shape is dropped, while a member of the wrong JSON
 * type can fail the whole message. The copying methods leave the original untouched, and
 * withThread alone rewrites `raw`.
 */
#include "message.h"

#include "core/errors.h"
#include "features/chats/domain/json_reading.h"

#include <array>

namespace velmorix {
namespace {

// Indexed by the enum's value in both directions, so the order must stay that of ForwardMode:
// toWire reads entry n for value n, and forwardModeFromWire casts the found index back.
constexpr std::array forwardModeNames{u"attributed", u"anonymous", u"copy"};

// Folds a missing and an empty text into none, so callers need one check for a required id.
std::optional<QString> nonEmptyText(const Json &object, std::string_view key) {
    auto value = stringField(object, key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// An object member, or an empty object when it is anything else.
const Json &objectOrEmpty(const Json &object, std::string_view key) {
    // Static because the function hands out a reference: a local object would be gone on return.
    // The other branch points into `object`, so the result must not outlive that either.
    static const Json empty = Json::object();
    const Json *value = findField(object, key);
    return value && value->is_object() ? *value : empty;
}

// The text under `key`, or under `fallbackKey` only when `key` is missing or null.
std::optional<QString> textWithFallback(const Json &object, std::string_view key,
                                        std::string_view fallbackKey) {
    // The choice rests on the presence of `key` alone. A present value of the wrong type is still
    // read here and does not make the fallback count.
    if (findField(object, key))
        return chatjson::text(object, key);
    return chatjson::text(object, fallbackKey);
}

// Only a non-empty text counts; no type error.
std::optional<QString> idWithFallback(const Json &object, std::string_view key,
                                      std::string_view fallbackKey) {
    // An empty or non-string value under `key` does not lead on to the fallback: {"principalId":
    // "", "id": "u1"} gives none, while {"id": "u1"} gives "u1".
    const Json *value = findField(object, key);
    if (!value)
        value = findField(object, fallbackKey);
    if (!value || !value->is_string() || value->get_ref<const std::string &>().empty())
        return std::nullopt;
    return fromStd(value->get_ref<const std::string &>());
}

// A missing part and one its tryFrom rejects both come out as none. A JsonTypeError from tryFrom
// passes through to the caller of fromJson.
template<typename Part> std::optional<Part> member(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    return value ? Part::tryFrom(*value) : std::nullopt;
}

} // namespace

// The names stand in the order of the enum's values. A value added to the enum without a name here
// makes at() throw std::out_of_range.
QString debugName(MessageDelivery value) {
    static const std::array names{u"stored", u"pending", u"failed"};
    return QStringLiteral("MessageDelivery.") +
           QString::fromUtf16(names.at(static_cast<int>(value)));
}

QString debugName(MessageReceipt value) {
    static const std::array names{u"none", u"sent", u"delivered", u"read"};
    return QStringLiteral("MessageReceipt.") +
           QString::fromUtf16(names.at(static_cast<int>(value)));
}

QString debugName(ForwardMode value) {
    return QStringLiteral("ForwardMode.") + toWire(value);
}

QString toWire(ForwardMode mode) {
    return QString::fromUtf16(forwardModeNames.at(static_cast<int>(mode)));
}

// The match is exact, case included: "copy" is index 2 and gives ForwardMode::copy, "Copy" gives
// none.
std::optional<ForwardMode> forwardModeFromWire(const QString &text) {
    for (std::size_t i = 0; i < forwardModeNames.size(); ++i) {
        if (text == QStringView(forwardModeNames[i]))
            return static_cast<ForwardMode>(i);
    }
    return std::nullopt;
}

std::optional<MessageSender> MessageSender::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    (void)textWithFallback(value, "principalType", "type");
    // Read before the id and name are checked, so that a wrong type is reported even for a sender
    // that would be dropped anyway.
    auto avatarUrl = chatjson::text(value, "avatarUrl");
    auto id = idWithFallback(value, "principalId", "id");
    auto name = idWithFallback(value, "displayName", "name");
    if (!id || !name)
        return std::nullopt;
    // A sender without the flag counts as a regular one.
    const auto guest = boolField(value, "guest");
    return MessageSender{std::move(*id), std::move(*name), std::move(avatarUrl),
                         guest.value_or(false)};
}

// Only messageId is required. The snapshot's texts are read first, so a wrong type among them
// raises even when the id is missing.
std::optional<MessageReply> MessageReply::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    // Without a usable snapshot the reads below work on an empty object and find nothing, which
    // leaves a reply that holds just its id.
    const Json &snapshot = objectOrEmpty(value, "snapshot");
    (void)chatjson::text(snapshot, "senderId");
    auto senderName = chatjson::text(snapshot, "senderName");
    auto contentType = chatjson::text(snapshot, "contentType");
    auto preview = chatjson::text(snapshot, "preview");
    auto messageId = nonEmptyText(value, "messageId");
    if (!messageId)
        return std::nullopt;
    return MessageReply{std::move(*messageId), std::move(senderName), std::move(contentType),
                        std::move(preview)};
}

// contentType alone does not count as something to show, so a reply changed by withDeletedReply
// answers false.
bool MessageReply::hasSnapshot() const {
    return (preview && !preview->isEmpty()) || (senderName && !senderName->isEmpty());
}

std::optional<MessageForward> MessageForward::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    const Json &original = objectOrEmpty(value, "originalSender");
    (void)chatjson::text(original, "id");
    auto originalName = chatjson::text(original, "displayName");
    const auto modeText = stringField(value, "mode");
    const auto mode = modeText ? forwardModeFromWire(*modeText) : std::nullopt;
    // sourceMessageId must be present and non-empty for the forward to count, but it is not kept
    // in the result. An unknown mode drops the forward as well.
    if (!mode || !nonEmptyText(value, "sourceMessageId"))
        return std::nullopt;
    return MessageForward{*mode, std::move(originalName)};
}

std::optional<MessageThread> MessageThread::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    auto id = nonEmptyText(value, "id");
    if (!id)
        return std::nullopt;
    MessageThread thread;
    thread.id = std::move(*id);
    thread.title = stringField(value, "title").value_or(QString());
    // A count that is not an integer leaves the default 0, and a negative one is raised to 0: -2
    // gives 0, 2.0 gives 0, 7 gives 7.
    if (const Json *count = findField(value, "replyCount"); count && count->is_number_integer())
        thread.replyCount = std::max<std::int64_t>(0, intField(value, "replyCount").value_or(0));
    thread.lastReplyAt = chatjson::lenientTime(value, "lastReplyAt");
    if (const Json *authors = findField(value, "lastAuthors"); authors && authors->is_array()) {
        for (const Json &author : *authors) {
            // The limit counts accepted names, not array entries, so unusable entries take no
            // place: ["", "a", 5, "b", "c", "d"] gives a, b, c.
            if (thread.lastAuthors.size() == maxAuthors)
                break;
            if (author.is_string() && !author.get_ref<const std::string &>().empty())
                thread.lastAuthors.append(fromStd(author.get_ref<const std::string &>()));
        }
    }
    thread.archived = boolField(value, "archived").value_or(false);
    return thread;
}

// Writes the members tryFrom reads, under the same names, since withThread puts this object into
// `raw`, from which the thread can be read again. An unknown lastReplyAt becomes null instead of
// being left out.
Json MessageThread::toJson() const {
    Json authors = Json::array();
    for (const QString &author : lastAuthors)
        authors.push_back(toStd(author));
    return Json{{"id", toStd(id)},
                {"title", toStd(title)},
                {"replyCount", replyCount},
                {"lastReplyAt", lastReplyAt ? Json(toStd(formatIso8601(*lastReplyAt))) : Json()},
                {"lastAuthors", std::move(authors)},
                {"archived", archived}};
}

std::optional<MessageReactions> MessageReactions::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    MessageReactions reactions;
    if (const Json *counts = findField(value, "counts"); counts && counts->is_object()) {
        for (const auto &[emoji, count] : counts->items()) {
            // One bad entry is skipped and the other counts stay. Zero and negative counts are
            // dropped below, so a listed emoji has at least one reaction.
            if (!count.is_number_integer())
                continue;
            const auto number = looseInt(count);
            if (number && *number > 0)
                reactions.counts.emplace_back(fromStd(emoji), *number);
        }
    }
    // Tests for the key, not its value: a null says that the user has no reaction, which is known.
    // Only an object without the key leaves the question open for over() to fill.
    reactions.currentUserReactionKnown = value.contains("currentUserReaction");
    reactions.currentUserReaction = nonEmptyText(value, "currentUserReaction");
    return reactions;
}

std::optional<std::int64_t> MessageReactions::countOf(const QString &emoji) const {
    for (const auto &[key, count] : counts) {
        if (key == emoji)
            return count;
    }
    return std::nullopt;
}

// The counts are this value's in either case; only the user's own reaction is carried over.
// Without a `previous` the value comes back as it is, still marked as not knowing.
MessageReactions MessageReactions::over(const std::optional<MessageReactions> &previous) const {
    if (currentUserReactionKnown || !previous)
        return *this;
    return MessageReactions{counts, previous->currentUserReaction, true};
}

// Works in two steps, first taking back the current reaction, then adding the new one. With counts
// A 3, B 1 and current B, choosing A removes B and gives A 4. Choosing A again gives A 3 and no
// current reaction.
MessageReactions MessageReactions::toggled(const QString &emoji) const {
    MessageReactions next{counts, std::nullopt, true};
    if (currentUserReaction) {
        auto it =
            std::find_if(next.counts.begin(), next.counts.end(), [&](const ReactionCount &entry) {
                return entry.first == *currentUserReaction;
            });
        // The current reaction may have no entry in the counts, and then there is nothing to
        // lower.
        if (it != next.counts.end()) {
            // The last reaction takes its entry with it, so no emoji stays behind with a count of
            // 0, just as tryFrom lets none in.
            if (it->second <= 1)
                next.counts.erase(it);
            else
                --it->second;
        }
        // Choosing the current reaction ends here: `next` was built without a current reaction, so
        // this is the withdrawn state.
        if (*currentUserReaction == emoji)
            return next;
    }
    // Searched only now, because the erase above may have moved the entries. An emoji nobody has
    // used yet goes to the end with count 1.
    auto it = std::find_if(next.counts.begin(), next.counts.end(),
                           [&](const ReactionCount &entry) { return entry.first == emoji; });
    if (it == next.counts.end())
        next.counts.emplace_back(emoji, 1);
    else
        ++it->second;
    next.currentUserReaction = emoji;
    return next;
}

// With counts X 1, A 2, B 3 and the catalogue B, A, C the result is B 3, A 2, X 1. C has no count
// and is skipped; X is not in the catalogue and comes last.
std::vector<ReactionCount> MessageReactions::ordered(const QStringList &catalogue) const {
    std::vector<ReactionCount> result;
    result.reserve(counts.size());
    for (const QString &emoji : catalogue) {
        if (const auto count = countOf(emoji))
            result.emplace_back(emoji, *count);
    }
    for (const auto &entry : counts) {
        if (!catalogue.contains(entry.first))
            result.push_back(entry);
    }
    return result;
}

Message Message::fromJson(const Json &object) {
    const auto id = object.is_object() ? stringField(object, "id") : std::nullopt;
    const auto chatId = object.is_object() ? stringField(object, "chatId") : std::nullopt;
    // The id must not be empty, but chatId only has to be present. Both are checked before any
    // part is read, so a failure here leaves nothing half built.
    if (!id || id->isEmpty() || !chatId)
        throw FormatException("message without an id or chatId");
    const Json *content = findField(object, "content");
    if (!content || !content->is_object())
        throw FormatException("message without content");

    Message message;
    message.id = *id;
    message.chatId = *chatId;
    message.sender = member<MessageSender>(object, "sender");
    message.clientId = chatjson::text(object, "clientId");
    // The explicit senderId wins over the id inside `sender`. With neither, senderId stays empty
    // and isSystem takes the message for one of the system.
    if (auto senderId = chatjson::text(object, "senderId"))
        message.senderId = std::move(*senderId);
    else if (message.sender)
        message.senderId = message.sender->id;
    // A missing creation time becomes the default Instant, not an error.
    message.createdAt = chatjson::strictTime(object, "createdAt").value_or(Instant{});
    message.sequence = chatjson::integer(object, "sequence");
    message.revision = chatjson::integer(object, "revision").value_or(0);
    message.editedAt = chatjson::strictTime(object, "editedAt");
    message.deletedAt = chatjson::strictTime(object, "deletedAt");
    message.replyTo = member<MessageReply>(object, "replyTo");
    message.forward = member<MessageForward>(object, "forward");
    message.reactions = member<MessageReactions>(object, "reactions");
    message.thread = member<MessageThread>(object, "thread");
    message.content = MessageContent::fromJson(*content);
    message.delivery = MessageDelivery::stored;
    // True for "thread": null too, which `message.thread` cannot show, as it is none in both
    // cases.
    message.rawNamesThread = object.contains("thread");
    // The whole object is kept, including members that no field here holds.
    message.raw = dumpJson(object);
    return message;
}

Message Message::pending(std::optional<Json> annotations, QString chatId, QString clientId,
                         Instant createdAt, std::optional<MessageReply> replyTo,
                         std::optional<MessageSender> sender, QString senderId, QString text,
                         std::optional<Attachment> attachment, std::optional<QString> groupId) {
    Message message;
    // Copied before the next line moves clientId away; swapping the two lines would leave the id
    // empty. Until a server form replaces it, the message goes by its client id.
    message.id = clientId;
    message.clientId = std::move(clientId);
    message.chatId = std::move(chatId);
    message.senderId = std::move(senderId);
    message.sender = std::move(sender);
    message.createdAt = createdAt;
    // With an attachment the text becomes its caption, and the annotations belong to that caption.
    // Only one branch runs, so the annotations are moved once.
    message.content =
        attachment ? MessageContent::fromAttachment(*attachment, text, std::move(annotations),
                                                    std::move(groupId))
                   : MessageContent::text(text, std::move(annotations));
    message.replyTo = std::move(replyTo);
    message.delivery = MessageDelivery::pending;
    return message;
}

// Unlike pending, this leaves clientId unset, as the given id is meant to last.
Message Message::pendingCanonical(QString chatId, Instant createdAt, QString id,
                                  std::optional<MessageReply> replyTo,
                                  std::optional<MessageSender> sender, QString senderId,
                                  CanonicalOptions options) {
    Message message;
    message.id = std::move(id);
    message.chatId = std::move(chatId);
    message.senderId = std::move(senderId);
    message.sender = std::move(sender);
    message.createdAt = createdAt;
    // The first option present decides, in the order content, snippet, attachment, text, and the
    // ones after it are ignored. Text serves as the caption of an attachment; with no options at
    // all the result is an empty text message.
    if (options.content)
        message.content = std::move(*options.content);
    else if (options.snippet)
        message.content = MessageContent::fromSnippet(*options.snippet);
    else if (options.attachment)
        message.content = MessageContent::fromAttachment(
            *options.attachment, options.text.value_or(QString()), std::move(options.annotations),
            std::move(options.groupId));
    else
        message.content =
            MessageContent::text(options.text.value_or(QString()), std::move(options.annotations));
    message.replyTo = std::move(replyTo);
    message.delivery = MessageDelivery::pending;
    return message;
}

// A sequence outranks the clock: a message with sequence 7 comes before one without, even if it
// was created later. Sequences 5 and 7 give -1; creation times matter only when both lack a
// sequence.
int Message::compare(const Message &a, const Message &b) {
    if (a.sequence && b.sequence)
        return *a.sequence < *b.sequence ? -1 : (*a.sequence > *b.sequence ? 1 : 0);
    if (a.sequence)
        return -1;
    if (b.sequence)
        return 1;
    return a.createdAt < b.createdAt ? -1 : (a.createdAt > b.createdAt ? 1 : 0);
}

// Either sign is enough: a deletion time, or content that the backend replaced by a tombstone.
bool Message::isDeleted() const {
    return deletedAt.has_value() || content.isTombstone();
}

bool Message::isSystem() const {
    return content.isSystem() || senderId.isEmpty();
}

bool Message::canBeEditedBy(const QString &userId, Instant now) const {
    // isSystem also covers an empty `userId`, which would otherwise match the empty senderId of a
    // system message.
    if (senderId != userId || isSystem() || deletedAt || content.isTombstone() ||
        !content.isPlainText())
        return false;
    if (delivery != MessageDelivery::stored)
        return false;
    // A copy reads as the user's own message and may be edited; attributed and anonymous forwards
    // may not.
    if (forward && forward->mode != ForwardMode::copy)
        return false;
    // The limit itself is outside: at exactly 48 hours after createdAt editing is over.
    return now - createdAt < editWindow;
}

// The delivery state is replaced in every case, the content only when one is given. `raw` still
// holds the object read from the backend, not the new content.
Message Message::copyWith(MessageDelivery newDelivery,
                          std::optional<MessageContent> newContent) const {
    Message copy = *this;
    copy.delivery = newDelivery;
    if (newContent)
        copy.content = std::move(*newContent);
    return copy;
}

Message Message::withoutReply() const {
    if (!replyTo)
        return *this;
    Message copy = *this;
    copy.replyTo.reset();
    return copy;
}

Message Message::withReactions(std::optional<MessageReactions> newReactions) const {
    Message copy = *this;
    copy.reactions = std::move(newReactions);
    return copy;
}

// Keeps the messageId but drops the name and preview, so nothing of the deleted message is left in
// the quote. A second call finds "tombstone" and changes nothing.
Message Message::withDeletedReply() const {
    if (!replyTo || replyTo->contentType == QStringLiteral("tombstone"))
        return *this;
    Message copy = *this;
    copy.replyTo =
        MessageReply{replyTo->messageId, std::nullopt, QStringLiteral("tombstone"), std::nullopt};
    return copy;
}

Message Message::withThread(std::optional<MessageThread> newThread) const {
    Message copy = *this;
    // Local forms have no `raw` to rewrite; for them only the field changes and rawNamesThread
    // stays as it was.
    if (!raw.isNull()) {
        Json object = parseJson(raw);
        // A removed thread is written as null, not erased, so that `raw` still names it. This must
        // come before newThread is moved into the copy below.
        object["thread"] = newThread ? newThread->toJson() : Json();
        copy.raw = dumpJson(object);
        copy.rawNamesThread = true;
    }
    copy.thread = std::move(newThread);
    return copy;
}

QString Message::toString() const {
    return QStringLiteral("Message(") + id + QStringLiteral(", seq: ") +
           (sequence ? QString::number(*sequence) : QStringLiteral("null")) + QStringLiteral(", ") +
           debugName(delivery) + u')';
}

} // namespace velmorix
