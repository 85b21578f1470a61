import QtQuick
import Velmorix.Theme
import Velmorix.Messages

// A long text folded to its first 200 px, fading out, with "Показать
// полностью" / "Свернуть"; a text that fits is shown whole with the
// metadata under it. Expansion is the transcript's, so it outlives the row.
// The runs of a very long text are only its beginning (enough to fill the
// fold) and `longText` holds the rest: expanded, it is shown page by page, a
// few pages a frame, so that no frame lays out more than a slice of it. Only
// pages near the visible part of the transcript keep their layout; the
// others keep the size they were measured at, so memory follows the screen,
// not the text.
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
    // Folded, only the lines the fold shows (and a couple more) carry the
    // formats of their mentions and links: a format per mention is what
    // makes a dense text slow to lay out and to draw, and the rest lies
    // hidden below the fold. The text itself stays whole, so the bubble
    // keeps its width and its lines. The first text of a paged one is only
    // ever shown folded.
    readonly property var shownRuns: {
        const runs = root.runs
        const spans = runs.spans ?? []
        // `paged` first: a paged text then never hears of its toggling.
        if (spans.length === 0 || !(root.paged || root.folded))
            return runs
        const end = FoldLayout.shownEnd(runs.text ?? "", text.textItem.font, root.maxWidth, 200)
        let count = 0
        while (count < spans.length && spans[count].start < end)
            ++count
        return count === spans.length ? runs : { text: runs.text, spans: spans.slice(0, count) }
    }
    // Pages shown so far, and whether every page is.
    readonly property int pagesShown: pagesModel.count
    readonly property bool complete: !root.paged || !root.expanded
                                     || pagesModel.count >= pages.count
    // Pages [firstNear, lastNear] lie within a screen of the visible part.
    property int firstNear: 0
    property int lastNear: -1
    // The transcript's scrolling area, found when the text opens.
    property Item scrollArea: null

    // Finds which pages lie within a screen's height above and below what
    // the scrolling area shows; pages are stacked, so halving finds them.
    function updateNear() {
        const count = pageSlots.count
        if (!root.paged || !root.expanded || count === 0) {
            root.moveNear(0, -1)
            return
        }
        const area = root.scrollArea
        const top = area ? pagesColumn.mapFromItem(area, 0, 0).y
                         : pagesColumn.mapFromItem(null, 0, 0).y
        const height = area ? area.height : root.windowHeight
        const from = top - height
        const to = top + 2 * height
        let lo = 0
        let hi = count
        while (lo < hi) {
            const mid = (lo + hi) >> 1
            const slot = pageSlots.itemAt(mid)
            if (slot && slot.y + slot.height < from)
                lo = mid + 1
            else
                hi = mid
        }
        const first = lo
        hi = count
        while (lo < hi) {
            const mid = (lo + hi) >> 1
            const slot = pageSlots.itemAt(mid)
            if (slot && slot.y <= to)
                lo = mid + 1
            else
                hi = mid
        }
        root.moveNear(first, lo - 1)
    }
    // Tells only the pages whose nearness changes: with thousands of pages,
    // a binding on the range in every page would wake them all on each
    // scrolled pixel.
    function moveNear(first, last) {
        const oldFirst = root.firstNear
        const oldLast = root.lastNear
        root.firstNear = first
        root.lastNear = last
        for (let i = oldFirst; i <= oldLast; ++i) {
            if (i < first || i > last) {
                const slot = pageSlots.itemAt(i)
                if (slot)
                    slot.near = false
            }
        }
        for (let i = first; i <= last; ++i) {
            if (i < oldFirst || i > oldLast) {
                const slot = pageSlots.itemAt(i)
                if (slot)
                    slot.near = true
            }
        }
    }
    function findScrollArea() {
        for (let item = root.parent; item; item = item.parent) {
            if (item.contentY !== undefined && item.contentItem !== undefined)
                return item
        }
        return null
    }
    readonly property real windowHeight: Window.window ? Window.window.height : 900
    onExpandedChanged: {
        if (root.expanded && root.paged && !root.scrollArea)
            root.scrollArea = root.findScrollArea()
        Qt.callLater(root.updateNear)
    }
    Connections {
        target: root.paged && root.expanded ? root.scrollArea : null
        function onContentYChanged() { root.updateNear() }
        function onHeightChanged() { root.updateNear() }
        function onContentHeightChanged() { Qt.callLater(root.updateNear) }
    }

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
                Qt.callLater(root.updateNear)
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
            runs: root.shownRuns
            own: root.own
            maxWidth: root.maxWidth
            onMentionTapped: userId => root.mentionTapped(userId)
        }
        Column {
            id: pagesColumn
            objectName: "collapsed-text-pages"
            visible: root.body === pagesColumn
            onHeightChanged: Qt.callLater(root.updateNear)
            Repeater {
                id: pageSlots
                model: pagesModel
                Item {
                    id: slot
                    required property int index
                    // The size of the page's last layout; a page is laid
                    // out once to be measured, then again whenever it comes
                    // near the visible part.
                    property real measuredWidth: 0
                    property real measuredHeight: 0
                    property bool measured: false
                    // Whether the page lies in [firstNear, lastNear]; set
                    // here when it is made, then by moveNear.
                    property bool near: false
                    Component.onCompleted: near = index >= root.firstNear && index <= root.lastNear
                    objectName: "collapsed-text-page-slot"
                    width: pageText.item ? pageText.item.width : measuredWidth
                    height: pageText.item ? pageText.item.height : measuredHeight
                    Loader {
                        id: pageText
                        active: slot.near || !slot.measured
                        sourceComponent: MessageText {
                            objectName: "collapsed-text-page"
                            runs: pages.page(slot.index)
                            own: root.own
                            maxWidth: root.maxWidth
                            onMentionTapped: userId => root.mentionTapped(userId)
                            onWidthChanged: slot.measuredWidth = width
                            onHeightChanged: slot.measuredHeight = height
                            Component.onCompleted: {
                                slot.measuredWidth = width
                                slot.measuredHeight = height
                            }
                        }
                        // The Loader lets go of a page it unloads later, so
                        // this may end the page it just made.
                        onLoaded: slot.measured = true
                    }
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
