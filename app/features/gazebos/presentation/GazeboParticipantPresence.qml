import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// Who sits in a gazebo: the first three as overlapping avatars (later ones
// over earlier ones), a "+N" circle for the rest, the count in front when asked.
Row {
    id: stack
    // [{userId, name, initials}]
    property var participants: []
    property bool showCount: false
    property real avatarSize: 30
    property real overlap: 9
    readonly property int visibleCount: Math.min(3, participants.length)
    readonly property bool overflow: participants.length > visibleCount
    readonly property real step: avatarSize - overlap

    visible: participants.length > 0
    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: participants.length + " в беседке"

    Text {
        objectName: "gazebo-presence-count"
        visible: stack.showCount
        anchors.verticalCenter: parent.verticalCenter
        text: stack.participants.length
        font.pixelSize: 13
        font.weight: 500
        color: Theme.colors.textSecondary
    }
    Item {
        width: stack.visibleCount === 0 ? 0
             : (stack.overflow ? stack.visibleCount : stack.visibleCount - 1)
               * stack.step + stack.avatarSize
        height: stack.avatarSize
        Repeater {
            model: stack.visibleCount
            Avatar {
                required property int index
                readonly property var hint: stack.participants[index]
                x: parent.width - stack.avatarSize
                   - ((stack.overflow ? stack.visibleCount : stack.visibleCount - 1)
                      - index) * stack.step
                size: stack.avatarSize
                initials: hint.initials
                identityId: hint.userId
                online: true
                presence: Presence.Online
                statusSize: 0.27 * stack.avatarSize
            }
        }
        Rectangle {
            objectName: "gazebo-presence-overflow"
            visible: stack.overflow
            anchors.right: parent.right
            width: stack.avatarSize
            height: stack.avatarSize
            radius: width / 2
            color: Theme.dark ? "#2A2A2A" : "#DAE2EB"
            Text {
                anchors.centerIn: parent
                text: "+" + (stack.participants.length - 3)
                font.pixelSize: stack.avatarSize > 24 ? 11 : 9
                font.weight: 600
                color: Theme.colors.textSecondary
            }
        }
    }
}
