import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// One room of the gazebos list. A tap on an active room selects it; owners
// and administrators open the row menu with a right click (at the pointer)
// or a long press (under the row).
Item {
    id: row
    required property string gazeboId
    required property string title
    required property bool disabled
    required property string mark
    required property var participants
    required property bool selected
    required property var recordingStartedAt
    property bool showParticipantCount: false
    property bool canManage: false
    readonly property bool recorded: recordingStartedAt !== undefined
                                     && recordingStartedAt !== null
                                     && !isNaN(recordingStartedAt.getTime())

    signal tapped()
    // `position` in window coordinates; none anchors the menu to the row.
    signal menuRequested(var position)

    implicitHeight: Math.max(60, content.implicitHeight + 20)

    Rectangle {
        objectName: "gazebo-surface-" + row.gazeboId
        anchors.fill: parent
        radius: 12
        color: row.selected ? Theme.tokens.listSelected
             : hover.hovered ? Theme.tokens.listHover : "transparent"
    }

    Item {
        objectName: "gazebo-" + row.gazeboId
        anchors.fill: parent
        Accessible.role: Accessible.Button
        Accessible.name: row.title
        HoverHandler { id: hover }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: if (!row.disabled) row.tapped()
            onLongPressed: if (row.canManage) row.menuRequested(null)
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: eventPoint => {
                if (row.canManage)
                    row.menuRequested(eventPoint.scenePosition)
            }
        }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 12

        Item {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            LucideIcon {
                anchors.centerIn: parent
                visible: row.mark !== "sleeping"
                codePoint: row.mark === "off" ? 0xE1AC : 0xE1AB
                size: 22
                color: row.mark === "off" ? Theme.colors.textMuted : Theme.colors.accent
            }
            Text {
                objectName: "gazebo-sleeping"
                visible: row.mark === "sleeping"
                anchors.centerIn: parent
                text: "zZ"
                font.pixelSize: 14
                font.weight: 700
                font.italic: true
                color: Theme.colors.textSecondary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "gazebo-title-" + row.gazeboId
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 15
                font.weight: 500
                lineHeight: 1.35
                color: row.disabled ? Theme.colors.textMuted : Theme.colors.textPrimary
            }
            Loader {
                objectName: "gazebo-recording-" + row.gazeboId
                active: row.recorded
                visible: active
                sourceComponent: GazeboRecordingStatus {
                    compact: true
                    startedAt: row.recordingStartedAt
                }
            }
        }
        Text {
            objectName: "gazebo-disabled-" + row.gazeboId
            visible: row.disabled
            text: "Отключена"
            font.pixelSize: 12
            color: Theme.colors.textMuted
        }
        GazeboParticipantPresence {
            visible: !row.disabled && row.participants.length > 0
            participants: row.participants
            showCount: row.showParticipantCount
            avatarSize: 30
            overlap: 9
        }
    }
}
