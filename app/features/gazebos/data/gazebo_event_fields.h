#pragma once

#include "core/json.h"
#include "features/realtime/socket_event.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

// Reading the fields of gazebo events, for the realtime intake and the
// store's list reduction alike.
namespace velmorix::gazeboevents {

// The member under `key`; null when absent, null-valued or not an object.
[[nodiscard]] const Json *member(const Json &object, std::string_view key);
[[nodiscard]] std::optional<QString> nonEmptyText(const Json &object, std::string_view key);
[[nodiscard]] bool isListItem(const QString &type);
// A stored revision text as a number; 0 when it does not fit.
[[nodiscard]] std::int64_t revisionValue(const QString &text);
// The event type as the log lines name it: "list_item_upserted", "unknown".
[[nodiscard]] QString eventName(const QString &type);
// Whether the event's scope is this account in this workspace; an account
// or workspace not known yet matches.
[[nodiscard]] bool inAccountScope(const SocketEvent &event, const std::optional<QString> &userId,
                                  const std::optional<QString> &workspaceId);

} // namespace velmorix::gazeboevents
