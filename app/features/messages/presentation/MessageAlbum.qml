import QtQuick
import Velmorix.Theme
import Velmorix.Messages

// Several attachments sent together, in one bubble: a mosaic of up to four
// pictures and videos, or stacked rows when files are mixed in. Each item is
// its own target with its own message's menu; only the first caption shows.
Column {
    id: album
    // {mosaic, items: [{id, attachment, isVideo, ready, duration}], count, gallery}
    property var album: ({ items: [] })
    property var caption: null
    property bool own: false
    property real maxWidth: 420
    signal itemMenuRequested(string messageId, Item anchor, var position)

    objectName: "message-album"
    spacing: 0
    readonly property real boxWidth: Math.min(maxWidth, 420)

    Item {
        id: frame
        // The album has no bubble of its own: the user's own file rows are
        // drawn in white for the outgoing fill, so their stack carries that
        // fill, padded like a bubble, or they vanish into the chat.
        readonly property bool filled: album.own && album.album.mosaic !== true
        readonly property real sidePad: filled ? 10 : 0
        readonly property real endPad: filled ? 6 : 0
        width: album.boxWidth
        height: album.album.mosaic ? 260 : stack.height + 2 * endPad
        clip: true
        anchors.right: album.own ? parent.right : undefined

        Rectangle {
            objectName: "album-stack-fill"
            anchors.fill: parent
            radius: 14
            visible: frame.filled
            color: Theme.colors.bubbleOutgoing
        }

        Item {
            id: mosaic
            visible: album.album.mosaic === true
            anchors.fill: parent
            Repeater {
                model: album.album.mosaic ? MessageContentRules.mosaic(album.album.items.length,
                                                                       album.boxWidth) : []
                delegate: AlbumTile {
                    required property var modelData
                    x: modelData.x
                    y: modelData.y
                    width: modelData.width
                    height: modelData.height
                    more: modelData.more
                    item: album.album.items[modelData.index]
                    gallery: album.album.gallery
                    onMenuRequested: position => album.itemMenuRequested(item.id, this, position)
                }
            }
        }

        Column {
            id: stack
            visible: album.album.mosaic !== true
            x: frame.sidePad
            y: frame.endPad
            width: parent.width - 2 * frame.sidePad
            Repeater {
                model: album.album.mosaic ? [] : album.album.items
                delegate: Column {
                    id: stackItem
                    required property var modelData
                    required property int index
                    width: stack.width
                    Rectangle {
                        visible: stackItem.index > 0
                        objectName: "album-divider"
                        width: parent.width
                        height: 1
                        color: album.own ? Theme.withOpacity("white", 0.12) : Theme.colors.border
                    }
                    AlbumStackRow {
                        width: parent.width
                        item: stackItem.modelData
                        own: album.own
                        onMenuRequested: position => album.itemMenuRequested(stackItem.modelData.id,
                                                                              this, position)
                    }
                }
            }
        }
    }

    Item {
        visible: album.caption !== null && (album.caption.text ?? "") !== ""
        width: captionText.width
        height: visible ? captionText.height + 6 : 0
        MessageText {
            id: captionText
            y: 6
            textName: "caption-text"
            runs: album.caption ?? ({ text: "", spans: [] })
            own: album.own
            maxWidth: album.boxWidth
            textColor: album.own ? "white" : Theme.colors.textPrimary
        }
    }
}
