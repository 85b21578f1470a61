import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// One section of the rail: a 40-px tile with its icon and, above its top
// right corner, the unread badge (red when a mention is among them).
Item {
    id: button
    property int iconCodePoint
    property string label
    property bool selected: false
    property int badgeCount: 0
    property bool badgeAlert: false
    readonly property bool hovered: hover.hovered

    signal tapped()

    width: 40
    height: 40
    scale: tap.pressed ? 1.06 : 1.0
    Behavior on scale {
        NumberAnimation { duration: tap.pressed ? 120 : 180; easing.type: Easing.OutBack }
    }

    Accessible.role: Accessible.Button
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.name: badgeCount >= 1 ? label + " — непрочитанных: " + badgeCount : label

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: button.hovered && !button.selected ? Theme.tokens.listHover : "transparent"
        Behavior on color { ColorAnimation { duration: 120 } }
    }
    LucideIcon {
        anchors.centerIn: parent
        codePoint: button.iconCodePoint
        size: 16
        color: button.selected ? Theme.colors.accent
                               : (button.hovered ? Theme.colors.textSecondary : Theme.colors.textMuted)
    }
    Rectangle {
        objectName: "rail-badge"
        visible: button.badgeCount > 0
        y: -2
        x: parent.width + 4 - width
        height: badgeText.implicitHeight + 2 + 4
        width: Math.max(16 + 4, badgeText.implicitWidth + 8 + 4)
        radius: height / 2
        color: button.badgeAlert ? Theme.colors.danger : Theme.colors.accent
        border.width: 2
        border.color: Theme.colors.surfaceSunken
        Text {
            id: badgeText
            objectName: "rail-badge-text"
            anchors.centerIn: parent
            text: button.badgeCount < 100 ? String(button.badgeCount) : "99+"
            color: "white"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            lineHeight: 1.2
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { id: tap; onTapped: button.tapped() }
}
