#pragma once

#include "features/messages/domain/message.h"

#include <QStringList>
#include <QVariantList>

#include <vector>

namespace velmorix {

// One reaction chip under a bubble.
struct ReactionChip {
    QString emoji;
    std::int64_t count = 0;
    bool own = false;
    // An emoji no longer allowed can still be withdrawn, never added.
    bool tappable = false;
};

// Catalogue emoji with a count in catalogue order, then the others in stored
// order. `canToggle`: the message takes reactions at all.
[[nodiscard]] std::vector<ReactionChip> reactionChips(const MessageReactions &reactions,
                                                      const QStringList &catalogue, bool canToggle);
[[nodiscard]] QVariantList toVariant(const std::vector<ReactionChip> &chips);

// The quick buttons beside a hovered bubble, in order: reply, thread,
// forward; each only when offered.
struct HoverAction {
    QString key;
    char16_t icon = 0;
    QString label;
};
[[nodiscard]] std::vector<HoverAction> hoverActions(bool reply, bool thread, bool hasThread,
                                                    bool forward);

} // namespace velmorix
