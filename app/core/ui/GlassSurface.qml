import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// A frosted-glass box: shadows, a blur of `backdrop` under a translucent
// fill, and a thin border (a diagonal gradient in the dark theme).
Item {
    id: glass
    default property alias content: holder.data
    property real padding: 0
    property real radius: 12
    property color fillColor: Theme.tokens.glassFill
    property color borderColor: Theme.tokens.glassBorder
    property var borderGradient: Theme.tokens.glassBorderGradient
    // What lies behind the surface; without one the fill is not blurred.
    property Item backdrop: null
    property real blurSigma: 20

    readonly property real effectiveRadius: Math.min(radius, Math.min(width, height) / 2)
    readonly property bool gradientBorder: borderGradient !== undefined && borderGradient.length > 0

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    function stopAt(i) {
        if (gradientBorder && i < borderGradient.length)
            return borderGradient[i];
        return { position: i / 3, color: "transparent" };
    }

    Component.onCompleted: GlassMotion.acquire()
    Component.onDestruction: GlassMotion.release()

    ShadowBox {
        anchors.fill: parent
        radius: glass.effectiveRadius
        shadows: Theme.tokens.glassShadows
    }
    BackdropBlur {
        anchors.fill: parent
        backdrop: glass.backdrop
        sigma: glass.blurSigma
        radius: glass.effectiveRadius
    }
    Rectangle {
        objectName: "glass-surface-fill"
        anchors.fill: parent
        radius: glass.effectiveRadius
        color: glass.fillColor
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: glass.padding
    }
    // The border lies inside the bounds, over the content.
    Item {
        objectName: "glass-surface-border"
        anchors.fill: parent
        readonly property bool gradient: glass.gradientBorder
        Rectangle {
            id: plainBorder
            anchors.fill: parent
            visible: !glass.gradientBorder
            radius: glass.effectiveRadius
            color: "transparent"
            border.width: 1
            border.color: glass.borderColor
        }
        Rectangle {
            id: ring
            anchors.fill: parent
            visible: false
            radius: glass.effectiveRadius
            color: "transparent"
            border.width: 1
            border.color: "white"
        }
        // The gradient runs from the top left to the bottom right, shifted by
        // the shared motion offset, and shows only through the ring.
        Rectangle {
            id: strip
            visible: false
            width: 16
            height: 256
            gradient: Gradient {
                GradientStop { position: glass.stopAt(0).position; color: glass.stopAt(0).color }
                GradientStop { position: glass.stopAt(1).position; color: glass.stopAt(1).color }
                GradientStop { position: glass.stopAt(2).position; color: glass.stopAt(2).color }
                GradientStop { position: glass.stopAt(3).position; color: glass.stopAt(3).color }
            }
        }
        ShaderEffectSource {
            id: stripTexture
            visible: false
            sourceItem: glass.gradientBorder ? strip : null
            hideSource: true
        }
        ShaderEffectSource {
            id: ringTexture
            visible: false
            anchors.fill: parent
            sourceItem: glass.gradientBorder ? ring : null
            hideSource: true
        }
        ShaderEffect {
            id: sweep
            anchors.fill: parent
            visible: glass.gradientBorder
            readonly property real shift: 0.28 / 2
            readonly property point start: Qt.point(GlassMotion.offset.x * shift * width,
                                                    GlassMotion.offset.y * shift * height)
            property var source: stripTexture
            property var maskSource: ringTexture
            property point startPoint: Qt.point(width > 0 ? start.x / width : 0,
                                                height > 0 ? start.y / height : 0)
            // The end point is the bottom right corner plus the same shift.
            property point direction: {
                const length = Math.sqrt(width * width + height * height);
                return length > 0 ? Qt.point(width / length, height / length) : Qt.point(0, 0);
            }
            property real scale: width > 0 && height > 0 ? 1 / Math.sqrt(2) : 0
            fragmentShader: "qrc:/Velmorix/Ui/gradient_ring.frag.qsb"
        }
    }
}
