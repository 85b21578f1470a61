import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The open chat until its conversation pane arrives: the chat's title bar
// over the chat pattern.
Item {
    id: standIn
    property string title

    signal titleClicked()

    objectName: "home-detail-stand-in"

    PatternBackground {
        anchors.fill: parent
    }
    AppNavBar {
        objectName: "home-detail-title"
        width: parent.width
        title: standIn.title
        centeredTitle: true
        MouseArea {
            objectName: "home-detail-title-area"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: standIn.titleClicked()
        }
    }
}
