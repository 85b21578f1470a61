import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
import Velmorix.Messages

// A gazebo invitation in the transcript: the invitation card with its status
// and action; the bubble adds only the metadata on the card's corner.
Item {
    id: root
    // {invitationId, gazeboId, gazeboTitle, inviterName, expiresAt, state}
    property var invitation: ({})
    property bool own: false
    // The screen's invitations controller and call, when there are.
    property var invitations: null
    property var call: null
    property Component metaComponent: null

    objectName: "gazebo-invitation-" + (invitation.invitationId ?? "")
    implicitWidth: card.implicitWidth
    implicitHeight: card.implicitHeight
    width: implicitWidth
    height: implicitHeight

    GazeboInvitationCardState {
        id: cardState
        invitation: root.invitation
        own: root.own
        invitations: root.invitations
        call: root.call
    }

    Connections {
        target: cardState
        function onSwitchAsked(gate) {
            switchDialog.createObject(root, { gate: gate });
        }
        function onRevealCallRequested() {
            GazeboCallReveal.revealExistingGazeboCall(root);
        }
    }
    // One dialog per question; it dies with the card, which refuses the
    // switch, and closes when the question is settled elsewhere.
    Component {
        id: switchDialog
        GazeboCallSwitchDialog {
            id: dialog
            property GazeboCallSwitchGate gate
            onAnswer: confirmed => {
                if (dialog.gate)
                    dialog.gate.answer(confirmed);
            }
            onClosed: dialog.destroy()
            Component.onCompleted: {
                dialog.gate.watch(dialog);
                dialog.ask(dialog.gate.title, dialog.gate.message, dialog.gate.cancelLabel,
                           dialog.gate.confirmLabel);
            }
            Connections {
                target: dialog.gate
                function onAnsweredChanged() {
                    dialog.close();
                }
            }
        }
    }

    GazeboInvitationCard {
        id: card
        anchors.fill: parent
        gazeboTitle: root.invitation.gazeboTitle ?? ""
        inviterName: root.invitation.inviterName ?? ""
        isOwn: root.own
        statusText: cardState.statusText
        errorText: cardState.errorText
        showAction: cardState.canAct && cardState.canAccept
        busy: cardState.busy
        actionKey: "gazebo-invitation-accept-" + (root.invitation.invitationId ?? "")
        actionLabel: cardState.actionLabel
        busyLabel: cardState.busyLabel
        onAction: cardState.accept()
    }
    Loader {
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
        sourceComponent: root.metaComponent
    }
}
