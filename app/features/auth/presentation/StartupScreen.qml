import QtQuick

// The splash while a stored session is being confirmed: black in both
// palettes, the application icon in the centre.
Rectangle {
    id: screen
    objectName: "startup-screen"
    color: "black"
    // The smooth colour pipeline, which the page background below and the
    // screens after this one use too: a start compiles one pipeline less.
    antialiasing: true

    Image {
        objectName: "startup-icon"
        anchors.centerIn: parent
        width: 96
        height: 96
        // A copy at twice the size shown, not the master: the splash decodes
        // it on the GUI thread before its first frame.
        source: "assets/branding/velmorix-icon-192.png"
        // Scaled down once when decoded, with smooth filtering, instead of
        // mipmaps: a mipmapped texture costs the first frame a pipeline of
        // its own.
        sourceSize: Qt.size(96, 96)
        fillMode: Image.PreserveAspectCrop
        smooth: true
        Accessible.ignored: true
    }
}
