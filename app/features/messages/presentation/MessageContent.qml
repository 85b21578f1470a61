import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments
import Velmorix.Messages

// The content area of a bubble: the quote of the answered message, the body
// the content renderers chose, its caption and the metadata where the
// presentation places it.
Item {
    id: root
    // The transcript's presentation of the message (see contentMap).
    property var content: ({})
    // The quote of the answered message, empty when it answers none.
    property var quote: ({})
    property string messageId
    property bool own: false
    property real maxWidth: 400
    // The bubble's fill, which the fold of a long text fades into.
    property color fillColor: "transparent"
    property string time
    property bool edited: false
    property string delivery: "stored"
    property string receipt: "none"
    // Off where a message is shown out of its timeline, with no delivery known.
    property bool receiptShown: true
    // Answers once whether the message has just arrived (its large emoji
    // then plays).
    property var freshArrival: null
    // The gazebo invitations controller and call, for invitation cards.
    property var gazeboInvitations: null
    property var gazeboCall: null
    signal failureActions()
    signal quoteTapped(string targetId)
    signal mentionTapped(string userId)
    signal toggleExpanded(string messageId)
    // A tile or row of an album asks for its own message's menu; `position`
    // is the pointer's in scene coordinates, or null for a long press.
    signal itemMenuRequested(string messageId, Item anchor, var position)

    readonly property string body: content.body ?? "text"
    readonly property string chrome: content.chrome ?? "inset"
    readonly property string placement: content.placement ?? "embedded"
    readonly property bool edgeToEdge: chrome === "edgeToEdge"
    readonly property color textColor: own ? "white" : Theme.colors.bubbleIncomingText
    readonly property bool hasQuote: quote !== undefined && quote.text !== undefined
    // The body of a kind of its own; null for a plain or a folded text.
    readonly property Component otherBody: {
        switch (body) {
        case "deleted": return deletedBody
        case "largeEmoji": return largeEmojiBody
        case "attachment": return attachmentBody
        case "gif": return gifBody
        case "snippet": return snippetBody
        case "album": return albumBody
        case "gazeboInvitation": return invitationBody
        default: return null
        }
    }
    // Any body not of a kind of its own shows as a plain text.
    readonly property bool textKind: otherBody === null && body !== "collapsedText"
    // What a kept body shows while hidden: nothing to lay out.
    readonly property var noRuns: ({ text: "", spans: [] })

    implicitWidth: column.width
    implicitHeight: column.height
    width: implicitWidth
    height: implicitHeight

    Component {
        id: inlineMeta
        MessageMeta {
            time: root.time
            edited: root.edited
            own: root.own
            delivery: root.delivery
            receipt: root.receipt
            receiptShown: root.receiptShown
            onFailureActions: root.failureActions()
        }
    }
    Component {
        id: largeEmojiMeta
        MessageMeta {
            time: root.time
            edited: root.edited
            own: root.own
            delivery: root.delivery
            receipt: root.receipt
            receiptShown: root.receiptShown
            colorOverride: Theme.colors.textSecondary
            bottomPadding: 4
            onFailureActions: root.failureActions()
        }
    }
    Component {
        id: pillComponent
        MetaPill {
            time: root.time
            edited: root.edited
            own: root.own
            delivery: root.delivery
            receipt: root.receipt
            receiptShown: root.receiptShown
            onFailureActions: root.failureActions()
        }
    }

    Column {
        id: column
        width: Math.max(quoteBox.visible ? quoteBox.width : 0,
                        textLoader.shown ? textLoader.width : foldLoader.shown ? foldLoader.width
                                                                               : bodyLoader.width,
                        footer.visible ? footer.naturalWidth : 0)

        // The quote and the trailing footer are made only for the rows that
        // show them: a reused row takes every binding of what it holds anew.
        // The quote stays once made, hidden and handed nothing while the row
        // shows a message that answers none: a scroll passes a reply every
        // few rows.
        Loader {
            id: quoteBox
            readonly property bool shown: root.hasQuote
            property bool made: false
            active: shown || made
            visible: shown
            onLoaded: {
                made = true
                TextViewport.settle(item)
            }
            sourceComponent: Item {
                width: quoteItem.width + (root.edgeToEdge ? 20 : 0)
                height: quoteItem.height + 6 + (root.edgeToEdge ? 6 : 0)
                implicitWidth: width
                implicitHeight: height
                ReplyQuote {
                    id: quoteItem
                    x: root.edgeToEdge ? 10 : 0
                    y: root.edgeToEdge ? 6 : 0
                    maxWidth: Math.min(root.maxWidth - (root.edgeToEdge ? 20 : 0), 420)
                    author: root.quote.author ?? ""
                    text: root.quote.text ?? ""
                    available: root.quote.available ?? false
                    navigable: root.quote.navigable ?? false
                    deleted: root.quote.deleted ?? false
                    own: root.own
                    onTapped: root.quoteTapped(root.quote.targetId)
                }
            }
        }

        // A plain text and a folded long text each keep their body once made,
        // hidden and handed no text while the row shows another kind: a
        // reused row turns from one to the other as a scroll passes a long
        // text, and made each body anew at every turn. The rarer bodies are
        // made for their own rows only.
        Loader {
            id: textLoader
            readonly property bool shown: root.textKind
            property bool made: false
            objectName: shown ? "message-body-text" : ""
            active: shown || made
            visible: shown
            onLoaded: {
                made = true
                TextViewport.settle(item)
            }
            sourceComponent: textBody
        }
        Loader {
            id: foldLoader
            readonly property bool shown: root.body === "collapsedText"
            property bool made: false
            objectName: shown ? "message-body-collapsedText" : ""
            active: shown || made
            visible: shown
            onLoaded: {
                made = true
                TextViewport.settle(item)
            }
            sourceComponent: collapsedBody
        }
        Loader {
            id: bodyLoader
            objectName: "message-body-" + root.body
            active: root.otherBody !== null
            visible: active
            // A body made after its row (another kind on reuse) has empty
            // lines of its own.
            onLoaded: TextViewport.settle(item)
            sourceComponent: root.otherBody
        }

        // The caption of a media message and the metadata under it, or the
        // metadata on a row of its own.
        Loader {
            id: footer
            readonly property bool trailing: root.placement === "trailingRow"
                                             || root.placement === "belowCaption"
            readonly property real naturalWidth: item ? item.naturalWidth : 0
            active: trailing
            visible: active
            width: column.width
            onLoaded: TextViewport.settle(item)
            sourceComponent: Item {
                id: footerItem
                readonly property bool captioned: root.content.caption !== undefined
                                                  && root.body === "attachment"
                readonly property real pad: root.edgeToEdge ? 10 : 0
                readonly property real naturalWidth: Math.max(captionText.visible ? captionText.width : 0,
                                                              footerMeta.implicitWidth) + 2 * pad
                height: (captionText.visible ? captionText.height + 2 : 2)
                        + footerMeta.implicitHeight + (root.edgeToEdge ? 12 : 0)
                implicitHeight: height
                MessageText {
                    id: captionText
                    visible: footerItem.captioned
                    x: footerItem.pad
                    y: 6
                    textName: "caption-text"
                    runs: root.content.caption ?? ({ text: "", spans: [] })
                    own: root.own
                    maxWidth: (root.content.mediaWidth ?? root.maxWidth) - 2 * footerItem.pad
                    onMentionTapped: userId => root.mentionTapped(userId)
                }
                MessageMeta {
                    id: footerMeta
                    anchors.right: parent.right
                    anchors.rightMargin: root.edgeToEdge ? footerItem.pad : -4
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: root.edgeToEdge ? 6 : 0
                    // Without a fill (albums) the metadata is drawn on the chat.
                    colorOverride: root.chrome === "bare" ? Theme.colors.textSecondary : "transparent"
                    time: root.time
                    edited: root.edited
                    own: root.own
                    delivery: root.delivery
                    receipt: root.receipt
                    receiptShown: root.receiptShown
                    onFailureActions: root.failureActions()
                }
            }
        }

        // Reaction counters under the content go here; albums show theirs
        // per item (`content.ownsReactions`).
    }

    Component {
        id: textBody
        Column {
            spacing: 6
            MessageText {
                runs: root.textKind ? root.content.runs : root.noRuns
                own: root.own
                maxWidth: root.maxWidth
                metaComponent: inlineMeta
                onMentionTapped: userId => root.mentionTapped(userId)
            }
            // Made for texts with a preview only: most texts have none.
            Loader {
                active: root.textKind && root.content.preview !== undefined
                visible: active
                sourceComponent: LinkPreviewCard {
                    width: Math.min(root.maxWidth, 340)
                    // Read once more as the row turns to another message,
                    // before the loader lets the card go.
                    preview: root.content.preview ?? ({})
                    own: root.own
                    backdrop: root.fillColor
                }
            }
        }
    }
    Component {
        id: deletedBody
        MessageText {
            runs: root.content.runs
            own: root.own
            maxWidth: root.maxWidth
            fontSize: 12
            italic: true
            textColor: root.own ? Theme.withOpacity("white", 0.7) : Theme.colors.bubbleIncomingMeta
            metaComponent: inlineMeta
        }
    }
    Component {
        id: largeEmojiBody
        Row {
            objectName: "large-emoji"
            spacing: 8
            readonly property int count: root.content.emojiCount ?? 1
            Loader {
                id: glyph
                sourceComponent: parent.count === 1 ? liveGlyph : staticGlyph
            }
            Component {
                id: liveGlyph
                LiveEmoji {
                    emoji: root.content.runs.text ?? ""
                    size: 68
                    // Drawn on the chat, not on the bubble's fill.
                    color: Theme.colors.textPrimary
                    freshArrival: root.freshArrival
                }
            }
            Component {
                id: staticGlyph
                Text {
                    objectName: "message-text"
                    width: Math.min(implicitWidth, root.maxWidth - 8 - emojiMeta.width)
                    text: ((root.content.runs ?? {}).text ?? "").trim()
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: MessageContentRules.emojiSize(root.content.emojiCount ?? 1)
                    lineHeight: 1.2
                    color: Theme.colors.textPrimary
                }
            }
            Loader {
                id: emojiMeta
                anchors.bottom: glyph.bottom
                sourceComponent: largeEmojiMeta
            }
        }
    }
    Component {
        id: attachmentBody
        Item {
            width: media.width
            height: media.height
            AttachmentBody {
                id: media
                attachment: root.content.attachment
                isMine: root.own
            }
            Loader {
                active: root.placement === "overlay"
                sourceComponent: pillComponent
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 4
            }
        }
    }
    Component {
        id: gifBody
        Item {
            width: gif.width
            height: gif.height
            GifBody {
                id: gif
                gif: root.content.gif
            }
            Loader {
                sourceComponent: pillComponent
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 4
            }
        }
    }
    Component {
        id: snippetBody
        SnippetBody {
            width: Math.min(root.maxWidth, 400)
            snippet: root.content.snippet
            own: root.own
        }
    }
    Component {
        id: collapsedBody
        CollapsedText {
            readonly property bool shown: root.body === "collapsedText"
            runs: shown ? root.content.runs : root.noRuns
            longText: shown ? root.content.longText : undefined
            expanded: shown ? root.content.expanded ?? false : false
            own: root.own
            maxWidth: root.maxWidth
            fadeColor: root.fillColor
            metaComponent: inlineMeta
            onToggle: root.toggleExpanded(root.messageId)
            onMentionTapped: userId => root.mentionTapped(userId)
        }
    }
    Component {
        id: cardMeta
        MessageMeta {
            time: root.time
            edited: root.edited
            own: root.own
            delivery: root.delivery
            receipt: root.receipt
            receiptShown: root.receiptShown
            colorOverride: Theme.colors.bubbleIncomingMeta
            deliverySlotWidth: 14
            onFailureActions: root.failureActions()
        }
    }
    Component {
        id: invitationBody
        GazeboInvitationContent {
            invitation: root.content.invitation ?? ({})
            own: root.own
            invitations: root.gazeboInvitations
            call: root.gazeboCall
            metaComponent: cardMeta
        }
    }
    Component {
        id: albumBody
        MessageAlbum {
            album: root.content.album
            caption: root.content.caption ?? null
            own: root.own
            maxWidth: Math.min(root.maxWidth, 420)
            onItemMenuRequested: (messageId, anchor, position) =>
                                 root.itemMenuRequested(messageId, anchor, position)
        }
    }
}
