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
    property string heldId
    // The hold actions: over the detail pane from the bottom, else as a
    // modal bottom sheet.
    function hold(inviteId) {
        if (!invites.offersHold(inviteId))
            return;
        heldId = inviteId;
        if (PaneModals.inPane(screen)) {
            PaneModals.show(screen, holdPane, null, PaneModals.Bottom,
                            function(choice) { screen.holdChosen(inviteId, choice); });
            return;
        }
        holdSheet.inviteId = inviteId;
        holdSheet.open();
    }
    function holdChosen(inviteId, choice) {
        if (choice === "share")
            invites.share(inviteId);
        else if (choice === "resend")
            invites.resend(inviteId);
        else if (choice === "revoke")
            screen.askRevoke(inviteId);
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
        onAnswered: (choice) => screen.holdChosen(inviteId, choice)
        InviteHoldActions {
            width: parent ? parent.width : 0
            invites: screen.screenState
            inviteId: holdSheet.inviteId
            onChosen: (choice) => holdSheet.closeWith(choice)
        }
    }
    Component {
        id: holdPane
        Rectangle {
            property var paneModal: null
            property string inviteId: screen.heldId
            implicitHeight: actions.implicitHeight + 44
            color: Theme.colors.surfaceRaised
            radius: 20
            InviteHoldActions {
                id: actions
                x: 20
                y: 20
                width: parent.width - 40
                invites: screen.screenState
                inviteId: parent.inviteId
                onChosen: (choice) => { if (parent.paneModal) parent.paneModal.close(choice); }
            }
        }
    }
}
