#pragma once

#include <QString>
#include <QVariantMap>

namespace velmorix {

// How a bubble frames the body a content renderer gives it.
enum class MessageBubbleChrome { inset, edgeToEdge, bare, ownedSurface };
// Where the bubble puts the time, edit mark and delivery mark.
enum class MessageMetadataPlacement { embedded, overlay, trailingRow, belowCaption };

// "MessageBubbleChrome.inset" and so on.
[[nodiscard]] QString debugName(MessageBubbleChrome value);
[[nodiscard]] QString debugName(MessageMetadataPlacement value);
// "inset", "overlay" and so on: what QML reads. Static text, so the many
// rows that carry one hold no copy of it.
[[nodiscard]] QString shortName(MessageBubbleChrome value);
[[nodiscard]] QString shortName(MessageMetadataPlacement value);

enum class BubbleFill { none, plate, outgoing, incoming };
enum class BubbleBorder { none, failed, selected, highlighted };
enum class BubbleShadow { none, highlightGlow, incoming };

struct BubbleFrameInputs {
    MessageBubbleChrome chrome = MessageBubbleChrome::inset;
    MessageMetadataPlacement placement = MessageMetadataPlacement::embedded;
    bool seamless = false;
    bool own = false;
    bool sameAuthorAbove = false;
    bool sameAuthorBelow = false;
    bool repliesToAnother = false;
    bool hasHeaderLines = false;
    bool failed = false;
    bool selected = false;
    bool highlighted = false;
    bool plated = false;
};

struct BubbleCorners {
    double topLeft = 16;
    double topRight = 16;
    double bottomLeft = 16;
    double bottomRight = 16;
    friend bool operator==(const BubbleCorners &, const BubbleCorners &) = default;
};

struct BubblePadding {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    friend bool operator==(const BubblePadding &, const BubblePadding &) = default;
};

// Everything the surface of one bubble looks like, decided in one place so
// that the rules can be read and tested as a table.
struct BubbleFrame {
    bool unframed = false;
    bool plated = false;
    bool transparent = false;
    bool clipped = true;
    BubblePadding padding;
    BubbleFill fill = BubbleFill::none;
    BubbleCorners corners;
    BubbleBorder border = BubbleBorder::none;
    double borderWidth = 0;
    BubbleShadow shadow = BubbleShadow::none;
    // Space under the row: tight inside a run of one author.
    double bottomGap = 8;
    double maxWidth = 420;
};

[[nodiscard]] BubbleFrame bubbleFrameFor(const BubbleFrameInputs &in);

// The frame as MessageBubble.qml reads it.
[[nodiscard]] QVariantMap frameValues(const BubbleFrame &frame);

} // namespace velmorix
