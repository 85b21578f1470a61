import QtQuick
import Velmorix.Messages

// The reactions under a bubble, left to right and wrapped onto further lines
// within `maxWidth`. `chips`: [{emoji, count, own, tappable}] in order.
Item {
    id: counters
    property var chips: []
    // The chips drawn: the last list that had any.
    property var drawn: chips
    onChipsChanged: {
        if (chips.length > 0)
            drawn = chips
    }
    // From here on only a list with chips is drawn.
    Component.onCompleted: drawn = chips
    property real maxWidth: 400
    signal toggled(string emoji)

    objectName: "reaction-counters"
    implicitWidth: flow.childrenRect.width
    implicitHeight: flow.childrenRect.height

    Flow {
        id: flow
        width: counters.maxWidth
        spacing: 4
        // By count: a new list of as many chips (a reused row's next
        // message) takes the chips made, which a list as the model would
        // make anew; an empty list (the counters hidden) keeps them for the
        // next. Hidden chips go by no name.
        Repeater {
            model: counters.drawn.length
            ReactionChip {
                required property int index
                readonly property var chip: counters.drawn[index] ?? ({})
                objectName: counters.visible ? "reaction-chip-" + emoji : ""
                emoji: chip.emoji ?? ""
                count: chip.count ?? 0
                own: chip.own ?? false
                tappable: chip.tappable ?? false
                onToggled: emoji => counters.toggled(emoji)
            }
        }
    }
}
