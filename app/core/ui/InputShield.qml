import QtQuick

// Lies under the content of a surface that covers another (a dialog, a
// sheet, a picker, a page) and keeps every click, wheel turn and hover on
// the surface from reaching what lies beneath it. A MouseArea alone is not
// enough: a control above it that takes its press only passively (most tap
// handlers) leaves the press to the shield's MouseArea, and the tap handlers
// beneath the surface then see the same press and tap. An exclusive grab by
// a handler stops them; it takes only a press nothing else holds and gives
// it up to any control or flick that wants it. The mouse's back and forward
// buttons pass, for the pages that go back on them.
MouseArea {
    objectName: "input-shield"
    anchors.fill: parent
    acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
    hoverEnabled: true
    onWheel: wheel => { wheel.accepted = true; }

    TapHandler {
        gesturePolicy: TapHandler.WithinBounds
        acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
        grabPermissions: PointerHandler.ApprovesTakeOverByAnything
    }
}
