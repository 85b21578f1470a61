import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Auth
import Velmorix.Workspace

// The people of the workspace for administrators: search, tabs, paging and
// each member's actions; the invitations tab holds the invitation links.
Rectangle {
    id: screen
    objectName: "workspace-members-screen"
    property WorkspaceAdminStore store
    property WorkspaceInvitesStore invitesStore
    property AuthRepository auth
    property RootPageRoute route: null
    readonly property alias screenState: members
    readonly property bool inPane: PaneModals.inPane(screen)
    signal backRequested()

    color: Theme.colors.background

    function close() {
        if (route)
            route.close(undefined);
        else
            backRequested();
    }
    function tabLabel(tab) {
        return tab === "active" ? "Активные" : tab === "inactive" ? "Отключённые" : "Приглашённые";
    }
    function openMenu(userId, position) {
        const actions = members.actionsOf(userId);
        if (actions.length === 0)
            return;
        const icons = { promote: 0xE1FF, demote: 0xE15A, deactivate: 0xE1A3, reactivate: 0xE1A0 };
        menu.userId = userId;
        menu.items = actions.map(a => ({ label: a.label, value: a.action, danger: a.danger,
                                         icon: icons[a.action] }));
        const at = screen.mapFromItem(null, position.x, position.y);
        menu.showAt(menu.parent.mapFromItem(screen, at.x, at.y));
    }
    function runAction(action, userId) {
        const question = members.confirmationFor(action, userId);
        if (!question.title) {
            members.run(action, userId);
            return;
        }
        confirm.ask({ title: question.title, text: question.text,
                      confirmLabel: question.confirmLabel, dialogKey: "member-action-confirm",
                      confirmKey: "member-action-accept", cancelKey: "member-action-cancel" },
                    function(yes) { if (yes) members.run(action, userId); });
    }
    function invite() {
        members.currentTab = "invited";
        invitesLoader.active = true;
        if (invitesLoader.item)
            invitesLoader.item.createInvitation();
    }

    WorkspaceMembersScreenState {
        id: members
        store: screen.store
        auth: screen.auth
    }
    ContextMenu {
        id: menu
        property string userId
        objectName: "member-menu"
        itemHeight: 48
        menuWidth: 280
        onChosen: (value) => screen.runAction(value, userId)
    }
    DangerConfirm { id: confirm; context: screen }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Участники"
        subtitle: members.subtitle
        leadingIsIcon: true
        leading: screen.inPane ? null : backButton
        Component {
            id: backButton
            CircleButton {
                objectName: "members-back"
                size: 40
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: screen.close()
            }
        }
    }

    ColumnLayout {
        id: head
        anchors.top: bar.bottom
        width: Math.min(720, screen.width - 32)
        x: (screen.width - width) / 2
        spacing: 12

        SearchField {
            objectName: "members-search"
            Layout.fillWidth: true
            placeholder: "Поиск по имени или почте"
            query: members.query
            onQueryEdited: (text) => members.search(text)
        }
        Rectangle {
            objectName: "members-tabs"
            Layout.fillWidth: true
            implicitHeight: 40
            radius: 12
            color: Theme.colors.surfaceRaised
            RepeaterRowLayout {
                anchors.fill: parent
                anchors.margins: 4
                spacing: 4
                Repeater {
                    model: members.tabs
                    delegate: Rectangle {
                        required property string modelData
                        readonly property bool selected: members.currentTab === modelData
                        objectName: "members-tab-" + modelData
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        radius: 9
                        color: selected ? Theme.colors.controlFill : "transparent"
                        Behavior on color { ColorAnimation { duration: 150 } }
                        Text {
                            anchors.centerIn: parent
                            width: parent.width - 8
                            horizontalAlignment: Text.AlignHCenter
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 9
                            text: screen.tabLabel(parent.modelData)
                            font.pixelSize: 13
                            font.weight: parent.selected ? Font.DemiBold : Font.Normal
                            color: parent.selected ? Theme.colors.textPrimary : Theme.colors.textMuted
                        }
                        TapHandler {
                            onTapped: {
                                members.currentTab = parent.modelData;
                                if (parent.modelData === "invited")
                                    invitesLoader.active = true;
                            }
                        }
                    }
                }
            }
        }
        Item {
            objectName: "create-invite"
            visible: members.currentTab === "active" && members.mayInvite
            Layout.fillWidth: true
            implicitHeight: 44
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 4
                spacing: 10
                LucideIcon { codePoint: 0xE1A2; size: 18; color: Theme.colors.accent }
                Text {
                    Layout.fillWidth: true
                    text: "Пригласить участников"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Theme.colors.accentText
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: screen.invite() }
        }
    }

    Item {
        id: body
        anchors.top: head.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        readonly property bool listTab: members.currentTab !== "invited"

        ProgressRing {
            visible: body.listTab && members.body === "loading"
            anchors.centerIn: parent
            width: 24
            height: 24
            color: Theme.colors.accent
        }
        InviteListMessage {
            objectName: "members-message"
            visible: body.listTab && members.body !== "loading" && members.body !== "list"
            anchors.centerIn: parent
            codePoint: members.body === "error" ? 0xE077
                     : members.body === "noResults" ? 0xE4AD : 0xE1A4
            title: members.body === "error" ? "Не удалось загрузить участников" : members.emptyTitle
            text: members.body === "error" ? members.errorText : members.emptyText
            actionLabel: members.body === "error" ? "Попробовать снова" : ""
            actionIcon: 0xE145
            onAction: members.load()
        }
        ListView {
            id: list
            objectName: "members-list"
            visible: body.listTab && members.body === "list"
            anchors.fill: parent
            spacing: 8
            clip: true
            model: WorkspaceMembersModel { store: screen.store }
            delegate: WorkspaceMemberCard {
                width: Math.min(720, list.width - 32)
                x: (list.width - width) / 2
                onMenuRequested: (userId, position) => { if (!busy) screen.openMenu(userId, position); }
            }
            footer: Item {
                width: list.width
                implicitHeight: members.footer === "none" ? 8 : 52
                ProgressRing {
                    visible: members.footer === "spinner"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    color: Theme.colors.accent
                }
                Row {
                    objectName: "members-load-more-retry"
                    visible: members.footer === "error"
                    anchors.centerIn: parent
                    spacing: 8
                    LucideIcon { codePoint: 0xE145; size: 16; color: Theme.colors.accentText }
                    Text {
                        text: members.loadMoreError
                        font.pixelSize: 13
                        color: Theme.colors.accentText
                    }
                    TapHandler { onTapped: members.loadMore() }
                }
            }
            onContentYChanged: members.scrolled(contentHeight - (contentY + height) + originY)
            ScrollBar.vertical: AppScrollbar {}
        }
        Loader {
            id: invitesLoader
            objectName: "members-invites-tab"
            anchors.fill: parent
            active: false
            visible: members.currentTab === "invited"
            // Every visit of the tab builds the screen anew, which reloads.
            onVisibleChanged: if (!visible) active = false
            sourceComponent: WorkspaceInvitesScreen {
                store: screen.invitesStore
                auth: screen.auth
            }
        }
    }
}
