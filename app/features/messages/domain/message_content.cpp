/*
 * Builds message contents from backend objects or local input, and reads typed views back out of
 * them. Each content holds a type, a version, a shared constant data object and a fallback text.
 * The type and version decide which reader applies: caption, groupId, gif and snippet first ask
 * the matching is-method and give none otherwise. Views are parsed from the data anew on each
 * call. Content of an unknown type or version still has its fallback, which display returns.
 */
#include "message_content.h"

#include "core/errors.h"
#include "features/chats/domain/json_reading.h"

namespace velmorix {
namespace {

// One object serves all contents without data, so they cost no allocation of their own. Sharing
// works because the data is const.
const std::shared_ptr<const Json> &emptyObject() {
    static const auto empty = std::make_shared<const Json>(Json::object());
    return empty;
}

std::optional<QString> nonEmptyText(const Json &object, std::string_view key) {
    auto value = stringField(object, key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// Accepts only integer numbers above zero: 320 passes, while 0, -1, 320.0 and "320" give none.
std::optional<std::int64_t> positive(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    const auto number = intField(object, key);
    if (!number || *number <= 0)
        return std::nullopt;
    return number;
}

// Looks at the type alone; isAttachment adds the check of the version.
bool isAttachmentType(const QString &type) {
    return type == u"image" || type == u"video" || type == u"file";
}

} // namespace

std::optional<MessageCaption> MessageCaption::tryFrom(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    auto text = nonEmptyText(value, "text");
    if (!text)
        return std::nullopt;
    MessageCaption caption{std::move(*text), std::nullopt};
    // Annotations that are not an object are left out, and the caption's text still counts.
    if (const Json *annotations = findField(value, "annotations");
        annotations && annotations->is_object())
        caption.annotations = *annotations;
    return caption;
}

// All three texts are needed: a snippet with an empty title, language or source gives none, not a
// partly filled one.
std::optional<CodeSnippet> CodeSnippet::tryFrom(const Json &data) {
    if (!data.is_object())
        return std::nullopt;
    auto title = nonEmptyText(data, "title");
    auto language = nonEmptyText(data, "language");
    auto source = nonEmptyText(data, "source");
    if (!title || !language || !source)
        return std::nullopt;
    return CodeSnippet{std::move(*title), std::move(*language), std::move(*source)};
}

std::optional<GifSnapshot> GifSnapshot::fromData(const Json &data) {
    if (!data.is_object())
        return std::nullopt;
    // Type errors come before the shape check: a wrong type is a disagreement
    // with the backend even in a GIF that would not be shown.
    (void)chatjson::text(data, "provider");
    (void)chatjson::text(data, "previewUrl");
    auto assetId = chatjson::text(data, "assetId");
    auto alt = chatjson::text(data, "alt");
    auto title = chatjson::text(data, "title");
    std::optional<QString> label;
    // An attribution that is not an object is ignored like a missing one; only the label inside it
    // is checked for its type.
    if (const Json *attribution = findField(data, "attribution");
        attribution && attribution->is_object())
        label = chatjson::text(*attribution, "label");
    auto mediaUrl = nonEmptyText(data, "mediaUrl");
    const auto width = positive(data, "width");
    const auto height = positive(data, "height");
    // Without an address and both sizes there is nothing to lay out. The texts are optional and
    // become empty strings, which describe tests for.
    if (!mediaUrl || !width || !height)
        return std::nullopt;
    return GifSnapshot{assetId.value_or(QString()),
                       std::move(*mediaUrl),
                       *width,
                       *height,
                       alt.value_or(QString()),
                       title.value_or(QString()),
                       label.value_or(QString())};
}

QString GifSnapshot::describe(const QString &fallback) const {
    if (!alt.isEmpty())
        return alt;
    if (!title.isEmpty())
        return title;
    return fallback;
}

// Keeps the rule that the data is an object: anything else, null included, is replaced by the
// shared empty one. The readers below rely on this when they look up members without a check.
MessageContent::MessageContent(QString type, std::int64_t version, Json data, QString fallback)
    : MessageContent(std::move(type), version,
                     data.is_object() ? std::make_shared<const Json>(std::move(data))
                                      : emptyObject(),
                     std::move(fallback)) {
}

// Takes the pointer as it is, so the caller must pass one that is not null and points to an
// object.
MessageContent::MessageContent(QString type, std::int64_t version, std::shared_ptr<const Json> data,
                               QString fallback)
    : m_type(std::move(type))
    , m_version(version)
    , m_data(std::move(data))
    , m_fallback(std::move(fallback)) {
}

namespace {

struct ContentHeader {
    QString type;
    std::int64_t version = 1;
    QString fallback;
};

// Only the type is required. A missing version counts as 1 and a missing fallback as empty, so
// {"type": "text"} is a complete header.
ContentHeader headerOf(const Json &object) {
    auto type = object.is_object() ? stringField(object, "type") : std::nullopt;
    if (!type || type->isEmpty())
        throw FormatException("message content without a type");
    const auto version = chatjson::integer(object, "version").value_or(1);
    auto fallback = chatjson::text(object, "fallback").value_or(QString());
    return {std::move(*type), version, std::move(fallback)};
}

// A path on some computer, or how far its transfer got, is never taken from
// another device's content.
bool carriesLocalState(const QString &type, const Json &data) {
    // Limited to attachment types, so data of another type may use these two names for its own
    // members. Asking first also spares contents without them the extra step.
    return isAttachmentType(type) &&
           (data.contains("localLocator") || data.contains("uploadProgress"));
}

// Takes the data by value and erases from that copy, leaving the caller's object whole. Erasing an
// absent key does nothing.
Json withoutLocalState(Json data) {
    data.erase("localLocator");
    data.erase("uploadProgress");
    return data;
}

} // namespace

MessageContent MessageContent::fromJson(const Json &object) {
    // Only the data is copied: the type, version and fallback are members of
    // their own, and a copy of the whole object held them a second time.
    ContentHeader header = headerOf(object);
    // Missing data and data that is not an object are no error: the content keeps its header and
    // can still show its fallback.
    const Json *data = findField(object, "data");
    if (!data || !data->is_object())
        return MessageContent(std::move(header.type), header.version, emptyObject(),
                              std::move(header.fallback));
    Json kept = carriesLocalState(header.type, *data) ? withoutLocalState(*data) : *data;
    return MessageContent(std::move(header.type), header.version, std::move(kept),
                          std::move(header.fallback));
}

// The text goes both into the data and into the fallback. display then finds the two equal and
// returns the fallback's shared copy.
MessageContent MessageContent::text(const QString &text, std::optional<Json> annotations) {
    Json data = {{"text", toStd(text)}};
    if (annotations)
        data["annotations"] = std::move(*annotations);
    return MessageContent(QStringLiteral("text"), 1, std::move(data), text);
}

MessageContent MessageContent::fromAttachment(const Attachment &attachment, const QString &caption,
                                              std::optional<Json> captionAnnotations,
                                              std::optional<QString> groupId) {
    // A caption of nothing but white space counts as none, and its annotations are then dropped
    // with it.
    const QString trimmed = caption.trimmed();
    const bool captioned = !trimmed.isEmpty();
    // Chosen by the start of the MIME type: "image/png" gives image, "video/mp4" gives video, and
    // "application/pdf" falls through to file.
    const QString type = attachment.mimeType.startsWith(u"image/")   ? QStringLiteral("image")
                         : attachment.mimeType.startsWith(u"video/") ? QStringLiteral("video")
                                                                     : QStringLiteral("file");
    Json data = Json::object();
    data["attachmentId"] = toStd(attachment.id);
    data["fileName"] = toStd(attachment.fileName);
    data["mimeType"] = toStd(attachment.mimeType);
    data["byteSize"] = attachment.byteSize;
    data["url"] = toStd(attachment.downloadUrl);
    // Optional members are written only when they have a value, so readers meet a missing member
    // and not a null.
    if (attachment.previewUrl)
        data["previewUrl"] = toStd(*attachment.previewUrl);
    data["previewStatus"] = toStd(toWire(attachment.previewStatus));
    data["scanStatus"] = toStd(toWire(attachment.scanStatus));
    if (attachment.width)
        data["width"] = *attachment.width;
    if (attachment.height)
        data["height"] = *attachment.height;
    if (attachment.durationMs)
        data["durationMs"] = *attachment.durationMs;
    // This and uploadProgress describe the sending device. They live only in content built here,
    // as fromJson strips both from what it reads.
    if (attachment.localLocator)
        data["localLocator"] = toStd(*attachment.localLocator);
    if (attachment.uploadProgress)
        data["uploadProgress"] = *attachment.uploadProgress;
    if (groupId)
        data["groupId"] = toStd(*groupId);
    if (captioned) {
        Json captionObject = {{"text", toStd(trimmed)}};
        if (captionAnnotations)
            captionObject["annotations"] = std::move(*captionAnnotations);
        data["caption"] = std::move(captionObject);
    }
    // Photos and videos get a general word and files their name, each followed by the caption if
    // there is one: "Photo · At the lake" or "report.pdf · Final".
    QString fallback = type == u"image"   ? QStringLiteral("Photo")
                       : type == u"video" ? QStringLiteral("Video")
                                          : attachment.fileName;
    if (captioned)
        fallback += QStringLiteral(" \u00B7 ") + trimmed;
    // Only a captioned attachment is version 2; one without a caption stays at version 1.
    // isAttachment accepts both.
    return MessageContent(type, captioned ? 2 : 1, std::move(data), std::move(fallback));
}

// Names the chosen GIF by provider and asset id only. With no media address or sizes in the data,
// gif() gives none for this content and display shows the fallback.
MessageContent MessageContent::gifSelection(const QString &assetId, const QString &fallback,
                                            const QString &provider) {
    Json data = {{"provider", toStd(provider)}, {"assetId", toStd(assetId)}};
    return MessageContent(QStringLiteral("gif"), 1, std::move(data), fallback);
}

MessageContent MessageContent::fromSnippet(const CodeSnippet &snippet) {
    const QString title = snippet.title.trimmed();
    // The title and language are tidied, so " Go " is stored as "go". The source is kept exactly
    // as given, since its white space can carry meaning.
    Json data = {{"title", toStd(title)},
                 {"language", toStd(snippet.language.trimmed().toLower())},
                 {"source", toStd(snippet.source)}};
    return MessageContent(QStringLiteral("snippet"), 1, std::move(data),
                          snippetFallback(title, snippet.source));
}

QString MessageContent::snippetFallback(const QString &title, const QString &source) {
    constexpr int maxLines = 6;
    constexpr qsizetype maxCodePoints = 500;
    QString normalized = source;
    // The pairs must go first: replacing single carriage returns before them would turn each
    // "\r\n" into two line breaks and use up the line limit twice as fast.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    const QStringList lines = normalized.split(u'\n');
    const QString joined = lines.mid(0, maxLines).join(u'\n');

    // Cut at a code point, never inside a surrogate pair.
    qsizetype codePoints = 0;
    // `cut` counts UTF-16 units while `codePoints` counts characters toward the limit. After 499
    // letters an emoji made of a surrogate pair is the 500th code point and moves `cut` from 499
    // to 501, so it stays whole. A lone surrogate counts as one.
    qsizetype cut = 0;
    while (cut < joined.size() && codePoints < maxCodePoints) {
        cut += joined.at(cut).isHighSurrogate() && cut + 1 < joined.size() &&
                       joined.at(cut + 1).isLowSurrogate()
                   ? 2
                   : 1;
        ++codePoints;
    }
    // Either limit can shorten the text. Seven short lines leave `cut` at the end of the six
    // joined ones, so only the line count tells that something is missing.
    const bool shortened = cut < joined.size() || lines.size() > maxLines;
    // The title comes on top of the 500 code points and is not cut itself.
    QString result = title + u'\n' + joined.left(cut);
    if (shortened)
        result += u'\u2026';
    return result;
}

// Measured after trimming, as fromSnippet stores it, and in UTF-16 units, so an emoji outside the
// basic plane counts as two. A title of exactly the limit fits.
bool MessageContent::snippetTitleFits(const QString &title) {
    return title.trimmed().size() <= maxSnippetTitleLength;
}

// A later version of a known type is not read as this one, since its data may mean something else;
// display then uses its fallback.
bool MessageContent::isPlainText() const {
    return m_type == u"text" && m_version == 1;
}

bool MessageContent::isAttachment() const {
    return isAttachmentType(m_type) && (m_version == 1 || m_version == 2);
}

bool MessageContent::isSnippet() const {
    return m_type == u"snippet" && m_version == 1;
}

// The version does not matter here or in isSystem, as neither needs the data to be understood.
bool MessageContent::isTombstone() const {
    return m_type == u"tombstone";
}

bool MessageContent::isSystem() const {
    return m_type == u"system";
}

bool MessageContent::isGif() const {
    return m_type == u"gif" && m_version == 1;
}

QString MessageContent::display() const {
    if (isPlainText()) {
        // Mostly the fallback repeats the text: every row showing it then
        // shares the fallback's copy instead of holding one of its own.
        if (auto text = stringField(*m_data, "text"); text && !text->isEmpty())
            return *text == m_fallback ? m_fallback : *text;
    }
    return m_fallback;
}

// None means that this is no attachment, that it has no caption, or that the caption has no usable
// text. The version is not asked, so a caption in version 1 is read as well.
std::optional<MessageCaption> MessageContent::caption() const {
    if (!isAttachment())
        return std::nullopt;
    const Json *caption = findField(*m_data, "caption");
    return caption ? MessageCaption::tryFrom(*caption) : std::nullopt;
}

std::optional<QString> MessageContent::groupId() const {
    if (!isAttachment())
        return std::nullopt;
    return nonEmptyText(*m_data, "groupId");
}

// None does not mean that the type is different: a GIF with incomplete data gives none too. A
// member of the wrong type raises, as in fromData.
std::optional<GifSnapshot> MessageContent::gif() const {
    if (!isGif())
        return std::nullopt;
    return GifSnapshot::fromData(*m_data);
}

std::optional<CodeSnippet> MessageContent::snippet() const {
    if (!isSnippet())
        return std::nullopt;
    return CodeSnippet::tryFrom(*m_data);
}

// Writes the four members fromJson reads. The data goes out whole, so content built on this device
// takes its localLocator and uploadProgress along.
Json MessageContent::toJson() const {
    return Json{{"type", toStd(m_type)},
                {"version", m_version},
                {"data", *m_data},
                {"fallback", toStd(m_fallback)}};
}

} // namespace velmorix
