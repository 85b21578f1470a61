import QtQuick
import QtQuick.Controls.Basic
// The Basic style does not name `Overlay` in Qt 6.4.
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui

// A sheet that slides up from the bottom of the window over a scrim, with
// rounded top corners; a tap on the scrim or Escape dismisses it.
// `closeWith(value)` answers once through `answered(value)`; a dismissal
// answers undefined.
Popup {
    id: sheet
    default property alias body: holder.data
    property var result: undefined
    property bool hasResult: false
    property real maxWidth: 560
    // A grip at the top edge: dragged down by more than a quarter of the
    // sheet's height it dismisses the sheet, less and the sheet settles back.
    property bool dragHandle: false
    property real dragOffset: 0
    signal answered(var value)

    function closeWith(value) {
        result = value;
        hasResult = true;
        close();
    }

    parent: T.Overlay.overlay
    modal: true
    dim: true
    // Escape reaches a popup only while it has the keyboard, also when a
    // field beneath (the composer) held it.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(maxWidth, parent ? parent.width : maxWidth)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height + dragOffset : 0
    height: Math.min(holder.implicitHeight + topPadding + bottomPadding,
                     parent ? parent.height - 24 : 640)
    topPadding: dragHandle ? 32 : 20
    bottomPadding: 24
    leftPadding: 20
    rightPadding: 20
    // Where the keyboard was before the sheet took it.
    property Item returnFocusTo: null
    onAboutToShow: {
        hasResult = false; result = undefined; dragOffset = 0;
        returnFocusTo = parent ? parent.Window.activeFocusItem : null;
    }
    onClosed: {
        if (returnFocusTo)
            returnFocusTo.forceActiveFocus();
        returnFocusTo = null;
        answered(hasResult ? result : undefined);
    }

    // The position follows the content's height; only the opacity animates,
    // so that the binding of `y` stays.
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1
                          duration: Theme.reducedMotion ? 0 : 160 }
    }
    T.Overlay.modal: Rectangle { color: Theme.colors.scrim }
    background: Rectangle {
        objectName: "modal-bottom-sheet"
        color: Theme.colors.surfaceDialog
        radius: 20
        InputShield {}
        // Square bottom corners.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
        Item {
            objectName: "modal-bottom-sheet-drag-handle"
            visible: sheet.dragHandle
            width: parent.width
            height: 24
            Rectangle {
                anchors.centerIn: parent
                width: 36
                height: 4
                radius: 2
                color: Theme.colors.textHint
            }
            DragHandler {
                target: null
                enabled: sheet.dragHandle
                xAxis.enabled: false
                cursorShape: Qt.SizeVerCursor
                onActiveTranslationChanged: if (active) sheet.dragOffset = Math.max(0, activeTranslation.y)
                onActiveChanged: {
                    if (active)
                        return;
                    if (sheet.dragOffset > sheet.height / 4)
                        sheet.close();
                    else
                        sheet.dragOffset = 0;
                }
            }
        }
    }
    contentItem: Flickable {
        contentHeight: holder.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Item {
            id: holder
            width: parent.width
            implicitHeight: childrenRect.height
        }
    }
}
