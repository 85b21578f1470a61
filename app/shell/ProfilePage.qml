import QtQuick
import Velmorix.Ui
import Velmorix.Shell
import Velmorix.Users

// The own profile as a root page over the app's services.
ProfileScreen {
    store: AppState.profile
}
