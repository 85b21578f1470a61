import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Auth
import Velmorix.Workspace

// The workspace's invitation links, embedded in the members screen's
// invitations tab: create, copy, share, send again, revoke.
Item {
    id: screen
    objectName: "workspace-invites-screen"
    property WorkspaceInvitesStore store
    property AuthRepository auth
    readonly property alias screenState: invites

    function createInvitation() { creation.createInvitation(); }

    WorkspaceInvitesScreenState {
        id: invites
        store: screen.store
        auth: screen.auth
    }
    InviteCreation {
        id: creation
        context: screen
        store: screen.store
    }
    DangerConfirm { id: confirm; context: screen }

    function askRevoke(inviteId) {
        confirm.ask({
            title: "Отозвать ссылку?",
            text: "Ссылка перестанет работать сразу. Те, кто уже присоединился, останутся в рабочем пространстве.",
            confirmLabel: "Отозвать",
            dialogKey: "confirm-revoke-invite",
            confirmKey: "confirm-revoke-accept",
            cancelKey: "confirm-revoke-cancel"
        }, function(yes) { if (yes) invites.revoke(inviteId); });
    }
    function hold(inviteId) {
        if (!invites.offersHold(inviteId))
            return;
        holdSheet.inviteId = inviteId;
        holdSheet.open();
    }

    InviteListMessage {
        objectName: "invites-forbidden"
        visible: invites.body === "forbidden"
        anchors.centerIn: parent
        codePoint: 0xE15A
        title: "Приглашения закрыты"
        text: "Этой учётной записи не открыт список приглашений рабочего пространства."
    }
    ProgressRing {
        visible: invites.body === "loading"
        anchors.centerIn: parent
        width: 24
        height: 24
        color: Theme.colors.accent
    }
    InviteListMessage {
        visible: invites.body === "error"
        anchors.centerIn: parent
        codePoint: 0xE077
        title: "Не удалось загрузить приглашения"
        text: invites.errorText
        actionLabel: "Попробовать снова"
        actionIcon: 0xE145
        onAction: invites.load()
    }
    InviteListMessage {
        visible: invites.body === "empty"
        anchors.centerIn: parent
        title: "Ссылок пока нет"
        text: "Создайте ссылку, чтобы пригласить человека в рабочее пространство."
        actionLabel: invites.canWrite ? "Создать ссылку" : ""
        actionKey: "empty-create-invite"
        actionEnabled: !invites.creating
        onAction: screen.createInvitation()
    }

    ListView {
        id: list
        objectName: "workspace-invites-refresh"
        visible: invites.body === "list"
        anchors.fill: parent
        anchors.topMargin: 8
        width: parent.width
        spacing: 8
        clip: true
        model: WorkspaceInvitesModel { store: screen.store }
        delegate: InviteCard {
            width: Math.min(720, list.width - 32)
            x: (list.width - width) / 2
            onCopyRequested: (id) => invites.copyLink(id)
            onHoldRequested: (id) => screen.hold(id)
        }
        ScrollBar.vertical: AppScrollbar {}
    }
    PullToRefresh {
        flickable: list
        refreshing: invites.refreshing && invites.body === "list"
        onRefresh: invites.load()
    }

    ModalBottomSheet {
        id: holdSheet
        objectName: "invite-hold-sheet"
        property string inviteId
        onAnswered: (choice) => {
            if (choice === "share")
                invites.share(inviteId);
            else if (choice === "resend")
                invites.resend(inviteId);
            else if (choice === "revoke")
                screen.askRevoke(inviteId);
        }
        ColumnLayout {
            width: parent ? parent.width : 0
            spacing: 10
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: holdSheet.inviteId !== "" ? invites.titleOf(holdSheet.inviteId) : ""
                font.pixelSize: 13
                color: Theme.colors.textMuted
            }
            FlatButton {
                objectName: "hold-share-" + holdSheet.inviteId
                visible: holdSheet.inviteId !== "" && invites.linkOf(holdSheet.inviteId) !== ""
                Layout.fillWidth: true
                implicitHeight: 44
                label: "Поделиться"
                onPressedAction: holdSheet.closeWith("share")
            }
            Item {
                objectName: "hold-resend-" + holdSheet.inviteId
                visible: holdSheet.inviteId !== "" && invites.canResend(holdSheet.inviteId)
                Layout.fillWidth: true
                implicitHeight: 44
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: "transparent"
                    border.color: Theme.colors.borderStrong
                }
                Text {
                    anchors.centerIn: parent
                    text: "Отправить письмо ещё раз"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.colors.textPrimary
                }
                TapHandler { onTapped: holdSheet.closeWith("resend") }
            }
            Item {
                objectName: "hold-revoke-" + holdSheet.inviteId
                visible: invites.canWrite
                Layout.fillWidth: true
                implicitHeight: 40
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    LucideIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xE18E
                        size: 16
                        color: Theme.colors.danger
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Отозвать"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Theme.colors.danger
                    }
                }
                TapHandler { onTapped: holdSheet.closeWith("revoke") }
            }
        }
    }
}
