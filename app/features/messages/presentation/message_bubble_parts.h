#pragma once

#include "features/messages/data/forward_store.h"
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

// What dragging the message onto a chat carries: only a stored, undeleted
// message with a valid attachment can be dragged. The label is the file
// name, else the content's fallback text.
[[nodiscard]] std::optional<DraggedMessage> draggedMessageOf(const Message &message);

// The private type the drag's payload travels under; nothing leaves the app.
inline constexpr auto draggedMessageMimeType = "application/x-velmorix-message";

} // namespace velmorix
