import QtQuick
import Velmorix.Ui

// A page that slides in over what lies beneath and goes away to the right:
// by a touch drag, a back request (Escape, Alt+Left, the mouse back button)
// or its controller. It never navigates: `closed` tells the owner to remove
// the page.
Item {
    id: root
    property Component page
    property Component beneath
    property SwipeBackController controller: null
    // When set, only a strip this wide along the left edge starts a drag.
    property real edgeWidth: -1
    // While false, neither a back request nor a drag closes the page.
    property bool backEnabled: true
    readonly property alias motion: motion

    signal closed()

    clip: true
    focus: true

    SwipeBackMotion {
        id: motion
        windowWidth: root.Window.width > 0 ? root.Window.width : root.width
        onClosed: root.closed()
    }

    property SwipeBackController boundController: null
    onControllerChanged: rebind()
    Component.onCompleted: {
        rebind()
        motion.enter()
    }
    Component.onDestruction: if (boundController) boundController.unbind(motion)
    function rebind() {
        if (boundController && boundController !== controller && boundController.motion === motion)
            boundController.motion = null
        boundController = controller
        if (controller)
            controller.motion = motion
    }
    function requestBack() {
        if (backEnabled)
            motion.close()
    }

    Keys.onEscapePressed: requestBack()
    Shortcut {
        sequences: [StandardKey.Back]
        enabled: root.backEnabled
        onActivated: root.requestBack()
    }

    Loader {
        objectName: "swipe-back-beneath"
        width: root.width
        height: root.height
        x: motion.beneathShift
        opacity: motion.beneathOpacity
        sourceComponent: root.beneath
    }
    Item {
        id: pageLayer
        objectName: "swipe-back-page"
        width: root.width
        height: root.height
        x: motion.pageX
        Rectangle {
            // The shadow on the page's left edge.
            objectName: "swipe-back-shadow"
            // A page that lets what lies beneath show through would show
            // its edge at rest.
            visible: motion.pageX > 0
            x: -3 - 12
            width: 12 + 6
            height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#00000000" }
                GradientStop { position: 1; color: "#33000000" }
            }
        }
        // The page is all the person can touch: its empty parts and its
        // controls that take presses passively must not let a click, a
        // wheel turn or a hover through to what lies beneath it.
        InputShield {}
        Loader {
            anchors.fill: parent
            sourceComponent: root.page
        }
        DragHandler {
            id: pageDrag
            enabled: root.edgeWidth < 0 && root.backEnabled
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            acceptedDevices: PointerDevice.TouchScreen | PointerDevice.Stylus
            property real lastX: 0
            onActiveChanged: root.dragActive(active, this)
            onTranslationChanged: root.dragMoved(this)
        }
    }
    Item {
        objectName: "swipe-back-edge"
        visible: root.edgeWidth >= 0
        width: Math.max(0, root.edgeWidth)
        height: root.height
        DragHandler {
            enabled: root.edgeWidth >= 0 && root.backEnabled
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            acceptedDevices: PointerDevice.TouchScreen | PointerDevice.Stylus
            property real lastX: 0
            onActiveChanged: root.dragActive(active, this)
            onTranslationChanged: root.dragMoved(this)
        }
    }
    function dragActive(active, handler) {
        if (active) {
            handler.lastX = 0
        } else {
            motion.dragEnd(handler.centroid.velocity.x)
        }
    }
    function dragMoved(handler) {
        motion.dragUpdate(handler.translation.x - handler.lastX)
        handler.lastX = handler.translation.x
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: root.requestBack()
    }
}
