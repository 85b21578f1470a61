import QtQuick
import Velmorix.Theme

// One glyph of the Lucide icon font, named by code point.
Text {
    id: icon
    property int codePoint: 0
    property real size: 20

    text: codePoint > 0 ? String.fromCharCode(codePoint) : ""
    font.family: Theme.iconFont
    font.pixelSize: size
    color: Theme.colors.textSecondary
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
