import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The workspace's gazebos until the gazebo list arrives: a title and one row
// per gazebo with the number of people inside; a tap selects it.
Rectangle {
    id: list
    // HomeScreenState.gazeboList
    property var gazebos: []
    property string selectedId

    signal select(string gazeboId)

    objectName: "gazebo-list-stand-in"
    color: Theme.colors.background

    Text {
        id: heading
        x: 16
        y: 18
        text: "Беседки"
        color: Theme.colors.textPrimary
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    ListView {
        anchors.fill: parent
        anchors.topMargin: 64
        clip: true
        model: list.gazebos
        delegate: Rectangle {
            id: row
            required property var modelData
            objectName: "gazebo-row-" + modelData.id
            width: ListView.view.width
            height: 52
            color: row.modelData.id === list.selectedId ? Theme.colors.selectedSurface
                 : hover.hovered ? Theme.colors.overlayFaint : "transparent"
            LucideIcon {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE55A
                size: 20
                color: Theme.colors.textSecondary
            }
            Text {
                x: 48
                width: parent.width - 48 - 56
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.colors.textPrimary
                font.pixelSize: 15
            }
            Text {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                visible: row.modelData.present > 0
                text: row.modelData.present + " в беседке"
                color: Theme.colors.textMuted
                font.pixelSize: 12
            }
            HoverHandler { id: hover }
            TapHandler { onTapped: list.select(row.modelData.id) }
        }
    }
}
