import QtQuick

// A Gaussian blur of the part of `backdrop` that lies under this item,
// clipped to `radius`. Without a backdrop it draws nothing, and the caller's
// translucent fill stands alone. Two passes (across, then down) with shaders
// built with the app. The sign-in pattern draws its blurred look itself
// (BrandPatternShader): its dots lie far apart next to the blur's reach.
Item {
    id: blur
    property Item backdrop: null
    property real sigma: 20
    property real radius: 0

    readonly property bool active: backdrop !== null && sigma > 0 && width > 0 && height > 0
    readonly property real blurRadius: Math.min(Math.ceil(sigma * 2), 32)
    // A backdrop over the sign-in pattern names it. From this sigma on, a
    // blur leaves under a hundredth of the dots' contrast.
    readonly property Item brandPattern: backdrop && backdrop.brandPattern ? backdrop.brandPattern
                                                                           : null
    readonly property bool layered: active && (brandPattern === null || sigma < 10)

    Loader {
        anchors.fill: parent
        active: blur.active && !blur.layered
        sourceComponent: BrandPatternShader {
            patternItem: blur.brandPattern
            dots: 0
            cornerRadius: blur.radius
        }
    }

    // The capture and its two passes are made only while a blur is drawn
    // from a captured backdrop: the sign-in fields lie over the pattern,
    // which draws their blur itself, and a screen should not make (nor read
    // the shaders of) a dozen effects that never draw.
    Loader {
        anchors.fill: parent
        active: blur.layered
        sourceComponent: Item {
            ShaderEffectSource {
                id: capture
                visible: false
                anchors.fill: parent
                sourceItem: blur.layered ? blur.backdrop : null
                live: true
                // Recomputed whenever this item or the backdrop moves.
                sourceRect: {
                    if (!blur.layered)
                        return Qt.rect(0, 0, 0, 0);
                    void blur.x; void blur.y; void blur.width; void blur.height;
                    const p = blur.mapToItem(blur.backdrop, 0, 0);
                    return Qt.rect(p.x, p.y, blur.width, blur.height);
                }
            }
            ShaderEffect {
                id: across
                visible: false
                anchors.fill: parent
                property var source: capture
                property point texelStep: Qt.point(1 / Math.max(1, width), 0)
                property real deviation: blur.sigma
                property real radius: blur.blurRadius
                fragmentShader: "qrc:/Velmorix/Ui/gaussian_pass.frag.qsb"
            }
            ShaderEffectSource {
                id: acrossTexture
                visible: false
                anchors.fill: parent
                sourceItem: blur.layered ? across : null
                hideSource: true
            }
            Rectangle {
                id: mask
                visible: false
                anchors.fill: parent
                radius: blur.radius
            }
            ShaderEffectSource {
                id: maskTexture
                visible: false
                anchors.fill: parent
                sourceItem: blur.layered ? mask : null
                hideSource: true
            }
            ShaderEffect {
                anchors.fill: parent
                visible: blur.layered
                property var source: acrossTexture
                property var maskSource: maskTexture
                property point texelStep: Qt.point(0, 1 / Math.max(1, height))
                property real deviation: blur.sigma
                property real radius: blur.blurRadius
                fragmentShader: "qrc:/Velmorix/Ui/gaussian_pass_masked.frag.qsb"
            }
        }
    }
}
