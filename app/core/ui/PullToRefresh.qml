import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// Pull-to-refresh for a Flickable: pulling its top edge down by `threshold`
// and letting go emits `refresh()`; a ring shows the pull and spins while
// `refreshing`. Place it inside the list's parent, over the list.
Item {
    id: pull
    required property Flickable flickable
    property bool refreshing: false
    property real threshold: 72
    readonly property real distance: flickable ? Math.max(0, -flickable.verticalOvershoot) : 0
    property bool armed: false
    signal refresh()

    anchors.top: flickable ? flickable.top : undefined
    anchors.horizontalCenter: flickable ? flickable.horizontalCenter : undefined
    width: 32
    height: 32
    visible: refreshing || distance > 4
    opacity: refreshing ? 1 : Math.min(1, distance / threshold)

    Connections {
        target: pull.flickable
        function onVerticalOvershootChanged() {
            if (pull.distance >= pull.threshold && pull.flickable.dragging)
                pull.armed = true;
        }
        function onDraggingChanged() {
            if (!pull.flickable.dragging && pull.armed) {
                pull.armed = false;
                pull.refresh();
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.colors.surfaceRaised
        border.color: Theme.colors.border
        y: Math.min(pull.distance, pull.threshold) / 2
        ProgressRing {
            anchors.centerIn: parent
            width: 18
            height: 18
            color: Theme.colors.accent
            visible: pull.refreshing
        }
        LucideIcon {
            anchors.centerIn: parent
            visible: !pull.refreshing
            codePoint: 0xE145
            size: 16
            rotation: 360 * Math.min(1, pull.distance / pull.threshold)
            color: pull.armed ? Theme.colors.accent : Theme.colors.textMuted
        }
    }
}
