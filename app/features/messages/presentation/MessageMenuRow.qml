import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// One entry of the overlay's card: icon, 12 px, label; destructive entries in
// the danger colour.
Rectangle {
    id: row
    property var entry: ({})
    signal chosen(string key)

    objectName: "message-menu-item-" + (entry.key || "")
    implicitWidth: 14 + 16 + 12 + label.implicitWidth + 14
    implicitHeight: Math.max(16, label.implicitHeight) + 22
    color: tap.pressed ? Theme.tokens.listHover : hover.hovered ? Theme.tokens.listHover : "transparent"

    LucideIcon {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        codePoint: row.entry.iconCodePoint || 0
        size: 16
        color: row.entry.destructive ? Theme.colors.danger : Theme.colors.textSecondary
    }
    Text {
        id: label
        x: 14 + 16 + 12
        width: row.width - x - 14
        anchors.verticalCenter: parent.verticalCenter
        text: row.entry.label || ""
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 14
        lineHeight: 1.3
        color: row.entry.destructive ? Theme.colors.danger : Theme.colors.textPrimary
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { id: tap; onTapped: row.chosen(row.entry.key) }
}
