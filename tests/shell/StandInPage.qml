import QtQuick
import Velmorix.Theme

// What the stand-in pages share: a labelled, themed page.
Rectangle {
    property string label
    color: Theme.colors.background
    Text {
        anchors.centerIn: parent
        text: parent.label
        color: Theme.colors.textPrimary
        font.pixelSize: 22
    }
}
