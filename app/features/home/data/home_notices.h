#pragma once

#include "core/ui/toast_messenger.h"
#include "features/chats/data/chat_list_notices.h"
#include "features/gazebos/call/gazebo_media_room.h"
#include "features/gazebos/data/gazebo_presence_reducer.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

// Why a group left the list, as a toast text and tone.
[[nodiscard]] std::pair<QString, AppToastTone> describeDeparture(const ChatDeparture &departure);

// The call texts the home screen shows. The gazebo screens own the whole
// table of call texts; these are the three the home screen needs until it
// lands.
namespace HomeCallTexts {
// The failure toast of a call that ended on its own, from the controller's
// end message.
[[nodiscard]] QString terminalDisconnectMessage(const QString &endMessage);
// The call's selection changed while the switch dialog was open.
[[nodiscard]] QString invitationCurrentCallChanged(const QString &targetTitle);
[[nodiscard]] QString leaveAndJoinTitle();
[[nodiscard]] QString leaveAndJoinBody(const QString &currentTitle, const QString &targetTitle);
[[nodiscard]] QString leaveAndJoin();
[[nodiscard]] QString cancel();
} // namespace HomeCallTexts

// The optimistic participants of a gazebo about to be joined: one per
// presence hint, in order; a blank name shows "Участник".
[[nodiscard]] GazeboCallParticipants participantsFor(const std::vector<GazeboActivityHint> &hints,
                                                     const std::optional<QString> &ownUserId);

} // namespace velmorix
