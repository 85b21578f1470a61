import QtQuick
import QtQuick.Layouts
import Velmorix.Theme

// The full-width primary button of forms.
Item {
    id: button
    property string label
    property bool hasOnPressed: true
    property bool busy: false
    property Component leadingMark: null
    // A mark of its own size (the sign-in screen's brand mark) may ask for it.
    property int leadingMarkSize: 16
    property color backgroundColor: "transparent"
    property color foregroundColor: "transparent"
    readonly property bool enabledState: hasOnPressed || busy
    readonly property bool tappable: hasOnPressed && !busy

    signal pressedAction()

    implicitHeight: 48
    implicitWidth: 200
    Layout.fillWidth: true

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (tappable) pressedAction()

    readonly property color resolvedForeground: foregroundColor.a > 0 ? foregroundColor
        : enabledState ? Theme.tokens.controlOnPrimary : Theme.tokens.toastDisabledAction

    Rectangle {
        objectName: "flat-button-background"
        anchors.fill: parent
        radius: 12
        color: button.backgroundColor.a > 0 ? button.backgroundColor
             : !button.enabledState ? Theme.tokens.controlDisabled
             : (button.tappable && tap.pressed) ? Theme.tokens.controlActionPressed
             : (button.tappable && hover.hovered) ? Theme.tokens.controlActionHovered
             : Theme.tokens.controlPrimary
    }
    // Made from its own file when the button is first busy: most buttons
    // never spin, and the first screens need not load the shapes module.
    LoadWhenWanted {
        id: ring
        objectName: "flat-button-ring"
        anchors.centerIn: parent
        visible: button.busy
        wanted: button.busy
        url: "ProgressRing.qml"
    }
    Binding {
        target: ring.item
        when: ring.item !== null
        property: "color"
        value: button.resolvedForeground
    }
    Row {
        visible: !button.busy
        anchors.centerIn: parent
        spacing: 8
        Loader {
            id: mark
            active: button.leadingMark !== null
            visible: active
            width: button.leadingMarkSize
            height: button.leadingMarkSize
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: button.leadingMark
        }
        Text {
            objectName: "flat-button-label"
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            width: Math.min(implicitWidth, button.width - 24 - (mark.active ? mark.width + 8 : 0))
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 14
            font.weight: 600
            color: button.resolvedForeground
        }
    }
    HoverHandler {
        id: hover
        cursorShape: button.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        id: tap
        // The press is this button's alone: with a passive grab the item
        // beneath, uncovered when the press closes a dialog, took the click too.
        gesturePolicy: TapHandler.WithinBounds
        enabled: button.tappable
        onTapped: button.pressedAction()
    }
}
