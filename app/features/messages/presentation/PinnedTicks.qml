import QtQuick
import Velmorix.Theme

// Which pin of how many the pins bar shows: one bar for a single pin, else up
// to five segments with the current one lit.
Column {
    id: ticks
    property int segments: 1
    property int lit: 0

    objectName: "pinned-ticks"
    width: 2
    height: 28
    spacing: 2
    Repeater {
        model: ticks.segments
        Rectangle {
            required property int index
            objectName: "pinned-tick-" + index
            width: 2
            height: (28 - 2 * (ticks.segments - 1)) / ticks.segments
            radius: 1
            color: index === ticks.lit ? Theme.colors.accent
                                       : Theme.withOpacity(Theme.colors.accent, 0.3)
        }
    }
}
