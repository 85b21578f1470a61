import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Auth
import Velmorix.Home

// The chosen settings section beside the overview, inside the detail pane so
// that its dialogs open over the pane.
DetailPane {
    id: detail
    property string section
    property var auth: null
    property var soundSettings: null

    objectName: "settings-detail"

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.background
    }
    HomeEmptyPane {
        objectName: "settings-detail-empty"
        anchors.fill: parent
        visible: detail.section === ""
        iconCodePoint: 0xE154
        text: "Выберите раздел"
    }
    // The profile and members pages come with the app's services.
    Loader {
        anchors.fill: parent
        active: detail.section === "profile" || detail.section === "members"
        source: detail.section === "profile" ? "qrc:/Velmorix/Shell/ProfilePage.qml"
              : detail.section === "members" ? "qrc:/Velmorix/Shell/WorkspaceMembersPage.qml"
              : ""
    }
    Loader {
        anchors.fill: parent
        active: detail.section === "password" || detail.section === "notifications"
                || detail.section === "appearance"
        sourceComponent: detail.section === "password" ? password
                       : detail.section === "notifications" ? notifications
                       : detail.section === "appearance" ? appearance : null
    }
    Component {
        id: password
        ChangePasswordScreen {
            auth: detail.auth
            inDetailPane: true
        }
    }
    Component {
        id: notifications
        NotificationsPage {
            hasBack: false
            soundSettings: detail.soundSettings
        }
    }
    Component {
        id: appearance
        AppearancePage {
            hasBack: false
        }
    }
}
