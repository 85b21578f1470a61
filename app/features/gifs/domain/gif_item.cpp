/*
 * Converts GIF records between JSON and a plain struct, and gives failures their names and
 * exception text. Parsing is all or nothing: one bad member rejects the record, and callers skip
 * it. The same format serves backend answers and the stored recents, so fromJson must keep
 * accepting what toJson writes.
 */
#include "gif_item.h"

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Absent or null gives the fallback; a present value of another type is
// malformed (none).
std::optional<QString> optionalText(const Json &object, std::string_view key,
                                    const QString &fallback) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string &>());
}

// Missing, null and mistyped are all refused, but an empty string passes.
std::optional<QString> requiredText(const Json &object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string &>());
}

std::optional<std::int64_t> positive(const Json &object, std::string_view key) {
    const auto it = object.find(key);
    // A number written as 480.0 is a float in JSON terms and is refused, like a quoted "480".
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = intField(object, key);
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<GifItem> GifItem::fromJson(const Json &object) {
    if (!object.is_object())
        return std::nullopt;
    const auto provider = requiredText(object, "provider");
    const auto assetId = requiredText(object, "assetId");
    const auto previewUrl = requiredText(object, "previewUrl");
    const auto mediaUrl = requiredText(object, "mediaUrl");
    const auto width = positive(object, "width");
    const auto height = positive(object, "height");
    const auto format = optionalText(object, "format", u"gif"_s);
    const auto alt = optionalText(object, "alt", QString());
    const auto title = optionalText(object, "title", QString());
    // A missing attribution, or one that is not an object, gives an empty label. Within an object,
    // a label of another type, such as 5, rejects the whole item.
    std::optional<QString> label = QString();
    if (const auto it = object.find("attribution"); it != object.end() && it->is_object())
        label = optionalText(*it, "label", QString());
    if (!provider || !assetId || !previewUrl || !mediaUrl || !width || !height || !format || !alt ||
        !title || !label)
        return std::nullopt;
    // Filled by position, so the order must match the fields of GifItem. Most of them are strings,
    // and a swap would still compile.
    return GifItem{*provider, *assetId, *previewUrl, *mediaUrl, *width,
                   *height,   *format,  *alt,        *title,    *label};
}

Json GifItem::toJson() const {
    Json json = Json::object();
    json["provider"] = toStd(provider);
    json["assetId"] = toStd(assetId);
    json["previewUrl"] = toStd(previewUrl);
    json["mediaUrl"] = toStd(mediaUrl);
    json["width"] = width;
    json["height"] = height;
    json["format"] = toStd(format);
    json["alt"] = toStd(alt);
    json["title"] = toStd(title);
    // The label is nested because fromJson looks for it there. The provider is written here as
    // well, but is read back from the top level.
    Json attribution = Json::object();
    attribution["provider"] = toStd(provider);
    attribution["label"] = toStd(label);
    json["attribution"] = attribution;
    return json;
}

// Falls back from alt to title to the fixed word, so the name is never empty.
QString GifItem::spokenName() const {
    if (!alt.isEmpty())
        return alt;
    if (!title.isEmpty())
        return title;
    return u"GIF"_s;
}

QString gifFailureName(GifFailure failure) {
    // There is no default case, so compilers can warn when a new failure has no name here. The
    // return after the switch covers values outside the enum.
    switch (failure) {
    case GifFailure::offline:
        return u"offline"_s;
    case GifFailure::session:
        return u"session"_s;
    case GifFailure::query:
        return u"query"_s;
    case GifFailure::staleCursor:
        return u"staleCursor"_s;
    case GifFailure::rateLimited:
        return u"rateLimited"_s;
    case GifFailure::providerSlow:
        return u"providerSlow"_s;
    case GifFailure::providerConfused:
        return u"providerConfused"_s;
    case GifFailure::provider:
        return u"provider"_s;
    }
    return {};
}

// For a stale cursor what() reads "GifsApiException(GifFailure.staleCursor)".
GifsApiException::GifsApiException(GifFailure failure, std::optional<Micros> retryAfter)
    : std::runtime_error(
          (u"GifsApiException(GifFailure."_s + gifFailureName(failure) + u")"_s).toStdString())
    , m_failure(failure)
    , m_retryAfter(retryAfter) {
}

} // namespace velmorix
