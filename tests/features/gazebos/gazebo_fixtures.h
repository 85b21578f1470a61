/*
 * Builds the JSON of one public, persistent, active gazebo for tests. The id, title and position
 * can be chosen, and the remaining fields are fixed.
 */
#pragma once

#include "core/json.h"

#include <QString>

namespace velmorix::test {

// Tests can compare against this id when they build the JSON without arguments.
inline constexpr const char *gazeboId = "0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e0f";

// A valid workspace gazebo as the backend sends it.
inline Json gazeboJson(const QString &id = QString::fromLatin1(gazeboId),
                       const QString &title = QStringLiteral("Комната"), int position = 0) {
    // Fields without a value are sent as explicit nulls, so parsers are tested with the key
    // present.
    return Json{{"id", toStd(id)},
                {"chatId", nullptr},
                {"title", toStd(title)},
                {"description", nullptr},
                {"position", position},
                {"maxParticipants", 10},
                {"videoEnabled", false},
                {"accessType", "public"},
                {"kind", "persistent"},
                {"status", "active"},
                {"expiresAt", nullptr},
                {"createdAt", "2025-01-01T00:00:00Z"},
                {"updatedAt", "2025-01-02T00:00:00Z"}};
}

} // namespace velmorix::test
