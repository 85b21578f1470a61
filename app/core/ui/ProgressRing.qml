import QtQuick
import QtQuick.Shapes
import Velmorix.Theme

// The small circular busy indicator of buttons: 16 by 16, stroke 2; with a
// progress, a ring that fills.
Item {
    id: ring
    property color color: Theme.colors.textSecondary
    property real strokeWidth: 2
    // 0..1 draws that share of the circle and stands still; below 0 (the
    // default) the ring spins.
    property real progress: -1
    readonly property bool determinate: progress > 0
    implicitWidth: 16
    implicitHeight: 16

    Shape {
        anchors.fill: parent
        antialiasing: true
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: (ring.width - ring.strokeWidth) / 2
                radiusY: (ring.height - ring.strokeWidth) / 2
                startAngle: -90
                sweepAngle: ring.determinate ? 360 * Math.min(1, ring.progress) : 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            // A continuous animation stands still when motion is reduced.
            running: ring.visible && !ring.determinate && !Theme.reducedMotion
        }
    }
}
