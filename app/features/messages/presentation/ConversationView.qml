import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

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
    property string chatTitle
    property string selfId
    property bool canModerate: false
    property bool canPin: false
    property string jumpToMessageId
    // The host asks for the in-chat search (a search hit or a shortcut).
    property bool openSearch: false
    // Callbacks of the host; see ConversationViewState.
    property QtObject actions: null

    readonly property alias state: viewState
    readonly property bool isDesktop: true

    objectName: "conversation-view"
    focus: true

    ConversationViewState {
        id: viewState
        timeline: view.timeline
        typing: view.typing
        directory: view.directory
        chatId: view.chatId
        chatKind: view.chatKind
        chatTitle: view.chatTitle
        selfId: view.selfId
        canModerate: view.canModerate
        canPin: view.canPin
        jumpToMessageId: view.jumpToMessageId
        openSearch: view.openSearch
        actions: view.actions

        onScrollToNewestRequested: durationMs => transcript.animateTo(transcript.newestY(), durationMs)
        onBringIntoViewRequested: (row, generation, durationMs) =>
            transcript.bringIntoView(row, generation, durationMs)
    }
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

    ListView {
        id: transcript
        objectName: "message-timeline"
        anchors.fill: parent
        visible: (view.phase === "ready" || view.phase === "idle") && count > 0
        model: viewState.transcript
        verticalLayoutDirection: ListView.BottomToTop
        reuseItems: true
        cacheBuffer: 800
        boundsBehavior: Flickable.StopAtBounds
        topMargin: header.extent + (searchBar.item ? searchBar.item.height : 0) + 16
        bottomMargin: viewState.composerHeight + 16
        leftMargin: 24
        rightMargin: 24

        readonly property real rowWidth: width - leftMargin - rightMargin
        // Distance of the view from the newest end, and the scrollable extent.
        readonly property real newestOffset: Math.max(0, newestY() - contentY)
        readonly property real scrollExtent: Math.max(0, contentHeight + topMargin + bottomMargin - height)

        function newestY() { return originY + contentHeight + bottomMargin - height }

        function report() {
            if (count > 0)
                viewState.onScroll(newestOffset, scrollExtent)
        }
        onContentYChanged: report()
        onContentHeightChanged: report()
        onOriginYChanged: report()
        onHeightChanged: report()
        onMovementStarted: viewState.onUserScroll()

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
        function animateTo(y, duration) {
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
            topPadding: header.extent
            bottomPadding: viewState.composerHeight
        }

        footer: TopOfHistory {
            width: transcript.rowWidth
            loadingOlder: viewState.transcript.loadingOlder
            hasOlder: viewState.transcript.hasOlder
        }

        delegate: TranscriptRow { listWidth: transcript.rowWidth }
    }

    CircleButton {
        objectName: "jump-to-newest"
        visible: viewState.showJump
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.bottom: parent.bottom
        anchors.bottomMargin: viewState.composerHeight + 16
        size: 40
        iconCodePoint: 0xE06D
        tooltip: "К последним сообщениям"
        onPressedAction: viewState.goToNewest()
    }

    ConversationHeader {
        id: header
        width: parent.width
        viewState: viewState
        visible: !viewState.selection.active
        searching: viewState.search.open
        onCloseSearch: viewState.toggleSearch()
    }

    // Selection and in-chat search.
    MouseArea {
        objectName: "selection-taps"
        anchors.fill: transcript
        visible: viewState.selection.active
        onClicked: mouse => {
            const row = transcript.itemAt(mouse.x + transcript.contentX,
                                          mouse.y + transcript.contentY)
            if (row && row.isMessage)
                viewState.toggleSelection(row.messageId)
        }
    }
    Loader {
        objectName: "selection-bar-host"
        width: parent.width
        active: viewState.selection.active
        sourceComponent: ConversationSelectionBar {
            selection: viewState.selection
            flows: viewState.selectionFlows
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
    Connections {
        target: viewState.search
        function onFocusRequested() {
            if (searchBar.item)
                searchBar.item.focusField()
        }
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
}
