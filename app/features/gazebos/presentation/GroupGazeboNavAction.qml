import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The group chat header's gazebo button: a join button while the room is
// empty, the avatars of the people inside otherwise.
Item {
    id: action
    required property string gazeboId
    required property GazeboStore store
    readonly property int count: activity.participants.length

    signal join()

    implicitWidth: count === 0 ? 40 : presence.implicitWidth + 10
    implicitHeight: 40

    GazeboActivity {
        id: activity
        store: action.store
        gazeboId: action.gazeboId
    }

    CircleButton {
        objectName: "group-gazebo-join"
        visible: action.count === 0
        anchors.centerIn: parent
        size: 40
        tooltip: "Подключиться к беседке"
        iconCodePoint: 0xE55A
        onPressedAction: action.join()
    }

    Rectangle {
        objectName: "group-gazebo-participants"
        visible: action.count > 0
        anchors.fill: parent
        radius: 20
        color: hover.hovered ? Theme.tokens.listHover : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: action.count + " в беседке. Подключиться"
        GazeboParticipantPresence {
            id: presence
            anchors.centerIn: parent
            participants: activity.participants
            avatarSize: 30
            overlap: 9
        }
        HoverHandler { id: hover }
        TapHandler { onTapped: action.join() }
        AppTooltip {
            text: action.count + " в беседке · Подключиться"
            shown: hover.hovered
        }
    }
}
