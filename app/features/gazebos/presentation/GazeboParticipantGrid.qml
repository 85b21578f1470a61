import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos

// The tiles of the call. The layout follows the size and the number of
// people only, so a speaking change repaints its tile alone.
Flickable {
    id: grid
    property var model: null
    readonly property int count: model ? model.count : 0
    readonly property var layout: GazeboCallRules.grid(width, height, count)

    objectName: "gazebo-participant-grid"
    clip: true
    contentWidth: width
    contentHeight: layout.contentHeight || height
    boundsBehavior: Flickable.StopAtBounds

    Repeater {
        model: grid.model
        GazeboParticipantTile {
            required property int index
            x: grid.layout.xs[index] ?? 0
            y: grid.layout.ys[index] ?? 0
            width: grid.layout.tileWidth
            height: grid.layout.tileHeight
        }
    }
}
