import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages
import Velmorix.Attachments
import Velmorix.Users

// One open chat: the transcript over the chat background, the jump button
// and the header. The host sets the inputs; the stores stay the host's.
FocusScope {
    id: view

    // Inputs.
    property TimelineStore timeline: null
    property TypingStore typing: null
    property var directory: null
    property string chatId
    property string chatKind: "group"
    // "public" or "private" for a group; the header marks it.
    property string chatAccessType
    property string chatTitle
    property string selfId
    property bool canModerate: false
    property bool canPin: false
    property string jumpToMessageId
    // The host asks for the in-chat search (a search hit or a shortcut).
    property bool openSearch: false
    // Whether the find key opens the search here; off for a copy of the chat
    // drawn beneath another page.
    property bool findKey: true
    // Callbacks of the host; see ConversationViewState.
    property QtObject actions: null
    // The header shows a back button (and the chat's picture) only for a
    // host whose back action leaves the conversation: the compact page.
    property bool hasBack: false
    // An open thread's pane: isThread, threadRow, threadRootCard,
    // threadParentTitle, threadManageable, openThreadRoot(), openThreadParent(),
    // runThreadCommand(name, value). Null outside threads.
    property QtObject threadHost: null
    readonly property bool inThread: threadHost !== null && threadHost.isThread === true
    // The chat's upload store (null: no files) and composer text.
    property QtObject uploads: null
    property QtObject composer: null
    // The chat's mention draft, and the chat list that pages its members.
    property QtObject mentions: null
    property QtObject chatList: null
    // The app's gazebo store, call and invitations (summary notices and
    // invitation cards); null where the host has none.
    property var gazebos: null
    property var gazeboCall: null
    property var gazeboInvitations: null
    // The reply preview above the composer, when the host has one to show.
    property Component replyPreview: null

    readonly property alias state: viewState
    readonly property bool isDesktop: true

    objectName: "conversation-view"
    focus: true

    Component.onDestruction: viewState.dispose()

    Keys.onEscapePressed: event => { event.accepted = viewState.back() }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Left && (event.modifiers & Qt.AltModifier))
            event.accepted = viewState.back()
        else if (event.key === Qt.Key_Back)
            event.accepted = viewState.back()
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: viewState.back()
    }

    PatternBackground {
        anchors.fill: parent
    }

    readonly property string phase: viewState.transcript.phase

    Item {
        id: loading
        objectName: "conversation-loading"
        anchors.fill: parent
        visible: view.phase === "loading"
        ProgressRing {
            anchors.centerIn: parent
            width: 20; height: 20
            strokeWidth: 2
            color: Theme.colors.accent
        }
    }

    Column {
        objectName: "conversation-failed"
        anchors.centerIn: parent
        visible: view.phase === "failed"
        spacing: 12
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, view.width - 48)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: viewState.transcript.errorText
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: Theme.colors.textSecondary
        }
        FlatButton {
            objectName: "conversation-retry"
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Повторить"
            onPressedAction: viewState.reload()
        }
    }

    Text {
        objectName: "conversation-empty"
        anchors.centerIn: parent
        visible: (view.phase === "ready" || view.phase === "idle") && viewState.transcript.count === 0
                 && view.timeline !== null
        width: Math.min(implicitWidth, view.width - 48)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Пока ни одного сообщения. Напишите первое."
        textFormat: Text.PlainText
        font.pixelSize: 16
        lineHeight: 1.4
        color: Theme.colors.textMuted
    }

    // Rows fade out under the composer's glass but are cut where the glass
    // ends: faded or not, none shows through the strip beneath it. The
    // software renderer has no shader effects, so the rows cannot fade out
    // under the header and the composer; there they are cut at their edges
    // instead of showing through.
    Item {
        id: transcriptFrame
        objectName: "transcript-frame"
        readonly property bool cuts: GraphicsInfo.api === GraphicsInfo.Software
        anchors.fill: parent
        anchors.topMargin: cuts ? header.extent : 0
        anchors.bottomMargin: cuts ? viewState.composerHeight : messageComposer.gapBelow
        clip: true

        ListView {
            id: transcript
            objectName: "message-timeline"
            // Laid out over the whole view; only its drawing is cut.
            y: -transcriptFrame.y
            width: view.width
            height: view.height
            // The model's count: the list's own, read here, made a binding
            // loop on "visible" each time a chat opened in a real window.
            visible: (view.phase === "ready" || view.phase === "idle")
                     && viewState.transcript.count > 0
            model: viewState.transcript
            verticalLayoutDirection: ListView.BottomToTop
            reuseItems: true
            // Rows are held ahead above the screen for scrolling, except in a
            // flood at the newest end: there each batch replaces the rows on
            // screen, and rows held above were rebound with every batch for
            // nothing, a long block of the GUI thread each time.
            cacheBuffer: flooded ? 0 : 800
            property bool flooded: false
            Component.onCompleted: viewState.transcript.pacesArrivals = true
            property double lastArrival: 0
            Timer {
                id: floodQuiet
                interval: 1500
                onTriggered: transcript.setFlooded(false)
            }
            // Rows made or let go above the screen change the list's
            // estimate of its extent: a list at its newest end stays there.
            function setFlooded(on) {
                if (flooded === on)
                    return
                const atEnd = atNewestEnd
                flooded = on
                if (atEnd) {
                    contentY = newestY()
                    report()
                }
            }
            // Told before the rows go in: the rows held above go back to the
            // list first, and the new rows are made of them.
            Connections {
                target: viewState.transcript
                function onArrived(count) {
                    if (!transcript.atNewestEnd)
                        return
                    const now = Date.now()
                    if (transcript.flooded || count >= 8 || now - transcript.lastArrival < 250) {
                        transcript.setFlooded(true)
                        floodQuiet.restart()
                    }
                    transcript.lastArrival = now
                }
            }
            boundsBehavior: Flickable.StopAtBounds
            topMargin: header.extent + pinnedBar.height + (searchBar.item ? searchBar.item.height : 0) + 16
            bottomMargin: viewState.composerHeight + 16
            leftMargin: 24
            rightMargin: 24

            readonly property real rowWidth: width - leftMargin - rightMargin

            // Rows fade out under the header and towards the bottom edge, so
            // nothing of them shows beside or under the composer. Bands taller
            // than the list together shrink in proportion.
            readonly property real fadeTopExtent: header.extent
            readonly property real fadeBottomExtent: viewState.composerHeight + 32
            // The software renderer has no shader effects: there the rows stay
            // unfaded rather than vanish.
            layer.enabled: height > 0 && GraphicsInfo.api !== GraphicsInfo.Software
            layer.effect: ShaderEffect {
                objectName: "transcript-edge-fade"
                readonly property real extents: transcript.fadeTopExtent + transcript.fadeBottomExtent
                readonly property real shrink: extents > transcript.height && extents > 0
                                               ? transcript.height / extents : 1
                property real fadeTop: Math.min(1, Math.max(0,
                    transcript.fadeTopExtent * shrink / Math.max(1, transcript.height)))
                property real fadeBottom: 1 - Math.min(1, Math.max(0,
                    transcript.fadeBottomExtent * shrink / Math.max(1, transcript.height)))
                fragmentShader: "qrc:/Velmorix/Ui/edge_fade.frag.qsb"
            }

            // Distance of the view from the newest end, and the scrollable extent.
            readonly property real newestOffset: Math.max(0, newestY() - contentY)
            readonly property real scrollExtent: Math.max(0, contentHeight + topMargin + bottomMargin - height)

            function newestY() { return originY + contentHeight + bottomMargin - height }

            // Computed afresh: a handler of contentY may run before the bindings
            // above see the new value.
            function report() {
                atNewestEnd = newestY() - contentY <= 24
                if (count > 0) {
                    if (offsetRestored && !atNewestEnd)
                        noteAnchor()
                    viewState.onScroll(Math.max(0, newestY() - contentY),
                                       Math.max(0, contentHeight + topMargin + bottomMargin - height))
                }
            }
            // A list at its newest end stays there when the composer grows (a
            // link preview, a reply, a longer draft), so the newest message never
            // lies under it.
            property bool atNewestEnd: true
            onBottomMarginChanged: {
                if (atNewestEnd)
                    contentY = newestY()
                report()
            }
            // The first rows open the chat where the person left it, once
            // the list has its height: the view is made a slice per frame
            // before its loader sizes it, and a place set on a list of no
            // height was lost when the list took its height.
            property bool offsetRestored: false
            function restoreOffset() {
                if (offsetRestored || count === 0 || height <= 0)
                    return
                offsetRestored = true
                const saved = viewState.takeSavedPosition()
                const anchored = saved.offset > 0 && !!saved.anchorId
                                 && viewState.transcript.rowOf(saved.anchorId) >= 0
                if (anchored) {
                    // The rows are made a slice per frame: until the row is
                    // made, the list only estimates where it lies, so the
                    // row is placed again as the rows come.
                    heldId = saved.anchorId
                    heldTop = saved.anchorTop
                    holdTimer.restart()
                    placeRow(saved.anchorId, saved.anchorTop)
                } else if (saved.offset > 0) {
                    // Measured from the newest row itself: when the first rows
                    // come all at once the list's extent is not yet theirs
                    // (with the whole history, only its top's), and a
                    // distance taken from it opened the chat past its top,
                    // on no rows at all. The rows above are laid out as the
                    // list moves there; a history that became shorter stops
                    // at its top.
                    positionViewAtBeginning()
                    const newest = itemAtIndex(0)
                    contentY = (newest ? newest.y + newest.height + bottomMargin - height
                                       : newestY()) - saved.offset
                    forceLayout()
                    contentY = Math.max(contentY, originY - topMargin)
                }
                report()
            }
            // The rows are made a slice per frame and settle their heights
            // over the next frames; meanwhile the list's extent is its
            // estimate, and a short history, measured by the few rows made
            // so far as shorter than the screen, pulled the list back to its
            // newest end. The row stays held where it was put for a while,
            // until the person or a jump moves the list.
            property string heldId: ""
            property real heldTop: 0
            Timer {
                id: holdTimer
                interval: 3000
                onTriggered: transcript.heldId = ""
            }
            function holdAgain() {
                if (heldId !== "" && !moving)
                    Qt.callLater(placeHeld)
            }
            function placeHeld() {
                if (heldId === "" || moving)
                    return
                const item = itemAtIndex(viewState.transcript.rowOf(heldId))
                if (!item || Math.abs(item.y - heldTop - contentY) >= 0.5)
                    placeRow(heldId, heldTop)
            }
            // The message row at the bottom of the screen, just above the
            // composer, with its top from the screen's top: the chat reopens
            // on it. Far from the newest end the list's distance from it is
            // an estimate for rows not made; this row is what the person saw.
            function noteAnchor() {
                const top = contentY + topMargin
                for (let y = contentY + height - bottomMargin - 1; y >= top; y -= 8) {
                    const item = itemAtIndex(indexAt(1, y))
                    if (item && item.messageId !== "") {
                        viewState.noteAnchor(item.messageId, item.y - contentY)
                        return
                    }
                }
                viewState.noteAnchor("", 0)
            }
            // Puts the row of `messageId`, when it has one, with its top `top`
            // below the top of the screen. An end of the list that is laid
            // out bounds the move: a history that became shorter stops at its
            // top, newer rows that went stop at the newest end.
            function placeRow(messageId, top) {
                const row = messageId ? viewState.transcript.rowOf(messageId) : -1
                if (row < 0)
                    return
                positionViewAtIndex(row, ListView.Beginning)
                forceLayout()
                // The rows made around it by the first move may shift it:
                // measured again once they are laid out.
                for (let pass = 0; pass < 2; ++pass) {
                    const item = itemAtIndex(row)
                    if (!item)
                        return
                    contentY = item.y - top
                    forceLayout()
                }
                if (itemAtIndex(count - 1))
                    contentY = Math.max(contentY, originY - topMargin)
                if (itemAtIndex(0))
                    contentY = Math.min(contentY, newestY())
            }
            onCountChanged: restoreOffset()
            onContentYChanged: {
                holdAgain()
                report()
            }
            onContentHeightChanged: {
                holdAgain()
                report()
            }
            onOriginYChanged: {
                holdAgain()
                report()
            }
            onHeightChanged: {
                restoreOffset()
                report()
            }
            onMovementStarted: {
                heldId = ""
                viewState.onUserScroll()
            }

            NumberAnimation {
                id: scrollAnimation
                target: transcript
                property: "contentY"
                easing.type: Easing.OutCubic
                property int generation: -1
                onFinished: {
                    if (generation >= 0)
                        viewState.broughtIntoView(generation, true)
                    generation = -1
                }
            }
            // Rows under the reader stay where they are as rows come and
            // go below them; at the newest end the list follows the newest.
            TranscriptAnchor {
                list: transcript
                model: viewState.transcript
                timeline: view.timeline
                enabled: !transcript.atNewestEnd
            }
            // The newest row above the composer, the rows above it laid out.
            function showNewest() {
                heldId = ""
                scrollAnimation.stop()
                positionViewAtBeginning()
                forceLayout()
                contentY = newestY()
            }
            function animateTo(y, duration) {
                heldId = ""
                scrollAnimation.stop()
                scrollAnimation.generation = -1
                if (Theme.reducedMotion) {
                    contentY = y
                    return
                }
                scrollAnimation.from = contentY
                scrollAnimation.to = y
                scrollAnimation.duration = duration
                scrollAnimation.start()
            }
            function bringIntoView(row, generation, duration) {
                heldId = ""
                const from = contentY
                positionViewAtIndex(row, ListView.Center)
                const to = contentY
                if (Theme.reducedMotion || from === to) {
                    viewState.broughtIntoView(generation, true)
                    return
                }
                contentY = from
                scrollAnimation.stop()
                scrollAnimation.from = from
                scrollAnimation.to = to
                scrollAnimation.duration = duration
                scrollAnimation.generation = generation
                scrollAnimation.start()
            }

            ScrollBar.vertical: AppScrollbar {
                objectName: "message-timeline-scrollbar"
                topPadding: header.extent + pinnedBar.height
                bottomPadding: viewState.composerHeight
            }

            footer: TopOfHistory {
                width: transcript.rowWidth
                loadingOlder: viewState.transcript.loadingOlder
                hasOlder: viewState.transcript.hasOlder
                cutNotice: viewState.olderHistoryNotice
                threadRoot: view.inThread ? view.threadHost.threadRootCard : ({})
                onOpenThreadRoot: view.threadHost.openThreadRoot()
            }

            delegate: TranscriptRow {
                listWidth: transcript.rowWidth
                selecting: viewState.selection.active
                messageActions: view.messageActions
                actionsRevision: view.messageActions.revision
                // A flood moves the rows under a resting pointer as a
                // scroll does: each batch would hand the hover, and the quick
                // buttons made for it, to the next row.
                scrolling: transcript.moving || transcript.flooded
                gazebos: view.gazebos
                gazeboCall: view.gazeboCall
                gazeboInvitations: view.gazeboInvitations
                directory: view.directory
            }
        }
    }

    // Just above the composer, within the band where the rows fade out, so
    // that it does not lie over the time and mark of the message beside it.
    CircleButton {
        objectName: "jump-to-newest"
        visible: viewState.showJump
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.bottom: parent.bottom
        anchors.bottomMargin: viewState.composerHeight + 4
        size: 38
        iconCodePoint: 0xE06D
        tooltip: "К последним сообщениям"
        onPressedAction: viewState.goToNewest()
    }

    ConversationHeader {
        id: header
        width: parent.width
        viewState: viewState
        accessType: view.chatAccessType
        // The transcript shows through the bar blurred, not as legible text.
        backdrop: transcript
        visible: !viewState.selection.active
        searching: viewState.search.open
        onCloseSearch: viewState.toggleSearch()
        hasBack: view.hasBack
        onBackRequested: viewState.back()
        opensThreadMenu: view.inThread
        onThreadMenuRequested: titleItem => {
            threadMenu.anchorItem = titleItem
            threadMenu.toggle()
        }
    }
    ThreadMenu {
        id: threadMenu
        parent: view
        thread: view.inThread ? view.threadHost.threadRow : ({})
        parentTitle: view.inThread ? view.threadHost.threadParentTitle : ""
        mayRename: view.inThread && view.threadHost.threadManageable
        mayArchive: view.inThread && view.threadHost.threadManageable
        onChosen: choice => view._actOnThread(choice)
    }
    ThreadTitleAsk { id: threadAsk; context: view }
    function _actOnThread(choice) {
        const host = view.threadHost
        if (!view.inThread)
            return
        switch (choice) {
        case "openParent": host.openThreadParent(); break
        case "notifyAll": host.runThreadCommand("notify", "all"); break
        case "notifyMentions": host.runThreadCommand("notify", "mentions"); break
        case "notifyNone": host.runThreadCommand("notify", "none"); break
        case "join": host.runThreadCommand("join", true); break
        case "leave": host.runThreadCommand("join", false); break
        case "archive": host.runThreadCommand("archive", true); break
        case "unarchive": host.runThreadCommand("archive", false); break
        case "rename":
            threadAsk.askThreadRename(host.threadRow.title || "", title => {
                if (title !== undefined && view.threadHost)
                    view.threadHost.runThreadCommand("rename", title)
            })
            break
        }
    }

    // Selection (each row toggles itself) and in-chat search.
    Loader {
        objectName: "selection-bar-host"
        width: parent.width
        active: viewState.selection.active
        sourceComponent: ConversationSelectionBar {
            selection: viewState.selection
            flows: viewState.selectionFlows
            // The transcript shows through blurred, as under the header.
            backdrop: transcript
        }
    }
    Loader {
        id: searchBar
        objectName: "search-bar-host"
        y: header.extent
        width: parent.width
        active: viewState.search.open && viewState.search.hasStore
        sourceComponent: ConversationSearchBar { search: viewState.search }
    }
    Shortcut {
        objectName: "conversation-find-key"
        sequences: [StandardKey.Find]
        enabled: view.findKey && view.visible && !viewState.selection.active
        onActivated: {
            if (!viewState.search.open)
                viewState.toggleSearch()
            else if (searchBar.item)
                searchBar.item.focusField()
        }
    }
    Connections {
        target: viewState.search
        function onFocusRequested() {
            if (searchBar.item)
                searchBar.item.focusField()
        }
    }
    // Gives the open search's field the focus. A host that makes the view
    // across frames calls it once the view is made: the search may have
    // asked for the focus before the connection above was made, and the
    // composer takes the focus as it completes.
    function focusOpenSearch() {
        if (viewState.search.open && searchBar.item)
            searchBar.item.focusField()
    }
    Connections {
        target: viewState.selectionFlows
        function onDeleteConfirmationRequested(title, text) {
            deleteConfirm.ask({ title: title, text: text, confirmLabel: "Удалить",
                                dialogKey: "selection-delete-dialog",
                                confirmKey: "selection-delete-confirm",
                                cancelKey: "selection-delete-cancel" },
                              yes => viewState.selectionFlows.answerDelete(yes))
        }
    }
    DangerConfirm {
        id: deleteConfirm
        context: view
    }

    // Actions on single messages: the menu, reactions, the pins bar and the
    // receipt sheet. The selection, search and forward flows are the view's.
    ConversationActions {
        id: messageActions
        view: viewState
        onToastRequested: (text, tone) => Toasts.show(text, { tone: tone })
        onConfirmationRequested: (token, options) =>
            deleteConfirm.ask(options, yes => messageActions.answerConfirmation(token, yes))
        onComposerFocusRequested: view._focusComposer()
        onReceiptsRequested: id => view.showReceipts(id)
        onSelectRequested: id => view._startSelection(id)
        onForwardRequested: ids => view._forward(ids)
        onEditRequested: id => view._startEdit(id)
        onOpenUserRequested: userId => {
            if (view.actions && typeof view.actions.openUser === "function")
                view.actions.openUser(userId)
        }
        onProfileCardRequested: userId => profileCard.show(null, userId, null)
        onThreadTitleRequested: suggested =>
            threadAsk.askThreadTitle(suggested, title => messageActions.answerThreadTitle(title))
    }
    UserProfileCard {
        id: profileCard
        directory: view.directory
    }
    // A tap on a mention in a message.
    function _openMention(userId, displayName) { messageActions.openMention(userId, displayName) }
    readonly property alias messageActions: messageActions
    // The search bar takes the pins bar's place.
    readonly property bool searching: viewState.search.open

    PinnedBar {
        id: pinnedBar
        y: header.extent
        width: parent.width
        z: 1
        timeline: view.searching ? null : view.timeline
        canUnpin: view.canPin
        onOpenPin: id => viewState.openOriginal(id)
        onUnpin: id => messageActions.unpinById(id)
    }

    MessageMenu {
        id: messageMenu
        actions: messageActions
        backdrop: transcript
    }

    // `position` in window coordinates opens the menu there; without one the
    // overlay follows `anchorOf` (the message's rectangle in the window).
    function openMessageMenu(messageId, position, anchorOf, subject) {
        return messageMenu.open(messageId, position, anchorOf, subject)
    }

    // An album item's own menu: at the pointer, or over the item on a long press.
    function showMessageMenu(messageId, anchor, position) {
        const anchorOf = () => {
            if (!anchor)
                return null
            const at = anchor.mapToItem(null, 0, 0)
            return Qt.rect(at.x, at.y, anchor.width, anchor.height)
        }
        return openMessageMenu(messageId, position ? position : undefined, anchorOf, anchor)
    }

    property string receiptMessageId
    function showReceipts(messageId) {
        receiptMessageId = messageId
        PaneModals.show(view, receiptPaneSheet, () => {
            receiptFallback.open()
            return null
        }, PaneModals.Bottom)
    }
    Component {
        id: receiptPaneSheet
        ReceiptSheet {
            timeline: view.timeline
            directory: view.directory
            messageId: view.receiptMessageId
            maxHeight: view.height * 0.7
        }
    }
    ModalBottomSheet {
        id: receiptFallback
        objectName: "receipt-sheet-modal"
        topPadding: 0
        bottomPadding: 0
        leftPadding: 0
        rightPadding: 0
        maxWidth: 560
        Loader {
            width: parent ? parent.width : 0
            active: receiptFallback.opened || receiptFallback.visible
            sourceComponent: ReceiptSheet {
                timeline: view.timeline
                directory: view.directory
                messageId: view.receiptMessageId
                maxHeight: view.height * 0.7
            }
        }
    }

    function _startSelection(messageId) { viewState.startSelection(messageId) }
    function _forward(ids) { viewState.forwardMessages(ids) }
    function _focusComposer() { messageComposer.field.forceActiveFocus() }
    function _startEdit(messageId) { viewState.composerWiring.editing.startEdit(messageId) }

    FailureSheet {
        id: failureSheet
        parent: view
        onRetry: id => viewState.retry(id)
        onDiscard: id => viewState.discard(id)
    }

    function showFailureActions(messageId) {
        const details = viewState.failureSheet(messageId)
        if (details.title !== undefined)
            failureSheet.openFor(messageId, details)
    }

    // The bottom of the view: the reply preview slot and the composer.
    Column {
        id: bottom
        objectName: "conversation-bottom"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        onHeightChanged: viewState.composerResized(height)
        Component.onCompleted: viewState.composerResized(height)

        // The edit banner replaces the reply preview while editing.
        MessageEditBanner {
            width: parent.width
            visible: viewState.composerWiring.editing.editing
            height: visible ? implicitHeight : 0
            messageText: viewState.composerWiring.editing.messageText
            error: viewState.composerWiring.editing.error
            saving: viewState.composerWiring.editing.saving
            onCancel: viewState.composerWiring.editing.cancelEdit()
        }
        // The answered message above the composer; a host may draw its own.
        Loader {
            objectName: "reply-preview-slot"
            width: parent.width
            active: !viewState.composerWiring.editing.editing
                    && (view.replyPreview !== null || viewState.replyTarget.messageId !== undefined)
            sourceComponent: view.replyPreview !== null ? view.replyPreview : replyBanner
        }
        Component {
            id: replyBanner
            ReplyPreview {
                author: viewState.replyTarget.author ?? ""
                text: viewState.replyTarget.text ?? ""
                onCancel: viewState.cancelReply()
            }
        }
        Item {
            width: parent.width
            visible: viewState.composerWiring.mentions.panelShown
            height: visible ? mentionPanel.implicitHeight : 0
            MentionPanel {
                id: mentionPanel
                width: parent.width
                candidates: parent.visible ? viewState.composerWiring.mentions.candidates : null
                query: viewState.composerWiring.mentions.query
                highlighted: viewState.composerWiring.mentions.highlighted
                directory: view.directory
                onPicked: (userId, displayName) =>
                    viewState.composerWiring.mentions.pick(userId, displayName)
            }
        }
        // What the next send takes with it; the editing composer sends none.
        StagedAttachments {
            width: parent.width
            files: viewState.composerWiring.editing.editing ? [] : viewState.composerWiring.staged
            onRemoveRequested: uploadId => viewState.composerWiring.unstage(uploadId)
        }
        // Draft or edit: the composer starts over with each new key.
        MessageComposer {
            id: messageComposer
            width: parent.width
            inputs: viewState.composerWiring.inputs
        }
    }
    Connections {
        target: viewState.composerWiring.mentions
        function onFocusComposerRequested() { messageComposer.field.forceActiveFocus() }
    }

    AttachmentMenu {
        id: attachMenu
        desktopPicker: view.isDesktop
        onAnswered: choice => viewState.composerWiring.attachChosen(choice)
    }
    Connections {
        target: viewState.composerWiring
        function onAttachMenuRequested(anchor) { attachMenu.openAt(anchor.x, anchor.y) }
    }

    // Files dragged over the chat; without an upload store there is no target.
    DropArea {
        id: dropZone
        objectName: "conversation-drop-target"
        property bool dragging: false
        anchors.fill: parent
        enabled: viewState.composerWiring.acceptsFiles
        keys: ["text/uri-list"]
        onEntered: drag => { dragging = drag.hasUrls }
        onExited: dragging = false
        onDropped: drop => {
            dragging = false
            if (!drop.hasUrls)
                return
            drop.accept(Qt.CopyAction)
            viewState.composerWiring.dropped(drop.urls)
        }

        Rectangle {
            objectName: "conversation-drop-zone"
            anchors.fill: parent
            visible: dropZone.dragging && dropZone.enabled
            color: Qt.rgba(Theme.colors.accent.r, Theme.colors.accent.g, Theme.colors.accent.b, 0.12)
            Rectangle {
                anchors.centerIn: parent
                width: dropLabel.implicitWidth + 48
                height: dropLabel.implicitHeight + 32
                radius: 16
                color: Theme.colors.surfaceDialog
                border.width: 2
                border.color: Theme.colors.accent
                Text {
                    id: dropLabel
                    anchors.centerIn: parent
                    text: "Отпустите, чтобы отправить"
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    lineHeight: 1.35
                    color: Theme.colors.textPrimary
                }
            }
        }
    }

    // Declared last: the view's items exist before the state starts, so its
    // first rows are made with the rest of the view, a slice per frame, not in
    // one go when the state's transcript fills.
    ConversationViewState {
        id: viewState
        timeline: view.timeline
        typing: view.typing
        directory: view.directory
        chatId: view.chatId
        chatKind: view.chatKind
        chatTitle: view.chatTitle
        parentTitle: view.inThread ? view.threadHost.threadParentTitle : ""
        selfId: view.selfId
        canModerate: view.canModerate
        canPin: view.canPin
        jumpToMessageId: view.jumpToMessageId
        openSearch: view.openSearch
        actions: view.actions
        uploads: view.uploads
        composerText: view.composer
        mentions: view.mentions
        chatList: view.chatList

        onScrollToNewestRequested: durationMs => {
            if (durationMs > 0)
                transcript.animateTo(transcript.newestY(), durationMs)
            else
                transcript.showNewest()
        }
        onBringIntoViewRequested: (row, generation, durationMs) =>
            transcript.bringIntoView(row, generation, durationMs)
    }
}
