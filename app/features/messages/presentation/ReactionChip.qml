import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// One reaction under a bubble: the emoji and its count; the user's own on
// the accent tint.
Rectangle {
    id: chip
    property string emoji
    property int count: 0
    property bool own: false
    property bool tappable: false
    signal toggled(string emoji)

    objectName: "reaction-chip-" + emoji
    implicitWidth: row.implicitWidth + 16 + 2
    implicitHeight: row.implicitHeight + 6 + 2
    radius: height / 2
    color: own ? Theme.withOpacity(Theme.colors.accent, 0.14) : Theme.colors.controlFill
    border.width: 1
    border.color: own ? Theme.withOpacity(Theme.colors.accent, 0.38) : Theme.colors.border

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.emoji
            textFormat: Text.PlainText
            font.pixelSize: 13
        }
        Text {
            objectName: "reaction-chip-count"
            anchors.verticalCenter: parent.verticalCenter
            text: String(chip.count)
            textFormat: Text.PlainText
            font.pixelSize: 12
            lineHeight: 1.3
            color: chip.own ? Theme.colors.accentText : Theme.colors.textSecondary
        }
    }
    Rectangle {
        // The tap's ripple, kept simple: a brief tint.
        anchors.fill: parent
        radius: parent.radius
        color: Theme.tokens.listHover
        visible: chip.tappable && (tap.pressed || hover.hovered)
    }
    HoverHandler {
        id: hover
        cursorShape: chip.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        id: tap
        enabled: chip.tappable
        onTapped: chip.toggled(chip.emoji)
    }
    AppTooltip {
        text: chip.own ? "Ваша реакция" : "Поставить такую же"
        shown: hover.hovered
    }
}
