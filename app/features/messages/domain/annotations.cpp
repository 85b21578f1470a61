/*
 * Reads and writes the JSON annotations that go with a message's text: mentions as ranges of the
 * text, one link preview, and a flag that suppresses the preview. The reading functions check the
 * JSON against the text it belongs to and give back typed spans, or nothing when a required part
 * does not fit. The `...Of` functions take the text and annotations out of a plain-text message
 * and pass them to the `...In` functions, which also work on text and annotations held apart. The
 * writing functions build the same shape that the readers accept.
 */
#include "annotations.h"

#include "features/messages/domain/text_analysis.h"

namespace velmorix {
namespace {

// The version must be a JSON integer: a string "1" or a float 1.0 is refused, and so is anything
// that is not an object, such as the null value that stands for absent annotations.
bool isVersionOne(const Json &annotations) {
    if (!annotations.is_object())
        return false;
    const Json *version = findField(annotations, "version");
    return version && version->is_number_integer() && looseInt(*version) == 1;
}

// No value for a missing field, a string or a float, so callers tell "absent" from 0.
std::optional<qsizetype> integer(const Json &object, std::string_view key) {
    const Json *value = findField(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return looseInt(*value);
}

// An absent string becomes an empty one, which is what the source labels test before they fall
// back to the host.
QString textOr(const Json &object, std::string_view key) {
    return stringField(object, key).value_or(QString());
}

bool isWebUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QString withoutWww(QString host) {
    if (host.startsWith(u"www."))
        host.remove(0, 4);
    return host;
}

// No value means the content is not plain text or has no text field; an empty text is still a
// value.
std::optional<QString> plainText(const MessageContent &content) {
    if (!content.isPlainText())
        return std::nullopt;
    return stringField(content.data(), "text");
}

// No spans give no annotations at all rather than an object with an empty list.
std::optional<Json> mentionAnnotations(const std::vector<MentionSpan> &spans, bool withNames) {
    if (spans.empty())
        return std::nullopt;
    Json mentions = Json::array();
    for (const MentionSpan &span : spans) {
        Json mention = {{"userId", toStd(span.userId)}, {"start", span.start}, {"end", span.end}};
        if (withNames)
            mention["displayName"] = toStd(span.displayName);
        mentions.push_back(std::move(mention));
    }
    return Json{{"version", 1}, {"mentions", std::move(mentions)}};
}

} // namespace

QString MentionSpan::toString() const {
    return QStringLiteral("MentionSpan(@%1 → %2, %3..%4)")
        .arg(displayName, userId)
        .arg(start)
        .arg(end);
}

std::optional<LinkPreviewImage> LinkPreviewImage::fromData(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    const auto url = stringField(value, "url");
    const auto width = integer(value, "width");
    const auto height = integer(value, "height");
    // Both sides must be above zero, so whoever lays out the picture can divide by either.
    if (!url || url->isEmpty() || !width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    return LinkPreviewImage{*url, *width, *height};
}

QString LinkPreview::host() const {
    return withoutWww(url.host());
}

QString LinkPreview::sourceLabel() const {
    return siteName.isEmpty() ? host() : siteName;
}

QString LinkPreview::toString() const {
    return QStringLiteral("LinkPreview(%1, %2..%3 → %4)")
        .arg(sourceLabel())
        .arg(start)
        .arg(end)
        .arg(url.toString());
}

std::optional<LinkPreviewMetadata> LinkPreviewMetadata::fromData(const Json &value) {
    if (!value.is_object())
        return std::nullopt;
    const auto text = stringField(value, "url");
    if (!text || text->isEmpty())
        return std::nullopt;
    QUrl url(*text);
    if (!isWebUrl(url))
        return std::nullopt;
    // The picture is optional: one that fails its own checks is left out and the rest of the
    // metadata stays.
    const Json *image = findField(value, "image");
    return LinkPreviewMetadata{std::move(url), textOr(value, "siteName"), textOr(value, "title"),
                               textOr(value, "description"),
                               image ? LinkPreviewImage::fromData(*image) : std::nullopt};
}

QString LinkPreviewMetadata::sourceLabel() const {
    return siteName.isEmpty() ? withoutWww(url.host()) : siteName;
}

std::vector<MentionSpan> mentionsOf(const MessageContent &content) {
    const auto text = plainText(content);
    if (!text)
        return {};
    return mentionsIn(text, textAnnotationsOf(content));
}

std::vector<MentionSpan> mentionsIn(const std::optional<QString> &text, const Json &annotations) {
    if (!text)
        return {};
    // The ranges come back one per entry and in the same order, or not at all, so index i means
    // the same mention in both lists.
    const std::vector<MentionRange> ranges = mentionRangesIn(text->size(), annotations);
    std::vector<MentionSpan> spans;
    spans.reserve(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
        spans.push_back(mentionSpanAt(*text, annotations, i));
    return spans;
}

// All or nothing: one entry that does not fit discards the whole list. Ranges count QString units,
// with the end exclusive, and must be in order, not empty, not overlapping and within the text.
std::vector<MentionRange> mentionRangesIn(qsizetype textSize, const Json &annotations) {
    if (!isVersionOne(annotations))
        return {};
    const Json *mentions = findField(annotations, "mentions");
    if (!mentions || !mentions->is_array())
        return {};
    std::vector<MentionRange> ranges;
    ranges.reserve(mentions->size());
    // Starting at 0 also refuses a negative start in the first entry.
    qsizetype previousEnd = 0;
    for (const Json &mention : *mentions) {
        if (!mention.is_object())
            return {};
        const Json *userId = findField(mention, "userId");
        const auto start = integer(mention, "start");
        const auto end = integer(mention, "end");
        // The type test has to come before get_ref, which throws on a value that is not a string.
        // With a text of 10 units, 0..4 followed by 4..9 passes, as ranges may touch; 0..4
        // followed by 3..9 gives an empty result, because 3 lies before the previous end.
        if (!userId || !userId->is_string() || userId->get_ref<const std::string &>().empty() ||
            !start || !end || *start < previousEnd || *start >= *end || *end > textSize)
            return {};
        ranges.push_back({*start, *end});
        previousEnd = *end;
    }
    return ranges;
}

// Works only for an index that mentionRangesIn accepted for the same text and annotations: the
// fields are dereferenced here without another check.
MentionSpan mentionSpanAt(const QString &text, const Json &annotations, std::size_t index) {
    const Json &mention = (*findField(annotations, "mentions"))[index];
    const qsizetype start = *integer(mention, "start");
    const qsizetype end = *integer(mention, "end");
    QString name = stringField(mention, "displayName").value_or(QString());
    if (name.isEmpty()) {
        const qsizetype length = end - start;
        // Without a stored name, the name is the mentioned text minus its first character. In "hi
        // @anna" the range 3..8 has length 5, so mid(4, 4) gives "anna". A range of one character
        // keeps that character, since cutting it would leave an empty name.
        name = length == 1 ? text.mid(start, 1) : text.mid(start + 1, length - 1);
    }
    return MentionSpan{*stringField(mention, "userId"), start, end, std::move(name)};
}

const Json &textAnnotationsOf(const MessageContent &content) {
    // A null value that lives as long as the program, so a reference can be returned when there
    // are no annotations. Otherwise the reference points into the content and must not outlive it.
    static const Json none;
    const Json *annotations = findField(content.data(), "annotations");
    return annotations ? *annotations : none;
}

std::optional<LinkPreview> linkPreviewOf(const MessageContent &content) {
    const auto text = plainText(content);
    if (!text)
        return std::nullopt;
    return linkPreviewIn(text, textAnnotationsOf(content));
}

std::optional<LinkPreview> linkPreviewIn(const std::optional<QString> &text,
                                         const Json &annotations) {
    if (!text || !isVersionOne(annotations))
        return std::nullopt;
    const Json *preview = findField(annotations, "linkPreview");
    if (!preview || !preview->is_object())
        return std::nullopt;
    const auto url = stringField(*preview, "url");
    const auto start = integer(*preview, "start");
    const auto end = integer(*preview, "end");
    if (!url || url->isEmpty() || !start || !end)
        return std::nullopt;
    const auto links = findLinks(*text);
    // The preview has to sit exactly on a link found in the text itself. A preview at 4..21 is
    // dropped if the link there spans 4..20, for instance after the text changed.
    const bool anchored = std::any_of(links.begin(), links.end(), [&](const LinkSpan &link) {
        return link.start == *start && link.end == *end;
    });
    if (!anchored)
        return std::nullopt;
    QUrl parsed(*url);
    if (!isWebUrl(parsed))
        return std::nullopt;
    const Json *image = findField(*preview, "image");
    return LinkPreview{std::move(parsed),
                       *start,
                       *end,
                       textOr(*preview, "siteName"),
                       textOr(*preview, "title"),
                       textOr(*preview, "description"),
                       image ? LinkPreviewImage::fromData(*image) : std::nullopt};
}

// Needs no version, unlike the mention and preview readers; a missing flag counts as not
// suppressed.
bool linkPreviewSuppressedIn(const Json &annotations) {
    return annotations.is_object() && boolField(annotations, "suppressLinkPreview") == true;
}

// Leaves the display names out; mentionSpanAt then takes the name from the text.
std::optional<Json> mentionAnnotationsPayload(const std::vector<MentionSpan> &spans) {
    return mentionAnnotations(spans, false);
}

// Keeps the display names, so reading the annotations back gives the same names even where the
// text differs from them.
std::optional<Json> mentionAnnotationsLocal(const std::vector<MentionSpan> &spans) {
    return mentionAnnotations(spans, true);
}

// Only ever adds the flag: with `suppress` false the annotations pass through unchanged, including
// a flag already set. Otherwise existing fields such as mentions stay, and absent or non-object
// annotations start from an empty object, giving just the version and the flag.
std::optional<Json> withLinkPreviewSuppressed(std::optional<Json> annotations, bool suppress) {
    if (!suppress)
        return annotations;
    Json result =
        annotations && annotations->is_object() ? std::move(*annotations) : Json::object();
    result["version"] = 1;
    result["suppressLinkPreview"] = true;
    return result;
}

} // namespace velmorix
