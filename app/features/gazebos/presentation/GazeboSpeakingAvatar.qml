import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// A small avatar inside a ring that turns green, with a glow, while the
// person speaks.
Item {
    id: avatar
    property string identity
    property string name
    property string letter
    property color colour
    property bool speaking: false

    objectName: "gazebo-speaking-avatar-" + identity
    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.Graphic
    Accessible.name: name + (speaking ? " говорит" : "")

    Rectangle {
        anchors.centerIn: parent
        width: parent.width + 2
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(0x45 / 255, 0xCF / 255, 0x91 / 255, 0.34)
        opacity: avatar.speaking ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 80; easing.type: Easing.OutQuad } }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 3
        border.color: avatar.speaking ? Theme.colors.success : "transparent"
        Behavior on border.color { ColorAnimation { duration: 80; easing.type: Easing.OutQuad } }
        Avatar {
            anchors.centerIn: parent
            size: parent.width - 6
            initials: avatar.letter
            colour: avatar.colour
        }
    }
}
