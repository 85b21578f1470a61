import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// One line of a file that cannot be opened yet or at all: an icon, the file
// name, and a line in the notice's colour.
Row {
    id: notice
    property string title
    property string line
    property color tone: Theme.colors.textMuted
    property color titleColor: Theme.colors.textPrimary
    property int codePoint: 57645
    spacing: 10
    width: Math.min(implicitWidth, 400)

    LucideIcon {
        anchors.verticalCenter: parent.verticalCenter
        codePoint: notice.codePoint
        size: 22
        color: notice.tone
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
