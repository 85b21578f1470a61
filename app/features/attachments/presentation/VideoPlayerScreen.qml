import QtQuick
import QtQuick.Controls
import QtMultimedia
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// One video over the whole window, opened by its tile, the photo gallery or
// the chat's attachments pane.
FocusScope {
    id: screen
    objectName: "video-player"
    property RootPageRoute route
    property var attachment
    readonly property alias state: screenState
    focus: true

    VideoPlayerScreenState {
        id: screenState
        attachment: screen.attachment
        onCloseRequested: if (screen.route) screen.route.close(undefined)
    }

    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: screenState.close()
    Keys.onEscapePressed: screenState.close()

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    ProgressRing {
        objectName: "video-player-loading"
        anchors.centerIn: parent
        visible: screenState.phase === VideoPlayerScreenState.Loading
        width: 32
        height: 32
        color: "white"
    }

    VideoOutput {
        id: output
        objectName: "video-player-picture"
        anchors.fill: parent
        anchors.bottomMargin: scrubber.visible ? scrubber.height : 0
        visible: screenState.phase === VideoPlayerScreenState.Ready
        fillMode: VideoOutput.PreserveAspectFit
        MouseArea {
            anchors.fill: parent
            onClicked: screenState.toggle()
        }
    }
    Binding {
        target: screenState.source
        property: "videoSink"
        value: output.videoSink
        when: screenState.source !== null
    }

    Column {
        objectName: "video-player-error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: screenState.phase === VideoPlayerScreenState.Failed
        spacing: 6
        Text {
            objectName: "video-player-error-title"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: screenState.errorTitle
            color: "white"
            font.pixelSize: 15
        }
        Text {
            objectName: "video-player-error-detail"
            width: parent.width
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: screenState.errorDetail
            color: Qt.rgba(1, 1, 1, 0.54)
            font.pixelSize: 13
        }
    }

    AppIconAction {
        objectName: "video-player-close"
        x: 12
        y: 12
        iconCodePoint: 57778
        iconSize: 20
        iconColor: "white"
        tooltip: "Закрыть видео"
        onPressedAction: screenState.close()
    }

    Item {
        id: scrubber
        objectName: "video-player-scrubber"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 64
        visible: screenState.phase === VideoPlayerScreenState.Ready && screenState.scrubberVisible

        Slider {
            id: slider
            objectName: "video-player-slider"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            y: 4
            from: 0
            to: Math.max(1, screenState.totalMs)
            value: screenState.positionMs
            onMoved: screenState.seek(value)
            background: Rectangle {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: slider.availableWidth
                height: 4
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.3)
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.colors.accent
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: 14
                height: 14
                radius: 7
                color: Theme.colors.accent
            }
        }
        Text {
            objectName: "video-player-position"
            anchors.left: slider.left
            anchors.leftMargin: 6
            anchors.top: slider.bottom
            text: screenState.positionText
            color: "white"
            font.pixelSize: 12
        }
        Text {
            objectName: "video-player-total"
            anchors.right: slider.right
            anchors.rightMargin: 6
            anchors.top: slider.bottom
            text: screenState.totalText
            color: "white"
            font.pixelSize: 12
        }
    }
}
