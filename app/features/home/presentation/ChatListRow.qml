import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// One chat, group, channel or thread of the list: picture, title with mute
// and pin marks, the draft or the last message, the time with the delivery
// mark of the user's own message, and the mention and unread badges. A right
// click asks for the row menu at the pointer.
Item {
    id: row
    // The model entry of this row (a delegate's `model`).
    property var entry: null
    readonly property string entryKind: entry ? entry.entryKind : ""
    readonly property string entryId: entry ? entry.entryId : ""
    readonly property string title: entry ? entry.title : ""
    readonly property string initials: entry ? entry.initials : ""
    readonly property color avatarColor: entry ? entry.avatarColor : "transparent"
    readonly property int presence: entry ? entry.presence : -1
    readonly property bool direct: entry ? entry.direct : false
    readonly property bool external: entry ? entry.external : false
    readonly property string hostWorkspaceName: entry ? entry.hostWorkspaceName : ""
    readonly property bool pinned: entry ? entry.pinned : false
    readonly property bool muted: entry ? entry.muted : false
    readonly property bool draft: entry ? entry.draft : false
    readonly property string previewSender: entry ? entry.previewSender : ""
    readonly property string previewText: entry ? entry.previewText : ""
    readonly property string timeLabel: entry ? entry.timeLabel : ""
    readonly property int unreadCount: entry ? entry.unreadCount : 0
    readonly property string unreadText: entry ? entry.unreadText : ""
    readonly property int mentionCount: entry ? entry.mentionCount : 0
    readonly property int outgoingStatus: entry ? entry.outgoingStatus : -1
    readonly property string outgoingTooltip: entry ? entry.outgoingTooltip : ""
    property bool selected: false
    readonly property bool thread: entryKind === "thread"
    readonly property string parentTitle: entry && entry.parentTitle ? entry.parentTitle : ""
    // A thread row names its group after its title (not inside a group).
    readonly property bool namesGroup: thread && entry && entry.saysGroup === true
                                       && parentTitle.trim() !== ""
    readonly property bool groupPicture: thread && entry && entry.groupPicture === true
    // The gazebo store, for the people in the chat's gazebo; null for none.
    property QtObject gazebos: null
    readonly property string gazeboId: entry && entry.gazeboId ? entry.gazeboId : ""
    readonly property var gazeboPeople: gazeboActivity.participants
    // Only a row whose chat has a gazebo follows the store.
    GazeboActivity {
        id: gazeboActivity
        store: row.gazeboId !== "" ? row.gazebos : null
        gazeboId: row.gazeboId
    }
    readonly property bool badgesPresent: unreadCount >= 1 || mentionCount >= 1
                                          || gazeboPeople.length > 0
    readonly property real avatarSize: 40

    // A message dragged out of another chat may be dropped here.
    property bool acceptsDrops: false
    readonly property bool dropHovered: dropTarget.acceptable

    signal opened()
    // `position` in the row's coordinates.
    signal menuRequested(point position)
    // The drag's payload ({messageId, chatId, fileName} as JSON).
    signal messageDropped(string payload)

    objectName: "chat-row-" + entryId
    height: 60

    Rectangle {
        objectName: "chat-row-background"
        anchors.fill: parent
        color: row.selected ? Theme.tokens.listSelected
                            : (hover.hovered ? Theme.tokens.listHover : "transparent")
    }

    Item {
        id: picture
        x: 14
        y: 10
        width: row.avatarSize
        height: row.avatarSize
        Avatar {
            visible: !row.thread
            size: row.avatarSize
            initials: row.initials
            colour: row.avatarColor
            presence: row.presence
            showOffline: row.direct
            surface: Theme.colors.background
        }
        // A thread of an unknown group: the thread icon in a plain circle.
        Rectangle {
            objectName: "chat-row-thread-circle"
            visible: row.thread && !row.groupPicture
            anchors.fill: parent
            radius: width / 2
            color: Theme.colors.surfaceRaised
            LucideIcon {
                anchors.centerIn: parent
                codePoint: 0xE40D
                size: row.avatarSize * 0.42
                color: Theme.colors.textMuted
            }
        }
        // Otherwise its group's picture with a thread badge standing 2 px
        // out of the bottom-right corner.
        Loader {
            objectName: "chat-row-group-picture"
            active: row.groupPicture
            visible: active
            anchors.fill: parent
            sourceComponent: Item {
                Avatar {
                    visible: !row.entry.groupAvatarUrl
                    size: row.avatarSize
                    initials: row.entry.groupInitials
                    colour: row.entry.groupColor
                    surface: Theme.colors.background
                }
                AuthenticatedAvatar {
                    visible: !!row.entry.groupAvatarUrl
                    size: row.avatarSize
                    address: row.entry.groupAvatarUrl || ""
                    displayName: row.parentTitle
                    fallbackColour: "#4F7BD9"
                }
                Rectangle {
                    objectName: "chat-row-thread-badge"
                    readonly property real diameter: Math.round(row.avatarSize * 0.42)
                    width: diameter
                    height: diameter
                    radius: diameter / 2
                    x: row.avatarSize + 2 - diameter
                    y: row.avatarSize + 2 - diameter
                    color: Theme.colors.accent
                    border.width: 2
                    border.color: Theme.colors.background
                    LucideIcon {
                        anchors.centerIn: parent
                        codePoint: 0xE40D
                        size: parent.diameter * 0.5
                        color: "white"
                    }
                }
            }
        }
    }

    Item {
        id: textColumn
        anchors.left: picture.right
        anchors.leftMargin: 10
        anchors.right: trailing.left
        anchors.rightMargin: 8
        y: 10
        height: 40

        Row {
            id: titleLine
            width: parent.width
            spacing: 6
            Text {
                id: titleText
                objectName: "chat-row-title"
                width: Math.min(implicitWidth, titleLine.width - marks.width
                                - (marks.width > 0 ? titleLine.spacing : 0)
                                - (groupName.visible ? groupName.width + titleLine.spacing : 0))
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.colors.textPrimary
                font.pixelSize: 14
                font.weight: Font.Medium
                lineHeight: 1.35
            }
            // The thread's group: an arrow and the group's title.
            Row {
                id: groupName
                objectName: "chat-row-group"
                visible: row.namesGroup
                leftPadding: 2
                spacing: 3
                anchors.verticalCenter: titleText.verticalCenter
                // The thread's own title keeps at least 60 % of the line.
                readonly property real room: Math.max(0, titleLine.width
                    - Math.min(titleText.implicitWidth, titleLine.width * 0.6)
                    - titleLine.spacing - (marks.width > 0 ? marks.width + titleLine.spacing : 0))
                width: visible ? Math.min(implicitWidth, room) : 0
                LucideIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: 0xE1A4
                    size: 12
                    color: Theme.colors.textMuted
                }
                Text {
                    objectName: "chat-row-group-title"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, Math.max(0, groupName.room - 17))
                    text: row.parentTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.colors.textMuted
                    font.pixelSize: 13
                    lineHeight: 1.35
                }
            }
            Row {
                id: marks
                spacing: 6
                anchors.verticalCenter: titleText.verticalCenter
                ExternalGroupMark {
                    visible: row.external
                    anchors.verticalCenter: parent.verticalCenter
                }
                LucideIcon {
                    objectName: "chat-row-muted"
                    visible: row.muted
                    codePoint: 0xE05A
                    size: 13
                    color: Theme.colors.textMuted
                }
                LucideIcon {
                    objectName: "chat-row-pinned"
                    visible: row.pinned
                    codePoint: 0xE259
                    size: 13
                    color: Theme.colors.textMuted
                }
            }
        }

        // The preview runs to the full width and fades over its last 12 px
        // when it does not fit.
        Item {
            id: previewLine
            anchors.top: titleLine.bottom
            anchors.topMargin: 3
            width: parent.width
            height: previewText.implicitHeight
            clip: true
            Row {
                id: previewRow
                Text {
                    objectName: "chat-row-preview-prefix"
                    visible: text.length > 0
                    // The name is isolated (first strong isolate, then pop
                    // directional isolate): bidi controls in it end with it
                    // and never carry the colon. Built from code points, as
                    // the compiled QML must not hold unpaired controls.
                    text: row.draft ? "Черновик: "
                                    : (row.previewSender.length > 0
                                       ? String.fromCharCode(0x2068) + row.previewSender
                                         + String.fromCharCode(0x2069) + ": " : "")
                    textFormat: Text.PlainText
                    color: row.draft ? Theme.colors.accent : Theme.colors.textPrimary
                    font.pixelSize: 13
                    lineHeight: 1.35
                }
                Text {
                    id: previewText
                    objectName: "chat-row-preview"
                    text: row.previewText
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    color: Theme.colors.textMuted
                    font.pixelSize: 13
                    lineHeight: 1.35
                }
            }
            Rectangle {
                visible: previewRow.implicitWidth > previewLine.width + 0.5
                anchors.right: parent.right
                width: 12
                height: parent.height
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: row.selected ? Theme.tokens.listSelected
                                                  : (hover.hovered ? Theme.tokens.listHover : Theme.colors.background) }
                }
            }
        }
    }

    Column {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 14
        y: 10
        spacing: 1
        Row {
            anchors.right: parent.right
            spacing: 3
            LucideIcon {
                id: statusIcon
                objectName: "chat-row-status"
                visible: row.outgoingStatus >= 0
                anchors.verticalCenter: parent.verticalCenter
                size: 12
                // pending, failed, sent, delivered, read
                codePoint: [0xE087, 0xE077, 0xE06C, 0xE06C, 0xE38E][Math.max(0, row.outgoingStatus)]
                color: row.outgoingStatus === 1 ? Theme.colors.danger
                     : (row.outgoingStatus === 2 || row.outgoingStatus === 4) ? Theme.colors.accent
                     : Theme.colors.textMuted
                HoverHandler { id: statusHover }
                AppTooltip {
                    shown: statusHover.hovered
                    text: row.outgoingTooltip
                }
            }
            Text {
                objectName: "chat-row-time"
                text: row.timeLabel
                color: Theme.colors.textMuted
                font.pixelSize: 12
                lineHeight: 1.35
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 4
            visible: row.badgesPresent
            GazeboParticipantPresence {
                objectName: "chat-row-gazebo-people"
                anchors.verticalCenter: parent.verticalCenter
                participants: row.gazeboPeople
                avatarSize: 22
                overlap: 7
            }
            Rectangle {
                objectName: "chat-row-mention"
                visible: row.mentionCount > 0
                width: 18
                height: 18
                radius: 9
                color: row.muted ? Theme.colors.mentionBadgeMuted : Theme.colors.accentSoft
                border.width: 1
                border.color: row.muted ? Theme.colors.borderStrong : Theme.colors.accentSoftBorder
                Text {
                    anchors.centerIn: parent
                    text: "@"
                    color: Theme.colors.accentText
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                }
                HoverHandler { id: mentionHover }
                AppTooltip { shown: mentionHover.hovered; text: "Вас упомянули" }
            }
            Rectangle {
                objectName: "chat-row-unread"
                visible: row.unreadCount > 0
                height: 18
                width: row.unreadCount < 10 ? 18 : Math.max(24, unread.implicitWidth + 10)
                radius: 9
                color: row.muted ? Theme.colors.badgeMuted : Theme.colors.accent
                Text {
                    id: unread
                    anchors.centerIn: parent
                    text: row.unreadText
                    color: "white"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                }
            }
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        x: row.avatarSize + 24
        width: parent.width - x
        height: 0.5
        color: Theme.colors.border
    }

    // A dragged message of another chat: the row is outlined while it hovers.
    DropArea {
        id: dropTarget
        readonly property string mimeType: "application/x-velmorix-message"
        property bool acceptable: false
        objectName: "chat-row-drop"
        anchors.fill: parent
        enabled: row.acceptsDrops && !row.thread
        keys: [mimeType]
        function payloadOf(event) {
            const info = event.source ? event.source.dragInfo : undefined;
            return info && typeof info.payload === "string" ? info.payload
                                                             : event.getDataAsString(mimeType);
        }
        function sourceChatOf(payload) {
            try {
                const value = JSON.parse(payload);
                return value && typeof value.chatId === "string" ? value.chatId : "";
            } catch (error) {
                return "";
            }
        }
        function takes(payload) {
            const source = sourceChatOf(payload);
            return source !== "" && source !== row.entryId;
        }
        onEntered: drag => {
            acceptable = takes(payloadOf(drag));
            drag.accepted = acceptable;
        }
        onExited: acceptable = false
        onDropped: drop => {
            acceptable = false;
            const payload = payloadOf(drop);
            if (!takes(payload))
                return;
            drop.accept();
            row.messageDropped(payload);
        }
    }
    Rectangle {
        objectName: "chat-row-drop-outline"
        visible: dropTarget.acceptable
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 2
        border.color: Theme.colors.accent
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: row.opened() }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => row.menuRequested(eventPoint.position)
    }
}
