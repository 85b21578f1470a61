import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Workspace

// createInvitation: the new-link form over the detail pane (from the
// bottom) or as a modal bottom sheet; its answer creates the link, a
// dismissal creates nothing.
Item {
    id: creation
    property Item context: parent
    property WorkspaceInvitesStore store

    function createInvitation() {
        if (PaneModals.inPane(creation.context)) {
            PaneModals.show(creation.context, paneForm, null, PaneModals.Bottom, function(answer) {
                if (answer)
                    creator.create(answer.email, answer.label);
            });
            return;
        }
        sheet.open();
    }

    WorkspaceInvitesScreenState {
        id: creator
        store: creation.store
    }

    Component {
        id: paneForm
        Rectangle {
            property var paneModal: null
            onPaneModalChanged: form.paneModal = paneModal
            implicitHeight: form.implicitHeight + 44
            color: Theme.colors.surfaceRaised
            radius: 20
            InviteCreateForm {
                id: form
                x: 20
                y: 20
                width: parent.width - 40
            }
        }
    }

    ModalBottomSheet {
        id: sheet
        objectName: "invite-create-sheet"
        onAnswered: (answer) => { if (answer) creator.create(answer.email, answer.label); }
        InviteCreateForm {
            width: parent ? parent.width : 0
            onSubmitted: (email, label) => sheet.closeWith({ email: email, label: label })
        }
    }
}
