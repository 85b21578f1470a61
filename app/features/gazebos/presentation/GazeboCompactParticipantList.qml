import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The people of the call in rows, under a shared screen.
ListView {
    id: list
    objectName: "gazebo-participant-list"
    clip: true
    interactive: contentHeight > height
    boundsBehavior: Flickable.StopAtBounds

    delegate: Item {
        id: row
        required property int index
        required property string identity
        required property string name
        required property string title
        required property string letter
        required property color color
        required property bool speaking
        required property bool muted
        required property bool connected

        width: list.width
        height: 56
        Rectangle {
            visible: row.index > 0
            width: parent.width
            height: 1
            color: Theme.colors.border
        }
        GazeboSpeakingAvatar {
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            identity: row.identity
            name: row.name
            letter: row.letter
            colour: row.color
            speaking: row.speaking
        }
        Text {
            x: 60
            width: parent.width - 60 - 48
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.colors.textPrimary
            font.pixelSize: 15
        }
        LucideIcon {
            visible: row.connected
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            codePoint: row.muted ? 0xE119 : row.speaking ? 0xE55B : 0xE118
            size: 20
            color: row.speaking && !row.muted ? Theme.colors.accentText : Theme.colors.textMuted
            Accessible.name: row.muted ? "Микрофон выключен" : row.speaking ? "Говорит"
                                                                             : "Микрофон включён"
        }
    }
}
