import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// One 38 px entry of the thread menu: icon, label, an optional trailing text.
Rectangle {
    id: entry
    property int iconCodePoint: 0
    property string label
    property string trailing
    property bool danger: false
    property bool showsChevron: false
    signal activated()

    width: parent ? parent.width : 260
    height: 38
    radius: 10
    color: hover.hovered ? Theme.tokens.listHover : "transparent"
    Accessible.role: Accessible.MenuItem
    Accessible.name: label
    Accessible.onPressAction: entry.activated()

    LucideIcon {
        id: icon
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        codePoint: entry.iconCodePoint
        size: 16
        color: entry.danger ? Theme.colors.danger : Theme.colors.textSecondary
    }
    Text {
        anchors.left: icon.right
        anchors.leftMargin: 10
        anchors.right: tail.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: entry.label
        elide: Text.ElideRight
        font.pixelSize: 13
        color: entry.danger ? Theme.colors.danger : Theme.colors.textPrimary
    }
    Row {
        id: tail
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: entry.objectName + "-current"
            visible: entry.trailing !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: entry.trailing
            font.pixelSize: 12
            color: Theme.colors.textSecondary
        }
        LucideIcon {
            visible: entry.showsChevron
            anchors.verticalCenter: parent.verticalCenter
            codePoint: 0xE06F
            size: 14
            color: Theme.colors.textSecondary
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: entry.activated() }
}
