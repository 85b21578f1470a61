import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// Framing a picked picture in a circle, opened by showAvatarEditor over a
// dark barrier. Closes with the 512 × 512 PNG, or without a result.
FocusScope {
    id: editor
    objectName: "avatar-editor"
    property RootPageRoute route
    property string path
    readonly property alias state: editorState
    focus: true

    AvatarEditorState {
        id: editorState
        path: editor.path
        areaWidth: stageArea.width
        areaHeight: stageArea.height
        onFinished: result => { if (editor.route) editor.route.close(result); }
    }

    Keys.onEscapePressed: editorState.cancel()
    Component.onCompleted: forceActiveFocus()

    // The space above the action row; the stage is centred in it.
    Item {
        id: stageArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: actionRow.top

        Item {
            objectName: "avatar-editor-loading"
            anchors.centerIn: parent
            visible: editorState.phase === AvatarEditorState.Loading
            width: editorState.stageSide
            height: editorState.stageSide
            ProgressRing {
                anchors.centerIn: parent
                width: 28
                height: 28
                color: "white"
            }
        }

        Column {
            objectName: "avatar-editor-failed"
            anchors.centerIn: parent
            visible: editorState.phase === AvatarEditorState.Failed
            spacing: 12
            LucideIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                codePoint: 57792
                size: 40
                color: "white"
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Не удалось открыть изображение"
                color: "white"
                font.pixelSize: 15
            }
            TextAction {
                objectName: "avatar-editor-choose-another"
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Выбрать другое"
                onTriggered: editorState.cancel()
            }
        }

        AvatarStage {
            id: stage
            objectName: "avatar-editor-stage"
            anchors.centerIn: parent
            visible: editorState.phase === AvatarEditorState.Ready
            width: editorState.stageSide
            height: editorState.stageSide
            image: editorState.image
            sourceRect: editorState.sourceRect
            Accessible.role: Accessible.Graphic
            Accessible.name: "Фотография профиля: перетащите и приблизьте"

            MouseArea {
                anchors.fill: parent
                enabled: !editorState.busy
                onPressed: mouse => editorState.beginGesture(mouse.x, mouse.y)
                onPositionChanged: mouse => editorState.updateGesture(1, mouse.x, mouse.y)
                onWheel: wheel => editorState.wheel(-wheel.angleDelta.y)
            }
            PinchHandler {
                target: null
                enabled: !editorState.busy
                onActiveChanged: if (active)
                    editorState.beginGesture(centroid.position.x, centroid.position.y)
                onActiveScaleChanged: editorState.updateGesture(activeScale,
                    centroid.position.x, centroid.position.y)
            }
        }
    }

    Row {
        id: actionRow
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        height: 44
        spacing: 12

        TextAction {
            objectName: "avatar-editor-cancel"
            anchors.verticalCenter: parent.verticalCenter
            label: "Отмена"
            enabled: !editorState.busy
            onTriggered: editorState.cancel()
        }
        Rectangle {
            objectName: "avatar-editor-apply"
            anchors.verticalCenter: parent.verticalCenter
            readonly property bool active: editorState.canApply
            width: applyLabel.implicitWidth + 40
            height: 44
            radius: 12
            color: Theme.colors.accent
            opacity: active || editorState.busy ? 1 : 0.45
            Accessible.role: Accessible.Button
            Accessible.name: "Установить фотографию"
            Accessible.onPressAction: editorState.apply()
            Text {
                id: applyLabel
                anchors.centerIn: parent
                visible: !editorState.busy
                text: "Установить фотографию"
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            ProgressRing {
                objectName: "avatar-editor-busy"
                anchors.centerIn: parent
                visible: editorState.busy
                width: 18
                height: 18
                color: "white"
            }
            TapHandler {
                enabled: parent.active
                onTapped: editorState.apply()
            }
            HoverHandler {
                cursorShape: parent.active ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }
    }

    // A text button in white on the dark barrier.
    component TextAction: Item {
        id: action
        property string label
        signal triggered()
        implicitWidth: actionText.implicitWidth + 24
        implicitHeight: 40
        opacity: enabled ? 1 : 0.45
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: if (enabled) triggered()
        Text {
            id: actionText
            anchors.centerIn: parent
            text: action.label
            color: "white"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        TapHandler {
            enabled: action.enabled
            onTapped: action.triggered()
        }
        HoverHandler {
            cursorShape: action.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
