import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The shared screen over the whole window; it follows the call's current
// share while open.
Rectangle {
    id: page
    property GazeboCallController controller: null
    property RootPageRoute route: null

    objectName: "gazebo-screen-share-presentation"
    color: "black"

    GazeboMediaView {
        anchors.fill: parent
        controller: page.controller
    }
    CircleButton {
        objectName: "gazebo-screen-share-exit-fullscreen"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        tooltip: "Вернуться в беседку"
        iconCodePoint: 0xE11B
        fillColor: Qt.rgba(0.1, 0.1, 0.1, 0.85)
        iconColor: "white"
        onPressedAction: if (page.route) page.route.close()
    }
    Keys.onEscapePressed: if (page.route) page.route.close()
}
