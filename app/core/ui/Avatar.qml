import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The round initials-or-picture badge with an optional presence dot.
// `Avatar { identityId: "u1" }` takes the colour from an id.
Item {
    id: avatar
    property string initials: "?"
    property string identityId
    property color colour: Identity.color(identityId)
    property real size: 38
    property bool online: false
    property int presence: Presence.None
    property bool showOffline: false
    property real statusSize: 10
    property real statusOpacity: 1
    property color surface: Theme.colors.surfaceMenu
    // A picture shown instead of the initials (an AuthenticatedAvatar).
    property Item picture: null

    readonly property var dot: Presence.dot(presence, online, showOffline)

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        objectName: "avatar-circle"
        anchors.fill: parent
        radius: width / 2
        color: avatar.picture ? "transparent" : avatar.colour
        Text {
            objectName: "avatar-initials"
            anchors.centerIn: parent
            visible: !avatar.picture
            text: avatar.initials
            color: "white"
            font.pixelSize: avatar.size * 11 / 38
            font.weight: 600
            lineHeight: 1.0
            textFormat: Text.PlainText
        }
    }
    Item {
        id: pictureSlot
        anchors.fill: parent
        children: avatar.picture ? [avatar.picture] : []
    }
    Rectangle {
        objectName: "avatar-status"
        visible: avatar.dot.shown
        width: avatar.statusSize
        height: avatar.statusSize
        radius: width / 2
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: Theme.colors[avatar.dot.colorSlot]
        border.width: 2
        border.color: avatar.surface
        opacity: avatar.statusOpacity
        Accessible.role: Accessible.StaticText
        Accessible.name: avatar.dot.label
    }
}
