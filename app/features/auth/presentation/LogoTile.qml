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
        source: "assets/branding/velmorix-icon-master.png"
        sourceSize: Qt.size(256, 256)
        smooth: true
        mipmap: true
    }
}
