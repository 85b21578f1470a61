import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The floating card of the running call until the mini call card arrives:
// the gazebo's title; a tap brings the call to the front.
Rectangle {
    id: card
    property string title

    signal open()

    objectName: "gazebo-mini-call"
    width: 220
    height: 48
    radius: 16
    color: Theme.colors.surfaceRaised
    border.color: Theme.colors.border

    LucideIcon {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        codePoint: 0xE55A
        size: 18
        color: Theme.colors.success
    }
    Text {
        x: 42
        width: parent.width - 56
        anchors.verticalCenter: parent.verticalCenter
        text: card.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.colors.textPrimary
        font.pixelSize: 14
        font.weight: Font.Medium
    }
    TapHandler { onTapped: card.open() }
}
