import QtQuick
import Velmorix.Theme

// The small quiet icon button inside fields (show or hide a password, clear).
Item {
    id: action
    property int iconCodePoint: 0
    property string tooltip
    property bool hasOnPressed: true
    property real size: 40
    property real iconSize: 16
    property color iconColor: Theme.colors.textMuted

    signal pressedAction()

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.onPressAction: if (hasOnPressed) pressedAction()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: !action.hasOnPressed ? "transparent"
             : tap.pressed ? Theme.withOpacity(Theme.colors.textPrimary, 0.10)
             : hover.hovered ? Theme.withOpacity(Theme.colors.textPrimary, 0.08) : "transparent"
    }
    LucideIcon {
        anchors.centerIn: parent
        codePoint: action.iconCodePoint
        size: action.iconSize
        color: action.iconColor
    }
    HoverHandler { id: hover }
    TapHandler {
        id: tap
        // The press is this button's alone: with a passive grab the item
        // beneath, uncovered when the press closes a dialog, took the click too.
        gesturePolicy: TapHandler.WithinBounds
        enabled: action.hasOnPressed
        onTapped: action.pressedAction()
    }
    AppTooltip {
        text: action.tooltip
        shown: hover.hovered
        pressed: tap.pressed
    }
}
