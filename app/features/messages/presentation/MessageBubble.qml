import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// One message of the transcript: the framed surface, its header lines and
// the content the renderers chose (MessageContent). The frame's values come
// from the transcript model (one rule set in C++).
Item {
    id: bubble

    // One corner of the surface it lies on, drawn square up to `r`.
    component BubbleCorner: Rectangle {
        id: corner
        // Drawn only: out of the walk that looks for the item under the
        // pointer at each wheel step and press.
        enabled: false
        property bool atLeft
        property bool atTop
        property real r: 16
        readonly property color fill: parent ? parent.color : "transparent"
        visible: r < 16 && fill.a > 0
        width: 16
        height: 16
        x: atLeft || !parent ? 0 : parent.width - width
        y: atTop || !parent ? 0 : parent.height - height
        radius: r
        color: fill
        Rectangle {
            // Fills the inner quarter so only the outer corner is rounded.
            width: 12; height: 12
            x: corner.atLeft ? 4 : 0
            y: corner.atTop ? 4 : 0
            color: corner.fill
        }
    }
    property string messageId
    property string text
    property string body: "text"
    property bool own: false
    property string senderName
    property bool guest: false
    property color authorColor: Theme.colors.accentText
    property string time
    property bool edited: false
    property string delivery: "stored"
    property string receipt: "none"
    property bool receiptShown: true
    property string forwardLine
    property var frame: ({})
    property real availableWidth: 600
    // Off while the list under it scrolls: rows passing under a resting
    // pointer take no hover (no quick buttons flashing by), and the hover
    // check of each frame has nothing to switch.
    property bool hoverable: true
    // A disabled bubble (selection mode) keeps no hover it had before.
    property bool hovered: hover.hovered && enabled && hoverable
    // The presentation of the content and the quote (see MessageContent).
    property var content: ({ body: "text", runs: { text: bubble.text, spans: [] } })
    property var quote: ({})
    // The thread started from the message ({} for none) and whose faces it shows.
    property var thread: ({})
    property QtObject directory: null
    property var freshArrival: null
    property var gazeboInvitations: null
    property var gazeboCall: null
    signal failureActions()
    signal quoteTapped(string targetId)
    signal mentionTapped(string userId)
    signal toggleExpanded(string messageId)
    signal itemMenuRequested(string messageId, Item anchor, var position)
    signal openThread(string threadId)

    // Actions on the message; null for a bubble without any.
    property ConversationActions messageActions: null
    property int actionsRevision: 0
    // Without actions (a read-only bubble) the host may hand the counters
    // to show.
    property var shownReactions: []
    // A host that knows the message has no reactions or is no attachment
    // (the transcript's rows) spares the questions below.
    property bool mayHaveReactions: true
    property bool mayDrag: true
    readonly property var reactionChips: messageActions && messageId !== "" && mayHaveReactions
        ? messageActions.chipsFor(messageId, actionsRevision) : shownReactions
    // Asked for only while the pointer rests on the bubble or its buttons
    // fade out: every other row, and each row a flood brings in, makes no
    // buttons that nobody sees (the repeater made them anew for each new
    // list it was handed).
    // Told by the buttons as they fade, not read off the loader's item: the
    // item comes and goes with this very property, which read it back.
    property bool hoverButtonsFading: false
    readonly property bool wantsHoverButtons: hovered || hoverButtonsFading
    readonly property var hoverButtons: wantsHoverButtons && messageActions && messageId !== ""
        ? messageActions.hoverActionsFor(messageId, actionsRevision) : noButtons
    // One empty list per bubble, not one per row it shows.
    readonly property var noButtons: []
    readonly property bool hasMenu: messageActions !== null && messageId !== ""
        && messageActions.hasMenu(messageId, actionsRevision)
    // `position` in window coordinates; `anchorOf` answers the message's
    // rectangle in the window, or null once it is no longer laid out.
    signal menuRequested(point position, var anchorOf)
    // An attachment message can be dragged onto a chat of the chat list.
    // Only whether it can is asked per row; what it carries is asked once a
    // drag starts, and the feedback under the pointer is made for it alone.
    readonly property bool draggable: messageActions !== null && messageId !== "" && mayDrag
        && messageActions.canDrag(messageId, actionsRevision)
    readonly property bool dragging: dragHandler.active
    // What the dragged message carries, for the chat it is dropped on
    // ({} while not dragged).
    readonly property var dragInfo: dragFeedback.item ? dragFeedback.item.info : ({})

    objectName: "message-bubble"
    implicitWidth: availableWidth
    implicitHeight: surface.height + (counters.visible ? counters.height + 4 : 0)
                    + (threadSlot.visible ? threadSlot.height + 4 : 0)
                    + (frame.bottomGap ?? 8)

    readonly property real maxWidth: Math.min(frame.maxWidth ?? 420, availableWidth)
    readonly property real padLeft: frame.paddingLeft ?? 10
    readonly property real padRight: frame.paddingRight ?? 10
    readonly property real padTop: frame.paddingTop ?? 6
    readonly property real padBottom: frame.paddingBottom ?? 6
    readonly property real innerMax: maxWidth - padLeft - padRight
    readonly property color textColor: own ? "white" : Theme.colors.bubbleIncomingText

    // A reused delegate starts without hover.
    property bool resettingHover: false
    function resetTransientState() { resettingHover = true; resettingHover = false }

    // The surface and, when laid out, the reactions under it.
    function anchorRect() {
        if (!visible || surface.width <= 0 || !surface.parent)
            return null
        let r = surface.mapToItem(null, 0, 0, surface.width, surface.height)
        if (counters.visible && counters.width > 0) {
            const c = counters.mapToItem(null, 0, 0, counters.width, counters.height)
            const left = Math.min(r.x, c.x)
            const top = Math.min(r.y, c.y)
            r = Qt.rect(left, top, Math.max(r.x + r.width, c.x + c.width) - left,
                        Math.max(r.y + r.height, c.y + c.height) - top)
        }
        return r
    }

    HoverHandler {
        id: hover
        enabled: bubble.hoverable && !bubble.resettingHover
    }
    MouseArea {
        objectName: "message-menu-gesture"
        anchors.fill: parent
        enabled: bubble.hasMenu
        acceptedButtons: Qt.RightButton
        onPressed: mouse => bubble.menuRequested(mapToItem(null, mouse.x, mouse.y),
                                                 () => bubble.anchorRect())
    }

    // Made while the pointer rests on the bubble and until its buttons have
    // faded out: no other row makes the row of buttons and its animation.
    Loader {
        id: hoverRow
        active: bubble.wantsHoverButtons
        visible: active
        x: bubble.own ? surface.x - width - 4 : surface.x + surface.width + 4
        y: Math.max(0, surface.height - height - 2)
        sourceComponent: MessageHoverActions {
            // Made hidden, so that the buttons fade in as they did before.
            property bool made: false
            Component.onCompleted: made = true
            buttons: bubble.hoverButtons
            shown: made && bubble.hovered && buttons.length > 0
            // Out of the scene once faded out: the hidden buttons would
            // otherwise be walked by each wheel step and each frame's hover
            // check while the list moves.
            visible: buttons.length > 0 && (shown || opacity > 0)
            onOpacityChanged: bubble.hoverButtonsFading = opacity > 0
            Component.onDestruction: bubble.hoverButtonsFading = false
            onChosen: key => bubble.messageActions.choose(bubble.messageId, key)
        }
    }

    Loader {
        id: dragFeedback
        active: false
        // The feedback lies on the window's content item: the empty loader
        // itself stays out of the scene, so pointer delivery skips it.
        visible: active
        sourceComponent: MessageDragFeedback {
            readonly property var info: bubble.messageActions
                ? bubble.messageActions.dragFor(bubble.messageId, bubble.actionsRevision) : ({})
            parent: bubble.Window.window ? bubble.Window.window.contentItem : bubble
            visible: dragHandler.active
            z: 10000
            fileName: info.fileName || ""
            // Anchored at the pointer.
            x: dragHandler.centroid.scenePosition.x
            y: dragHandler.centroid.scenePosition.y
            Drag.active: dragHandler.active
            Drag.dragType: Drag.Internal
            Drag.source: bubble
            Drag.keys: info.mimeType !== undefined ? [info.mimeType] : []
            Drag.mimeData: info.mimeType !== undefined ? { [info.mimeType]: info.payload } : ({})
        }
    }

    // Made for a message with reactions only, as is the thread's chip: most
    // rows have neither, and a row carries every item it holds through each
    // reuse and each walk over its items. Once made, the counters stay,
    // hidden and handed no chips while the row shows a message without
    // reactions: a scroll passes one every few rows.
    Loader {
        id: counters
        readonly property bool shown: bubble.reactionChips.length > 0
        property bool made: false
        active: shown || made
        visible: shown
        onLoaded: made = true
        x: bubble.own ? bubble.width - width : 0
        y: surface.height + 4
        sourceComponent: ReactionCounters {
            chips: counters.shown ? bubble.reactionChips : bubble.noButtons
            maxWidth: bubble.maxWidth
            width: implicitWidth
            height: implicitHeight
            onToggled: emoji => {
                if (bubble.messageActions)
                    bubble.messageActions.react(bubble.messageId, emoji)
            }
        }
    }

    Loader {
        id: threadSlot
        objectName: "message-thread"
        active: (bubble.thread.id ?? "") !== ""
        visible: active
        x: bubble.own ? bubble.width - width : 0
        y: surface.height + (counters.visible ? counters.height + 4 : 0) + 4
        sourceComponent: ThreadChip {
            messageId: bubble.messageId
            thread: bubble.thread
            directory: bubble.directory
            width: Math.min(implicitWidth, bubble.maxWidth)
            onOpenThread: threadId => bubble.openThread(threadId)
        }
    }

    Rectangle {
        id: surface
        objectName: "message-bubble-surface"
        x: bubble.own ? bubble.width - width : 0
        width: Math.min(bubble.maxWidth, contentColumn.width + bubble.padLeft + bubble.padRight)
        height: contentColumn.height + bubble.padTop + bubble.padBottom
        color: {
            switch (bubble.frame.fill) {
            case "outgoing": return Theme.colors.bubbleOutgoing
            case "incoming": return Theme.colors.bubbleIncoming
            case "plate": return Theme.colors.bubblePlated
            default: return "transparent"
            }
        }
        // Qt 6.4 has one radius per rectangle: the smaller corners are drawn
        // by square patches over the rounded shape.
        radius: 16
        // Stays in place, faded, while dragged out.
        opacity: bubble.dragging ? 0.4 : 1

        // On the surface itself, under its content: a drag handler accepts
        // the mouse press it sees, so above the content it would keep every
        // press from the picture, file row and video taps. Here it still
        // watches the press passively and takes over once the pointer moves.
        DragHandler {
            id: dragHandler
            objectName: "message-drag"
            enabled: bubble.draggable
            target: null
            acceptedButtons: Qt.LeftButton
            // An in-app drag ends with a drop on whatever chat is under it.
            onActiveChanged: {
                if (active) {
                    dragFeedback.active = true
                } else {
                    if (dragFeedback.item)
                        dragFeedback.item.Drag.drop()
                    dragFeedback.active = false
                }
            }
        }

        Rectangle {
            // Over the corner patches, so the mark stays whole.
            objectName: "message-bubble-border"
            anchors.fill: parent
            enabled: false
            z: 1
            radius: 16
            color: "transparent"
            visible: border.width > 0
            border.width: bubble.frame.borderWidth ?? 0
            border.color: bubble.frame.border === "failed" ? Theme.colors.danger
                        : bubble.frame.border === "selected" ? "white" : Theme.colors.accent
        }

        ShadowBox {
            // Read through a string: each row's frame is a new object, and a
            // new list here would make the box's shadows anew.
            readonly property string kind: bubble.frame.shadow ?? ""
            // The list is asked for again only when the glow comes or goes,
            // not as a reused row turns from one's own message to another's.
            readonly property bool glow: kind === "highlightGlow"
            anchors.fill: parent
            // The shadows take no input: pointer delivery skips them and the
            // repeater that makes them.
            enabled: false
            z: -1
            radius: 16
            visible: kind !== "none"
            shadows: glow
                     ? [{ color: Theme.withOpacity(Theme.colors.accent, Theme.dark ? 0.14 : 0.12),
                          x: 0, y: 0, blur: 12, spread: 0 }]
                     : Theme.tokens.incomingShadows
        }
        // The 4 px corners of a run and of the tail: four fixed items, not a
        // repeater over a list made anew with each frame, whose items would be
        // made again whenever a reused row takes its values.
        BubbleCorner { atLeft: true; atTop: true; r: bubble.frame.topLeft ?? 16 }
        BubbleCorner { atLeft: false; atTop: true; r: bubble.frame.topRight ?? 16 }
        BubbleCorner { atLeft: true; atTop: false; r: bubble.frame.bottomLeft ?? 16 }
        BubbleCorner { atLeft: false; atTop: false; r: bubble.frame.bottomRight ?? 16 }

        Column {
            id: contentColumn
            x: bubble.padLeft
            y: bubble.padTop
            width: Math.max(header.width, bodyBlock.width)
            spacing: 0

            Column {
                id: header
                visible: bubble.senderName !== "" || bubble.forwardLine !== ""
                // Over edge-to-edge media the header lines sit in a padded strip.
                readonly property bool strip: (bubble.content.chrome ?? "") === "edgeToEdge"
                leftPadding: strip ? 10 : 0
                rightPadding: strip ? 10 : 0
                topPadding: strip ? 6 : 0
                width: Math.min(bubble.innerMax, Math.max(sender.implicitWidth, forward.implicitWidth)
                                + leftPadding + rightPadding)
                bottomPadding: visible ? (strip ? 4 : 2) : 0
                Text {
                    id: sender
                    objectName: "message-sender-name"
                    visible: bubble.senderName !== ""
                    width: parent.width - parent.leftPadding - parent.rightPadding
                    text: bubble.senderName + (bubble.guest ? "  · гость" : "")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    lineHeight: 1.4
                    color: bubble.authorColor
                }
                Text {
                    id: forward
                    objectName: "message-forwarded"
                    visible: bubble.forwardLine !== ""
                    width: parent.width - parent.leftPadding - parent.rightPadding
                    bottomPadding: 4
                    text: bubble.forwardLine
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    font.italic: true
                    lineHeight: 1.35
                    color: bubble.own ? Theme.withOpacity("white", 0.75) : Theme.colors.textMuted
                }
            }

            // The content: quote, body, caption and metadata, as the
            // content renderers chose them.
            MessageContent {
                id: bodyBlock
                content: bubble.content
                quote: bubble.quote
                messageId: bubble.messageId
                own: bubble.own
                maxWidth: bubble.innerMax
                fillColor: surface.color.a > 0 ? surface.color : Theme.colors.chatBackground
                time: bubble.time
                edited: bubble.edited
                delivery: bubble.delivery
                receipt: bubble.receipt
                receiptShown: bubble.receiptShown
                freshArrival: bubble.freshArrival
                gazeboInvitations: bubble.gazeboInvitations
                gazeboCall: bubble.gazeboCall
                onFailureActions: bubble.failureActions()
                onQuoteTapped: targetId => bubble.quoteTapped(targetId)
                onMentionTapped: userId => bubble.mentionTapped(userId)
                onToggleExpanded: messageId => bubble.toggleExpanded(messageId)
                onItemMenuRequested: (messageId, anchor, position) =>
                                     bubble.itemMenuRequested(messageId, anchor, position)
            }
        }
    }
}
