import QtQuick
import Velmorix.Ui
import Velmorix.Shell
import Velmorix.Workspace

// The workspace switcher as a root page over the app's services.
WorkspaceSwitcherScreen {
    auth: AppState.auth
    workspaces: AppState.workspaces
}
