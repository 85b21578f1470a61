#pragma once

#include "features/chats/domain/chat_list_item.h"

#include <QString>

#include <optional>

namespace velmorix {

// The one-line text under a chat's title: a person's preview nearly as it
// came ("Message deleted" and GIF fallbacks are rewritten), a system event's
// English preview rendered in Russian. None without a last message.
[[nodiscard]] std::optional<QString> previewOf(const ChatListItem &item);

} // namespace velmorix
