import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// The roster: "Добавить участников" for those who may add, one row per
// member with its role and menu, and a ring while more pages exist.
ListView {
    id: list
    objectName: "group-members-list"
    required property GroupInfoScreenState groupState
    signal openProfile(string userId)
    signal addRequested()

    clip: true
    leftMargin: 12
    rightMargin: 12
    bottomMargin: 12
    model: groupState.members
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: AppScrollbar {}

    // Within 400 px of the end asks for the next page; the store drops
    // repeats while one is loading.
    onContentYChanged: {
        if (contentHeight > 0 && contentY + height >= contentHeight - 400)
            groupState.loadMoreMembers();
    }

    header: Item {
        width: list.width - 24
        height: list.groupState.canAdd ? 44 : 0
        visible: list.groupState.canAdd
        Row {
            objectName: "add-members"
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Item {
                width: 34
                height: 34
                LucideIcon {
                    anchors.centerIn: parent
                    codePoint: 0xE1A2
                    size: 20
                    color: Theme.colors.accent
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Добавить участников"
                font.pixelSize: 14
                color: Theme.colors.accent
            }
            TapHandler { onTapped: list.addRequested() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }

    footer: Item {
        width: list.width - 24
        height: list.groupState.hasMoreMembers ? 18 + 28 : 0
        ProgressRing {
            visible: list.groupState.hasMoreMembers
            anchors.centerIn: parent
            width: 18
            height: 18
            strokeWidth: 2
            color: Theme.colors.accent
        }
    }

    delegate: Item {
        id: row
        required property string userId
        required property string name
        required property string initials
        required property string avatarUrl
        required property int presence
        required property bool guest
        required property bool busy
        required property string roleLabel
        required property bool roleAccent
        required property bool avatarTappable
        required property var menu
        objectName: "member-row-" + userId
        width: list.width - 24
        height: 34 + 8

        Item {
            id: avatarBox
            objectName: "member-avatar-" + row.userId
            x: 0
            y: 4
            width: 34
            height: 34
            Avatar {
                anchors.fill: parent
                size: 34
                identityId: row.userId
                initials: row.initials
                presence: row.presence
                online: row.presence === Presence.Online
                showOffline: row.presence !== Presence.None
                surface: Theme.colors.background
                picture: row.avatarUrl !== "" ? picture : null
            }
            AuthenticatedAvatar {
                id: picture
                visible: row.avatarUrl !== ""
                size: 34
                address: row.avatarUrl
                displayName: row.name
                fallbackColour: "#FF4F7BD9"
            }
            TapHandler {
                enabled: row.avatarTappable
                onTapped: list.openProfile(row.userId)
            }
            HoverHandler { cursorShape: row.avatarTappable ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }
        ColumnLayout {
            anchors.left: avatarBox.right
            anchors.leftMargin: 10
            anchors.right: trailing.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    Layout.fillWidth: implicitWidth > width
                    Layout.maximumWidth: implicitWidth
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                    text: row.name
                    font.pixelSize: 13
                    lineHeight: 1.35
                    color: Theme.colors.textPrimary
                }
                GuestMark { visible: row.guest }
                Item { Layout.fillWidth: true }
            }
            Text {
                text: row.roleLabel
                font.pixelSize: 11
                lineHeight: 1.35
                color: row.roleAccent ? Theme.colors.accent : Theme.colors.textMuted
            }
        }
        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: row.busy || row.menu.length > 0 ? 34 : 0
            height: 34
            ProgressRing {
                objectName: "member-busy-" + row.userId
                visible: row.busy
                anchors.centerIn: parent
                width: 14
                height: 14
                strokeWidth: 1.5
                color: Theme.colors.accent
            }
            AppIconAction {
                objectName: "member-menu-" + row.userId
                visible: !row.busy && row.menu.length > 0
                size: 34
                iconCodePoint: 0xE0B7
                iconSize: 15
                tooltip: "Действия"
                onPressedAction: {
                    const entries = [];
                    for (let i = 0; i < row.menu.length; ++i) {
                        const label = row.menu[i];
                        entries.push({ label: label, destructive: label === "Исключить",
                                       onChosen: function() { list.groupState.choose(row.userId, label); } });
                    }
                    memberMenu.items = entries;
                    memberMenu.showAt(mapToItem(null, width / 2, height), false);
                }
            }
        }
    }

    DesktopActionMenu { id: memberMenu }
}
