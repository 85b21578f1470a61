import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// One person of the call: initials, name, microphone and a green ring while
// they speak.
AppSurface {
    id: tile
    required property string identity
    required property string title
    required property string initials
    required property color color
    required property bool speaking
    required property bool muted
    required property bool connected

    objectName: "gazebo-participant-tile-" + identity
    radius: 18
    duration: 120
    borderWidth: 3
    borderColor: speaking ? Theme.colors.success : Theme.colors.controlFill
    Accessible.role: Accessible.StaticText
    Accessible.name: title + (speaking ? " говорит" : "")

    Avatar {
        anchors.centerIn: parent
        size: 76
        initials: tile.initials
        colour: tile.color
        online: true
        statusSize: 14
        surface: Theme.colors.controlFill
    }
    Rectangle {
        objectName: "gazebo-participant-microphone-" + tile.identity
        visible: tile.connected
        x: 8
        y: 8
        width: 31
        height: 31
        radius: width / 2
        color: Theme.colors.controlFill
        Accessible.name: tile.muted ? "Микрофон выключен" : "Микрофон включён"
        LucideIcon {
            anchors.centerIn: parent
            codePoint: tile.muted ? 0xE119 : 0xE118
            size: 17
            color: tile.muted ? Theme.colors.textMuted : "white"
        }
    }
    Rectangle {
        objectName: "gazebo-participant-name-" + tile.identity
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        width: Math.min(name.implicitWidth + 16, tile.width - 16)
        height: name.implicitHeight + 8
        radius: height / 2
        color: Theme.withOpacity(Theme.colors.controlFill, 0.9)
        Text {
            id: name
            anchors.centerIn: parent
            width: parent.width - 16
            text: tile.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignHCenter
            color: Theme.colors.textPrimary
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
    }
}
