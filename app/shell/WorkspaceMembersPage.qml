import QtQuick
import Velmorix.Ui
import Velmorix.Shell
import Velmorix.Workspace

// Member administration as a root page over the app's services.
WorkspaceMembersScreen {
    auth: AppState.auth
    store: AppState.workspaceAdmin
    invitesStore: AppState.workspaceInvites
}
