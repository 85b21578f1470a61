#pragma once

#include "core/json.h"

#include <memory>

namespace velmorix {

// A standing voice and video room as a chat-list row may carry it. For now
// the record keeps the backend's object as it came and checks only that every
// key of the contract is present; the full reader replaces this in place.
class Gazebo final {
public:
    // Raises FormatException("gazebo fields") unless all thirteen keys are
    // present (the values of "chatId", "description" and "expiresAt" may be
    // null).
    [[nodiscard]] static Gazebo fromJson(const Json &object);

    [[nodiscard]] const Json &toJson() const { return *m_object; }

private:
    explicit Gazebo(std::shared_ptr<const Json> object)
        : m_object(std::move(object)) {}

    std::shared_ptr<const Json> m_object;
};

} // namespace velmorix
