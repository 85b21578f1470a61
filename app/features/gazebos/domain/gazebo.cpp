#include "gazebo.h"

#include "core/errors.h"

#include <array>
#include <string_view>

namespace velmorix {

Gazebo Gazebo::fromJson(const Json &object) {
    static constexpr std::array<std::string_view, 13> keys{
        "id",           "chatId",     "title", "description", "position",  "maxParticipants",
        "videoEnabled", "accessType", "kind",  "status",      "expiresAt", "createdAt",
        "updatedAt"};
    if (!object.is_object())
        throw FormatException("gazebo fields");
    for (const std::string_view key : keys)
        if (!object.contains(key))
            throw FormatException("gazebo fields");
    return Gazebo(std::make_shared<const Json>(object));
}

} // namespace velmorix
