import QtQuick
import Velmorix.Theme

// The round frosted-glass icon button of bars and call controls.
Item {
    id: button
    property string tooltip
    property int iconCodePoint: 0
    property real size: 40
    property color fillColor: Theme.tokens.glassFill
    property color iconColor: Theme.colors.textSecondary
    property bool busy: false
    property bool hasOnPressed: true
    property int badgeCodePoint: 0
    property color badgeColor: "transparent"
    property Item backdrop: null
    readonly property bool enabledForTaps: !busy && hasOnPressed
    readonly property bool pressed: enabledForTaps && tap.pressed

    signal pressedAction()

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    scale: pressed ? 1.06 : 1.0
    Behavior on scale {
        enabled: !Theme.reducedMotion
        NumberAnimation {
            duration: button.pressed ? 120 : 180
            easing.type: Easing.OutBack
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.onPressAction: if (enabledForTaps) pressedAction()

    GlassSurface {
        anchors.fill: parent
        // Sized by the button; measuring its filling children would loop.
        implicitWidth: 0
        implicitHeight: 0
        radius: 999
        fillColor: button.fillColor
        backdrop: button.backdrop
        Rectangle {
            objectName: "circle-button-ink"
            anchors.fill: parent
            radius: width / 2
            color: Theme.tokens.glassInteractiveFill
            visible: button.enabledForTaps && (hover.hovered || tap.pressed)
        }
        LucideIcon {
            objectName: "circle-button-icon"
            anchors.centerIn: parent
            visible: !button.busy
            codePoint: button.iconCodePoint
            size: 21
            color: button.enabledForTaps ? button.iconColor : Theme.colors.iconDisabled
        }
        // Made from its own file when the button is first busy, like the
        // flat button's: the first screens need not load the shapes module.
        LoadWhenWanted {
            objectName: "circle-button-ring"
            anchors.centerIn: parent
            visible: button.busy
            wanted: button.busy
            // The ring's own colour is the secondary text colour.
            url: "ProgressRing.qml"
        }
        LucideIcon {
            objectName: "circle-button-badge"
            visible: button.badgeCodePoint > 0
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 5
            anchors.rightMargin: 5
            codePoint: button.badgeCodePoint
            size: 11
            color: !button.enabledForTaps ? Theme.colors.iconDisabled
                 : button.badgeColor.a > 0 ? button.badgeColor : button.iconColor
        }
    }
    HoverHandler {
        id: hover
        cursorShape: button.enabledForTaps ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        id: tap
        // The press is this button's alone: with a passive grab the item
        // beneath, uncovered when the press closes a dialog, took the click too.
        gesturePolicy: TapHandler.WithinBounds
        enabled: button.enabledForTaps
        onTapped: button.pressedAction()
    }
    AppTooltip {
        text: button.tooltip
        shown: hover.hovered
        pressed: tap.pressed
    }
}
