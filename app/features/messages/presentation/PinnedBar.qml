import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// The chat's pins under the header, one at a time: a tap opens the shown pin
// and moves on to the one before it.
Rectangle {
    id: bar
    property TimelineStore timeline: null
    property bool canUnpin: false
    readonly property alias state: barState
    signal openPin(string messageId)
    signal unpin(string messageId)

    objectName: "pinned-bar"
    visible: barState.count > 0
    height: visible ? 48 : 0
    color: Theme.colors.surfaceRaised

    PinnedBarState {
        id: barState
        timeline: bar.timeline
        onOpenRequested: id => bar.openPin(id)
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.colors.border
    }
    TapHandler { onTapped: barState.step() }
    HoverHandler { cursorShape: Qt.PointingHandCursor }

    PinnedTicks {
        id: ticks
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        segments: barState.tickSegments
        lit: barState.tickHighlight
    }
    Column {
        anchors.left: ticks.right
        anchors.leftMargin: 10
        anchors.right: unpinButton.visible ? unpinButton.left : parent.right
        anchors.rightMargin: unpinButton.visible ? 8 : 16
        anchors.verticalCenter: parent.verticalCenter
        Text {
            objectName: "pinned-bar-title"
            width: parent.width
            text: barState.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Theme.colors.accentText
        }
        Text {
            objectName: "pinned-bar-preview"
            width: parent.width
            text: barState.preview
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            color: Theme.colors.textPrimary
        }
    }
    Item {
        id: unpinButton
        objectName: "pinned-bar-unpin"
        visible: bar.canUnpin
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: unpinHover.hovered ? Theme.tokens.listHover : "transparent"
        }
        LucideIcon {
            anchors.centerIn: parent
            codePoint: 0xE2B6
            size: 16
            color: Theme.colors.textMuted
        }
        Accessible.role: Accessible.Button
        Accessible.name: "Открепить"
        HoverHandler { id: unpinHover }
        // A MouseArea takes the press, so the bar under it does not step.
        MouseArea {
            anchors.fill: parent
            onClicked: bar.unpin(barState.currentId)
        }
        AppTooltip { text: "Открепить"; shown: unpinHover.hovered }
    }
}
