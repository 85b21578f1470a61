import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The bots page without a list: an icon, a title, a text and one action.
Column {
    id: message
    property string title
    property string text
    property string actionLabel
    property bool actionEnabled: true

    signal action()

    width: Math.min(360, parent ? parent.width - 48 : 360)
    spacing: 12

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 64
        height: 64
        radius: 32
        color: Theme.colors.surfaceRaised
        LucideIcon {
            anchors.centerIn: parent
            codePoint: 0xE1BB
            size: 28
            color: Theme.colors.textSecondary
        }
    }
    Text {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: message.title
        textFormat: Text.PlainText
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Theme.colors.textPrimary
    }
    Text {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: message.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Theme.colors.textSecondary
    }
    FlatButton {
        objectName: message.objectName + "-action"
        anchors.horizontalCenter: parent.horizontalCenter
        label: message.actionLabel
        enabled: message.actionEnabled
        backgroundColor: Theme.colors.background
        foregroundColor: Theme.colors.textPrimary
        leadingMark: Component {
            LucideIcon { codePoint: 0xE13D; size: 16; color: Theme.colors.textPrimary }
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "transparent"
            border.color: Theme.colors.border
        }
        onPressedAction: message.action()
    }
}
