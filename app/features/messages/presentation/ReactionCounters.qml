import QtQuick
import Velmorix.Messages

// The reactions under a bubble, left to right and wrapped onto further lines
// within `maxWidth`. `chips`: [{emoji, count, own, tappable}] in order.
Item {
    id: counters
    property var chips: []
    property real maxWidth: 400
    signal toggled(string emoji)

    objectName: "reaction-counters"
    implicitWidth: flow.childrenRect.width
    implicitHeight: flow.childrenRect.height

    Flow {
        id: flow
        width: counters.maxWidth
        spacing: 4
        Repeater {
            model: counters.chips
            ReactionChip {
                required property var modelData
                emoji: modelData.emoji
                count: modelData.count
                own: modelData.own
                tappable: modelData.tappable
                onToggled: emoji => counters.toggled(emoji)
            }
        }
    }
}
