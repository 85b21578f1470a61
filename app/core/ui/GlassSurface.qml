import QtQuick
import Qt5Compat.GraphicalEffects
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
        LinearGradient {
            id: sweep
            anchors.fill: parent
            visible: false
            // Top left to bottom right, shifted by the shared motion offset.
            start: Qt.point((GlassMotion.offset.x * 0.28) * width / 2,
                            (GlassMotion.offset.y * 0.28) * height / 2)
            end: Qt.point(width + (GlassMotion.offset.x * 0.28) * width / 2,
                          height + (GlassMotion.offset.y * 0.28) * height / 2)
            gradient: Gradient {
                GradientStop { position: glass.stopAt(0).position; color: glass.stopAt(0).color }
                GradientStop { position: glass.stopAt(1).position; color: glass.stopAt(1).color }
                GradientStop { position: glass.stopAt(2).position; color: glass.stopAt(2).color }
                GradientStop { position: glass.stopAt(3).position; color: glass.stopAt(3).color }
            }
        }
        OpacityMask {
            anchors.fill: parent
            visible: glass.gradientBorder
            source: sweep
            maskSource: ring
        }
    }
}
