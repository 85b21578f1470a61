import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The current workspace in the settings overview: badge, name, the user's
// role in it and the switch mark; the row opens the workspace switcher.
Rectangle {
    id: item
    property string name
    property string badge
    property string role

    signal chosen()

    objectName: "settings-workspace"
    implicitHeight: 60
    radius: 12
    color: hover.hovered ? Theme.tokens.listHover : Theme.colors.surfaceRaised
    Accessible.role: Accessible.Button
    Accessible.name: item.name

    Rectangle {
        id: badgeTile
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        radius: 8
        color: Theme.colors.accent
        Text {
            objectName: "settings-workspace-badge"
            anchors.centerIn: parent
            text: item.badge
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: "white"
        }
    }
    Column {
        anchors.left: badgeTile.right
        anchors.leftMargin: 12
        anchors.right: switchMark.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "settings-workspace-name"
            width: parent.width
            text: item.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
        }
        Text {
            objectName: "settings-workspace-role"
            width: parent.width
            text: item.role
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: Theme.colors.textSecondary
        }
    }
    LucideIcon {
        id: switchMark
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        codePoint: 0xE24A
        size: 18
        color: Theme.colors.textMuted
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: item.chosen() }
}
