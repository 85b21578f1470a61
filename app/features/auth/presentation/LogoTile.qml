import QtQuick

// The application picture as a square tile with rounded corners: the icon's
// own rounded square, enlarged past its transparent margin to fill the tile.
Item {
    id: tile
    property real size: 72
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    clip: true
    Accessible.ignored: true

    Image {
        anchors.centerIn: parent
        width: tile.size * 256 / 224
        height: width
        source: "assets/branding/velmorix-icon-192.png"
        // Decoded at the size it is drawn (times the screen's scale), so it
        // needs no mipmaps: the first frame then samples it like every other
        // picture and compiles no second texture pipeline.
        sourceSize: Qt.size(Math.ceil(width), Math.ceil(height))
        smooth: true
    }
}
