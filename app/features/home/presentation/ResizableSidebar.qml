import QtQuick
import Velmorix.Theme

// The sidebar column of the wide home layout with its 8-px drag handle. The
// owner keeps the width: a drag reports the clamped width through `resized`.
Item {
    id: sidebar
    property real minimumWidth: 220
    property real maximumWidth: 440
    default property alias content: holder.data

    signal resized(real width)

    objectName: "resizable-sidebar"
    clip: true

    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.colors.border
    }
    Item {
        objectName: "sidebar-resize-handle"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 8
        HoverHandler { cursorShape: Qt.SizeHorCursor }
        DragHandler {
            id: drag
            property real startWidth: 0
            target: null
            yAxis.enabled: false
            onActiveChanged: if (active) startWidth = sidebar.width
            onTranslationChanged: {
                if (active)
                    sidebar.resized(Math.max(sidebar.minimumWidth,
                                             Math.min(sidebar.maximumWidth,
                                                      startWidth + translation.x)))
            }
        }
    }
}
