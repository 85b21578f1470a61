import QtQuick

// The splash while a stored session is being confirmed: black in both
// palettes, the application icon in the centre.
Rectangle {
    id: screen
    objectName: "startup-screen"
    color: "black"

    Image {
        objectName: "startup-icon"
        anchors.centerIn: parent
        width: 96
        height: 96
        source: "assets/branding/velmorix-icon-master.png"
        sourceSize: Qt.size(192, 192)
        fillMode: Image.PreserveAspectCrop
        smooth: true
        mipmap: true
        Accessible.ignored: true
    }
}
