import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Workspace
import Velmorix.Chats

// A private group's guest invitations inside the add-members dialog: make,
// copy, send again and revoke them, as the viewer's two capabilities allow.
// The store belongs to the group screen, which disposes it with the dialog.
Item {
    id: panel
    objectName: "guest-invites-panel"
    property WorkspaceInvitesStore store: null
    property bool canRead: false
    property bool canInvite: false
    readonly property alias panelState: guests

    implicitHeight: 360

    WorkspaceInvitesScreenState {
        id: guests
        guests: true
        store: panel.store
        canRead: panel.canRead
        canInvite: panel.canInvite
    }
    DangerConfirm { id: confirm; context: panel }

    function create() {
        if (PaneModals.inPane(panel)) {
            PaneModals.show(panel, sheetPane, null, PaneModals.Bottom,
                            function(answer) { if (answer) guests.create(answer.email, answer.label); });
            return;
        }
        sheet.open();
    }
    function askRevoke(inviteId) {
        confirm.ask({
            title: "Отозвать приглашение?",
            text: "Оно перестанет работать сразу. Те, кто уже вошёл, останутся в группе.",
            confirmLabel: "Отозвать",
            dialogKey: "confirm-revoke-guest-dialog",
            confirmKey: "confirm-revoke-guest-invite",
            cancelKey: "cancel-revoke-guest-invite"
        }, function(yes) { if (yes) guests.revoke(inviteId); });
    }
    property string heldId
    function hold(inviteId) {
        if (!guests.offersHold(inviteId))
            return;
        heldId = inviteId;
        holdSheet.inviteId = inviteId;
        holdSheet.open();
    }
    function holdChosen(inviteId, choice) {
        if (choice === "share")
            guests.share(inviteId);
        else if (choice === "resend")
            guests.resend(inviteId);
        else if (choice === "revoke")
            panel.askRevoke(inviteId);
    }

    FlatButton {
        id: createButton
        objectName: "create-guest-invite"
        visible: panel.canInvite
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        implicitHeight: 40
        label: "Пригласить"
        hasOnPressed: !guests.creating
        busy: guests.creating
        backgroundColor: Theme.colors.accent
        foregroundColor: Theme.colors.onAccent
        leadingMark: Component {
            LucideIcon { codePoint: 0xE1A2; size: 16; color: Theme.colors.onAccent }
        }
        onPressedAction: panel.create()
    }

    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: createButton.visible ? createButton.bottom : parent.top
        anchors.topMargin: createButton.visible ? 12 : 0

        ProgressRing {
            visible: guests.body === "loading"
            anchors.centerIn: parent
            width: 24
            height: 24
            color: Theme.colors.accent
        }
        InviteListMessage {
            visible: guests.body === "error"
            anchors.centerIn: parent
            width: parent.width
            codePoint: 0xE077
            title: "Не удалось загрузить приглашения"
            text: guests.errorText
            actionLabel: "Попробовать снова"
            actionIcon: 0xE145
            onAction: guests.load()
        }
        InviteListMessage {
            objectName: "guest-invites-empty"
            visible: guests.body === "empty"
            anchors.centerIn: parent
            width: parent.width
            title: "Гостей пока не звали"
            text: "Позовите человека из другого пространства ссылкой или письмом. Он увидит только эту группу."
        }
        InviteListMessage {
            objectName: "guest-invites-closed"
            visible: guests.body === "closed"
            anchors.centerIn: parent
            width: parent.width
            codePoint: 0xE15A
            title: "Список приглашений закрыт"
            text: guests.closedText
        }
        ListView {
            id: list
            objectName: "guest-invites-list"
            visible: guests.body === "list"
            anchors.fill: parent
            rightMargin: 8
            bottomMargin: 8
            spacing: 8
            clip: true
            model: WorkspaceInvitesModel { store: panel.store }
            delegate: InviteCard {
                width: list.width - 8
                onCopyRequested: (id) => guests.copyLink(id)
                onHoldRequested: (id) => panel.hold(id)
            }
            ScrollBar.vertical: AppScrollbar {}
        }
        PullToRefresh {
            flickable: list
            enabled: panel.canRead
            refreshing: guests.refreshing && guests.body === "list"
            onRefresh: guests.load()
        }
    }

    ModalBottomSheet {
        id: sheet
        objectName: "guest-invite-sheet"
        onAnswered: (answer) => { if (answer) guests.create(answer.email, answer.label); }
        GuestInviteSheet {
            width: parent ? parent.width : 0
            onSubmitted: (email, label) => sheet.closeWith({ email: email, label: label })
        }
    }
    Component {
        id: sheetPane
        Rectangle {
            property var paneModal: null
            implicitHeight: form.implicitHeight + 40
            color: Theme.colors.surfaceRaised
            radius: 20
            GuestInviteSheet {
                id: form
                x: 20
                y: 20
                width: parent.width - 40
                paneModal: parent.paneModal
            }
        }
    }
    ModalBottomSheet {
        id: holdSheet
        objectName: "guest-invite-hold-sheet"
        property string inviteId
        onAnswered: (choice) => panel.holdChosen(inviteId, choice)
        InviteHoldActions {
            width: parent ? parent.width : 0
            invites: guests
            inviteId: holdSheet.inviteId
            onChosen: (choice) => holdSheet.closeWith(choice)
        }
    }
}
