import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// One line of a file that cannot be opened yet or at all: an icon, the file
// name, and a line in the notice's colour. While its bytes are on their way
// (`progress` 0 to 1) a ring that fills stands in for the icon.
Row {
    id: notice
    property string title
    property string line
    property color tone: Theme.colors.textMuted
    property color titleColor: Theme.colors.textPrimary
    property int codePoint: 57645
    property real progress: -1
    spacing: 10
    width: Math.min(implicitWidth, 400)

    LucideIcon {
        visible: notice.progress < 0
        anchors.verticalCenter: parent.verticalCenter
        codePoint: notice.codePoint
        size: 22
        color: notice.tone
    }
    ProgressRing {
        objectName: "attachment-notice-progress"
        visible: notice.progress >= 0
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 22
        strokeWidth: 2
        progress: notice.progress
        color: notice.tone
        // The whole circle, faint: how much is still to go.
        Rectangle {
            z: -1
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: notice.tone
            opacity: 0.3
        }
    }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(Math.max(titleText.implicitWidth, lineText.implicitWidth), 400 - 32)
        spacing: 2
        Text {
            id: titleText
            objectName: "attachment-notice-title"
            width: parent.width
            text: notice.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: notice.titleColor
            font.pixelSize: 14
        }
        Text {
            id: lineText
            objectName: "attachment-notice-line"
            width: parent.width
            text: notice.line
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: notice.tone
            font.pixelSize: 12
        }
    }
}
