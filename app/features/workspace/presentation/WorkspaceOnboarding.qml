import QtQuick
import Velmorix.Auth
import Velmorix.Workspace

// The "/workspace" route: owns the restore controller for as long as it is
// shown and feeds the onboarding screen from the auth state.
Item {
    id: route
    objectName: "workspace-onboarding"
    property AuthRepository auth
    property WorkspacesScope workspaces
    readonly property alias routeState: onboarding
    signal createRequested()

    WorkspaceOnboardingState {
        id: onboarding
        auth: route.auth
        workspaces: route.workspaces
    }

    WorkspaceOnboardingScreen {
        anchors.fill: parent
        recoverable: onboarding.recoverable
        restoringId: onboarding.restoringId
        onCreateRequested: route.createRequested()
        onSignOutRequested: onboarding.signOut()
        onRestoreRequested: (workspaceId) => onboarding.restore(workspaceId)
    }
}
