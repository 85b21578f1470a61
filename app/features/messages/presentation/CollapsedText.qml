import QtQuick
import Velmorix.Theme
import Velmorix.Messages

// A long text folded to its first 200 px, fading out, with "Показать
// полностью" / "Свернуть"; a text that fits is shown whole with the
// metadata under it. Expansion is the transcript's, so it outlives the row.
Column {
    id: root
    property var runs: ({ text: "", spans: [] })
    property bool expanded: false
    property bool own: false
    property real maxWidth: 400
    // The surface the fold fades into.
    property color fadeColor: Theme.colors.bubbleIncoming
    property Component metaComponent: null
    signal toggle()
    signal mentionTapped(string userId)

    readonly property real windowWidth: Window.window ? Window.window.width : 800
    readonly property bool overflows: MessageContentRules.foldOverflows(runs.text ?? "", 1,
                                                                        windowWidth - 64)
    readonly property bool folded: overflows && !expanded

    objectName: "collapsed-text"
    spacing: overflows ? 8 : 2

    Item {
        id: window
        objectName: root.folded ? "collapsed-text-fold" : ""
        width: text.width
        height: root.folded ? Math.min(200, text.height) : text.height
        clip: root.folded
        MessageText {
            id: text
            runs: root.runs
            own: root.own
            maxWidth: root.maxWidth
        }
        Rectangle {
            // Fades the last 18 % of the window into the bubble.
            visible: root.folded
            y: parent.height * 0.82
            width: parent.width
            height: parent.height - y
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.withOpacity(root.fadeColor, 0) }
                GradientStop { position: 1; color: root.fadeColor }
            }
        }
    }

    Item {
        width: Math.max(text.width, (toggleBox.visible ? toggleBox.width + 8 : 0) + meta.width)
        height: Math.max(toggleBox.visible ? toggleBox.height : 0, meta.height)
        Item {
            id: toggleBox
            visible: root.overflows
            anchors.bottom: parent.bottom
            // As wide as the wider label, so it keeps its place.
            width: Math.ceil(Math.max(showAll.implicitWidth, fold.implicitWidth))
            height: showAll.implicitHeight + 4
            Text {
                id: showAll
                objectName: "collapsed-text-toggle"
                y: 2
                text: root.expanded ? "Свернуть" : "Показать полностью"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                lineHeight: 1.35
                color: root.own ? "white" : Theme.colors.accent
            }
            Text {
                id: fold
                visible: false
                text: root.expanded ? "Показать полностью" : "Свернуть"
                font: showAll.font
                lineHeight: 1.35
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: root.toggle() }
        }
        Loader {
            id: meta
            anchors.right: parent.right
            anchors.rightMargin: -4
            anchors.bottom: parent.bottom
            sourceComponent: root.metaComponent
        }
    }
}
