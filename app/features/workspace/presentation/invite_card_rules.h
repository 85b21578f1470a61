#pragma once

#include "features/workspace/domain/workspace_invite.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace velmorix {

// How one invitation card reads at a moment: what it is called, its corner
// date, whether it is live or used up, and whether it offers hold actions.
namespace InviteCardRules {

[[nodiscard]] bool isLive(const WorkspaceInvite &invite, Instant now);
// More than one use allowed.
[[nodiscard]] bool isMultiUse(const WorkspaceInvite &invite);
// Used at least once and not multi-use: spent even before the server says.
[[nodiscard]] bool isSpent(const WorkspaceInvite &invite);
[[nodiscard]] bool isDimmed(const WorkspaceInvite &invite, Instant now);
// The label, else the e-mail, else "Ссылка на предъявителя".
[[nodiscard]] QString title(const WorkspaceInvite &invite);
// "до 05.03", "отозвана 05.03", "истекла 05.03", "использована", "создана 05.03".
[[nodiscard]] QString corner(const WorkspaceInvite &invite, Instant now,
                             const QTimeZone &zone = QTimeZone::systemTimeZone());
// "Вошли 2 из 5" for a live multi-use invite; empty otherwise.
[[nodiscard]] QString uses(const WorkspaceInvite &invite, Instant now);
// The hold sheet opens only for a live invite with something to offer.
[[nodiscard]] bool offersHold(const WorkspaceInvite &invite, Instant now, bool canResend,
                              bool canRevoke, bool hasLink);
// The creation sheet's button: an empty address, or a plausible one.
[[nodiscard]] bool createReady(const QString &email);

} // namespace InviteCardRules

} // namespace velmorix
