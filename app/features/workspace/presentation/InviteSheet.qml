import QtQuick
import QtQuick.Layouts
import Velmorix.Theme

// An invitation over the whole window: the scrim takes every input, the card
// in its centre scrolls when it is taller than the window.
Rectangle {
    id: sheet
    default property alias cardContent: column.data

    color: Theme.colors.scrim

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }
    // Keys stay with the sheet while it is shown.
    focus: true
    Keys.onPressed: (event) => event.accepted = true
    onVisibleChanged: if (visible) forceActiveFocus()
    Component.onCompleted: if (visible) forceActiveFocus()

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.margins: 20
        contentWidth: width
        contentHeight: Math.max(height, card.height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Rectangle {
            id: card
            objectName: "invite-sheet-card"
            width: Math.min(360, scroller.width)
            x: (scroller.width - width) / 2
            y: Math.max(0, (scroller.height - height) / 2)
            height: column.implicitHeight + 48
            radius: 20
            color: Theme.colors.surfaceRaised
            border.color: Theme.colors.border
            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: card.width - 48
                spacing: 12
            }
        }
    }
}
