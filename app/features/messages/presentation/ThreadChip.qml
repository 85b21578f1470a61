import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// The thread under a group message: title, the last authors' faces, the
// reply count and the age of the last reply; a press opens the thread.
// `thread`: {id, title, replyCount, lastReplyAt (ms, 0 for none),
// lastAuthors, archived}.
Item {
    id: chip
    required property string messageId
    property var thread: ({})
    property QtObject directory: null
    signal openThread(string threadId)

    // Ages move on while the chip is shown.
    property int minute: 0
    readonly property var text: {
        chip.minute;
        return ThreadRules.chip(thread.title || "", thread.replyCount || 0,
                                thread.lastReplyAt || 0, thread.archived === true);
    }
    property int directoryRevision: 0
    readonly property var faces: {
        chip.directoryRevision;
        return ThreadRules.faces(directory, thread.lastAuthors || []);
    }
    readonly property bool archived: thread.archived === true

    objectName: "thread-chip-" + messageId
    implicitWidth: Math.min(360, row.implicitWidth + 20)
    implicitHeight: 30
    opacity: archived ? 0.6 : 1

    Accessible.role: Accessible.Button
    Accessible.name: text.accessibleName
    Accessible.onPressAction: chip.openThread(chip.thread.id)

    Connections {
        target: chip.directory
        ignoreUnknownSignals: true
        function onChanged() { chip.directoryRevision++ }
    }
    Timer {
        interval: 60000
        repeat: true
        running: chip.visible
        onTriggered: chip.minute++
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: chip.archived ? "transparent"
                             : hover.hovered ? Theme.tokens.listHover : Theme.colors.surfaceRaised
        border.width: 1
        border.color: Theme.colors.border
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: chip.openThread(chip.thread.id) }

    Row {
        id: row
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
        LucideIcon {
            anchors.verticalCenter: parent.verticalCenter
            codePoint: 0xE40D
            size: 14
            color: chip.archived ? Theme.colors.textSecondary : Theme.colors.accent
        }
        Item { width: 6; height: 1 }
        Text {
            objectName: "thread-chip-title"
            anchors.verticalCenter: parent.verticalCenter
            // What the row leaves within the chip's 360 px: 10 px padding each
            // side, the icon and the gaps around the other parts.
            width: Math.min(implicitWidth, Math.max(40, 340 - 14 - 6
                                                       - (facesBox.visible ? 8 + facesBox.width : 0)
                                                       - 8 - replies.implicitWidth
                                                       - (note.text !== "" ? 6 : 0)
                                                       - note.implicitWidth))
            text: chip.text.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
            Accessible.ignored: true
        }
        Item { width: facesBox.visible ? 8 : 0; height: 1 }
        Item {
            id: facesBox
            objectName: "thread-chip-faces"
            visible: chip.faces.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: visible ? (chip.faces.length - 1) * 12 + 18 : 0
            height: 18
            Repeater {
                model: chip.faces
                Item {
                    required property var modelData
                    required property int index
                    objectName: "thread-chip-author-" + modelData.id
                    x: index * 12
                    // The first author on top.
                    z: chip.faces.length - index
                    width: 18
                    height: 18
                    Rectangle {
                        anchors.fill: parent
                        radius: 9
                        color: Theme.colors.surfaceRaised
                    }
                    Avatar {
                        visible: modelData.avatarUrl === ""
                        anchors.centerIn: parent
                        size: 15
                        identityId: modelData.id
                        initials: modelData.initials
                    }
                    AuthenticatedAvatar {
                        visible: modelData.avatarUrl !== ""
                        anchors.centerIn: parent
                        size: 15
                        address: modelData.avatarUrl
                        displayName: modelData.title
                        fallbackColour: Identity.color(modelData.id)
                    }
                }
            }
        }
        Item { width: 8; height: 1 }
        Text {
            id: replies
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text.replies
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: chip.archived ? Theme.colors.textSecondary : Theme.colors.accent
            Accessible.ignored: true
        }
        Item { width: note.text !== "" ? 6 : 0; height: 1 }
        Text {
            id: note
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text.note
            font.pixelSize: 12
            color: Theme.colors.textSecondary
            Accessible.ignored: true
        }
    }
}
