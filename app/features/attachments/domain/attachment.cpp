/*
 * Turns attachment records from two JSON shapes into Attachment values, writes the backend's shape
 * back, and derives from a record what the interface shows. fromJson reads the backend's object
 * and throws without an id; tryFrom reads the map in a message's content and answers none when a
 * required member is missing or mistyped. Both pass through readOptionals, so optional members
 * follow the same rules either way. Statuses travel as text through toWire and the matching
 * FromWire readers. The remaining functions judge readiness and format sizes and durations.
 */
#include "attachment.h"

#include "core/checked_number.h"
#include "core/errors.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// A missing member and a non-text one both give an empty string, which matches no status text, so
// the status readers below fall through to pending instead of throwing.
QString wireText(const Json *value) {
    if (!value || !value->is_string())
        return {};
    return fromStd(value->get_ref<const std::string &>());
}

const Json *member(const Json &object, std::string_view key) {
    return findField(object, key);
}

// Being noreturn, it lets the callers read the value right after their type check without another
// branch.
[[noreturn]] void wrongType(std::string_view key, const char *expected) {
    throw JsonTypeError("attachment member " + std::string(key) + " is not " + expected);
}

std::optional<QString> optionalText(const Json &object, std::string_view key) {
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongType(key, "a text");
    return fromStd(v->get_ref<const std::string &>());
}

// A fraction is refused as well: 1.5 is a number but not an integer, so it throws instead of being
// cut to 1.
std::optional<std::int64_t> optionalInt(const Json &object, std::string_view key) {
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number_integer())
        wrongType(key, "an integer");
    // The JSON library keeps unsigned integers apart from signed ones, and they reach twice as
    // far. 9223372036854775808 fits the unsigned type only, so it throws here instead of turning
    // negative.
    if (v->is_number_unsigned()) {
        const auto value = checkedNarrow<std::int64_t>(v->get<std::uint64_t>());
        if (!value)
            wrongType(key, "a 64-bit integer");
        return value;
    }
    return v->get<std::int64_t>();
}

// An absent value becomes a JSON null, so the key stays in the written object.
Json nullable(const std::optional<QString> &value) {
    return value ? Json(toStd(*value)) : Json(nullptr);
}

Json nullable(const std::optional<std::int64_t> &value) {
    return value ? Json(*value) : Json(nullptr);
}

// The optional members shared by both readers.
void readOptionals(const Json &object, Attachment &attachment) {
    attachment.previewUrl = optionalText(object, "previewUrl");
    // Statuses are more lenient than the other optionals: a number here reads as pending, while a
    // number in previewUrl throws.
    attachment.previewStatus = previewStatusFromWire(member(object, "previewStatus"));
    attachment.playbackStatus = previewStatusFromWire(member(object, "playbackStatus"));
    attachment.width = optionalInt(object, "width");
    attachment.height = optionalInt(object, "height");
    attachment.durationMs = optionalInt(object, "durationMs");
}

} // namespace

QString toWire(UploadStatus status) {
    switch (status) {
    case UploadStatus::pending:
        return u"pending"_s;
    case UploadStatus::ready:
        return u"ready"_s;
    case UploadStatus::failed:
        return u"failed"_s;
    }
    // Reached only by a value outside the enumerators. With no default label, compilers can warn
    // when a new enumerator has no text.
    return {};
}

QString toWire(ScanStatus status) {
    switch (status) {
    case ScanStatus::pending:
        return u"pending"_s;
    case ScanStatus::ready:
        return u"ready"_s;
    case ScanStatus::failed:
        return u"failed"_s;
    }
    return {};
}

QString toWire(PreviewStatus status) {
    switch (status) {
    case PreviewStatus::pending:
        return u"pending"_s;
    case PreviewStatus::ready:
        return u"ready"_s;
    case PreviewStatus::failed:
        return u"failed"_s;
    case PreviewStatus::unsupported:
        return u"unsupported"_s;
    }
    return {};
}

// Anything but the two settled texts counts as pending, so an unfamiliar status keeps
// isReadyForConsumption false instead of passing as ready.
UploadStatus uploadStatusFromWire(const Json *value) {
    const QString text = wireText(value);
    if (text == u"ready")
        return UploadStatus::ready;
    if (text == u"failed")
        return UploadStatus::failed;
    return UploadStatus::pending;
}

ScanStatus scanStatusFromWire(const Json *value) {
    const QString text = wireText(value);
    if (text == u"ready")
        return ScanStatus::ready;
    if (text == u"failed")
        return ScanStatus::failed;
    return ScanStatus::pending;
}

PreviewStatus previewStatusFromWire(const Json *value) {
    const QString text = wireText(value);
    if (text == u"ready")
        return PreviewStatus::ready;
    if (text == u"failed")
        return PreviewStatus::failed;
    if (text == u"unsupported")
        return PreviewStatus::unsupported;
    return PreviewStatus::pending;
}

Attachment Attachment::fromJson(const Json &object) {
    if (!object.is_object())
        throw FormatException("attachment is not an object");
    const Json *id = member(object, "id");
    // An empty id is refused like a missing one. The type check must come before get_ref, which
    // throws the library's own error on a non-text value.
    if (!id || !id->is_string() || id->get_ref<const std::string &>().empty())
        throw FormatException("attachment without an id");
    Attachment attachment;
    attachment.id = fromStd(id->get_ref<const std::string &>());
    // Each fallback applies only when the member is absent; a member of the wrong type has already
    // thrown inside optionalText or optionalInt.
    attachment.fileName = optionalText(object, "fileName").value_or(QString());
    attachment.mimeType = optionalText(object, "mimeType").value_or(u"application/octet-stream"_s);
    attachment.byteSize = optionalInt(object, "byteSize").value_or(0);
    attachment.downloadUrl = optionalText(object, "downloadUrl").value_or(QString());
    attachment.status = uploadStatusFromWire(member(object, "status"));
    attachment.scanStatus = scanStatusFromWire(member(object, "scanStatus"));
    readOptionals(object, attachment);
    return attachment;
}

// None covers only the five required members. A mistyped optional one, such as a text in width,
// still throws JsonTypeError from readOptionals, so callers have both outcomes to handle.
std::optional<Attachment> Attachment::tryFrom(const Json &content) {
    if (!content.is_object())
        return std::nullopt;
    const Json *id = member(content, "attachmentId");
    const Json *fileName = member(content, "fileName");
    const Json *mimeType = member(content, "mimeType");
    const Json *url = member(content, "url");
    const Json *byteSize = member(content, "byteSize");
    if (!id || !id->is_string() || id->get_ref<const std::string &>().empty() || !fileName ||
        !fileName->is_string() || !mimeType || !mimeType->is_string() || !url ||
        !url->is_string() || !byteSize || !byteSize->is_number_integer())
        return std::nullopt;
    Attachment attachment;
    attachment.id = fromStd(id->get_ref<const std::string &>());
    attachment.fileName = fromStd(fileName->get_ref<const std::string &>());
    attachment.mimeType = fromStd(mimeType->get_ref<const std::string &>());
    attachment.downloadUrl = fromStd(url->get_ref<const std::string &>());
    attachment.byteSize = optionalInt(content, "byteSize").value_or(0);
    // The status readers take a pointer and read null as pending, so an absent status needs a real
    // "ready" value to point at. A status that is present but unknown still becomes pending.
    const Json ready("ready");
    const Json *status = member(content, "status");
    const Json *scan = member(content, "scanStatus");
    attachment.status = uploadStatusFromWire(status ? status : &ready);
    attachment.scanStatus = scanStatusFromWire(scan ? scan : &ready);
    readOptionals(content, attachment);
    attachment.localLocator = optionalText(content, "localLocator");
    if (const Json *progress = member(content, "uploadProgress");
        progress && progress->is_number()) {
        const double fraction = progress->get<double>();
        // A fraction outside 0 to 1 is dropped, not clamped: 1.2 leaves uploadProgress absent, as
        // if no transfer were running. NaN fails both comparisons and is dropped too.
        if (fraction >= 0.0 && fraction <= 1.0)
            attachment.uploadProgress = fraction;
    }
    return attachment;
}

// The keys are those fromJson reads. tryFrom looks for attachmentId and url instead, so it answers
// none for this object.
Json Attachment::toJson() const {
    Json json = Json::object();
    json["id"] = toStd(id);
    json["fileName"] = toStd(fileName);
    json["mimeType"] = toStd(mimeType);
    json["byteSize"] = byteSize;
    json["downloadUrl"] = toStd(downloadUrl);
    json["status"] = toStd(toWire(status));
    json["scanStatus"] = toStd(toWire(scanStatus));
    json["previewUrl"] = nullable(previewUrl);
    json["previewStatus"] = toStd(toWire(previewStatus));
    json["playbackStatus"] = toStd(toWire(playbackStatus));
    json["width"] = nullable(width);
    json["height"] = nullable(height);
    json["durationMs"] = nullable(durationMs);
    return json;
}

bool Attachment::hasPreview() const {
    // A ready status is not enough on its own, since the preview also needs an address to load
    // from.
    return previewStatus == PreviewStatus::ready && previewUrl && !previewUrl->isEmpty();
}

std::optional<Micros> Attachment::duration() const {
    // A length beyond the range of a duration is as unusable as none.
    if (!durationMs || *durationMs <= 0)
        return std::nullopt;
    return checkedMillis(*durationMs);
}

QString Attachment::readableSize() const {
    return readableByteSize(byteSize);
}

bool Attachment::isReadyForConsumption() const {
    if (status != UploadStatus::ready || scanStatus != ScanStatus::ready)
        return false;
    // Only a pending preview holds media back. A failed or unsupported one lets an image through,
    // because waiting longer would bring nothing.
    if ((isImage() || isVideo()) && previewStatus == PreviewStatus::pending)
        return false;
    // Playback is stricter than the preview: a video whose playback failed or is unsupported never
    // becomes ready.
    if (isVideo() && playbackStatus != PreviewStatus::ready)
        return false;
    return true;
}

// Divides by 1024 until the value drops below it, then shows at most one decimal. 1536 bytes
// become 1.5 and read "1,5 КБ"; 2048 become "2.0" and read "2 КБ".
QString readableByteSize(std::int64_t bytes) {
    static const QString units[] = {u"Б"_s, u"КБ"_s, u"МБ"_s, u"ГБ"_s};
    double value = double(bytes);
    int index = 0;
    // The index stops at the last unit, so larger sizes grow in number instead of running past the
    // array.
    while (value >= 1024 && index < 3) {
        value /= 1024;
        ++index;
    }
    QString number;
    if (index == 0 || value >= 100) {
        number = QString::number(std::llround(value));
    } else {
        // QString::number writes a point whatever the locale, so both the ".0" test and the swap
        // to a comma can rely on it.
        number = QString::number(value, 'f', 1);
        if (number.endsWith(u".0"))
            number.chop(2);
        else
            number.replace(u'.', u',');
    }
    return number + u' ' + units[index];
}

QString readableDuration(Micros duration) {
    // The cast drops the fraction, so 7.9 seconds show as 0:07, and a negative duration is raised
    // to 0:00.
    const std::int64_t total = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const std::int64_t seconds = total % 60;
    // For 3723 seconds the whole minutes are 62, of which 2 remain past the hour; with 1 hour and
    // 3 seconds that reads 1:02:03.
    const std::int64_t minutes = (total / 60) % 60;
    const std::int64_t hours = total / 3600;
    const QString ss = QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return QString::number(minutes) + u':' + ss;
    return QString::number(hours) + u':' +
           QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + u':' + ss;
}

} // namespace velmorix
