import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme

// The thin scrollbar of lists: `ScrollBar.vertical: AppScrollbar {}`. While
// the pointer is over the list, thumb and track stay visible.
ScrollBar {
    id: scrollbar
    readonly property bool listHovered: pointer.hovered

    HoverHandler {
        id: pointer
        parent: scrollbar.parent
    }

    policy: listHovered ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    padding: 2
    minimumSize: 0.1
    implicitWidth: orientation === Qt.Vertical ? 4 + 2 * padding : 100
    implicitHeight: orientation === Qt.Horizontal ? 4 + 2 * padding : 100
    contentItem: Rectangle {
        objectName: "app-scrollbar-thumb"
        implicitWidth: 4
        implicitHeight: 4
        radius: 2
        color: Theme.tokens.scrollbarThumb
        opacity: scrollbar.policy === ScrollBar.AlwaysOn || scrollbar.active ? 1 : 0
        Behavior on opacity {
            enabled: !Theme.reducedMotion
            NumberAnimation { duration: 300 }
        }
    }
    background: Item {
        Rectangle {
            objectName: "app-scrollbar-track"
            anchors.fill: parent
            anchors.margins: scrollbar.padding
            radius: 2
            visible: scrollbar.listHovered
            color: Theme.tokens.scrollbarTrack
        }
    }
}
