import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// A picture downloaded with the session, on its initials until it arrives.
Item {
    id: root
    property string address
    property string displayName
    property real size: 38
    property color fallbackColour: Theme.colors.accent
    // A freshly uploaded photo waiting to be saved: the ready mark instead.
    property bool ready: false
    readonly property bool showsPicture: !ready && picture.hasPicture

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Avatar {
        objectName: "authenticated-avatar-initials"
        visible: !root.ready && !root.showsPicture
        initials: Identity.initials(root.displayName)
        colour: root.fallbackColour
        size: root.size
    }
    AvatarPicture {
        id: picture
        objectName: "authenticated-avatar-picture"
        anchors.fill: parent
        address: root.address
        visible: root.showsPicture
    }
    Rectangle {
        objectName: "authenticated-avatar-ready"
        visible: root.ready
        anchors.fill: parent
        radius: width / 2
        color: Theme.colors.accentSoft
        LucideIcon {
            anchors.centerIn: parent
            codePoint: 0xE06C
            size: root.size * 0.4
            color: Theme.colors.accent
        }
    }
}
