import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// The row of reaction emoji of the message menu; the user's current one sits
// on the selection tint and, far down a long list, starts centred.
Item {
    id: strip
    property real stripWidth: 288
    property var choices: []
    property string chosen
    signal picked(string emoji)

    function resetOffset() {
        list.contentX = MessageMenuGeometry.stripOffset(choices, chosen, stripWidth)
    }
    onChosenChanged: resetOffset()
    onChoicesChanged: resetOffset()

    objectName: "message-menu-strip"
    implicitWidth: stripWidth + 8
    implicitHeight: 44

    ShadowBox {
        anchors.fill: parent
        radius: 22
        shadows: [{ color: Theme.withOpacity("black", 0.45), x: 0, y: 4, blur: 16, spread: 0 }]
    }
    Rectangle {
        anchors.fill: parent
        radius: 22
        color: Theme.colors.surfaceMenu
        border.width: 1
        border.color: Theme.colors.border
    }

    ListView {
        id: list
        objectName: "message-menu-strip-list"
        x: 4
        y: 4
        width: strip.stripWidth
        height: 36
        orientation: ListView.Horizontal
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: strip.choices
        Component.onCompleted: strip.resetOffset()
        delegate: Item {
            id: cell
            required property string modelData
            required property int index
            objectName: "message-menu-reaction-" + index
            width: 36
            height: 36
            Rectangle {
                anchors.centerIn: parent
                width: 34
                height: 34
                radius: 17
                color: cell.modelData === strip.chosen ? Theme.colors.accentSoft
                     : hover.hovered ? Theme.tokens.listHover : "transparent"
            }
            Text {
                anchors.centerIn: parent
                text: cell.modelData
                textFormat: Text.PlainText
                font.pixelSize: 20
            }
            HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: strip.picked(cell.modelData) }
        }
    }
    // The wheel's vertical turn scrolls the row sideways.
    MouseArea {
        anchors.fill: list
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            const delta = wheel.angleDelta.y !== 0 ? wheel.angleDelta.y : wheel.angleDelta.x
            const limit = Math.max(0, list.contentWidth - list.width)
            list.contentX = Math.max(0, Math.min(limit, list.contentX - delta))
            wheel.accepted = true
        }
    }
}
