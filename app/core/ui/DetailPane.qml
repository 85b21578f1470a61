import QtQuick

// The side pane of the desktop layout. What lies inside it opens its dialogs
// over the pane only (PaneModals.show) and can ask PaneModals.inPane(item).
Item {
    readonly property bool detailPaneMarker: true
    default property alias content: slot.data
    Item {
        id: slot
        anchors.fill: parent
    }
}
