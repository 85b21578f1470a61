#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmorix {

// One incoming frame: its "type" and the whole object as it came. Copies share
// the object, so an event can be handed to every store without copying JSON.
class SocketEvent final {
public:
    SocketEvent() = default;

    // None for text that parseJson refuses (not JSON, nested too deeply, a
    // number out of range) or that is not an object with a usable "type".
    [[nodiscard]] static std::optional<SocketEvent> tryDecode(QStringView text);
    [[nodiscard]] static std::optional<SocketEvent> tryDecode(const QByteArray &utf8);
    // None unless "type" is non-empty text. Also used for events that arrive
    // in HTTP sync answers.
    [[nodiscard]] static std::optional<SocketEvent> tryFrom(Json object);

    [[nodiscard]] const QString &type() const { return m_type; }
    [[nodiscard]] const Json &json() const;
    // A member of the frame that shares the frame's ownership, so a reader
    // can keep it without a copy; null for a missing key.
    [[nodiscard]] std::shared_ptr<const Json> sharedMember(const Json *member) const {
        return member && m_object ? std::shared_ptr<const Json>(m_object, member) : nullptr;
    }

    [[nodiscard]] std::optional<QString> id() const;
    [[nodiscard]] std::optional<std::int64_t> sequence() const;
    [[nodiscard]] std::optional<std::int64_t> revision() const;
    [[nodiscard]] std::optional<std::int64_t> version() const;
    [[nodiscard]] std::optional<Instant> occurredAt() const;
    [[nodiscard]] std::optional<QString> scopeType() const;
    [[nodiscard]] std::optional<QString> scopeId() const;
    // "data" when it is an object, otherwise the whole frame.
    [[nodiscard]] const Json &data() const;
    [[nodiscard]] std::optional<QString> code() const;

    // "SocketEvent(<type>)"
    [[nodiscard]] QString toString() const;

private:
    SocketEvent(QString type, std::shared_ptr<const Json> object)
        : m_type(std::move(type))
        , m_object(std::move(object)) {}

    QString m_type;
    std::shared_ptr<const Json> m_object;
};

// A JSON value in text form: text as it is, numbers and booleans as written,
// other values as compact JSON; none for null or a missing value.
[[nodiscard]] std::optional<QString> jsonText(const Json *value);

// An integer, or text holding one ("42"); none for fractions and anything else.
[[nodiscard]] std::optional<std::int64_t> wholeNumber(const Json *value);

} // namespace velmorix
