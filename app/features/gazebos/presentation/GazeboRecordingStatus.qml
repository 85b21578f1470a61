import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// How long the call has been recorded: a red pill, or the compact line of
// the gazebo rows. Ticks every second while shown.
Item {
    id: status
    property date startedAt
    property bool compact: false
    property string duration: GazeboRules.duration(startedAt)

    implicitWidth: compact ? line.implicitWidth : pill.implicitWidth
    implicitHeight: compact ? line.implicitHeight : pill.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: "Идёт запись разговора, " + duration

    onStartedAtChanged: duration = GazeboRules.duration(startedAt)

    Timer {
        interval: 1000
        repeat: true
        running: status.visible
        onTriggered: status.duration = GazeboRules.duration(status.startedAt)
    }

    Text {
        id: line
        objectName: "gazebo-recording-duration"
        visible: status.compact
        text: "Запись · " + status.duration
        color: Theme.colors.textSecondary
        font.pixelSize: 11
        lineHeight: 1.1
    }
    Rectangle {
        id: pill
        objectName: "gazebo-recording-active"
        visible: !status.compact
        implicitWidth: pillRow.implicitWidth + 16
        implicitHeight: pillRow.implicitHeight + 8
        radius: height / 2
        color: Theme.withOpacity(Theme.colors.danger, 0.14)
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 4
            // A filled circle in the icon's 15 px box.
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 15
                height: 15
                Rectangle {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    radius: 5
                    color: Theme.colors.danger
                }
            }
            Text {
                objectName: "gazebo-recording-duration"
                anchors.verticalCenter: parent.verticalCenter
                text: status.duration
                color: Theme.colors.danger
                font.pixelSize: 12
                font.weight: 600
            }
        }
    }
}
