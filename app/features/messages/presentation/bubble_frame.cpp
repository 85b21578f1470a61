/*
 * Decides the whole look of one message bubble from a set of flags, then flattens that decision
 * into a map of strings, numbers and booleans for QML. The decision keeps no state: equal inputs
 * give equal frames, and members no rule touches keep the defaults of BubbleFrame. The
 * enum-to-text functions stand apart from this path and are not used by it.
 */
#include "bubble_frame.h"

namespace velmorix {

QString debugName(MessageBubbleChrome value) {
    switch (value) {
    case MessageBubbleChrome::inset:
        return QStringLiteral("MessageBubbleChrome.inset");
    case MessageBubbleChrome::edgeToEdge:
        return QStringLiteral("MessageBubbleChrome.edgeToEdge");
    case MessageBubbleChrome::bare:
        return QStringLiteral("MessageBubbleChrome.bare");
    case MessageBubbleChrome::ownedSurface:
        return QStringLiteral("MessageBubbleChrome.ownedSurface");
    }
    // Reached only by a value outside the named enumerators, which gives a null string.
    return {};
}

QString debugName(MessageMetadataPlacement value) {
    switch (value) {
    case MessageMetadataPlacement::embedded:
        return QStringLiteral("MessageMetadataPlacement.embedded");
    case MessageMetadataPlacement::overlay:
        return QStringLiteral("MessageMetadataPlacement.overlay");
    case MessageMetadataPlacement::trailingRow:
        return QStringLiteral("MessageMetadataPlacement.trailingRow");
    case MessageMetadataPlacement::belowCaption:
        return QStringLiteral("MessageMetadataPlacement.belowCaption");
    }
    return {};
}

// The spellings are written by hand, so renaming an enumerator leaves the text QML gets unchanged
// until it is edited here too.
QString shortName(MessageBubbleChrome value) {
    switch (value) {
    case MessageBubbleChrome::inset:
        return QStringLiteral("inset");
    case MessageBubbleChrome::edgeToEdge:
        return QStringLiteral("edgeToEdge");
    case MessageBubbleChrome::bare:
        return QStringLiteral("bare");
    case MessageBubbleChrome::ownedSurface:
        return QStringLiteral("ownedSurface");
    }
    return {};
}

QString shortName(MessageMetadataPlacement value) {
    switch (value) {
    case MessageMetadataPlacement::embedded:
        return QStringLiteral("embedded");
    case MessageMetadataPlacement::overlay:
        return QStringLiteral("overlay");
    case MessageMetadataPlacement::trailingRow:
        return QStringLiteral("trailingRow");
    case MessageMetadataPlacement::belowCaption:
        return QStringLiteral("belowCaption");
    }
    return {};
}

BubbleFrame bubbleFrameFor(const BubbleFrameInputs &in) {
    BubbleFrame frame;
    // Set first because clipping, fill and shadow below all depend on it.
    frame.unframed =
        in.chrome == MessageBubbleChrome::bare || in.chrome == MessageBubbleChrome::ownedSurface;
    // A failed, selected or highlighted bubble counts as plated even if the caller did not ask for
    // it, so an unframed body gets a fill behind its border.
    frame.plated = in.plated || in.failed || in.selected || in.highlighted;
    // All three conditions are needed: a seamless overlay bubble with header lines keeps its
    // ordinary fill.
    frame.transparent =
        in.seamless && in.placement == MessageMetadataPlacement::overlay && !in.hasHeaderLines;
    frame.clipped = !frame.unframed;
    frame.bottomGap = in.sameAuthorBelow ? 2 : 8;

    switch (in.chrome) {
    case MessageBubbleChrome::inset:
        // Order is left, top, right, bottom; a reply to someone else gets 10 instead of 6 at the
        // top only.
        frame.padding = {10, in.repliesToAnother ? 10.0 : 6.0, 10, 6};
        break;
    case MessageBubbleChrome::bare:
        frame.padding = {6, 6, 6, 6};
        break;
    // These two keep the default padding of zero, so the body reaches the edges.
    case MessageBubbleChrome::edgeToEdge:
    case MessageBubbleChrome::ownedSurface:
        break;
    }

    // Unframed is tested before transparent, so a selected bare bubble still gets its plate. For a
    // framed bubble, plated does not affect the fill.
    if (frame.unframed)
        frame.fill = frame.plated ? BubbleFill::plate : BubbleFill::none;
    else if (frame.transparent)
        frame.fill = BubbleFill::none;
    else
        frame.fill = in.own ? BubbleFill::outgoing : BubbleFill::incoming;

    // The tight corners are on the author's side, right for own messages and left for others. The
    // bottom one is always 4, the top one only below a message of the same author: an own message
    // in mid-run gets 16, 4 at the top and 16, 4 at the bottom, while the first incoming one gets
    // 16, 16 and 4, 16.
    frame.corners.topLeft = !in.own && in.sameAuthorAbove ? 4 : 16;
    frame.corners.topRight = in.own && in.sameAuthorAbove ? 4 : 16;
    frame.corners.bottomLeft = in.own ? 16 : 4;
    frame.corners.bottomRight = in.own ? 4 : 16;

    // One border at most, by priority: a bubble both failed and selected shows the failed border
    // at width 1. With none of the flags, the defaults leave no border and width 0.
    if (in.failed) {
        frame.border = BubbleBorder::failed;
        frame.borderWidth = 1;
    } else if (in.selected) {
        frame.border = BubbleBorder::selected;
        frame.borderWidth = 2;
    } else if (in.highlighted) {
        frame.border = BubbleBorder::highlighted;
        frame.borderWidth = 2;
    }

    // Chosen apart from the border, so a bubble both selected and highlighted has the selected
    // border with the highlight glow.
    if (in.highlighted)
        frame.shadow = BubbleShadow::highlightGlow;
    else if (!frame.unframed && !in.own)
        frame.shadow = BubbleShadow::incoming;
    return frame;
}

QVariantMap frameValues(const BubbleFrame &frame) {
    // These tables are indexed by the enumerator's numeric value, so their order and length must
    // follow the enum declarations; adding or moving an enumerator means changing the table with
    // it.
    static const char *fills[] = {"none", "plate", "outgoing", "incoming"};
    static const char *borders[] = {"none", "failed", "selected", "highlighted"};
    static const char *shadows[] = {"none", "highlightGlow", "incoming"};
    // The unframed and transparent flags are not passed on; QML sees them only through their
    // effects on values such as fill and clipped.
    return {
        {QStringLiteral("fill"), QString::fromLatin1(fills[int(frame.fill)])},
        {QStringLiteral("border"), QString::fromLatin1(borders[int(frame.border)])},
        {QStringLiteral("borderWidth"), frame.borderWidth},
        {QStringLiteral("shadow"), QString::fromLatin1(shadows[int(frame.shadow)])},
        {QStringLiteral("topLeft"), frame.corners.topLeft},
        {QStringLiteral("topRight"), frame.corners.topRight},
        {QStringLiteral("bottomLeft"), frame.corners.bottomLeft},
        {QStringLiteral("bottomRight"), frame.corners.bottomRight},
        {QStringLiteral("paddingLeft"), frame.padding.left},
        {QStringLiteral("paddingTop"), frame.padding.top},
        {QStringLiteral("paddingRight"), frame.padding.right},
        {QStringLiteral("paddingBottom"), frame.padding.bottom},
        {QStringLiteral("bottomGap"), frame.bottomGap},
        {QStringLiteral("maxWidth"), frame.maxWidth},
        {QStringLiteral("clipped"), frame.clipped},
        {QStringLiteral("plated"), frame.plated},
    };
}

} // namespace velmorix
