import QtQuick
import Velmorix.Theme

// A box whose border and shadows blend to new values over `duration`.
Item {
    id: surface
    default property alias content: holder.data
    property real padding: 0
    property color borderColor: Theme.colors.border
    property real borderWidth: 1
    property real radius: 12
    property var shadows: []
    property bool clipContent: false
    property int duration: 0

    ShadowBox {
        anchors.fill: parent
        radius: surface.radius
        shadows: surface.shadows
    }
    Rectangle {
        id: box
        objectName: "app-surface-box"
        anchors.fill: parent
        radius: surface.radius
        color: Theme.colors.controlFill
        border.width: surface.borderWidth
        border.color: surface.borderColor
        Behavior on border.color {
            enabled: surface.duration > 0
            ColorAnimation {
                duration: surface.duration
                easing.type: Easing.InOutCubic
            }
        }
        Behavior on color {
            enabled: surface.duration > 0
            ColorAnimation {
                duration: surface.duration
                easing.type: Easing.InOutCubic
            }
        }
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: surface.padding
        clip: surface.clipContent
    }
}
