import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// Draws the engine's root pages over the router's page, topmost last. Place
// it over the window's content, filling it. A page is built with its
// properties, then given `route` when it declares one; it closes through
// `route.close(result)`, and Escape or back close the top page without an
// answer.
Item {
    id: pagesLayer
    objectName: "root-pages"
    visible: RootPages.count > 0

    Repeater {
        model: RootPages
        delegate: FocusScope {
            id: entry
            required property RootPageRoute route
            required property int index
            readonly property bool isTop: index === RootPages.count - 1
            objectName: "root-page-" + index
            width: pagesLayer.width
            height: pagesLayer.height
            visible: index >= RootPages.firstVisible
            focus: isTop
            opacity: 0

            Keys.onEscapePressed: entry.route.close(undefined)
            Keys.onBackPressed: entry.route.close(undefined)

            Component.onCompleted: {
                content.setSource(route.source, route.properties);
                if (Theme.reducedMotion || route.transitionMs <= 0) {
                    entry.opacity = 1;
                    entry.lift = 0;
                } else {
                    enter.start();
                }
                if (isTop)
                    entry.forceActiveFocus();
            }
            onIsTopChanged: if (isTop) entry.forceActiveFocus()

            // The standard transition of an opaque page: up from a short
            // distance while it fades in.
            property real lift: route.opaque ? 24 : 0
            transform: Translate { y: entry.lift }
            ParallelAnimation {
                id: enter
                NumberAnimation {
                    target: entry; property: "opacity"; to: 1
                    duration: entry.route.transitionMs; easing.type: Easing.OutCubic
                }
                NumberAnimation {
                    target: entry; property: "lift"; to: 0
                    duration: entry.route.transitionMs; easing.type: Easing.OutCubic
                }
            }

            Rectangle {
                objectName: "root-page-barrier"
                anchors.fill: parent
                color: entry.route.opaque ? Theme.colors.background : entry.route.barrierColor
                Accessible.role: Accessible.Button
                Accessible.name: entry.route.barrierLabel
                Accessible.ignored: entry.route.opaque || entry.route.barrierLabel === ""
                MouseArea {
                    anchors.fill: parent
                    // Swallows presses meant for the pages below, and their
                    // hover and wheel: their buttons' highlights and tooltips
                    // stay off and their lists stay put.
                    acceptedButtons: Qt.AllButtons
                    hoverEnabled: true
                    onWheel: wheel => { wheel.accepted = true; }
                    onClicked: if (entry.route.barrierDismissible) entry.route.close(undefined)
                }
            }

            Loader {
                id: content
                objectName: "root-page-content"
                anchors.fill: parent
                focus: true
                // Only a page that declares `route` closes itself through it.
                onLoaded: if ("route" in item) item.route = entry.route
            }
        }
    }
}
