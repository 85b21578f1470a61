import QtQuick
import QtMultimedia
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// One photograph from a camera, opened by takePhotograph. Closes with the
// picture's PNG bytes, or without a result.
FocusScope {
    id: sheet
    objectName: "camera-sheet"
    property RootPageRoute route
    property QtObject camera: null
    readonly property alias state: sheetState
    focus: true

    CameraSheetState {
        id: sheetState
        camera: sheet.camera
        videoSink: preview.videoSink
        onFinished: result => { if (sheet.route) sheet.route.close(result); }
    }

    Component.onCompleted: forceActiveFocus()
    Component.onDestruction: sheetState.close()
    Keys.onEscapePressed: sheetState.close()

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    // The viewfinder.
    VideoOutput {
        id: preview
        objectName: "camera-preview"
        anchors.fill: parent
        visible: sheetState.view === CameraSheetState.Preview
        fillMode: VideoOutput.PreserveAspectCrop
        transform: Scale {
            origin.x: preview.width / 2
            xScale: sheetState.mirrored ? -1 : 1
        }
    }
    CoverImage {
        objectName: "camera-shot"
        anchors.fill: parent
        visible: sheetState.view === CameraSheetState.Shot
        image: sheetState.photo
        contain: true
    }
    ProgressRing {
        objectName: "camera-opening"
        anchors.centerIn: parent
        visible: sheetState.view === CameraSheetState.Spinner
        width: 28
        height: 28
        color: "white"
    }
    Text {
        objectName: "camera-refusal"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: sheetState.view === CameraSheetState.Refusal
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: sheetState.refusalText
        color: "white"
        font.pixelSize: 15
    }

    AppIconAction {
        objectName: "camera-close"
        x: 12
        y: 12
        iconCodePoint: 57778
        iconSize: 22
        iconColor: "white"
        tooltip: "Закрыть"
        onPressedAction: sheetState.close()
    }
    AppIconAction {
        objectName: "camera-flip"
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 12
        visible: sheetState.switchShown
        enabled: !sheetState.switching
        opacity: enabled ? 1 : 0.5
        iconCodePoint: 57724
        iconSize: 22
        iconColor: "white"
        tooltip: sheetState.switchTooltip
        onPressedAction: sheetState.flip()
    }

    // The shutter: a white disc in an accent ring.
    Rectangle {
        objectName: "camera-shutter"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        visible: sheetState.shutterShown
        width: 72
        height: 72
        radius: 36
        color: "transparent"
        border.width: 4
        border.color: Theme.colors.accent
        opacity: sheetState.capturing ? 0.5 : 1
        Accessible.role: Accessible.Button
        Accessible.name: "Снять"
        Accessible.onPressAction: sheetState.shoot()
        Rectangle {
            anchors.centerIn: parent
            width: 56
            height: 56
            radius: 28
            color: "white"
        }
        TapHandler {
            enabled: !sheetState.capturing
            onTapped: sheetState.shoot()
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        visible: sheetState.hasPhoto
        spacing: 16
        Item {
            objectName: "camera-again"
            width: againText.implicitWidth + 24
            height: 44
            Accessible.role: Accessible.Button
            Accessible.name: "Переснять"
            Accessible.onPressAction: sheetState.again()
            Text {
                id: againText
                anchors.centerIn: parent
                text: "Переснять"
                color: "white"
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            TapHandler { onTapped: sheetState.again() }
        }
        Rectangle {
            objectName: "camera-use"
            width: useText.implicitWidth + 40
            height: 44
            radius: 12
            color: Theme.colors.accent
            Accessible.role: Accessible.Button
            Accessible.name: "Отправить"
            Accessible.onPressAction: sheetState.use()
            Text {
                id: useText
                anchors.centerIn: parent
                text: "Отправить"
                color: "white"
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            TapHandler { onTapped: sheetState.use() }
        }
    }
}
