#pragma once

#include "core/instant.h"
#include "core/ui/toast_messenger.h"
#include "features/chats/data/chat_list_notices.h"
#include "features/chats/domain/group_records.h"
#include "features/chats/domain/thread_labels.h"

#include <QString>
#include <QTimeZone>

#include <utility>
#include <vector>

namespace velmorix {

// "Публичная" for a public group, else the member count with its plural:
// "1 участник", "3 участника", "11 участников".
[[nodiscard]] QString identitySubtitle(const GroupChatDetails &details);

// The actions a member row's menu offers, in menu order.
enum class MemberMenuEntry { makeAdmin, removeAdmin, makeOwner, remove };

// "Сделать администратором", "Снять администратора", …
[[nodiscard]] QString labelOf(MemberMenuEntry entry);

// What the viewer may do to `member`. The roster's own per-member removal
// answer, when it gives one, overrides the group-wide capability.
[[nodiscard]] std::vector<MemberMenuEntry> memberMenu(const ChatMember &member, bool isSelf,
                                                      const GroupCapabilities &capabilities);

// "Владелец", "Администратор" or "Участник".
[[nodiscard]] QString roleLabel(const QString &role);

// A guest invitation's address that looks deliverable: something before the
// "@", a dot after at least one character past it, and no dot at the end.
[[nodiscard]] bool guestEmailPlausible(const QString &email);

} // namespace velmorix
