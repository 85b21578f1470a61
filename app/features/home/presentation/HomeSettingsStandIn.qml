import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The account entry of the settings section until the settings pane arrives:
// the signed-in user's name, the profile, workspace and member pages, and
// the way out.
Item {
    id: settings
    property string userName

    signal signOut()

    objectName: "home-settings"

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 320)
        spacing: 12
        Text {
            objectName: "home-user-name"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            elide: Text.ElideRight
            text: settings.userName
            color: Theme.colors.textPrimary
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
        Repeater {
            model: [
                { key: "home-open-profile", label: "Профиль", page: "ProfilePage" },
                { key: "home-open-workspaces", label: "Пространство", page: "WorkspaceSwitcherPage" },
                { key: "home-open-members", label: "Участники", page: "WorkspaceMembersPage" }
            ]
            delegate: FlatButton {
                required property var modelData
                objectName: modelData.key
                width: parent.width
                label: modelData.label
                backgroundColor: Theme.colors.controlFill
                foregroundColor: Theme.colors.textPrimary
                onPressedAction: RootPages.push("qrc:/Velmorix/Shell/" + modelData.page + ".qml", {}, {})
            }
        }
        FlatButton {
            objectName: "home-sign-out"
            width: parent.width
            label: "Выйти"
            onPressedAction: settings.signOut()
        }
    }
}
