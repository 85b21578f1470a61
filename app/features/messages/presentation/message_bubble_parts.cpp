/*
 * Builds the small pieces that sit around a message bubble: reaction chips, hover buttons and what
 * a drag carries. The functions are free and keep no state between calls, so each works from its
 * arguments alone. Reaction chips take two steps: reactionChips decides what each chip shows and
 * whether it reacts to a tap, and toVariant repacks that list as maps for QML.
 */
#include "message_bubble_parts.h"

#include "features/attachments/domain/attachment.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmorix {

std::vector<ReactionChip> reactionChips(const MessageReactions &reactions,
                                        const QStringList &catalogue, bool canToggle) {
    std::vector<ReactionChip> chips;
    for (const auto &[emoji, count] : reactions.ordered(catalogue)) {
        const bool own = reactions.currentUserReaction == emoji;
        // With canToggle true, an emoji outside the catalogue is tappable at own true and inert at
        // own false. With canToggle false both are inert.
        chips.push_back({emoji, count, own, canToggle && (own || catalogue.contains(emoji))});
    }
    return chips;
}

QVariantList toVariant(const std::vector<ReactionChip> &chips) {
    QVariantList list;
    // The count is cast because std::int64_t is plain long on some platforms, which QVariant has
    // no exact constructor for.
    for (const auto &chip : chips)
        list.append(QVariantMap{{u"emoji"_s, chip.emoji},
                                {u"count"_s, qint64(chip.count)},
                                {u"own"_s, chip.own},
                                {u"tappable"_s, chip.tappable}});
    return list;
}

std::vector<HoverAction> hoverActions(bool reply, bool thread, bool hasThread, bool forward) {
    std::vector<HoverAction> actions;
    if (reply)
        actions.push_back({u"reply"_s, 0xE22A, u"Ответить"_s});
    if (thread)
        actions.push_back(
            {u"thread"_s, 0xE40D, hasThread ? u"Открыть ветку"_s : u"Обсудить в ветке"_s});
    if (forward)
        actions.push_back({u"forward"_s, 0xE229, u"Переслать"_s});
    return actions;
}

std::optional<DraggedMessage> draggedMessageOf(const Message &message) {
    if (message.delivery != MessageDelivery::stored || message.isDeleted() ||
        !message.content.isAttachment())
        return std::nullopt;
    // Content marked as an attachment can still fail to parse, and then there is nothing to drag.
    const auto attachment = Attachment::tryFrom(message.content.data());
    if (!attachment)
        return std::nullopt;
    return DraggedMessage{message.id, message.chatId,
                          attachment->fileName.isEmpty() ? message.content.fallback()
                                                         : attachment->fileName};
}

} // namespace velmorix
