import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// A modal over one DetailPane, opened by PaneModals.show.
Item {
    id: host
    required property Item pane
    required property int placement
    required property Component content
    property var closedCallback
    property bool closing: false
    // Where the keyboard was before the modal took it; it goes back there.
    property Item returnFocusTo: null
    signal done()

    readonly property bool atBottom: placement === PaneModals.Bottom
    readonly property bool paneLaidOut: pane && pane.visible && pane.width > 0 && pane.height > 0
    readonly property rect paneRect: {
        if (!paneLaidOut)
            return Qt.rect(0, 0, 0, 0)
        const p = pane.mapToItem(host, 0, 0)
        return Qt.rect(p.x, p.y, pane.width, pane.height)
    }
    readonly property int duration: atBottom ? 220 : 140

    anchors.fill: parent
    z: 1000
    opacity: 0
    Component.onCompleted: opacity = 1
    Behavior on opacity { NumberAnimation { duration: host.duration } }

    function close(value) {
        if (closing)
            return
        closing = true
        if (closedCallback)
            closedCallback(value)
        visible = false
        if (returnFocusTo)
            returnFocusTo.forceActiveFocus()
        done()
    }

    // Escape dismisses it like a tap on the scrim; keys the content leaves
    // unhandled (its field's Escape) come up to here.
    Keys.onEscapePressed: event => {
        event.accepted = true
        host.close(undefined)
    }

    // The route's full-window barrier: takes input, never closes.
    InputShield {}
    Rectangle {
        objectName: "pane-modal-scrim"
        visible: host.paneLaidOut
        x: host.paneRect.x
        y: host.paneRect.y
        width: host.paneRect.width
        height: host.paneRect.height
        color: "#8A000000"
        MouseArea {
            anchors.fill: parent
            onClicked: host.close(undefined)
        }
    }
    Item {
        id: box
        objectName: host.atBottom ? "pane-modal-sheet" : "pane-modal-box"
        readonly property rect area: host.paneLaidOut ? host.paneRect
                                                      : Qt.rect(0, 0, host.width, host.height)
        width: host.atBottom && host.paneLaidOut ? MenuGeometry.paneSheetWidth(area.width)
                                               : loader.implicitWidth
        height: loader.implicitHeight
        x: area.x + (area.width - width) / 2
        property real slide: host.atBottom ? height : 0
        y: host.atBottom && host.paneLaidOut ? area.y + area.height - height + slide
                                           : area.y + (area.height - height) / 2
        Component.onCompleted: slide = 0
        Behavior on slide {
            NumberAnimation { duration: host.duration; easing.type: Easing.OutCubic }
        }
        // A press on the box that its content leaves would reach the scrim
        // beneath and close the dialog.
        InputShield {}
        Loader {
            id: loader
            width: parent.width
            sourceComponent: host.content
            onLoaded: if (item && item.hasOwnProperty("paneModal")) item.paneModal = host
        }
    }
}
