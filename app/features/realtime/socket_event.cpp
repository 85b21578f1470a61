/*
 * Decodes incoming frames into events and reads their fields on demand. Both tryDecode overloads
 * end in tryFrom, which builds the event around a shared, constant JSON object. Only "type" is
 * checked at that point; the accessors look up the other fields at each call, so an accepted frame
 * may still lack them. References from json and data into a frame stay valid while some event
 * still shares its object.
 */
#include "socket_event.h"

#include "core/errors.h"

namespace velmorix {
namespace {

// Static, so the reference that json returns for a default-constructed event stays valid.
const Json &emptyObject() {
    static const Json empty = Json::object();
    return empty;
}

} // namespace

std::optional<QString> jsonText(const Json *value) {
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string())
        return fromStd(value->get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(*value));
}

std::optional<std::int64_t> wholeNumber(const Json *value) {
    // A float is refused even when it is whole, such as 1.0, and never reaches looseInt.
    if (!value || value->is_null() || value->is_number_float())
        return std::nullopt;
    if (value->is_number_integer() || value->is_number_unsigned() || value->is_string())
        return looseInt(*value);
    // Booleans, arrays and objects end here.
    return std::nullopt;
}

std::optional<SocketEvent> SocketEvent::tryDecode(const QByteArray &utf8) {
    Json value;
    try {
        value = parseJson(utf8);
    } catch (const FormatException &) {
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    return tryFrom(std::move(value));
}

std::optional<SocketEvent> SocketEvent::tryDecode(QStringView text) {
    return tryDecode(text.toUtf8());
}

std::optional<SocketEvent> SocketEvent::tryFrom(Json object) {
    if (!object.is_object())
        return std::nullopt;
    // Read before the object is moved into the event below.
    const auto type = stringField(object, "type");
    if (!type || type->isEmpty())
        return std::nullopt;
    return SocketEvent(*type, std::make_shared<const Json>(std::move(object)));
}

const Json &SocketEvent::json() const {
    return m_object ? *m_object : emptyObject();
}

std::optional<QString> SocketEvent::id() const {
    return jsonText(findField(json(), "id"));
}

std::optional<std::int64_t> SocketEvent::sequence() const {
    return wholeNumber(findField(json(), "sequence"));
}

std::optional<std::int64_t> SocketEvent::revision() const {
    return wholeNumber(findField(json(), "revision"));
}

std::optional<std::int64_t> SocketEvent::version() const {
    return wholeNumber(findField(json(), "version"));
}

std::optional<Instant> SocketEvent::occurredAt() const {
    const auto text = stringField(json(), "occurredAt");
    if (!text)
        return std::nullopt;
    return parseIso8601(*text);
}

std::optional<QString> SocketEvent::scopeType() const {
    const Json *scope = findField(json(), "scope");
    if (!scope || !scope->is_object())
        return std::nullopt;
    return jsonText(findField(*scope, "type"));
}

std::optional<QString> SocketEvent::scopeId() const {
    const Json *scope = findField(json(), "scope");
    if (!scope || !scope->is_object())
        return std::nullopt;
    return jsonText(findField(*scope, "id"));
}

const Json &SocketEvent::data() const {
    const Json *data = findField(json(), "data");
    return data && data->is_object() ? *data : json();
}

// For {"type":"error","code":"x"} this reads the top level and gives "x"; with "data":{} added it
// looks only inside data and gives none.
std::optional<QString> SocketEvent::code() const {
    return jsonText(findField(data(), "code"));
}

QString SocketEvent::toString() const {
    return QStringLiteral("SocketEvent(") + m_type + u')';
}

} // namespace velmorix
