import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments
import Velmorix.Messages

// One picture or video of an album's mosaic: its image once uploaded and
// scanned (fetched through the attachments downloader), a ring until then,
// the video's length, and "+N" over the last tile when items are hidden.
Item {
    id: tile
    // {id, attachment, isVideo, ready, uploadProgress, duration}
    property var item: ({})
    property var gallery: []
    property int more: 0
    signal menuRequested(var position)

    objectName: "album-tile-" + (item.id ?? "")

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.placeholderFill
    }
    PictureState {
        id: picture
        attachment: tile.item.ready ? tile.item.attachment : undefined
        windowWidth: Window.window ? Window.window.width : 800
    }
    CoverImage {
        objectName: "album-tile-image"
        anchors.fill: parent
        visible: picture.phase === PictureState.Shown
        image: picture.image
    }
    ProgressRing {
        objectName: "album-tile-progress"
        visible: !tile.item.ready
        anchors.centerIn: parent
        width: 18
        height: 18
        strokeWidth: 2
        color: "white"
        // Fills while this device's upload of the item runs.
        progress: tile.item.uploadProgress ?? -1
    }
    Rectangle {
        objectName: "album-tile-video"
        visible: tile.item.isVideo === true
        x: 6
        y: parent.height - height - 6
        width: videoRow.width + 8
        height: videoRow.height + 4
        radius: 6
        color: Qt.rgba(0, 0, 0, 0.45)
        Row {
            id: videoRow
            x: 4
            y: 2
            spacing: 4
            LucideIcon {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE13C
                size: 12
                color: "white"
            }
            Text {
                visible: (tile.item.duration ?? "") !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: tile.item.duration ?? ""
                textFormat: Text.PlainText
                font.pixelSize: 11
                lineHeight: 1.1
                color: "white"
            }
        }
    }
    // The tile's own reaction counters go here, bottom right with 4 px.
    Rectangle {
        objectName: "album-tile-more"
        visible: tile.more > 0
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.45)
        Text {
            anchors.centerIn: parent
            text: "+" + tile.more
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: "white"
        }
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: {
            if (tile.item.ready)
                MessageContentRules.openGallery(tile, tile.gallery, tile.item.attachment)
        }
        onLongPressed: tile.menuRequested(null)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => tile.menuRequested(eventPoint.scenePosition)
    }
    HoverHandler { cursorShape: tile.item.ready ? Qt.PointingHandCursor : Qt.ArrowCursor }
}
