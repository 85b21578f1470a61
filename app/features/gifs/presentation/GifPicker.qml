import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gifs

// The desktop GIF picker: a 460 × 420 card against its button, following it
// while the window resizes. Opened by showGifPicker; answers the picked item.
Item {
    id: picker
    property RootPageRoute route
    property Item anchor
    property GifStore store

    GifPickerState {
        id: placement
        anchor: picker.anchor
        windowWidth: picker.width
        windowHeight: picker.height
    }

    // A click beside the card closes the picker.
    MouseArea {
        anchors.fill: parent
        onClicked: if (picker.route) picker.route.close(undefined)
    }

    Rectangle {
        objectName: "gif-picker-panel"
        x: placement.position.x
        y: placement.position.y
        width: 460
        height: 420
        radius: 16
        color: Theme.colors.surfaceMenu
        border.color: Theme.colors.border
        MouseArea { anchors.fill: parent }
        GifPanel {
            anchors.fill: parent
            anchors.margins: 4
            store: picker.store
            onPicked: item => { if (picker.route) picker.route.close(item); }
        }
    }
}
