import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The detail area while no chat is open: the chat pattern with an
// invitation in the middle.
PatternBackground {
    id: pane
    property int iconCodePoint: 0xE565
    property int iconSize: 27
    property string text: "Выберите, кому хотели бы написать"

    objectName: "home-empty-pane"

    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 20
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            radius: 16
            color: Theme.colors.surfaceRaised
            border.color: Theme.colors.border
            LucideIcon {
                anchors.centerIn: parent
                codePoint: pane.iconCodePoint
                size: pane.iconSize
                color: Theme.colors.textSecondary
            }
        }
        Text {
            objectName: "home-empty-text"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: pane.text
            color: Theme.colors.textPrimary
            font.pixelSize: 16
            font.weight: Font.Medium
            lineHeight: 1.3
        }
    }
}
