#pragma once

#include "features/users/domain/workspace_user.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace velmorix {

// Names in the order of the Kazakh Cyrillic alphabet (which holds every
// Russian letter); every other character follows those letters in code point
// order. Negative when `left` comes first.
[[nodiscard]] int compareAlphabetically(const QString &left, const QString &right);

// The same people by title, then by id.
[[nodiscard]] std::vector<WorkspaceUser>
sortContactsAlphabetically(std::vector<WorkspaceUser> people);

// The people the chat list offers below the chats: not the user, known to say
// whether a direct chat exists, and without a direct chat among `visibleDirectChatIds`.
[[nodiscard]] std::vector<WorkspaceUser>
contactsWithoutDirectChat(const std::optional<QString> &currentUserId,
                          const std::vector<WorkspaceUser> &people,
                          const QSet<QString> &visibleDirectChatIds);

} // namespace velmorix
