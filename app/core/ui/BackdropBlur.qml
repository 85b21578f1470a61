import QtQuick
import Qt5Compat.GraphicalEffects

// A Gaussian blur of the part of `backdrop` that lies under this item,
// clipped to `radius`. Without a backdrop it draws nothing, and the caller's
// translucent fill stands alone.
Item {
    id: blur
    property Item backdrop: null
    property real sigma: 20
    property real radius: 0

    readonly property bool active: backdrop !== null && sigma > 0 && width > 0 && height > 0

    ShaderEffectSource {
        id: capture
        visible: false
        anchors.fill: parent
        sourceItem: blur.active ? blur.backdrop : null
        live: true
        // Recomputed whenever this item or the backdrop moves.
        sourceRect: {
            if (!blur.active)
                return Qt.rect(0, 0, 0, 0);
            void blur.x; void blur.y; void blur.width; void blur.height;
            const p = blur.mapToItem(blur.backdrop, 0, 0);
            return Qt.rect(p.x, p.y, blur.width, blur.height);
        }
    }
    GaussianBlur {
        id: blurred
        visible: false
        anchors.fill: parent
        source: capture
        deviation: blur.sigma
        radius: Math.min(Math.ceil(blur.sigma * 2), 32)
        samples: radius * 2 + 1
        transparentBorder: false
    }
    Rectangle {
        id: mask
        visible: false
        anchors.fill: parent
        radius: blur.radius
    }
    OpacityMask {
        anchors.fill: parent
        visible: blur.active
        source: blurred
        maskSource: mask
    }
}
