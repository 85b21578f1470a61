import QtQuick

// A body with the bar floating over its top.
Item {
    id: layer
    property Component bar: null
    property Component body: null
    Loader {
        anchors.fill: parent
        sourceComponent: layer.body
    }
    Loader {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        sourceComponent: layer.bar
    }
}
