import QtQuick
import Velmorix.Theme

// A plain filled box for cards and option lists.
Item {
    id: surface
    default property alias content: holder.data
    property real padding: 0
    property real radius: 12
    property color fillColor: Theme.colors.surfaceRaised
    property color borderColor: Theme.colors.border
    property bool bordered: true

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    Rectangle {
        objectName: "flat-surface-box"
        anchors.fill: parent
        radius: surface.radius
        color: surface.fillColor
        border.width: surface.bordered ? 1 : 0
        border.color: surface.bordered ? surface.borderColor : "transparent"
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: surface.padding
    }
}
