import QtQuick
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui

// One bot: its tile, name and status, the scope count with the start of its
// id, and the menu of its actions.
Rectangle {
    id: card
    property string botId
    property string name
    property string detail
    property bool busy: false

    // `position` in the overlay's coordinates.
    signal menuRequested(point position)

    objectName: "bot-card-" + botId
    implicitHeight: 74
    radius: 12
    color: Theme.colors.surfaceRaised
    border.color: Theme.colors.border

    Rectangle {
        id: tile
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 46
        height: 46
        radius: 12
        color: Theme.colors.accentSoft
        LucideIcon {
            anchors.centerIn: parent
            codePoint: 0xE1BB
            size: 22
            color: Theme.colors.accent
        }
    }
    Column {
        anchors.left: tile.right
        anchors.leftMargin: 12
        anchors.right: menuButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Row {
            width: parent.width
            spacing: 8
            Text {
                objectName: "bot-name"
                width: Math.min(implicitWidth, parent.width - status.width - 8)
                text: card.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.colors.textPrimary
            }
            Row {
                id: status
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 3.5
                    color: Theme.colors.success
                }
                Text {
                    text: "Активен"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.colors.success
                }
            }
        }
        Text {
            objectName: "bot-detail"
            width: parent.width
            text: card.detail
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: Theme.colors.textSecondary
        }
    }
    CircleButton {
        id: menuButton
        objectName: "bot-menu-button"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        size: 36
        tooltip: "Действия с ботом"
        iconCodePoint: 0xE0B6
        enabled: !card.busy
        // The menu ends at the button's right edge, inside the window.
        onPressedAction: {
            const corner = menuButton.mapToItem(T.Overlay.overlay, menuButton.width,
                                                menuButton.height);
            card.menuRequested(Qt.point(Math.max(8, corner.x - 200), corner.y));
        }
    }
}
