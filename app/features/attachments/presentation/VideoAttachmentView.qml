import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// A video inside a message: preview, mark and caption; a tap on a ready one
// opens the player.
Item {
    id: tile
    required property var attachment
    property real windowWidth: Window.window ? Window.window.width : 0
    property real availableWidth: -1
    readonly property alias state: tileState

    width: tileState.boxWidth
    height: tileState.boxHeight

    VideoAttachmentState {
        id: tileState
        attachment: tile.attachment
        windowWidth: tile.windowWidth
        availableWidth: tile.availableWidth
    }

    Accessible.role: tileState.tappable ? Accessible.Button : Accessible.Graphic
    Accessible.name: tileState.accessibleName
    Accessible.onPressAction: tileState.open()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.colors.placeholderFill
    }
    CoverImage {
        objectName: "video-tile-preview"
        anchors.fill: parent
        visible: tileState.previewShown
        image: tileState.preview
        radius: 12
    }
    ProgressRing {
        objectName: "video-tile-loading"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        visible: tileState.previewLoading
        width: 16
        height: 16
        color: "white"
    }
    Rectangle {
        objectName: "video-tile-mark"
        anchors.centerIn: parent
        width: 58
        height: 58
        radius: 29
        color: Qt.rgba(0, 0, 0, 0.62)
        LucideIcon {
            anchors.centerIn: parent
            size: 27
            codePoint: tileState.mark === VideoAttachmentState.Play ? 57660
                     : tileState.mark === VideoAttachmentState.Waiting ? 57479 : 57425
            color: tileState.mark === VideoAttachmentState.Refused ? Theme.colors.danger : "white"
        }
        // Fills around the mark while the bytes are on their way.
        ProgressRing {
            objectName: "video-tile-upload"
            anchors.fill: parent
            visible: tileState.uploadProgress >= 0
            strokeWidth: 3
            progress: tileState.uploadProgress
            color: "white"
        }
    }
    Rectangle {
        objectName: "video-tile-caption"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 8
        width: captionText.implicitWidth + 12
        height: captionText.implicitHeight + 6
        radius: 6
        color: Qt.rgba(0, 0, 0, 0.55)
        Text {
            id: captionText
            anchors.centerIn: parent
            text: tileState.caption
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 11
        }
    }
    MouseArea {
        objectName: "video-tile-tap"
        anchors.fill: parent
        enabled: tileState.tappable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tileState.open()
    }
}
