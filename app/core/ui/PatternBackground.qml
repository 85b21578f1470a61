import QtQuick
import Velmorix.Ui

// A child over the conversation pattern, or with `brand` the sign-in one.
Item {
    id: root
    property bool brand: false
    default property alias content: slot.data

    Loader {
        anchors.fill: parent
        sourceComponent: root.brand ? brandPattern : chatPattern
    }
    Component { id: chatPattern; ChatDotPattern {} }
    Component { id: brandPattern; BrandDotPattern {} }
    Item {
        id: slot
        anchors.fill: parent
    }
}
