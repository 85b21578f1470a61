import QtQuick
import Velmorix.Theme
import Velmorix.Messages

// A long text folded to its first 200 px, fading out, with "Показать
// полностью" / "Свернуть"; a text that fits is shown whole with the
// metadata under it. Expansion is the transcript's, so it outlives the row.
// The runs of a very long text are only its beginning (enough to fill the
// fold) and `longText` holds the rest: expanded, it is shown page by page, a
// few pages a frame, so that no frame lays out more than a slice of it.
Column {
    id: root
    property var runs: ({ text: "", spans: [] })
    // Set when `runs` is only the beginning of the text.
    property var longText: undefined
    property bool expanded: false
    property bool own: false
    property real maxWidth: 400
    // The surface the fold fades into.
    property color fadeColor: Theme.colors.bubbleIncoming
    property Component metaComponent: null
    signal toggle()
    signal mentionTapped(string userId)

    readonly property bool paged: longText !== undefined && longText !== null
    readonly property real windowWidth: Window.window ? Window.window.width : 800
    readonly property bool overflows: paged
                                      || MessageContentRules.foldOverflows(runs.text ?? "", 1,
                                                                           windowWidth - 64)
    readonly property bool folded: overflows && !expanded
    readonly property Item body: root.paged && root.expanded ? pagesColumn : text
    // Pages shown so far, and whether every page is.
    readonly property int pagesShown: pagesModel.count
    readonly property bool complete: !root.paged || !root.expanded
                                     || pagesModel.count >= pages.count

    objectName: "collapsed-text"
    spacing: overflows ? 8 : 2

    LongTextPages {
        id: pages
        source: root.paged ? root.longText : undefined
        // Another text (a reused row): its pages start afresh.
        onChanged: pagesModel.clear()
    }
    ListModel { id: pagesModel }
    Timer {
        // Adds pages while a frame's share of time lasts, then yields to
        // the event loop; folded, it drops them the same way, as destroying
        // hundreds of pages at once would stall as long as making them.
        interval: 1
        repeat: true
        running: root.paged && root.expanded ? pagesModel.count < pages.count
                                             : pagesModel.count > 0
        onTriggered: {
            const started = Date.now()
            if (root.paged && root.expanded) {
                do {
                    pagesModel.append({ page: pagesModel.count })
                } while (pagesModel.count < pages.count && Date.now() - started < 12)
            } else {
                do {
                    pagesModel.remove(pagesModel.count - 1)
                } while (pagesModel.count > 0 && Date.now() - started < 12)
            }
        }
    }

    Item {
        id: window
        objectName: root.folded ? "collapsed-text-fold" : ""
        width: root.body.width
        height: root.folded ? Math.min(200, root.body.height) : root.body.height
        clip: root.folded
        MessageText {
            id: text
            visible: root.body === text
            runs: root.runs
            own: root.own
            maxWidth: root.maxWidth
            onMentionTapped: userId => root.mentionTapped(userId)
        }
        Column {
            id: pagesColumn
            objectName: "collapsed-text-pages"
            visible: root.body === pagesColumn
            Repeater {
                model: pagesModel
                MessageText {
                    objectName: "collapsed-text-page"
                    runs: pages.page(index)
                    own: root.own
                    maxWidth: root.maxWidth
                    onMentionTapped: userId => root.mentionTapped(userId)
                }
            }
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
        width: Math.max(root.body.width, (toggleBox.visible ? toggleBox.width + 8 : 0) + meta.width)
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
