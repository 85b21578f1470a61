import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// What follows the pointer while an attachment message is dragged onto a
// chat: the file's name on the accent colour.
Rectangle {
    id: feedback
    property string fileName

    objectName: "message-drag-feedback"
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16
    radius: 10
    color: Theme.colors.accent

    Row {
        id: row
        x: 12
        y: 8
        spacing: 6
        LucideIcon {
            anchors.verticalCenter: parent.verticalCenter
            codePoint: 0xE12D
            size: 14
            color: "white"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 220)
            text: feedback.fileName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 13
            lineHeight: 1.3
            color: "white"
        }
    }
}
