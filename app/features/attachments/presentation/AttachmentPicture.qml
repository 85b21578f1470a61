import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// A picture inside a message, sized by the kit's media rules.
Item {
    id: picture
    required property var attachment
    property real windowWidth: Window.window ? Window.window.width : 0
    readonly property alias state: pictureState

    width: pictureState.boxWidth
    height: pictureState.boxHeight

    PictureState {
        id: pictureState
        attachment: picture.attachment
        windowWidth: picture.windowWidth
    }

    // The placeholder surface: under a frame, and alone while loading.
    Rectangle {
        objectName: pictureState.phase === PictureState.Loading ? "attachment-picture-loading" : ""
        anchors.fill: parent
        color: Theme.colors.placeholderFill
        radius: 12
    }

    CoverImage {
        objectName: "attachment-picture-image"
        anchors.fill: parent
        visible: pictureState.phase === PictureState.Shown
        image: pictureState.image
        radius: 12
    }

    Column {
        objectName: "attachment-picture-fallback"
        visible: pictureState.phase === PictureState.Fallback
        anchors.centerIn: parent
        width: parent.width - 24
        spacing: 8
        LucideIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            codePoint: 57645
            size: 28
            color: Theme.colors.textMuted
        }
        Text {
            objectName: "attachment-picture-fallback-text"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: pictureState.fallbackText
            color: Theme.colors.textSecondary
            font.pixelSize: 13
        }
        FlatButton {
            objectName: "attachment-picture-retry"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: pictureState.retryable
            label: "Повторить"
            onPressedAction: pictureState.retry()
        }
    }

    Loader {
        anchors.fill: parent
        active: pictureState.phase === PictureState.Uploading
        sourceComponent: Item {
            LocalAttachmentPreview {
                anchors.fill: parent
                path: pictureState.localPath
                radius: 12
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: "#66000000"
            }
            ProgressRing {
                objectName: "optimistic-attachment-loading"
                anchors.centerIn: parent
                width: 28
                height: 28
                color: "white"
                // Fills while the bytes are on their way; spins otherwise.
                progress: pictureState.uploadProgress
                Rectangle {
                    z: -1
                    visible: pictureState.uploadProgress >= 0
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 2
                    border.color: "white"
                    opacity: 0.3
                }
            }
        }
    }

    MouseArea {
        objectName: "attachment-picture-tap"
        anchors.fill: parent
        // A failed download takes its taps on its retry button.
        enabled: pictureState.tappable && !pictureState.retryable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: pictureState.open()
    }
}
