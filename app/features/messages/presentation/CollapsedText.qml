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
// not the text. Pages stand in groups of a bounded size, each its own column:
// a column places all its items again whenever one of them changes, which
// over thousands of pages in one column costs more than the pages do.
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
    property int pagesShown: 0
    readonly property bool complete: !root.paged || !root.expanded
                                     || root.pagesShown >= pages.count
    // Pages [firstNear, lastNear] lie within a screen of the visible part.
    property int firstNear: 0
    property int lastNear: -1
    // The transcript's scrolling area, found when the text opens.
    property Item scrollArea: null

    // Finds which pages lie within a screen's height above and below what
    // the scrolling area shows, and which of them it shows; pages are
    // stacked, so halving finds them.
    function updateNear() {
        const count = root.pagesShown
        if (!root.paged || !root.expanded || count === 0) {
            root.moveNear(0, -1, 0, -1)
            return
        }
        const area = root.scrollArea
        const top = area ? pagesColumn.mapFromItem(area, 0, 0).y
                         : pagesColumn.mapFromItem(null, 0, 0).y
        const height = area ? area.height : root.windowHeight
        const first = root.firstEndingBelow(top - height, count)
        const shownFirst = root.firstEndingBelow(top, count)
        const shownLast = root.firstStartingBelow(top + height, count) - 1
        root.moveNear(first, root.firstStartingBelow(top + 2 * height, count) - 1,
                      shownFirst, shownLast)
    }
    function firstEndingBelow(y, count) {
        let lo = 0
        let hi = count
        while (lo < hi) {
            const mid = (lo + hi) >> 1
            const slot = root.slotAt(mid)
            if (slot && slot.parent.y + slot.y + slot.height < y)
                lo = mid + 1
            else
                hi = mid
        }
        return lo
    }
    function firstStartingBelow(y, count) {
        let lo = 0
        let hi = count
        while (lo < hi) {
            const mid = (lo + hi) >> 1
            const slot = root.slotAt(mid)
            if (slot && slot.parent.y + slot.y <= y)
                lo = mid + 1
            else
                hi = mid
        }
        return lo
    }
    // Tells only the pages whose nearness changes: with thousands of pages,
    // a binding on the range in every page would wake them all on each
    // scrolled pixel. Pages that leave go at once; those that come are laid
    // out a frame's share at a time, the shown ones [shownFirst, shownLast]
    // first, then the others nearest first: a fast scroll would otherwise
    // lay out a screenful or more in one frame.
    function moveNear(first, last, shownFirst, shownLast) {
        const oldFirst = root.firstNear
        const oldLast = root.lastNear
        root.firstNear = first
        root.lastNear = last
        for (let i = oldFirst; i <= oldLast; ++i) {
            if (i < first || i > last) {
                const slot = root.slotAt(i)
                if (slot)
                    slot.near = false
            }
        }
        const coming = []
        for (let i = Math.max(first, shownFirst); i <= Math.min(last, shownLast); ++i)
            coming.push(i)
        for (let below = shownLast + 1, above = shownFirst - 1; below <= last || above >= first;
             ++below, --above) {
            if (below <= last && below >= first)
                coming.push(below)
            if (above >= first && above <= last)
                coming.push(above)
        }
        root.comingNear = coming
        root.layOutNear()
    }
    // Pages to lay out as they came near, in order.
    property var comingNear: []
    function layOutNear() {
        const started = Date.now()
        const coming = root.comingNear
        let next = 0
        while (next < coming.length) {
            const index = coming[next++]
            const slot = index >= root.firstNear && index <= root.lastNear
                ? root.slotAt(index) : null
            if (!slot || slot.near)
                continue
            slot.near = true
            if (Date.now() - started >= 8)
                break
        }
        root.comingNear = next < coming.length ? coming.slice(next) : []
        nearSlicer.running = root.comingNear.length > 0
    }
    readonly property int pagesPerGroup: 64
    // The slot of page `index`, or null.
    function slotAt(index) {
        const group = groupSlots.itemAt(Math.floor(index / root.pagesPerGroup))
        return group ? group.slotAt(index % root.pagesPerGroup) : null
    }
    function addPages(count) {
        while (count > 0) {
            if (root.pagesShown % root.pagesPerGroup === 0)
                groupsModel.append({ first: root.pagesShown })
            const group = groupSlots.itemAt(groupsModel.count - 1)
            const added = Math.min(count, root.pagesPerGroup - group.count)
            group.add(added)
            root.pagesShown += added
            count -= added
        }
    }
    function dropPages(count) {
        while (count > 0 && groupsModel.count > 0) {
            const group = groupSlots.itemAt(groupsModel.count - 1)
            const dropped = Math.min(count, group.count)
            if (dropped === group.count)
                groupsModel.remove(groupsModel.count - 1)
            else
                group.drop(dropped)
            root.pagesShown -= dropped
            count -= dropped
        }
    }
    function clearPages() {
        groupsModel.clear()
        root.pagesShown = 0
    }
    Timer {
        id: nearSlicer
        interval: 1
        onTriggered: root.layOutNear()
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
        // Folded, no page stays laid out, even for a turn.
        if (!root.expanded)
            root.updateNear()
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
        onChanged: root.clearPages()
    }
    ListModel { id: groupsModel }
    Timer {
        // Adds pages while a frame's share of time lasts, then yields to
        // the event loop; folded, it drops them the same way, as destroying
        // hundreds of pages at once would stall as long as making them.
        // A page let go is destroyed only after the turn that let it go, and
        // the column and the transcript lay out again after it too: how many
        // pages a turn drops follows what whole turns cost, not this handler
        // alone.
        id: slicer
        property int batch: 1
        property double lastStart: 0
        property bool timed: false
        interval: 1
        repeat: true
        running: root.paged && root.expanded ? root.pagesShown < pages.count
                                             : root.pagesShown > 0
        onRunningChanged: {
            batch = 1
            timed = false
        }
        onTriggered: {
            const started = Date.now()
            if (timed) {
                const turn = started - lastStart
                if (turn > 16)
                    batch = Math.max(1, Math.floor(batch * 12 / turn))
                else if (turn < 10)
                    batch = Math.min(batch * 2, 256)
            }
            lastStart = started
            if (root.paged && root.expanded) {
                do {
                    root.addPages(1)
                } while (root.pagesShown < pages.count && Date.now() - started < 12)
                Qt.callLater(root.updateNear)
            } else {
                root.dropPages(batch)
            }
            timed = true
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
            z: 1
            runs: root.shownRuns
            own: root.own
            maxWidth: root.maxWidth
            onMentionTapped: userId => root.mentionTapped(userId)
        }
        Column {
            id: pagesColumn
            objectName: "collapsed-text-pages"
            // Folded, the pages are only hidden, under the folded text, until
            // they go: hiding thousands of items one by one, as an invisible
            // column does, costs as much as laying them out.
            opacity: root.body === pagesColumn ? 1 : 0
            z: -1
            onHeightChanged: Qt.callLater(root.updateNear)
            Repeater {
                id: groupSlots
                model: groupsModel
                Column {
                    id: group
                    required property int first
                    readonly property int count: groupPages.count
                    function slotAt(index) { return pageSlots.itemAt(index) }
                    function add(count) {
                        for (let i = 0; i < count; ++i)
                            groupPages.append({ made: true })
                    }
                    function drop(count) {
                        groupPages.remove(groupPages.count - count, count)
                    }
                    ListModel { id: groupPages }
                    Repeater {
                        id: pageSlots
                        model: groupPages
                        Item {
                            id: slot
                            required property int index
                            readonly property int page: group.first + index
                            // The size of the page's last layout; a page is
                            // laid out once to be measured, then again
                            // whenever it comes near the visible part.
                            property real measuredWidth: 0
                            property real measuredHeight: 0
                            property bool measured: false
                            // Whether the page lies in [firstNear, lastNear];
                            // set here when it is made, then by moveNear.
                            property bool near: false
                            Component.onCompleted: near = page >= root.firstNear
                                                          && page <= root.lastNear
                            objectName: "collapsed-text-page-slot"
                            width: pageText.item ? pageText.item.width : measuredWidth
                            height: pageText.item ? pageText.item.height : measuredHeight
                            Loader {
                                id: pageText
                                active: slot.near || !slot.measured
                                sourceComponent: MessageText {
                                    objectName: "collapsed-text-page"
                                    runs: pages.page(slot.page)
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
                                // The Loader lets go of a page it unloads
                                // later, so this may end the page it just
                                // made.
                                onLoaded: slot.measured = true
                            }
                        }
                    }
                }
            }
        }
        Rectangle {
            // Fades the last 18 % of the window into the bubble.
            visible: root.folded
            z: 2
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
