import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// One picture over the whole window, opened by showPhotoViewer.
FocusScope {
    id: viewer
    objectName: "photo-viewer"
    property RootPageRoute route
    property string url
    property string title
    property string fileName
    readonly property alias state: viewerState
    focus: true

    PhotoViewerState {
        id: viewerState
        url: viewer.url
        title: viewer.title
        fileName: viewer.fileName
        viewWidth: viewer.width
        viewHeight: viewer.height
        onCloseRequested: if (viewer.route) viewer.route.close(undefined)
    }

    Keys.onEscapePressed: viewerState.close()
    Component.onCompleted: forceActiveFocus()

    // The picture layer: the whole page, moved down by a swipe.
    Item {
        id: pictureLayer
        objectName: "photo-viewer-layer"
        width: viewer.width
        height: viewer.height
        y: viewerState.dragOffset
        opacity: viewerState.pictureOpacity

        Item {
            id: zoomable
            width: parent.width
            height: parent.height
            transform: [
                Scale { xScale: viewerState.scale; yScale: viewerState.scale },
                Translate { x: viewerState.translateX; y: viewerState.translateY }
            ]
            CoverImage {
                objectName: "photo-viewer-picture"
                visible: viewerState.phase === PhotoViewerState.Shown
                x: viewerState.pictureRect.x
                y: viewerState.pictureRect.y
                width: viewerState.pictureRect.width
                height: viewerState.pictureRect.height
                image: viewerState.image
            }
        }

        ProgressRing {
            objectName: "photo-viewer-loading"
            anchors.centerIn: parent
            visible: viewerState.phase === PhotoViewerState.Loading
            width: 32
            height: 32
            color: "white"
        }
        Text {
            objectName: "photo-viewer-message"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            visible: viewerState.phase === PhotoViewerState.Message
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: viewerState.messageText
            color: Theme.colors.textMuted
            font.pixelSize: 15
        }

        MouseArea {
            anchors.fill: parent
            onPressed: mouse => viewerState.pointerDown(mouse.x, mouse.y)
            onPositionChanged: mouse => viewerState.pointerMove(mouse.x, mouse.y)
            onReleased: mouse => viewerState.pointerUp(mouse.x, mouse.y)
            onDoubleClicked: mouse => viewerState.doubleTap(mouse.x, mouse.y)
            onWheel: wheel => viewerState.wheel(wheel.angleDelta.y, wheel.x, wheel.y)
        }
    }

    // The top bar on a dark gradient.
    Rectangle {
        objectName: "photo-viewer-bar"
        width: parent.width
        height: 72
        gradient: Gradient {
            GradientStop { position: 0; color: "#b3000000" }
            GradientStop { position: 1; color: "#00000000" }
        }
        AppIconAction {
            id: closeButton
            objectName: "photo-viewer-close"
            x: 12
            y: 12
            iconCodePoint: 57778
            iconSize: 20
            iconColor: "white"
            tooltip: "Закрыть"
            onPressedAction: viewerState.close()
        }
        Text {
            objectName: "photo-viewer-title"
            anchors.left: closeButton.right
            anchors.leftMargin: 8
            anchors.right: saveButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: closeButton.verticalCenter
            text: viewer.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: "white"
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        AppIconAction {
            id: saveButton
            objectName: "photo-viewer-save"
            anchors.right: parent.right
            anchors.rightMargin: 12
            y: 12
            visible: !viewerState.saving
            enabled: viewerState.canSave
            opacity: enabled ? 1 : 0.4
            iconCodePoint: 57522
            iconSize: 20
            iconColor: "white"
            tooltip: "Сохранить"
            onPressedAction: {
                const origin = viewer.mapToGlobal(0, 0);
                viewerState.save(Qt.rect(origin.x, origin.y, viewer.width, viewer.height));
            }
        }
        ProgressRing {
            objectName: "photo-viewer-saving"
            anchors.centerIn: saveButton
            visible: viewerState.saving
            width: 20
            height: 20
            color: "white"
        }
    }

    // The last save's outcome.
    Rectangle {
        objectName: "photo-viewer-pill"
        visible: viewerState.pillText !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        width: Math.min(pillText.implicitWidth + 32, parent.width - 48)
        height: pillText.implicitHeight + 16
        radius: height / 2
        color: "#d9000000"
        Text {
            id: pillText
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            textFormat: Text.PlainText
            text: viewerState.pillText
            color: "#f2f2f2"
            font.pixelSize: 13
        }
    }
}
