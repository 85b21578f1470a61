import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// One transcript row, reused for every kind: a day label, a notice, or a
// message bubble with its arrival animation.
Item {
    id: row
    required property string kind
    // The row's values as the model holds them, for what few rows show: a
    // value read from here is converted only by the rows that show it, not
    // written into every row as a list reuses it (a string a time).
    required property QtObject model
    required property string messageId
    required property bool own
    required property string senderName
    required property bool guest
    required property color authorColor
    required property string time
    required property bool edited
    required property string delivery
    required property string receipt
    required property string forwardLine
    // The bubble's frame by its key among the model's few: a row reused for
    // a message framed alike reads and converts none of it again.
    required property int frameKey
    readonly property var frame: row.ListView.view && row.ListView.view.model
                                 ? row.ListView.view.model.frameOf(frameKey) : ({})
    required property var content
    // Whether the message quotes another and the thread started from it:
    // the maps themselves are asked for only by the rows that show them, so
    // a row reused for a message with neither converts and notifies nothing.
    required property bool quoted
    required property string threadId
    readonly property var noValues: ({})
    readonly property var quote: {
        if (!quoted)
            return noValues
        row.rowRevision
        return row.ListView.view && row.ListView.view.model
               ? row.ListView.view.model.quoteOf(row.messageId) : noValues
    }
    readonly property var thread: {
        if (!isMessage || threadId === "")
            return noValues
        row.rowRevision
        return row.ListView.view && row.ListView.view.model
               ? row.ListView.view.model.threadOf(row.messageId) : noValues
    }
    required property bool arriving
    // The sender's picture column in group chats (see the model): plain
    // values, which stay put from one row of a run to the next.
    required property bool avatarColumn
    required property bool avatarShown
    required property int avatarPadding
    required property bool avatarPicture
    required property bool selected
    required property bool selectable
    // Whether the message has reactions and is an attachment: the bubble
    // asks the conversation for chips and dragging only then.
    required property bool reacted
    required property bool attachment
    // Moves when the row's values do (see the model).
    required property int rowRevision
    property real listWidth: 400
    // Selection mode: the row shows its mark and takes every press itself.
    property bool selecting: false
    property ConversationActions messageActions: null
    property int actionsRevision: 0
    // The list is moving (scrolled, or carried by a flood of new messages):
    // its rows take no hover.
    property bool scrolling: false

    function conversationView() {
        let item = row
        while (item && item.objectName !== "conversation-view")
            item = item.parent
        return item
    }
    // The screen's gazebo store (the summary notice), invitations controller
    // and call (invitation cards), when it has them.
    property var gazebos: null
    // Who the thread chips show as faces.
    property QtObject directory: null
    property var gazeboInvitations: null
    property var gazeboCall: null

    readonly property bool isMessage: kind === "message" || kind === "album"
    // While selecting, message and notice rows start with a 34 px column.
    readonly property bool markable: selecting && (isMessage || kind === "notice")
    readonly property real markInset: markable ? 34 : 0
    // Other people's messages in group chats keep a 28 px column and a gap.
    readonly property bool avatarShownColumn: isMessage && avatarColumn
    readonly property real avatarInset: avatarShownColumn ? 28 + 6 : 0

    objectName: isMessage ? "message-row-" + messageId : kind + "-row"
    width: listWidth
    height: isMessage ? bubble.implicitHeight * grown
          : kind === "day" ? (day.item ? day.item.implicitHeight : 0)
          : isSummary ? (summaryCard.item ? summaryCard.item.implicitHeight : 0)
          : noticeItem.item ? noticeItem.item.implicitHeight : 0

    // The day label and the notice are made for their own rows only: every
    // message row would carry their items through each reuse and each walk
    // over its items.
    Loader {
        id: day
        active: row.kind === "day"
        visible: active
        sourceComponent: DayDivider {
            width: row.listWidth
            label: row.model.dayLabel
        }
    }
    readonly property bool isSummary: kind === "notice" && (content.body ?? "") === "summary"
    Loader {
        id: noticeItem
        active: row.kind === "notice" && !row.isSummary
        visible: active
        x: row.markInset
        sourceComponent: SystemNotice {
            width: row.listWidth - row.markInset
            availableWidth: width
            text: row.model.notice
        }
    }

    // Made for summary notices only: every other row would carry the card
    // and take its bindings anew on each reuse.
    Loader {
        id: summaryCard
        active: row.isSummary
        visible: active
        x: row.markInset
        width: row.listWidth - row.markInset
        sourceComponent: RecordingSummaryCard {
            width: summaryCard.width
            summary: row.content
            gazebos: row.gazebos
        }
    }


    // A live message's arrival, 0.01 to 1 over 240 ms: the row grows from
    // nothing to its height (the bubble held at its bottom edge), fades in
    // over the first three quarters and rises 6 px into place.
    property real arrival: 1
    readonly property real grown: easeOutCubic(arrival)
    readonly property real shown: easeOutCubic(Math.min(arrival / 0.75, 1))
    function easeOutCubic(t) { return 1 - Math.pow(1 - t, 3) }
    opacity: isMessage ? shown : 1
    clip: arrival < 1

    NumberAnimation {
        id: arrivalAnimation
        target: row
        property: "arrival"
        from: 0.01
        to: 1
        duration: 240
    }
    function startArrival() {
        arrivalAnimation.stop()
        arrival = 1
        if (isMessage && arriving && !Theme.reducedMotion)
            arrivalAnimation.start()
    }
    // The row's empty optional lines (a day label, a forward line, a quote)
    // would otherwise make every step of the list's scrolling walk into it.
    Component.onCompleted: {
        startArrival()
        TextViewport.settle(row)
    }

    ListView.onReused: {
        bubble.resetTransientState()
        startArrival()
        TextViewport.settle(row)
    }

    // The sender's avatar at the foot of a run, its padding beneath it.
    // Each kind (a picture, the initials) is kept once the row has made it,
    // hidden and handed nothing while the row shows no avatar or the other
    // kind: a reused row turns from the foot of a run to another row and
    // back, and from one sender to another, at almost every step of a
    // scroll.
    readonly property bool avatarSlotShown: avatarShownColumn && avatarShown
    Loader {
        id: pictureSlot
        readonly property bool shown: row.avatarSlotShown && row.avatarPicture
        property bool made: false
        objectName: shown ? "message-avatar" : ""
        active: shown || made
        visible: shown
        onLoaded: made = true
        x: row.markInset
        y: row.height - 28 - row.avatarPadding
        width: 28
        height: 28
        sourceComponent: AuthenticatedAvatar {
            size: 28
            address: pictureSlot.shown ? row.model.avatarUrl : ""
            displayName: pictureSlot.shown ? row.model.avatarName : ""
            fallbackColour: row.authorColor
        }
    }
    Loader {
        id: initialsSlot
        readonly property bool shown: row.avatarSlotShown && !row.avatarPicture
        property bool made: false
        objectName: shown ? "message-avatar" : ""
        active: shown || made
        visible: shown
        onLoaded: made = true
        x: row.markInset
        y: row.height - 28 - row.avatarPadding
        width: 28
        height: 28
        sourceComponent: Avatar {
            size: 28
            initials: initialsSlot.shown ? row.model.avatarInitials : ""
            colour: row.authorColor
        }
    }

    // The selection mark: an accent disc with a check when picked, else a
    // ring; a row that cannot be picked keeps the column empty. Made only
    // while selecting.
    Loader {
        active: row.markable && row.selectable
        visible: active
        sourceComponent: Item {
            objectName: "selection-mark"
            width: 34
            height: row.height
            readonly property bool picked: row.selected
            Item {
                x: 2
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                Rectangle {
                    anchors.fill: parent
                    radius: 11
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.colors.textMuted
                    opacity: parent.parent.picked ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: 180 } }
                }
                Rectangle {
                    objectName: "selection-mark-picked"
                    anchors.fill: parent
                    radius: 11
                    color: Theme.colors.accent
                    opacity: parent.parent.picked ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 180 } }
                    LucideIcon {
                        anchors.centerIn: parent
                        codePoint: 0xE06C
                        size: 15
                        color: "white"
                    }
                }
            }
        }
    }

    MessageBubble {
        id: bubble
        y: row.height - height
        visible: row.isMessage
        x: row.markInset + row.avatarInset
        width: row.listWidth - x
        availableWidth: width
        // While selecting the row takes the presses: the bubble's buttons,
        // menus and hover actions rest.
        enabled: !row.markable
        hoverable: !row.scrolling
        messageId: row.messageId
        own: row.own
        senderName: row.senderName
        guest: row.guest
        authorColor: row.authorColor
        time: row.time
        edited: row.edited
        delivery: row.delivery
        receipt: row.receipt
        forwardLine: row.forwardLine
        frame: row.frame
        messageActions: row.isMessage ? row.messageActions : null
        // The conversation's revision moves when every row's offer may have
        // changed, the row's own when its message did.
        actionsRevision: row.actionsRevision + row.rowRevision
        mayHaveReactions: row.reacted
        mayDrag: row.attachment
        onMenuRequested: (position, anchorOf) => {
            const view = row.conversationView()
            if (view)
                view.openMessageMenu(row.messageId, position, anchorOf, null)
        }
        content: row.content
        quote: row.quote
        thread: row.thread
        directory: row.directory
        onOpenThread: threadId => {
            const view = row.conversationView()
            if (view && view.actions && typeof view.actions.openThread === "function")
                view.actions.openThread(threadId)
        }
        gazeboInvitations: row.gazeboInvitations
        gazeboCall: row.gazeboCall
        freshArrival: () => row.ListView.view && row.ListView.view.model
                            ? row.ListView.view.model.takeFreshArrival(row.messageId) : false
        onFailureActions: {
            const view = row.conversationView()
            if (view)
                view.showFailureActions(row.messageId)
        }
        onQuoteTapped: targetId => {
            const view = row.conversationView()
            if (view && view.state)
                view.state.openOriginal(targetId)
        }
        onToggleExpanded: messageId => {
            if (row.ListView.view && row.ListView.view.model)
                row.ListView.view.model.toggleExpanded(messageId)
        }
        // Album items open their own message's menu once the view has one.
        onItemMenuRequested: (messageId, anchor, position) => {
            const view = row.conversationView()
            if (view && typeof view.showMessageMenu === "function")
                view.showMessageMenu(messageId, anchor, position)
        }
    }

    // The whole row, gaps included, toggles on a tap or a long press.
    MouseArea {
        objectName: "selection-toggle"
        anchors.fill: parent
        visible: row.markable
        onClicked: row.toggleSelected()
        onPressAndHold: row.toggleSelected()
    }
    function toggleSelected() {
        const view = conversationView()
        if (row.selectable && view && view.state)
            view.state.toggleSelection(row.messageId)
    }

    // The rise is set only while the row arrives: a transform on the row
    // makes every mapping of each item in it, which pointer and hover
    // delivery do for every item they walk, go through a 4x4 matrix.
    Translate {
        id: rise
        y: (1 - row.shown) * 6
    }
    readonly property bool rising: shown < 1
    transform: rising ? [rise] : []
}
