/*
 * Converts between a picked file with its purpose and chat, and the JSON text that an outbox
 * operation stores. The queue builds a payload with of and stores the results of encode and
 * fingerprint; the executor later calls decode and passes file to the transport. Decoding is
 * strict and reports bad input with FormatException, so a caller gets either a complete payload or
 * none.
 */
#include "durable_attachment_payload.h"

#include "core/errors.h"
#include "core/json.h"

#include <QCryptographicHash>

namespace velmorix {
namespace {

// Being noreturn, it lets the readers below use the iterator or value after a failed check without
// a further branch.
[[noreturn]] void invalid() {
    throw FormatException("invalid attachment outbox payload");
}

// A missing key, null or another type is refused, but an empty string passes.
QString requiredText(const Json &object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        invalid();
    return fromStd(it->get_ref<const std::string &>());
}

// Absent or null gives none; anything but an integer of at least `minimum`
// is invalid.
std::optional<std::int64_t> optionalInt(const Json &object, std::string_view key,
                                        std::int64_t minimum) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    const auto value = intField(object, key);
    // The type is tested apart from the value, so 3.0 is refused although it is a whole number.
    // With a minimum of 1, 0 is refused and 1 passes.
    if (!it->is_number_integer() || !value || *value < minimum)
        invalid();
    return value;
}

} // namespace

DurableAttachmentPayload DurableAttachmentPayload::of(const PickedFile &file, QString purpose,
                                                      std::optional<QString> chatId) {
    // The values are matched by position, so they must follow the order of the struct's fields.
    return DurableAttachmentPayload{file.name,          file.mimeType,    file.size,
                                    file.locator,       file.width,       file.height,
                                    std::move(purpose), std::move(chatId)};
}

QByteArray DurableAttachmentPayload::encode() const {
    Json json = Json::object();
    json["fileName"] = toStd(fileName);
    json["contentType"] = toStd(contentType);
    json["size"] = size;
    json["locator"] = toStd(locator);
    // An unknown dimension is written as null instead of being left out; decode reads both forms
    // as no value.
    json["width"] = width ? Json(*width) : Json(nullptr);
    json["height"] = height ? Json(*height) : Json(nullptr);
    json["purpose"] = toStd(purpose);
    json["chatId"] = chatId ? Json(toStd(*chatId)) : Json(nullptr);
    return dumpJson(json);
}

DurableAttachmentPayload DurableAttachmentPayload::decode(const QString &text) {
    Json json;
    try {
        json = parseJson(text.toUtf8());
    } catch (const FormatException &) {
        // Text that cannot be parsed gets the same message as valid JSON of another kind, such as
        // an array.
        throw FormatException("attachment outbox payload is not an object");
    }
    if (!json.is_object())
        throw FormatException("attachment outbox payload is not an object");
    DurableAttachmentPayload payload;
    payload.fileName = requiredText(json, "fileName");
    payload.contentType = requiredText(json, "contentType");
    // Read with the optional reader for its range check, then required by the test below: a
    // missing or null size is as invalid as 0.
    const auto size = optionalInt(json, "size", 1);
    if (!size)
        invalid();
    payload.size = *size;
    payload.locator = requiredText(json, "locator");
    payload.width = optionalInt(json, "width", 1);
    payload.height = optionalInt(json, "height", 1);
    payload.purpose = requiredText(json, "purpose");
    if (const auto it = json.find("chatId"); it != json.end() && !it->is_null()) {
        if (!it->is_string())
            invalid();
        payload.chatId = fromStd(it->get_ref<const std::string &>());
    }
    return payload;
}

PickedFile DurableAttachmentPayload::file() const {
    // PickedFile has the size in second place and the content type in third, unlike the payload,
    // so the order here matters.
    return PickedFile{fileName, size, contentType, locator, width, height};
}

QString DurableAttachmentPayload::fingerprint() const {
    // Locator, dimensions and chat are left out, so the same file picked for two chats has one
    // fingerprint. Changing the keys or their formatting would give hashes that no longer match
    // those already stored.
    Json json = Json::object();
    json["fileName"] = toStd(fileName);
    json["contentType"] = toStd(contentType);
    json["size"] = size;
    json["purpose"] = toStd(purpose);
    // Compact, non-ASCII kept as UTF-8: only quotes, backslashes and control
    // characters are escaped.
    const QByteArray bytes = dumpJson(json);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace velmorix
