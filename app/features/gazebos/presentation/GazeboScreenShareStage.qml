import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// Whose screen is shared, on a black rounded stage, with the two ways to
// see it bigger.
Rectangle {
    id: stage
    property GazeboCallController controller: null
    property ScreenShareStageState stageState: null
    property string label
    property bool framed: true

    objectName: "gazebo-screen-share-stage"
    color: "black"
    radius: framed ? 18 : 0
    clip: true

    GazeboMediaView {
        anchors.fill: parent
        anchors.margins: stage.framed ? 1 : 0
        visible: !stage.stageState || !stage.stageState.presenting
        controller: stage.controller
    }
    Row {
        visible: stage.framed
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 8
        Rectangle {
            width: Math.min(labelRow.implicitWidth + 24, parent.width - 2 * 40 - 2 * 8)
            height: labelRow.implicitHeight + 16
            radius: height / 2
            color: Theme.withOpacity(Theme.colors.surfaceDialog, 0.92)
            Row {
                id: labelRow
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 24)
                spacing: 8
                LucideIcon {
                    codePoint: 0xE14F
                    size: 16
                    color: Theme.colors.accent
                }
                Text {
                    objectName: "gazebo-screen-share-label"
                    width: Math.min(implicitWidth, labelRow.width - 24)
                    text: stage.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.colors.textPrimary
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
            }
        }
    }
    Row {
        visible: stage.framed
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8
        CircleButton {
            objectName: "gazebo-screen-share-fill-app"
            tooltip: "Развернуть в приложении"
            iconCodePoint: 0xE113
            fillColor: Theme.withOpacity(Theme.colors.surfaceDialog, 0.92)
            iconColor: Theme.colors.textPrimary
            onPressedAction: stage.stageState.showFullscreen(false)
        }
        CircleButton {
            objectName: "gazebo-screen-share-fill-display"
            tooltip: "На весь экран"
            iconCodePoint: 0xE534
            fillColor: Theme.withOpacity(Theme.colors.surfaceDialog, 0.92)
            iconColor: Theme.colors.textPrimary
            onPressedAction: stage.stageState.showFullscreen(true)
        }
    }
}
