import QtQuick

// Lies under the content of a surface that covers another (a dialog, a
// sheet, a picker, a page) and keeps every press, wheel turn and hover on
// the surface from reaching what lies beneath it. A MouseArea alone is not
// enough: a control above it that takes its press only passively (most tap
// handlers) leaves the press to the shield's MouseArea, and the tap handlers
// beneath the surface then see the same press and tap. An exclusive grab by
// a handler stops them; it takes only a press nothing else holds and gives
// it up to any control or flick that wants it.
MouseArea {
    id: shield
    // A tap on the shield itself, for surfaces that answer one (a barrier
    // that dismisses, a page's back button).
    signal tapped(int button)

    objectName: "input-shield"
    anchors.fill: parent
    acceptedButtons: Qt.AllButtons
    hoverEnabled: true
    onWheel: wheel => { wheel.accepted = true; }

    TapHandler {
        gesturePolicy: TapHandler.WithinBounds
        acceptedButtons: Qt.AllButtons
        grabPermissions: PointerHandler.ApprovesTakeOverByAnything
        onTapped: (eventPoint, button) => shield.tapped(button)
    }
}
