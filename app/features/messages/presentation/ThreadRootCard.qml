import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The message an open thread started from, at the top of its history; a
// press opens the parent group at that message.
Item {
    id: card
    // The author shown: the directory's title, else the name the message carries.
    property string authorName
    property string text
    property bool deleted: false
    signal openRoot()

    implicitHeight: frame.height + 4 + 16
    implicitWidth: 560

    Rectangle {
        id: frame
        objectName: "thread-root-card"
        y: 4
        width: Math.min(560, card.width - 24)
        x: (card.width - width) / 2
        height: column.implicitHeight + 24
        radius: 14
        color: hover.hovered ? Theme.tokens.listHover : Theme.colors.surfaceRaised
        border.width: 1
        border.color: Theme.colors.border
        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: card.openRoot() }
        Accessible.role: Accessible.Button
        Accessible.name: "Начало ветки"
        Accessible.onPressAction: card.openRoot()

        Column {
            id: column
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 0
            Row {
                width: parent.width
                spacing: 6
                LucideIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: 0xE40D
                    size: 13
                    color: Theme.colors.accent
                }
                Text {
                    id: heading
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Начало ветки"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.colors.accent
                }
                Text {
                    objectName: "thread-root-author"
                    visible: card.authorName.trim() !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - heading.width - 40)
                    text: "· " + card.authorName.trim()
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.colors.accent
                }
            }
            Item { width: 1; height: 6 }
            Text {
                objectName: "thread-root-text"
                width: parent.width
                text: card.deleted ? "Сообщение удалено" : card.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 6
                font.pixelSize: 14
                font.italic: card.deleted
                lineHeight: 1.4
                color: card.deleted ? Theme.colors.textSecondary : Theme.colors.textPrimary
            }
            Item { width: 1; height: 8 }
            Text {
                text: "Перейти к сообщению в группе"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.colors.accent
            }
        }
    }
}
