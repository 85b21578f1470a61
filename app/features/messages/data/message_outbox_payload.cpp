/*
 * Builds the stored command of one message operation, turns it into JSON text and reads that text
 * back. The factories fill the fields of one command and leave the rest at their defaults; toJson
 * writes the used fields, encode makes them text, and the fingerprint is a hash of that text.
 * decode goes the other way: it picks the command from the keys it finds and hands the values to
 * the same factories. A change to toJson's output also changes the fingerprint of newly encoded
 * payloads.
 */
#include "features/messages/data/message_outbox_payload.h"

#include <QCryptographicHash>

namespace velmorix {

namespace {

const char *const notAnObject = "message outbox payload is not an object";
const char *const invalidForward = "invalid forward outbox payload";
const char *const invalidAttachment = "invalid attachment message payload";
const char *const invalidGif = "invalid gif outbox payload";
const char *const invalidSnippet = "invalid snippet outbox payload";
const char *const invalidText = "invalid text outbox payload";

// Being noreturn, it lets decode use an optional right after the check that refuses an empty one.
[[noreturn]] void refuse(const char *text) {
    throw MessageOutboxFormatException(text);
}

Json jsonText(const QString &text) {
    return Json(toStd(text));
}

// A missing key and a value of another type give the same empty result, so optional annotations
// stored as an array or a string are dropped, not refused.
std::optional<Json> objectOnly(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    if (value == nullptr || !value->is_object())
        return std::nullopt;
    return *value;
}

} // namespace

QString textForm(MessageOutboxCommand command) {
    switch (command) {
    case MessageOutboxCommand::create:
        return QStringLiteral("MessageOutboxCommand.create");
    case MessageOutboxCommand::attachment:
        return QStringLiteral("MessageOutboxCommand.attachment");
    case MessageOutboxCommand::forward:
        return QStringLiteral("MessageOutboxCommand.forward");
    case MessageOutboxCommand::snippet:
        return QStringLiteral("MessageOutboxCommand.snippet");
    case MessageOutboxCommand::gif:
        return QStringLiteral("MessageOutboxCommand.gif");
    }
    // Reached just by a value outside the enumerators, such as one made by a cast.
    return QStringLiteral("MessageOutboxCommand.create");
}

// The default constructor is private, so outside code starts from these factories, decode or a
// copy. Fields the command does not use keep their defaults.
MessageOutboxPayload MessageOutboxPayload::text(QString text, std::optional<Json> annotations,
                                                std::optional<QString> replyToMessageId) {
    MessageOutboxPayload payload;
    payload.m_command = MessageOutboxCommand::create;
    payload.m_text = std::move(text);
    payload.m_annotations = std::move(annotations);
    payload.m_replyToMessageId = std::move(replyToMessageId);
    return payload;
}

MessageOutboxPayload MessageOutboxPayload::attachment(QString attachmentId, QString contentType,
                                                      std::optional<QString> caption,
                                                      std::optional<Json> captionAnnotations,
                                                      std::optional<QString> groupId,
                                                      std::optional<QString> replyToMessageId) {
    MessageOutboxPayload payload;
    payload.m_command = MessageOutboxCommand::attachment;
    payload.m_attachmentId = std::move(attachmentId);
    payload.m_contentType = std::move(contentType);
    payload.m_caption = std::move(caption);
    payload.m_captionAnnotations = std::move(captionAnnotations);
    payload.m_groupId = std::move(groupId);
    payload.m_replyToMessageId = std::move(replyToMessageId);
    return payload;
}

MessageOutboxPayload MessageOutboxPayload::forward(QString sourceMessageId, ForwardMode mode) {
    MessageOutboxPayload payload;
    payload.m_command = MessageOutboxCommand::forward;
    payload.m_sourceMessageId = std::move(sourceMessageId);
    payload.m_mode = mode;
    return payload;
}

MessageOutboxPayload MessageOutboxPayload::snippet(CodeSnippet snippet,
                                                   std::optional<QString> replyToMessageId) {
    MessageOutboxPayload payload;
    payload.m_command = MessageOutboxCommand::snippet;
    payload.m_snippet = std::move(snippet);
    payload.m_replyToMessageId = std::move(replyToMessageId);
    return payload;
}

MessageOutboxPayload MessageOutboxPayload::gif(QString provider, QString assetId,
                                               std::optional<QString> fallback,
                                               std::optional<QString> replyToMessageId) {
    MessageOutboxPayload payload;
    payload.m_command = MessageOutboxCommand::gif;
    payload.m_provider = std::move(provider);
    payload.m_assetId = std::move(assetId);
    payload.m_fallback = std::move(fallback);
    payload.m_replyToMessageId = std::move(replyToMessageId);
    return payload;
}

// Unset optional fields leave their key out instead of writing null, so a plain text yields the
// keys command and text alone. The gif fallback is the exception.
Json MessageOutboxPayload::toJson() const {
    Json object = Json::object();
    const auto putReply = [&] {
        if (m_replyToMessageId)
            object["replyToMessageId"] = jsonText(*m_replyToMessageId);
    };
    switch (m_command) {
    case MessageOutboxCommand::create:
        object["command"] = "message.create";
        object["text"] = jsonText(m_text);
        if (m_annotations)
            object["annotations"] = *m_annotations;
        putReply();
        break;
    case MessageOutboxCommand::attachment:
        // Text, attachment, snippet and gif share this command word. decode tells them apart by
        // the presence of attachmentId, gif or snippet, so those keys must stay distinct.
        object["command"] = "message.create";
        object["attachmentId"] = jsonText(m_attachmentId);
        object["contentType"] = jsonText(m_contentType);
        if (m_caption)
            object["caption"] = jsonText(*m_caption);
        if (m_captionAnnotations)
            object["captionAnnotations"] = *m_captionAnnotations;
        if (m_groupId)
            object["groupId"] = jsonText(*m_groupId);
        putReply();
        break;
    case MessageOutboxCommand::forward:
        object["command"] = "message.forward";
        object["sourceMessageId"] = jsonText(m_sourceMessageId);
        object["mode"] = jsonText(toWire(m_mode));
        break;
    case MessageOutboxCommand::snippet: {
        object["command"] = "message.create";
        Json snippet = Json::object();
        snippet["title"] = jsonText(m_snippet.title);
        snippet["language"] = jsonText(m_snippet.language);
        snippet["source"] = jsonText(m_snippet.source);
        object["snippet"] = std::move(snippet);
        putReply();
        break;
    }
    case MessageOutboxCommand::gif: {
        object["command"] = "message.create";
        Json gif = Json::object();
        gif["provider"] = jsonText(m_provider);
        gif["assetId"] = jsonText(m_assetId);
        // Written as null when unset, so the gif object has the same three keys either way. decode
        // turns a fallback it cannot read as a string into a set, empty one.
        gif["fallback"] = m_fallback ? jsonText(*m_fallback) : Json(nullptr);
        object["gif"] = std::move(gif);
        putReply();
        break;
    }
    }
    return object;
}

QString MessageOutboxPayload::encode() const {
    // The library writes exactly the escapes JSON requires, control
    // characters as \b, \t, \n, \f, \r or a lowercase \u00xx, and everything
    // else (non-ASCII, "/", DEL) as itself.
    return QString::fromUtf8(dumpJson(toJson()));
}

QString MessageOutboxPayload::fingerprint() const {
    return fingerprintOf(encode());
}

// SHA-256 gives 32 bytes, hence 64 hexadecimal digits, and the text is hashed as given: even one
// more space between two keys gives another value.
QString MessageOutboxPayload::fingerprintOf(const QString &encoded) {
    return QString::fromLatin1(
        QCryptographicHash::hash(encoded.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Tries the kinds in a fixed order: forward, attachment, gif, snippet, then text. The first match
// wins, so an object with both attachmentId and text becomes an attachment and its text is
// ignored. The legacy form renames three keys, for the reply, the source and the forward mode; the
// others are read alike.
MessageOutboxPayload MessageOutboxPayload::decode(const QString &text, bool legacy) {
    Json object;
    try {
        object = parseJson(text.toUtf8());
    } catch (const FormatException &) {
        // The parser's exception is replaced, so broken JSON and valid JSON that is no object,
        // such as [1], reach the caller as the same error.
        refuse(notAnObject);
    }
    if (!object.is_object())
        refuse(notAnObject);

    const std::optional<QString> reply =
        stringField(object, legacy ? "replyTo" : "replyToMessageId");

    const std::optional<QString> source =
        stringField(object, legacy ? "forwardOf" : "sourceMessageId");
    // Either sign is enough: a source without a command word is read as a forward, while the
    // forward word without a source is refused below.
    if (stringField(object, "command") == QStringLiteral("message.forward") || source) {
        const std::optional<QString> modeText =
            stringField(object, legacy ? "forwardMode" : "mode");
        const std::optional<ForwardMode> mode =
            modeText ? forwardModeFromWire(*modeText) : std::nullopt;
        // An empty source names no message: the request could never succeed.
        if (!source || source->isEmpty() || !mode)
            refuse(invalidForward);
        // A reply read above is dropped here, as a forward has no field for it.
        return forward(*source, *mode);
    }

    // The id's presence selects this branch, and from then on a content type is required; caption,
    // annotations and group may be missing.
    if (std::optional<QString> attachmentId = stringField(object, "attachmentId")) {
        std::optional<QString> contentType = stringField(object, "contentType");
        if (!contentType)
            refuse(invalidAttachment);
        return attachment(std::move(*attachmentId), std::move(*contentType),
                          stringField(object, "caption"), objectOnly(object, "captionAnnotations"),
                          stringField(object, "groupId"), reply);
    }

    // A gif value that is not an object does not select this branch; reading goes on with snippet
    // and text. In an object, provider and asset id must both be non-empty.
    if (std::optional<Json> gifObject = objectOnly(object, "gif")) {
        std::optional<QString> provider = stringField(*gifObject, "provider");
        std::optional<QString> assetId = stringField(*gifObject, "assetId");
        if (!provider || provider->isEmpty() || !assetId || assetId->isEmpty())
            refuse(invalidGif);
        return gif(std::move(*provider), std::move(*assetId),
                   stringField(*gifObject, "fallback").value_or(QString()), reply);
    }

    if (std::optional<Json> snippetObject = objectOnly(object, "snippet")) {
        std::optional<CodeSnippet> parsed = CodeSnippet::tryFrom(*snippetObject);
        if (!parsed)
            refuse(invalidSnippet);
        return snippet(std::move(*parsed), reply);
    }

    // An object that matched no other kind fails here for want of text. An empty string is
    // accepted and gives a create payload with empty text.
    std::optional<QString> body = stringField(object, "text");
    if (!body)
        refuse(invalidText);
    // The class name is needed because the local parameter named text hides the factory.
    return MessageOutboxPayload::text(std::move(*body), objectOnly(object, "annotations"), reply);
}

// Compares the fields of all commands; unused ones hold equal defaults on both sides. A new field
// must be added here too, or payloads that differ in it would count as equal.
bool operator==(const MessageOutboxPayload &a, const MessageOutboxPayload &b) {
    return a.m_command == b.m_command && a.m_text == b.m_text &&
           a.m_annotations == b.m_annotations && a.m_replyToMessageId == b.m_replyToMessageId &&
           a.m_snippet.title == b.m_snippet.title && a.m_snippet.language == b.m_snippet.language &&
           a.m_snippet.source == b.m_snippet.source && a.m_sourceMessageId == b.m_sourceMessageId &&
           a.m_mode == b.m_mode && a.m_attachmentId == b.m_attachmentId &&
           a.m_contentType == b.m_contentType && a.m_caption == b.m_caption &&
           a.m_captionAnnotations == b.m_captionAnnotations && a.m_groupId == b.m_groupId &&
           a.m_provider == b.m_provider && a.m_assetId == b.m_assetId &&
           a.m_fallback == b.m_fallback;
}

} // namespace velmorix
