import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The banner above the composer while the user answers a message. The view
// passes "Вы" for an own message, else the author's title from the
// directory, or nothing when the author is unknown.
Item {
    id: preview
    property string author
    property string text
    signal cancel()

    objectName: "reply-preview"
    implicitWidth: 400
    implicitHeight: box.height + 8

    Rectangle {
        id: box
        x: 16
        y: 8
        width: preview.width - 32
        height: row.height + 16
        radius: 12
        color: Theme.colors.surfaceRaised
        border.width: 1
        border.color: Theme.colors.border

        Row {
            id: row
            x: 12
            y: 8
            width: box.width - 16
            spacing: 10
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 2
                height: 32
                radius: 2
                color: Theme.colors.accent
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 2 - 10 - close.width - 10
                spacing: 2
                Text {
                    objectName: "reply-preview-author"
                    width: parent.width
                    text: preview.author !== "" ? preview.author : "Ответ на сообщение"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    lineHeight: 1.4
                    color: Theme.colors.bubbleIncomingText
                }
                Text {
                    objectName: "reply-preview-text"
                    width: parent.width
                    text: preview.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    lineHeight: 1.4
                    color: Theme.colors.bubbleIncomingMeta
                }
            }
            AppIconAction {
                id: close
                objectName: "reply-preview-cancel"
                anchors.verticalCenter: parent.verticalCenter
                iconCodePoint: 0xE1B2
                size: 32
                iconSize: 15
                tooltip: "Отменить ответ"
                onPressedAction: preview.cancel()
            }
        }
    }
}
