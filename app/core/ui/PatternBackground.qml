import QtQuick
import Velmorix.Ui

// A child over the conversation pattern, or with `brand` the sign-in one.
Item {
    id: root
    property bool brand: false
    default property alias content: slot.data
    // The sign-in pattern, for the blurs that lie over it (BackdropBlur).
    readonly property Item brandPattern: brand && shown.item ? shown.item.brandPattern : null

    Loader {
        id: shown
        anchors.fill: parent
        sourceComponent: root.brand ? brandDots : chatDots
    }
    Component { id: chatDots; ChatDotPattern {} }
    Component { id: brandDots; BrandDotPattern {} }
    Item {
        id: slot
        anchors.fill: parent
    }
}
